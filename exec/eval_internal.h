// The evaluator's own helpers, shared by its files: eval.cpp (the grammar and
// function calls), operators.cpp (numbers and arithmetic), values.cpp (text
// forms, concatenation, comparison), pointers.cpp (variable pointers),
// names.cpp (functions whose arguments are variable names) and assign.cpp
// (assignment). Not for other modules: they use eval.h.
#pragma once
#include "eval.h"
#include "errors.h"
#include "hooks.h"
#include "keywords.h"
#include "msgids.h"
#include "scratch.h"
#include "tokenizer.h"
#include "vars.h"
#include <cstring>

namespace evaluator {

// Small helpers over records and tokens.

inline void val_init(ValueRecord* v)
{
    vars_init_value(v);
}

inline void set_int(EngineContext* ctx, ValueRecord* v, int32_t n)
{
    val_clear(ctx, v);
    v->integer = n;
}

inline void set_float(EngineContext* ctx, ValueRecord* v, double d)
{
    val_clear(ctx, v);
    v->type = VT_KFLOAT;
    v->real = d;
}

inline bool fail(EngineContext* ctx, int code)
{
    if (!ctx->error)
        ctx->error = code;
    return false;
}

inline bool fail_hint(EngineContext* ctx, int code, int hint)
{
    if (!ctx->error) {
        ctx->error = code;
        eval_supplement(ctx, hint);
    }
    return false;
}

inline bool at_op(const EngineContext* ctx, int id)
{
    return ctx->token_type == TOK_KEYWORD && ctx->delim_type == id;
}

inline bool next_token(EngineContext* ctx)
{
    get_token(ctx);
    return ctx->error == 0;
}

inline bool has_text(const ValueRecord* v)
{
    return (v->type & VT_KSTR) && v->text && !(v->type & VT_KARRAY);
}

inline bool has_wtext(const ValueRecord* v)
{
    return (v->type & VT_KWSTR) && v->wtext;
}

inline bool variant_is_string(const VARIANT* v)
{
    return v->vt == VT_BSTR || v->vt == (VT_BSTR | VT_BYREF);
}

// Guards one level of recursion: a depth count and the native stack itself.
struct Nesting {
    EngineContext* ctx;
    bool ok;
    explicit Nesting(EngineContext* c) : ctx(c)
    {
        char here = 0;
        uintptr_t sp = (uintptr_t)&here;
        // The floor is measured again whenever the evaluation runs on another
        // stack (another thread or fiber); asking for it on every statement
        // would cost a trip into the virtual memory manager each time.
        uintptr_t base = (uintptr_t)reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase;
        if (!ctx->stack_floor || (ctx->eval_depth == 0 && base != ctx->stack_base)) {
            MEMORY_BASIC_INFORMATION mbi{};
            VirtualQuery(&here, &mbi, sizeof mbi);
            // Room for the built-ins and system calls below the evaluator.
            ctx->stack_floor = (uintptr_t)mbi.AllocationBase + 192 * 1024;
            ctx->stack_base = base;
        }
        ++ctx->eval_depth;
        ok = ctx->eval_depth <= EVAL_MAX_DEPTH && sp > ctx->stack_floor;
        if (!ok)
            fail(ctx, MSG_NESTING_TOO_DEEP);
    }
    ~Nesting() { --ctx->eval_depth; }
};

// Switches to the variable table of another frame level and back.
struct FrameSwitch {
    EngineContext* ctx;
    VarBinding save{};
    bool switched = false;
    explicit FrameSwitch(EngineContext* c) : ctx(c) {}
    bool enter(int level)
    {
        if (level == ctx->vars.level)
            return true;
        if (!vars_enter(ctx, level, &save))
            return fail(ctx, MSG_POINTER_ACCESS_FAILED);
        switched = true;
        return true;
    }
    bool leave()
    {
        if (!switched)
            return true;
        switched = false;
        if (!vars_leave(ctx, &save))
            return fail(ctx, MSG_VARTABLE_ACCESS_FAILED);
        return true;
    }
    ~FrameSwitch()
    {
        if (switched)
            vars_leave(ctx, &save);
    }
};

// A variable name as a token holds it (at most 30 characters; the buffers
// stay small because the grammar recurses through them).
constexpr int NAME_BUF = VARNAMESIZE + 2;

// Copies at most size - 1 characters and a terminator (snprintf's "%s"
// without its formatting machinery: this runs for every name read).
inline void copy_cut(char* out, size_t size, const char* text)
{
    size_t n = 0;
    for (; n + 1 < size && text[n]; ++n)
        out[n] = text[n];
    out[n] = 0;
}

inline void copy_name(char* out, const char* name)
{
    copy_cut(out, NAME_BUF, name);
}

// --- numbers (operators.cpp)
struct Num {
    bool is_float;
    int32_t i;
    double d;
    double as_float() const { return is_float ? d : (double)i; }
};
// An operand's number: integer as is, float as is, variant and text tried
// as integer and then as float. 3057 for anything else (1342 stands for a
// text out of the double range).
bool to_num(EngineContext* ctx, const ValueRecord* v, Num* n);

// --- text forms (values.cpp)
// Adds the multibyte (char) or UTF-16 (wchar_t) form to a value.
template <typename Ch>
bool make_form(EngineContext* ctx, ValueRecord* v);
void concatenate(EngineContext* ctx, ValueRecord* left, ValueRecord* right);

// --- variable pointers (pointers.cpp)
bool make_pointer(EngineContext* ctx, int level, const char* name, ValueRecord* out);
bool parse_pointer(EngineContext* ctx, const char* text, int* level, char name[VARNAMESIZE + 1]);
bool pointer_of(EngineContext* ctx, ValueRecord* v, int* level, char name[VARNAMESIZE + 1]);

// --- the grammar (eval.cpp)
void level_expr(EngineContext* ctx, ValueRecord* r, int level);
// The operators of `level` or tighter after the operand r.
void binary_ops(EngineContext* ctx, ValueRecord* r, int level);
void unary(EngineContext* ctx, ValueRecord* r);
bool copy_from_slot(EngineContext* ctx, uint16_t slot, ValueRecord* r);
void read_element(EngineContext* ctx, uint32_t handle, ValueRecord* r);
ValueCell* element_at(EngineContext* ctx, uint32_t handle);
// The keyword id of an object member path (`obj.Member...`), and the call of
// the function (or member path) at the current token.
constexpr int KW_OLEOBJECT = 26;
void call_function(EngineContext* ctx, ValueRecord* r);

// --- name functions (names.cpp)
void name_function(EngineContext* ctx, ValueRecord* r);

// --- assignment (assign.cpp)
bool store_named(EngineContext* ctx, const char* name, const ValueRecord* value);
void statement(EngineContext* ctx, ValueRecord* result, int32_t allow_assign, int32_t via_pointer,
               void* handler_info);

}  // namespace evaluator
