// Callbacks: a user-defined function made into a native function pointer
// (DllCallbackCreate, DllCallbackDestroy), and the common handler that a
// called library reaches through it.
//
// Each callback is a descriptor (CallbackDesc, a moveable global block) and
// 12 bytes of entry code in executable memory of its own:
//
//   BA <descriptor handle>   mov edx, handle
//   B8 <dll_callback_entry>  mov eax, entry
//   FF E0                    jmp eax
//
// The entry (dllnative.cpp) passes the handle and the address of the native
// arguments to dll_callback_run, which runs the function and says how many
// bytes of arguments to remove on return: none when the last call that
// passed the callback was DllCallCdecl (the native caller removes them),
// else all of them.
//
// A callback runs the engine re-entrantly, inside the DllCall that passed
// it; the count of callbacks passed to running calls keeps a script from
// destroying one there. docs/dllcall.md describes the functions.
#include "dllcall.h"
#include "sysmem.h"
#include "dispatch.h"
#include "eval.h"
#include "faults.h"
#include "heap.h"
#include "msgids.h"
#include "udf.h"
#include <cstring>
#include <iterator>

namespace {

constexpr size_t ENTRY_CODE_BYTES = 12;
constexpr DWORD INVALID_HANDLE_EXCEPTION = 0xC0000008;  // STATUS_INVALID_HANDLE

// A descriptor locked for the life of the guard (null `d`: it could not be).
struct DescLock {
    HGLOBAL h;
    CallbackDesc* d;
    explicit DescLock(HGLOBAL handle) : h(handle), d(static_cast<CallbackDesc*>(GlobalLock(handle))) {}
    ~DescLock()
    {
        if (d)
            GlobalUnlock(h);
    }
    DescLock(const DescLock&) = delete;
    DescLock& operator=(const DescLock&) = delete;
};

// A block that is freed unless it was handed over.
struct GlobalGuard {
    HGLOBAL h;
    ~GlobalGuard()
    {
        if (h)
            GlobalFree(h);
    }
};

bool is_blank(char ch)
{
    return ch == ' ' || ch == '\t';
}

// Writes the entry code for the descriptor `h` into executable memory of
// its own; null when memory can't be had. The page is written, then made
// executable (never both at once), and the instruction cache flushed.
void* make_entry_code(HGLOBAL h)
{
    auto* code = static_cast<uint8_t*>(
        sys_virtual_alloc(nullptr, ENTRY_CODE_BYTES, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!code)
        return nullptr;
    const uint32_t handle = (uint32_t)(uintptr_t)h;
    const uint32_t entry = (uint32_t)(uintptr_t)&dll_callback_entry;
    code[0] = 0xBA;
    memcpy(code + 1, &handle, 4);
    code[5] = 0xB8;
    memcpy(code + 6, &entry, 4);
    code[10] = 0xFF;
    code[11] = 0xE0;
    DWORD old;
    if (!VirtualProtect(code, ENTRY_CODE_BYTES, PAGE_EXECUTE_READ, &old)) {
        VirtualFree(code, 0, MEM_RELEASE);
        return nullptr;
    }
    FlushInstructionCache(GetCurrentProcess(), code, ENTRY_CODE_BYTES);
    return code;
}

// Frees the callback of a used slot: its entry code and its descriptor.
void free_slot(EngineContext* ctx, int slot)
{
    HGLOBAL h = ctx->dll_callbacks[slot];
    {
        DescLock lock(h);
        if (lock.d && lock.d->entry)
            VirtualFree(lock.d->entry, 0, MEM_RELEASE);
    }
    GlobalFree(h);
    ctx->dll_callbacks[slot] = nullptr;
    while (ctx->dll_callbacks_used > 0 && !ctx->dll_callbacks[ctx->dll_callbacks_used - 1])
        ctx->dll_callbacks_used--;
}

// DllCallbackCreate(function, return type, parameter types): answers the
// callback's handle.
void fn_dllcallbackcreate(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    GlobalGuard desc{sys_global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(CallbackDesc))};
    if (!desc.h) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    const int index = udf_find(ctx, arg_text(c, 1));
    if (index < 0) {
        ctx->error = MSG_UDF_NOT_FOUND;
        return;
    }
    const char* r = arg_text(c, 2);
    while (is_blank(*r))
        ++r;
    size_t rlen = strlen(r);
    while (rlen && is_blank(r[rlen - 1]))
        --rlen;
    const DllType ret = dll_type(r, rlen, DU_CB_RETURN);
    if (ret == DT_NONE) {
        ctx->error = MSG_CALLBACK_BAD_RETURN_TYPE;
        return;
    }
    uint8_t params[16];
    int count = 0;
    uint32_t bytes = 0;
    for (const char* p = arg_text(c, 3); count < (int)std::size(params);) {
        while (is_blank(*p))
            ++p;
        if (!*p)
            break;
        const char* word = p;
        while (*p && !is_blank(*p))
            ++p;
        const DllType t = dll_type(word, (size_t)(p - word), DU_CB_PARAM);
        if (t == DT_NONE) {
            ctx->error = MSG_CALLBACK_BAD_PARAM_TYPE;
            return;
        }
        params[count++] = t;
        bytes += t == DT_DOUBLE ? 8 : 4;
    }
    if (count != udf_record(ctx, index)->nparams) {
        ctx->error = MSG_CALLBACK_PARAM_COUNT;
        return;
    }
    int slot = 0;
    while (slot < DLL_CALLBACKS && ctx->dll_callbacks[slot])
        ++slot;
    if (slot == DLL_CALLBACKS) {
        ctx->error = MSG_CALLBACK_TOO_MANY;
        return;
    }
    void* entry = make_entry_code(desc.h);
    DescLock lock(desc.h);
    if (!entry || !lock.d) {
        if (entry)
            VirtualFree(entry, 0, MEM_RELEASE);
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    CallbackDesc* d = lock.d;
    d->entry = entry;
    d->udf_id = UDFSTART + index;
    d->ctx = ctx;
    d->nparams = count;
    memcpy(d->params, params, (size_t)count);
    d->ret = ret;
    d->arg_bytes = bytes;
    d->cdecl_call = 0;
    ctx->dll_callbacks[slot] = desc.h;
    desc.h = nullptr;  // the slot owns it now
    if (slot >= ctx->dll_callbacks_used)
        ctx->dll_callbacks_used = slot + 1;
    ctx->dll_thread = GetCurrentThreadId();
    ret_int(c, CALLBACK_HANDLE_BASE + slot);
}

// DllCallbackDestroy(handle): frees a callback; an empty slot is accepted.
void fn_dllcallbackdestroy(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    if (ctx->dll_callbacks_busy > 0) {
        ctx->error = MSG_CALLBACK_IN_USE;
        return;
    }
    const int32_t slot = arg_int(c, 1) - CALLBACK_HANDLE_BASE;
    if (slot < 0 || slot >= DLL_CALLBACKS) {
        ctx->error = MSG_CALLBACK_BAD_HANDLE;
        return;
    }
    if (ctx->dll_callbacks[slot])
        free_slot(ctx, slot);
    ret_int(c, 1);
}

void release_callbacks(EngineContext* ctx)
{
    for (int slot = 0; slot < DLL_CALLBACKS; ++slot)
        if (ctx->dll_callbacks[slot])
            free_slot(ctx, slot);
    ctx->dll_callbacks_used = 0;
    ctx->dll_callbacks_busy = 0;
}

// Reads the native arguments into records 1..n; false with the code set.
bool read_arguments(EngineContext* ctx, const CallbackDesc* d, const uint32_t* args,
                    ValueRecord* vals)
{
    for (int i = 0; i < d->nparams; ++i) {
        ValueRecord* v = &vals[i + 1];
        switch (d->params[i]) {
        case DT_WORD:
            v->integer = (int32_t)(*args++ & 0xFFFF);
            break;
        case DT_LONG:
            v->integer = (int32_t)*args++;
            break;
        case DT_LPSTR:
        case DT_LPWSTR: {
            const bool wide = d->params[i] == DT_LPWSTR;
            const void* p = reinterpret_cast<const void*>((uintptr_t)*args++);
            if (!p)
                break;  // the integer 0
            if (wide ? IsBadStringPtrW(static_cast<const wchar_t*>(p), UINT_MAX)
                     : IsBadStringPtrA(static_cast<const char*>(p), UINT_MAX)) {
                ctx->error = MSG_BAD_MEMORY_READ;
                return false;
            }
            uint32_t off = wide ? heap_copy(ctx, static_cast<const wchar_t*>(p))
                                : heap_copy(ctx, static_cast<const char*>(p));
            if (!off)
                return false;
            (wide ? v->wtext : v->text) = off;
            v->type = wide ? VT_KWSTR : VT_KSTR;
            break;
        }
        case DT_DOUBLE:
            memcpy(&v->real, args, sizeof v->real);
            args += 2;
            v->type = VT_KFLOAT;
            break;
        default:  // lpnull: the integer 0
            ++args;
            break;
        }
    }
    return true;
}

// The function's result as the descriptor's return type says.
void convert_answer(EngineContext* ctx, const CallbackDesc* d, ValueRecord* result,
                    CallbackAnswer* answer)
{
    switch (d->ret) {
    case DT_WORD:
    case DT_LONG:
        if (!val_make_int(ctx, result)) {
            if (!ctx->error)
                ctx->error = d->ret == DT_WORD ? MSG_DLLCALL_NOT_WORD : MSG_DLLCALL_NOT_LONG;
            return;
        }
        answer->value = (uint32_t)result->integer & (d->ret == DT_WORD ? 0xFFFFu : 0xFFFFFFFFu);
        break;
    case DT_DOUBLE:
        if (!val_make_float(ctx, result)) {
            if (!ctx->error)
                ctx->error = MSG_DLLCALL_NOT_DOUBLE;
            return;
        }
        answer->real = result->real;
        break;
    default:  // void: 0
        break;
    }
}

void run_function(EngineContext* ctx, const CallbackDesc* d, const uint32_t* args,
                  CallbackAnswer* answer)
{
    ValueRecord vals[MAX_ARGS + 1];
    for (ValueRecord& v : vals)
        vars_init_value(&v);
    if (read_arguments(ctx, d, args, vals)) {
        ValueRecord result;
        vars_init_value(&result);
        if (udf_call(ctx, d->udf_id, &result, vals, d->nparams))
            convert_answer(ctx, d, &result, answer);
        val_clear(ctx, &result);
    }
    for (ValueRecord& v : vals)
        val_clear(ctx, &v);
}

struct FunctionRun {
    EngineContext* ctx;
    const CallbackDesc* d;
    const uint32_t* args;
    CallbackAnswer* answer;
};

void run_function_body(void* data)
{
    auto* r = static_cast<FunctionRun*>(data);
    run_function(r->ctx, r->d, r->args, r->answer);
}

const BuiltinEntry entries[] = {
    {"dllcallbackcreate", fn_dllcallbackcreate},
    {"dllcallbackdestroy", fn_dllcallbackdestroy},
};

}  // namespace

// The common handler. A failure answers 0 to the native caller; its code
// stays in the context for the DllCall that is running, which then stops
// (the function's own errors were reported where they happened), and later
// calls of the callback during the same call answer 0 at once. A call on
// another thread than the script's is answered 0 without touching the
// engine: the engine serves one thread.
extern "C" void dll_callback_run(HGLOBAL desc, const uint32_t* args, CallbackAnswer* answer)
{
    *answer = CallbackAnswer{};
    DescLock lock(desc);
    if (!lock.d)
        RaiseException(INVALID_HANDLE_EXCEPTION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    const CallbackDesc* d = lock.d;
    answer->pop = d->cdecl_call ? 0 : d->arg_bytes;
    answer->is_double = d->ret == DT_DOUBLE;
    EngineContext* ctx = d->ctx;
    if (GetCurrentThreadId() != ctx->dll_thread || ctx->error)
        return;
    // The native caller may rely on the thread's last error across the call.
    const DWORD last_error = GetLastError();
    // A fault inside the function ends it here, reported, with the engine
    // set back to this point: DllCall's own handler further out would
    // otherwise abandon the function's frames and structures half-way.
    FunctionRun run{ctx, d, args, answer};
    if (!fault_contain(ctx, run_function_body, &run)) {
        *answer = CallbackAnswer{};
        answer->pop = d->cdecl_call ? 0 : d->arg_bytes;
        answer->is_double = d->ret == DT_DOUBLE;
        ctx->ext_error = MSG_FAULT;
        ctx->error = MSG_UDF_ERROR_REPORTED;
    }
    SetLastError(last_error);
}

void* dll_callback_acquire(EngineContext* ctx, int32_t handle, bool cdecl_call)
{
    const int32_t slot = handle - CALLBACK_HANDLE_BASE;
    if (slot < 0 || slot >= DLL_CALLBACKS || !ctx->dll_callbacks[slot]) {
        ctx->error = MSG_CALLBACK_BAD_HANDLE;
        return nullptr;
    }
    DescLock lock(ctx->dll_callbacks[slot]);
    if (!lock.d) {
        ctx->error = MSG_NO_MEMORY;
        return nullptr;
    }
    lock.d->cdecl_call = cdecl_call ? 1 : 0;
    ctx->dll_callbacks_busy++;
    return lock.d->entry;
}

void dll_callback_release(EngineContext* ctx)
{
    if (ctx->dll_callbacks_busy > 0)
        ctx->dll_callbacks_busy--;
}

extern const BuiltinFamily family_dllcallback = {"dllcallback", entries, std::size(entries),
                                                 nullptr, release_callbacks};
