// What every layer's text handling shares: the code page the engine's
// multibyte text is in, and a work buffer that is freed on every path.
#pragma once
#include "context.h"
#include "sysmem.h"
#include <cstdint>

// The context's code page, or the system's ANSI code page when none is set.
inline UINT engine_code_page(const EngineContext* ctx)
{
    return ctx->code_page ? ctx->code_page : CP_ACP;
}

// A work buffer from the process heap, freed on every path. A worker that
// can't get one fails with MSG_NO_MEMORY.
class Scratch {
public:
    Scratch() = default;
    explicit Scratch(uint64_t bytes) { reset(bytes); }
    ~Scratch() { release(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Replaces the buffer by one of `bytes`; false when the heap refuses.
    bool reset(uint64_t bytes)
    {
        release();
        if (bytes < 0x7FFFFFF0u)
            p_ = sys_heap_alloc(0, bytes ? (SIZE_T)bytes : 1);
        return p_ != nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }
    template <typename T>
    T* as() const { return static_cast<T*>(p_); }
    void* get() const { return p_; }
    // Takes over the other buffer (this one's is freed).
    void take(Scratch& other)
    {
        release();
        p_ = other.p_;
        other.p_ = nullptr;
    }

private:
    void release()
    {
        if (p_)
            HeapFree(GetProcessHeap(), 0, p_);
        p_ = nullptr;
    }
    void* p_ = nullptr;
};
