// Services for extenders over script variables, binary buffers and the extra
// error information: DllVarHandler, DllVarHandlerW, DllBinaryServices,
// DllStoreErrorInfo. Each takes the context's memory handle first, keeps the
// context's error code as it found it, and answers a status number.
#include "extservices.h"
#include "binary.h"
#include "eval.h"
#include "heap.h"
#include "msgids.h"
#include "scratch.h"
#include "vars.h"
#include <cstring>

namespace {

enum : int32_t {
    VH_DONE = 0,
    VH_EMPTY_NAME = 2,
    VH_LONG_NAME = 3,
    VH_NO_RECORD = 4,
    VH_NO_CONTEXT = 5,
    VH_NO_TABLE = 6,
    VH_NO_VARIABLE = 7,
    VH_SET_FULL = 9,
    VH_SET_BAD_TYPE = 10,
    VH_NO_MEMORY = 11,
    VH_BAD_REQUEST = 12,
    VH_POINTER_BAD = 13,
    VH_POINTER_ENTER = 14,
    VH_POINTER_LEAVE = 15,
    VH_TEXT_IN_HEAP = 16,
};

// strnlen stops at 68, so a length of 68 stands for "68 or more"; every accepted name therefore
// fits with its NUL in the 68-byte buffers `lowered` and `narrow`.
constexpr size_t VAR_NAME_LIMIT = 68;  // names of 68 characters or more are refused
// A name shorter than 38 characters is never taken as a pointer, even if it starts with the tag;
// it is lowered and looked up like any other name.
constexpr size_t POINTER_MIN = 38;     // a pointer text is longer than 37 characters
const char POINTER_TAG[] = "#VAR$PTR#";

// The variable's value as an ExtValue; a string gets the form the request
// asks for (added to the variable when it lacks it).
int32_t get_variable(EngineContext* ctx, const char* name, ExtValue* out, int32_t request)
{
    // A slot counts only if its type has a VT_KVALUE_MASK bit, so an unknown name and a slot
    // without a value both answer VH_NO_VARIABLE.
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KVALUE_MASK))
        return VH_NO_VARIABLE;
    auto* stored = reinterpret_cast<ValueRecord*>(&ctx->vars.slots[slot]);
    return ext_get(ctx, stored, out, request) ? VH_DONE : VH_NO_MEMORY;
}

int32_t set_variable(EngineContext* ctx, const char* name, const ExtValue* in)
{
    // Any value carrying VT_KCOM is refused before any conversion is tried.
    if ((in->type & (VT_KCOM | VT_KCOM2)) == (VT_KCOM | VT_KCOM2) || (in->type & VT_KCOM))
        return VH_SET_BAD_TYPE;
    if (ext_text_in_heap(ctx, in))
        return VH_TEXT_IN_HEAP;
    ValueRecord v;
    // A nonzero conversion status becomes VH_NO_MEMORY for EXT_NO_MEMORY and VH_SET_BAD_TYPE for
    // anything else.
    int32_t status = ext_to_record(ctx, in, &v);
    if (status)
        return status == EXT_NO_MEMORY ? VH_NO_MEMORY : VH_SET_BAD_TYPE;
    bool stored = eval_store_variable(ctx, name, &v);
    // The temporary record is released before the outcome is looked at, so it is freed on success
    // and on failure alike.
    vars_release(ctx, &v, 0, REC_VALUE);
    if (!stored)
        return ctx->error == MSG_OUT_OF_STRING_MEMORY ? VH_NO_MEMORY : VH_SET_FULL;
    return VH_DONE;
}

int32_t var_request(EngineContext* ctx, const char* name, ExtValue* value, int32_t request)
{
    switch (request) {
    case EXT_GET_ANSI:
    case EXT_GET_WIDE:
    case EXT_GET_STORED: return get_variable(ctx, name, value, request);
    case EXT_SET: return set_variable(ctx, name, value);
    // VH_DONE is answered without looking at what vars_drop did.
    case EXT_DROP: vars_drop(ctx, name); return VH_DONE;
    default: return VH_BAD_REQUEST;
    }
}

