// Moveable blocks from the host are locked only for the duration of a call.
#pragma once
#include <windows.h>

template <typename T>
class Locked {
public:
    explicit Locked(HGLOBAL h) : h_(h), p_(h ? static_cast<T*>(GlobalLock(h)) : nullptr) {}
    ~Locked() { release(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    operator T*() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void release()
    {
        if (p_)
            GlobalUnlock(h_);
        p_ = nullptr;
    }

private:
    HGLOBAL h_;
    T* p_;
};
