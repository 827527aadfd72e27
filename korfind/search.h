// The folder search: fnxOpen, fnxFind, fnxClose, fnxGetInfo.
#pragma once
#include "framework.h"

// Wow64 file-system redirection switched off for the span of one call.
class CWowReDir {
public:
    // Redirection is touched only when `active` (a 32-bit process on 64-bit
    // Windows whose script did not ask to leave it on).
    explicit CWowReDir(bool active);
    ~CWowReDir() { Restore(); }
    void Disable();
    void Restore();

private:
    typedef BOOL(WINAPI* DisableFn)(void**);
    typedef BOOL(WINAPI* RevertFn)(void*);
    DisableFn disable_ = nullptr;
    RevertFn revert_ = nullptr;
    void* saved_ = nullptr;
    bool off_ = false;
};

// One directory listing.
class CFindFile {
public:
    ~CFindFile() { Close(); }
    // Opens `folder` (with its trailing backslash) with `pattern`; false when
    // the listing cannot be opened (the system's error in `error`).
    bool Open(const wchar_t* folder, const wchar_t* pattern, DWORD* error);
    bool Next();
    void Close();
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    const WIN32_FIND_DATAW& entry() const { return data_; }
    const wchar_t* folder() const { return folder_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data_{};
    wchar_t* folder_ = nullptr;  // absolute, with a trailing backslash
};

// One open search.
class CFindContext {
public:
    CFindContext(uint32_t flags, bool wow64);
    ~CFindContext();
    bool SetMask(const wchar_t* mask, int* error);
    // Lists the start folder; a folder that cannot be listed leaves the
    // search empty. False with *error set (201, 1006) on a failure.
    bool Start(const wchar_t* folder, int* error);
    // The next match into *result (null when exhausted); false with *error.
    bool Next(wchar_t** result, int* error);

private:
    bool Push(const wchar_t* folder, size_t len);
    wchar_t* Pop();
    bool Passes(const WIN32_FIND_DATAW& e) const;
    bool Matches(const WIN32_FIND_DATAW& e) const;
    bool Take(const WIN32_FIND_DATAW& e, int* error);
    bool ReadListing(int* error);

    wchar_t** queue_ = nullptr;  // first in, first out
    size_t head_ = 0, count_ = 0, capacity_ = 0;
    CFindFile listing_;
    uint32_t flags_;
    DWORD result_exclude_ = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_DIRECTORY;
    DWORD descent_exclude_ = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    DWORD required_ = 0;
    wchar_t mask_[MAX_PATH] = L"*.*";
    bool more_ = false;
    bool wow64_;
};

class CFolderSearch : public CKorExtender {
public:
    explicit CFolderSearch(HMODULE module);
    ~CFolderSearch() override;
    const ExtFunctionEntry* Functions() const override;
    int32_t Initialise(HWND window, HINSTANCE host, wchar_t* error, int32_t size) override;

    int32_t GetInfo(const ExtValue* args, int32_t count);
    int32_t Open(const ExtValue* args, int32_t count);
    int32_t Find(const ExtValue* args, int32_t count);
    int32_t Close(const ExtValue* args, int32_t count);

private:
    CFindContext* Lookup(const ExtValue* args, int32_t count, int32_t* index);
    int32_t OpenCount() const;
    bool RedirectionMatters() const;

    CFindContext** contexts_ = nullptr;  // a closed search leaves a null entry
    int32_t used_ = 0, capacity_ = 0;
    int32_t base_ = 1;  // odd, 1..255: handles are index + base
    bool wow64_ = false;
};
