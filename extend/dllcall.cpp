// DllCall and DllCallCdecl: a call of any exported function, described in
// the script by a type list:
//
//   DllCall(library, rettype:entry, type:value, ..., lpnull, ...)
//
// The list is read raw (the evaluator leaves it to us): type names are bare
// words, values are expressions. Every value is converted as it is read and
// copied into the call's frame; strings go into blocks of our own that live
// until the call is over, so the callee never sees the string heap.
// docs/dllcall.md describes the functions.
#include "dllcall.h"
#include "sysmem.h"
#include "binary.h"
#include "charclass.h"
#include "dispatch.h"
#include "eval.h"
#include "faults.h"
#include "heap.h"
#include "msgids.h"
#include "msgtext.h"
#include "tokenizer.h"
#include "pump.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

constexpr int DLL_MAX_ARGS = 20;
constexpr size_t LIBRARY_MAX = 259;
constexpr size_t ENTRY_MAX = 127;

constexpr uint8_t DU_ALL = DU_ARG | DU_RETURN | DU_CB_PARAM | DU_CB_RETURN;

struct TypeName {
    const char* name;
    DllType type;
    uint8_t use;
};

// lpbinary is accepted as a return type here so that it can be refused with
// its own code (3382) rather than as an unknown name.
constexpr TypeName type_names[] = {
    {"word", DT_WORD, DU_ALL},
    {"long", DT_LONG, DU_ALL},
    {"lpstr", DT_LPSTR, DU_ARG | DU_RETURN | DU_CB_PARAM},
    {"lpwstr", DT_LPWSTR, DU_ARG | DU_RETURN | DU_CB_PARAM},
    {"lpbinary", DT_LPBINARY, DU_ARG | DU_RETURN},
    {"lpnull", DT_LPNULL, DU_ARG | DU_CB_PARAM},
    {"double", DT_DOUBLE, DU_ALL},
    {"callback", DT_CALLBACK, DU_ARG},
    {"void", DT_VOID, DU_RETURN | DU_CB_RETURN},
};