// The checks and the locking shared by both twins; `name` is ANSI.
int32_t var_handler(HGLOBAL context, const char* name, ExtValue* value, int32_t size,
                    int32_t request)
{
    ServiceLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return VH_NO_CONTEXT;
    const size_t len = name ? strnlen(name, VAR_NAME_LIMIT) : 0;
    if (!len)
        return VH_EMPTY_NAME;
    if (len >= VAR_NAME_LIMIT)
        return VH_LONG_NAME;
    const bool needs_record = request == EXT_GET_ANSI || request == EXT_SET ||
                              request == EXT_GET_WIDE || request == EXT_GET_STORED;
    // This runs before the range check. For example, EXT_SET with size 0 answers VH_NO_RECORD (4),
    // not VH_BAD_REQUEST.
    if (needs_record && (!value || size < (int32_t)sizeof(ExtValue)))
        return VH_NO_RECORD;
    // The range check relies on the request codes being ordered: EXT_DROP is accepted only if its
    // value lies between EXT_GET_ANSI and EXT_GET_STORED.
    if (request < EXT_GET_ANSI || request > EXT_GET_STORED)
        return VH_BAD_REQUEST;
    if (!lock.lock_table())
        return VH_NO_TABLE;
    // Only the 9 tag characters are compared (sizeof counts the NUL). Pointer names are passed on
    // as they are, not lowered.
    if (len >= POINTER_MIN && strncmp(name, POINTER_TAG, sizeof POINTER_TAG - 1) == 0) {
        // A variable of another frame level, through its pointer.
        int level = 0;
        char target[VARNAMESIZE + 1];
        if (!eval_pointer_target(ctx, name, &level, target))
            return VH_POINTER_BAD;
        VarBinding saved;
        // Once vars_enter succeeds, vars_leave is always attempted. If the leave fails,
        // VH_POINTER_LEAVE replaces the request's own status, even though the request may already
        // have acted.
        if (!vars_enter(ctx, level, &saved))
            return VH_POINTER_ENTER;
        int32_t status = var_request(ctx, target, value, request);
        if (!vars_leave(ctx, &saved))
            return VH_POINTER_LEAVE;
        return status;
    }
    char lowered[VAR_NAME_LIMIT];
    memcpy(lowered, name, len);
    lowered[len] = 0;
    // The name is lowered in place over exactly len bytes, so lookups use the lowered form.
    CharLowerBuffA(lowered, (DWORD)len);
    return var_request(ctx, lowered, value, request);
}

enum : int32_t {
    BIN_ALLOC = 1,
    BIN_FREE = 2,
    BIN_ADDRESS = 3,
    BIN_EOD = 4,
    BIN_SIZE = 5,
    BIN_SET_EOD = 6,
};

}  // namespace

extern "C" int32_t WINAPI DllVarHandler(HGLOBAL context, const char* name, ExtValue* value,
                                        int32_t size, int32_t request)
{
    return var_handler(context, name, value, size, request);
}

extern "C" int32_t WINAPI DllVarHandlerW(HGLOBAL context, const wchar_t* name, ExtValue* value,
                                         int32_t size, int32_t request)
{
    // The name in the engine's code page (a variable pointer's text too).
    char narrow[VAR_NAME_LIMIT] = "";
    if (name && *name) {
        ContextLock lock(context);
        EngineContext* ctx = lock.ctx();
        if (!ctx)
            return VH_NO_CONTEXT;
        // Conversion into the 68-byte buffer fails for a name whose converted form needs more than
        // 67 bytes, and that failure is answered as VH_LONG_NAME. A null or empty name leaves
        // `narrow` empty, so var_handler answers VH_EMPTY_NAME. The ContextLock ends before
        // var_handler takes its own lock.
        if (!WideCharToMultiByte(engine_code_page(ctx), 0, name, -1, narrow, sizeof narrow,
                                 nullptr, nullptr))
            return VH_LONG_NAME;
    }
    return var_handler(context, narrow, value, size, request);
}

extern "C" int32_t WINAPI DllBinaryServices(HGLOBAL context, int32_t handle, int32_t count,
                                            int32_t request)
{
    ServiceLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return -3;
    if (!lock.lock_table())
        return -4;
    // An allocation is answered before any handle lookup. A negative count yields handle 0, which
    // then answers -5 or -6 from whatever error the context holds.
    if (request == BIN_ALLOC) {
        int32_t h = count >= 0 ? binary_alloc(ctx, count) : 0;
        if (h)
            return h;
        return ctx->error == MSG_BIN_TOO_MANY ? -5 : -6;
    }
    if (request < BIN_FREE || request > BIN_SET_EOD)
        return -8;
    BinBuf* b = binary_find(ctx, handle);
    if (!b)
        return -2;
    switch (request) {
    case BIN_FREE: binary_free(ctx, handle); return 0;
    case BIN_ADDRESS: return (int32_t)(uintptr_t)b->data;
    case BIN_EOD: return (int32_t)b->eod;
    case BIN_SIZE: return (int32_t)b->size;
    default: {
        // Counts from 0 to size are accepted. For example, with size 100, count 100 is taken and
        // 101 answers -7. The old end of data is answered.
        if (count < 0 || (uint32_t)count > b->size)
            return -7;
        int32_t old = (int32_t)b->eod;
        b->eod = (uint32_t)count;
        return old;
    }
    }
}

extern "C" int32_t WINAPI DllStoreErrorInfo(HGLOBAL context, const char* text)
{
    ServiceLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return 2;
    // Without a context this answers 2; otherwise the text is appended and 0 is answered.
    err_append_info(ctx, text);
    return 0;
}
