// Libraries kept loaded across calls (DllLoad, DllFree), the system error
// code of the last native call (DllLastError), and the loading rules that
// DllCall shares. docs/dllcall.md describes the functions.
#include "dllcall.h"
#include "quiet.h"
#include "dispatch.h"
#include "msgids.h"
#include <cstdio>
#include <iterator>

namespace {

// The system error codes that mean the file is not there (rather than there
// but not loadable): file and path not found, module not found (what
// LoadLibrary reports for a missing file on the NT family), DLL not found.
constexpr DWORD missing_codes[] = {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_MOD_NOT_FOUND,
                                   ERROR_DLL_NOT_FOUND};

bool is_missing(DWORD code)
{
    for (DWORD m : missing_codes)
        if (m == code)
            return true;
    return false;
}

// The decimal number after the "?" of a handle text; false when the text is
// not "?" and 1 to 10 digits of a 32-bit value.
bool handle_number(const char* text, uint32_t* value)
{
    if (text[0] != '?' || !text[1])
        return false;
    uint64_t n = 0;
    for (const char* p = text + 1; *p; ++p) {
        if (*p < '0' || *p > '9' || p - text > 10)
            return false;
        n = n * 10 + (uint32_t)(*p - '0');
    }
    if (n > 0xFFFFFFFFu)
        return false;
    *value = (uint32_t)n;
    return true;
}

// DllLoad(file): loads the library and keeps it in the first free entry of
// the table; answers "?" and the module handle in decimal.
void fn_dllload(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int free_entry = -1;
    for (int i = 0; i < DLL_LOADS && free_entry < 0; ++i)
        if (!ctx->dll_loaded[i])
            free_entry = i;
    if (free_entry < 0) {
        ctx->error = MSG_DLLLOAD_TOO_MANY;
        return;
    }
    DWORD code = 0;
    HMODULE module = dll_load_library(arg_text(c, 1), &code);
    if (!module) {
        ret_int(c, (int32_t)code);
        ctx->error = is_missing(code) ? MSG_DLL_NOT_FOUND : MSG_DLL_NOT_LOADABLE;
        return;
    }
    char text[16];
    int n = snprintf(text, sizeof text, "?%lu", (unsigned long)(uintptr_t)module);
    ret_text(c, text, (size_t)n);
    if (ctx->error) {  // the heap is full: nothing is kept
        FreeLibrary(module);
        return;
    }
    ctx->dll_loaded[free_entry] = module;
    ctx->dll_loaded_count++;
}

// DllFree(handle): releases a library of the table; answers its entry, or
// 10 when the handle names no library of the table (nothing is released:
// a module this table does not hold is not the script's to unload).
void fn_dllfree(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    uint32_t number = 0;
    if (!handle_number(arg_text(c, 1), &number)) {
        ctx->error = MSG_DLLFREE_BAD_HANDLE;
        return;
    }
    for (int i = 0; i < DLL_LOADS; ++i) {
        if (ctx->dll_loaded[i] && (uintptr_t)ctx->dll_loaded[i] == number) {
            FreeLibrary(ctx->dll_loaded[i]);
            ctx->dll_loaded[i] = nullptr;
            ctx->dll_loaded_count--;
            ret_int(c, i);
            return;
        }
    }
    ret_int(c, DLL_LOADS);
}

// DllLastError(): the thread's last error as it was right after the last
// native call.
void fn_dlllasterror(CallDesc* c)
{
    ret_int(c, (int32_t)c->ctx->dll_last_error);
}

// The libraries still loaded when the context ends.
void release_libraries(EngineContext* ctx)
{
    for (HMODULE& m : ctx->dll_loaded) {
        if (m)
            FreeLibrary(m);
        m = nullptr;
    }
    ctx->dll_loaded_count = 0;
}

const BuiltinEntry entries[] = {
    {"dllload", fn_dllload},
    {"dllfree", fn_dllfree},
    {"dlllasterror", fn_dlllasterror},
};

}  // namespace

HMODULE dll_load_library(const char* path, DWORD* code)
{
    // No "file not found" or "insert a disk" box: the script gets a code.
    QuietErrors quiet;
    SetLastError(0);
    HMODULE module = LoadLibraryA(path);
    *code = module ? 0 : GetLastError();
    return module;
}

HMODULE dll_handle_module(EngineContext* ctx, const char* text)
{
    uint32_t number = 0;
    if (!handle_number(text, &number) || !number)
        return nullptr;
    auto module = (HMODULE)(uintptr_t)number;
    for (HMODULE m : ctx->dll_loaded)
        if (m == module)
            return module;
    // Any other module that is loaded has a file name; anything else is
    // refused rather than handed to GetProcAddress.
    char name[MAX_PATH];
    return GetModuleFileNameA(module, name, MAX_PATH) ? module : nullptr;
}

extern const BuiltinFamily family_dllload = {"dllload", entries, std::size(entries), nullptr,
                                             release_libraries};