// A value record released on every path.
struct Value {
    EngineContext* ctx;
    ValueRecord v;
    explicit Value(EngineContext* c) : ctx(c) { vars_init_value(&v); }
    ~Value() { val_clear(ctx, &v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

// The call's frame as it is read: the argument slots, the string copies they
// point to, and the callbacks counted in use. Everything is given back when
// the call is over, whatever happened.
struct Frame {
    EngineContext* ctx;
    uint32_t slots[2 * DLL_MAX_ARGS] = {};
    uint32_t count = 0;
    int args = 0;
    void* copies[DLL_MAX_ARGS] = {};
    int ncopies = 0;
    int callbacks = 0;
    explicit Frame(EngineContext* c) : ctx(c) {}
    ~Frame()
    {
        for (int i = 0; i < ncopies; ++i)
            HeapFree(GetProcessHeap(), 0, copies[i]);
        for (int i = 0; i < callbacks; ++i)
            dll_callback_release(ctx);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    void push(uint32_t slot) { slots[count++] = slot; }
    // A NUL-terminated copy of `bytes` bytes; false with 1588.
    bool push_copy(const void* data, size_t bytes, size_t unit)
    {
        void* block = sys_heap_alloc(0, bytes + unit);
        if (!block) {
            ctx->error = MSG_NO_MEMORY;
            return false;
        }
        memcpy(block, data, bytes);
        memset(static_cast<char*>(block) + bytes, 0, unit);
        copies[ncopies++] = block;
        push((uint32_t)(uintptr_t)block);
        return true;
    }
};

// A library loaded by name for one call, released when the call is over.
struct LibraryGuard {
    HMODULE module = nullptr;
    bool owned = false;
    ~LibraryGuard()
    {
        if (owned)
            FreeLibrary(module);
    }
};

bool fail(EngineContext* ctx, int code)
{
    if (!ctx->error)
        ctx->error = code;
    return false;
}

bool at_op(const EngineContext* ctx, int id)
{
    return ctx->token_type == TOK_KEYWORD && ctx->delim_type == id;
}

bool next_token(EngineContext* ctx)
{
    get_token(ctx);
    return !ctx->error;
}

// Reads a type name (a bare word) at the scan position; DT_NONE when there
// is none or it is not allowed where `use` says.
DllType read_type(EngineContext* ctx, uint8_t use)
{
    const char* p = ctx->prog;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!cc_alnum(*p) && *p != '_' && *p != '@')
        return DT_NONE;
    if (get_string_token(ctx) != TOK_STRING)
        return DT_NONE;
    return dll_type(ctx->token, strlen(ctx->token), use);
}

// Evaluates the expression that starts at the next token into `out`.
bool read_value(EngineContext* ctx, ValueRecord* out)
{
    return next_token(ctx) && ProcessSubExpression(ctx, out, 0, 0, nullptr);
}

// The text of a value, at most `max` bytes, into `out`; false when it has
// none or a longer one.
bool value_text(EngineContext* ctx, ValueRecord* v, char* out, size_t max)
{
    if (!val_make_text(ctx, v))
        return false;
    const char* text = heap_text(ctx, v->text);
    size_t len = strlen(text);
    if (!len || len > max)
        return false;
    memcpy(out, text, len + 1);
    return true;
}

// Converts one argument value into the frame by its type.
bool put_argument(EngineContext* ctx, Frame& f, DllType type, ValueRecord* v, bool cdecl_call)
{
    switch (type) {
    case DT_WORD:
        if (!val_make_int(ctx, v))
            return fail(ctx, MSG_DLLCALL_NOT_WORD);
        f.push((uint32_t)v->integer & 0xFFFF);
        return true;
    case DT_LONG:
        if (!val_make_int(ctx, v))
            return fail(ctx, MSG_DLLCALL_NOT_LONG);
        f.push((uint32_t)v->integer);
        return true;
    case DT_LPSTR: {
        if (!val_make_text(ctx, v))
            return fail(ctx, MSG_DLLCALL_NOT_STRING);
        const char* s = heap_text(ctx, v->text);
        return f.push_copy(s, strlen(s), 1);
    }
    case DT_LPWSTR: {
        if (!val_make_wtext(ctx, v))
            return fail(ctx, MSG_DLLCALL_NOT_STRING);
        const wchar_t* s = heap_wtext(ctx, v->wtext);
        return f.push_copy(s, wcslen(s) * sizeof(wchar_t), sizeof(wchar_t));
    }
    case DT_DOUBLE: {
        if (!val_make_float(ctx, v))
            return fail(ctx, MSG_DLLCALL_NOT_DOUBLE);
        uint32_t half[2];
        memcpy(half, &v->real, sizeof half);
        f.push(half[0]);  // the low half lies at the lower address
        f.push(half[1]);
        return true;
    }
    case DT_LPBINARY: {
        BinBuf* b = val_make_int(ctx, v) ? binary_get(ctx, v->integer) : nullptr;
        if (!b)
            return fail(ctx, MSG_BIN_BAD_HANDLE);
        f.push((uint32_t)(uintptr_t)b->data);
        return true;
    }
    case DT_CALLBACK: {
        if (!val_make_int(ctx, v))
            return fail(ctx, MSG_CALLBACK_BAD_HANDLE);
        void* entry = dll_callback_acquire(ctx, v->integer, cdecl_call);
        if (!entry)
            return false;
        f.callbacks++;
        f.push((uint32_t)(uintptr_t)entry);
        return true;
    }
    default:
        return fail(ctx, MSG_DLLCALL_BAD_PARAM_TYPE);
    }
}

// Reads the list after the "(" up to the ")", which is then the current
// token: the library, the return type, the entry point and the arguments.
bool read_list(EngineContext* ctx, Frame& f, char* library, DllType* ret, char* entry,
               bool cdecl_call)
{
    if (!next_token(ctx))
        return false;
    if (at_op(ctx, OP_RPAREN))
        return fail(ctx, MSG_DLLCALL_TOO_FEW_PARAMS);
    {
        Value lib(ctx);
        if (!ProcessSubExpression(ctx, &lib.v, 0, 0, nullptr))
            return false;
        if (!at_op(ctx, OP_COMMA))
            return fail(ctx, MSG_DLLCALL_TOO_FEW_PARAMS);
        if (!value_text(ctx, &lib.v, library, LIBRARY_MAX))
            return fail(ctx, MSG_DLLCALL_BAD_DLLNAME);
    }
    *ret = read_type(ctx, DU_RETURN);
    if (ctx->error)
        return false;
    if (*ret == DT_NONE)
        return fail(ctx, MSG_DLLCALL_BAD_RETURN_TYPE);
    if (*ret == DT_LPBINARY)
        return fail(ctx, MSG_DLLCALL_BINARY_RETURN);
    if (!next_token(ctx))
        return false;
    if (!at_op(ctx, OP_CONCAT))
        return fail(ctx, MSG_DLLCALL_MISSING_COLON);
    {
        Value name(ctx);
        if (!read_value(ctx, &name.v))
            return false;
        if (!at_op(ctx, OP_COMMA) && !at_op(ctx, OP_RPAREN))
            return fail(ctx, MSG_DLLCALL_BAD_ENTRY);
        if (!value_text(ctx, &name.v, entry, ENTRY_MAX))
            return fail(ctx, MSG_DLLCALL_BAD_ENTRY);
    }
    while (at_op(ctx, OP_COMMA)) {
        if (f.args == DLL_MAX_ARGS)
            return fail(ctx, MSG_DLLCALL_TOO_MANY_PARAMS);
        DllType type = read_type(ctx, DU_ARG);
        if (ctx->error)
            return false;
        if (type == DT_NONE)
            return fail(ctx, MSG_DLLCALL_BAD_PARAM_TYPE);
        if (!next_token(ctx))
            return false;
        f.args++;
        if (type == DT_LPNULL) {
            if (!at_op(ctx, OP_COMMA) && !at_op(ctx, OP_RPAREN))
                return fail(ctx, MSG_DLLCALL_PUNCTUATION);
            f.push(0);
            continue;
        }
        if (!at_op(ctx, OP_CONCAT))
            return fail(ctx, MSG_DLLCALL_MISSING_COLON);
        Value arg(ctx);
        if (!read_value(ctx, &arg.v))
            return false;
        if (!at_op(ctx, OP_COMMA) && !at_op(ctx, OP_RPAREN))
            return fail(ctx, MSG_DLLCALL_PUNCTUATION);
        if (!put_argument(ctx, f, type, &arg.v, cdecl_call))
            return false;
    }
    return at_op(ctx, OP_RPAREN) || fail(ctx, MSG_DLLCALL_PUNCTUATION);
}

// The library of the call: a DllLoad handle, or a file loaded for this call
// (it must exist: 1299; and load: 1300).
bool open_library(EngineContext* ctx, const char* library, LibraryGuard& lib)
{
    if (library[0] == '?') {
        lib.module = dll_handle_module(ctx, library);
        return lib.module || fail(ctx, MSG_DLLCALL_BAD_DLLNAME);
    }
    char path[MAX_PATH];
    DWORD n = SearchPathA(nullptr, library, ".dll", MAX_PATH, path, nullptr);
    if (!n || n >= MAX_PATH)
        return fail(ctx, MSG_DLL_NOT_FOUND);
    DWORD code = 0;
    lib.module = dll_load_library(path, &code);
    lib.owned = lib.module != nullptr;
    return lib.module || fail(ctx, MSG_DLL_NOT_LOADABLE);
}

// The stack pointer moved during the call: the box "Old SP ... New SP ...".
// Where nobody can answer a box, its text goes under the error's report.
void stack_box(EngineContext* ctx, uint32_t before, uint32_t after)
{
    char caption[128], old_sp[64], new_sp[64], text[256];
    msg_load(ctx, MSG_DLLCALL_BAD_PARAM_LIST, caption, sizeof caption);
    msg_load(ctx, MSG_OLD_SP, old_sp, sizeof old_sp);
    msg_load(ctx, MSG_NEW_SP, new_sp, sizeof new_sp);
    snprintf(text, sizeof text, "%s: %ld <%lx> %s: %ld <%lx>", old_sp, (long)before,
             (unsigned long)before, new_sp, (long)after, (unsigned long)after);
    if (ctx->report_stderr || ctx->quiet) {
        snprintf(ctx->supplement, sizeof ctx->supplement, "%s: %s", caption, text);
        return;
    }
    pump_flush_output(ctx);
    MessageBoxA(ctx->host_window, text, caption, MB_SETFOREGROUND);
}

// A string at a returned pointer, copied into the heap; a null pointer is
// the empty string, an unreadable one 1843.
template <typename Ch>
void ret_pointer_text(CallDesc* c, const Ch* p)
{
    bool bad;
    if constexpr (sizeof(Ch) == 1)
        bad = p && IsBadStringPtrA(p, UINT_MAX);
    else
        bad = p && IsBadStringPtrW(p, UINT_MAX);
    if (bad) {
        c->ctx->error = MSG_BAD_MEMORY_READ;
        return;
    }
    if constexpr (sizeof(Ch) == 1)
        ret_text(c, p ? p : "");
    else
        ret_wtext(c, p ? p : L"");
}

void convert_result(CallDesc* c, DllType ret, const NativeCall& call)
{
    switch (ret) {
    case DT_WORD:
        ret_int(c, (int32_t)(call.eax & 0xFFFF));
        break;
    case DT_LONG:
        ret_int(c, (int32_t)call.eax);
        break;
    case DT_LPSTR:
        ret_pointer_text(c, reinterpret_cast<const char*>((uintptr_t)call.eax));
        break;
    case DT_LPWSTR:
        ret_pointer_text(c, reinterpret_cast<const wchar_t*>((uintptr_t)call.eax));
        break;
    case DT_DOUBLE: {
        double d = call.real;
        if (eval_float_result(c->ctx, &d))
            ret_float(c, d);
        break;
    }
    default:  // void: the result stays the integer 0
        break;
    }
}

void dll_call(CallDesc* c, bool cdecl_call)
{
    EngineContext* ctx = c->ctx;
    Frame f(ctx);
    char library[LIBRARY_MAX + 1], entry[ENTRY_MAX + 1];
    DllType ret = DT_NONE;
    if (!read_list(ctx, f, library, &ret, entry, cdecl_call))
        return;
    LibraryGuard lib;
    if (!open_library(ctx, library, lib))
        return;
    void* fn = (void*)GetProcAddress(lib.module, entry);
    if (!fn) {
        ctx->error = MSG_DLLCALL_BAD_ENTRYPOINT;
        return;
    }
    NativeCall call{};
    call.slots = f.slots;
    call.count = f.count;
    call.fn = fn;
    call.want_double = ret == DT_DOUBLE;
    // A callback that faulted was abandoned with its own calls' counts.
    const int32_t busy = ctx->dll_callbacks_busy;
    SetLastError(0);
    dll_native_call(&call);
    ctx->dll_last_error = GetLastError();
    ctx->dll_callbacks_busy = busy;
    if (ctx->error)  // a callback failed and has reported it
        return;
    const bool moved = !cdecl_call && !call.fault && call.sp_after != call.sp_before;
    if (moved || call.fault) {
        ctx->error = MSG_DLLCALL_STACK_ERROR;
        if (call.fault) {
            // What the function did, for the report's extra information.
            const Fault f{call.fault, call.fault_address, call.fault_access, call.fault_target,
                          ctx->calling};
            char text[256];
            fault_describe(ctx, f, text, sizeof text);
            err_append_info(ctx, text);
        }
        if (moved)
            stack_box(ctx, call.sp_before, call.sp_after);
        return;
    }
    convert_result(c, ret, call);
}

void fn_dllcall(CallDesc* c)
{
    dll_call(c, false);
}

void fn_dllcallcdecl(CallDesc* c)
{
    dll_call(c, true);
}

const BuiltinEntry entries[] = {
    {"dllcall", fn_dllcall},
    {"dllcallcdecl", fn_dllcallcdecl},
};

}  // namespace

DllType dll_type(const char* name, size_t len, uint8_t use)
{
    // The names are ASCII: folding ASCII letters is all a match needs (and
    // keeps every call of DllCall from a locale comparison per type).
    auto same = [&](const char* t) {
        for (size_t i = 0; i < len; ++i) {
            char ch = name[i];
            if (ch >= 'A' && ch <= 'Z')
                ch = (char)(ch + ('a' - 'A'));
            if (ch != t[i])
                return false;
        }
        return t[len] == 0;
    };
    for (const TypeName& t : type_names)
        if (same(t.name))
            return (t.use & use) ? t.type : DT_NONE;
    return DT_NONE;
}

extern const BuiltinFamily family_dllcall = {"dllcall", entries, std::size(entries)};
