// Functions whose arguments are variable names rather than values: Drop,
// IsDefined, VarType and the pointer functions. The evaluator reaches them
// from a primary; they read their own argument lists.
#include "eval_internal.h"
#include "arrays.h"
#include "heap.h"
#include "settings.h"
#include <cstdio>

namespace evaluator {

// ---------------------------------------------------------------------------
// Functions whose arguments are variable names.

// Reads the operand of a name function: an identifier (without creating
// it), or `*` and a pointer variable, which switches `fs` to the pointed-to
// frame. Answers true with the name, false for a non-identifier operand
// (ctx->error set only for a failing pointer).
bool name_operand(EngineContext* ctx, FrameSwitch* fs, char name[NAME_BUF])
{
    // The flag is set before any token is read, so the identifier that follows is looked up rather
    // than defined.
    ctx->no_create = 1;
    if (!next_token(ctx))
        return false;
    if (at_op(ctx, OP_MUL)) {
        if (!next_token(ctx))
            return false;
        ValueRecord p;
        val_init(&p);
        // Only one unary operand is read, so in `Drop(*p, x)` the comma stays for the caller's
        // loop.
        unary(ctx, &p);  // the pointer variable (or element)
        int level;
        char target[VARNAMESIZE + 1];
        // All three steps must succeed: the operand evaluates without error, its text parses as a
        // pointer giving a level and a name, and fs enters that level. On success fs is left
        // entered, so the caller's vars_search looks in the pointed-to frame.
        bool ok = !ctx->error && pointer_of(ctx, &p, &level, target) && fs->enter(level);
        val_clear(ctx, &p);
        if (ok) {
            copy_name(name, target);
            // After unary the current token is the one past the operand. Putting it back gives the
            // same position as the identifier path, where the current token is still the name.
            putback(ctx);  // the caller reads the token after the operand
        }
        return ok;
    }
    // No error is set here, so fn_inspect can still try the object-member form.
    if (ctx->token_type != TOK_VARIABLE)
        return false;
    copy_name(name, ctx->token);
    return true;
}

// True when `slot` is the variable that the statement being evaluated assigns to, at the current
// frame level. An assign_slot of 0 means no assignment is in progress.
bool assignment_target(EngineContext* ctx, uint16_t slot)
{
    return ctx->assign_slot && ctx->assign_slot == slot && ctx->assign_level == ctx->vars.level;
}

// The current token must be `)`. Otherwise the wrong-argument-count error is raised with the
// missing-paren hint, and false is returned.
bool close_list(EngineContext* ctx)
{
    if (!at_op(ctx, OP_RPAREN))
        return fail_hint(ctx, MSG_WRONG_ARG_COUNT, MSG_HINT_MISSING_PAREN);
    return true;
}

// Drops each comma-separated name in turn. Names that do not exist are skipped without an error,
// and so is the assignment's own target. The result is 1, and the token after `)` becomes current.
void fn_drop(EngineContext* ctx, int, ValueRecord* r)
{
    char name[NAME_BUF];
    for (;;) {
        // A fresh FrameSwitch for each operand means a `*ptr` operand drops in its own frame only.
        // leave() returns to the caller's frame before the next operand is read.
        FrameSwitch fs(ctx);
        if (!name_operand(ctx, &fs, name)) {
            fail(ctx, MSG_DROP_NOT_VARIABLE);
            return;
        }
        uint16_t slot = vars_search(ctx, name);
        if (slot != VAR_NONE && !assignment_target(ctx, slot))
            vars_drop_slot(ctx, slot);
        // A failing leave or token read ends the call with r untouched.
        if (!fs.leave() || !next_token(ctx))
            return;
        if (at_op(ctx, OP_COMMA))
            continue;
        // Anything other than a comma must close the list.
        if (!close_list(ctx))
            return;
        break;
    }
    set_int(ctx, r, 1);
    next_token(ctx);
}

enum : int { NAME_ISDEFINED, NAME_VARTYPE, NAME_OBJECTTYPE };

// raw ends as -1 when the operand is neither a name nor an object member, 0 for a name without a
// value, and otherwise the value's type bits. For example, IsDefined(5) gives -1, IsDefined(unset)
// gives 0 and IsDefined(x) with x = 1 gives 1.
void fn_inspect(EngineContext* ctx, int which, ValueRecord* r)
{
    char name[NAME_BUF];
    int32_t raw = -1;
    const VARIANT* object = nullptr;
    const char* element_type = "";  // of a COM element read through its object
    ValueRecord held;
    val_init(&held);
    bool member = false;  // the operand is an object's member path
    {
        FrameSwitch fs(ctx);
        if (name_operand(ctx, &fs, name)) {
            uint16_t slot = vars_search(ctx, name);
            raw = 0;
            // Only a slot whose type carries a value bit is copied. A defined-but-empty slot
            // leaves raw at 0.
            if (slot != VAR_NONE && (ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
                vars_copy(ctx, &ctx->vars.slots[slot], &held, slot,
                          REC_SLOT | COPY_TO_VALUE | COPY_ADDREF_ARRAY);
                held.slot = 0;  // a shared object stays the variable's
                // Only the type is read: the strings stay the variable's and
                // must not be released with the copy.
                if (!(held.type & VT_KARRAY))
                    held.text = 0;
                // A wide-text reference is never kept, whatever the type.
                held.wtext = 0;
                raw = (int32_t)held.type;
            }
            if (!fs.leave())
                goto done;
        } else if (ctx->error) {
            goto done;
        } else if (ctx->token_type == TOK_KEYWORD && ctx->delim_type == KW_OLEOBJECT) {
            // An object's property is read as any operand is; the call
            // reads on past the member path.
            member = true;
            call_function(ctx, &held);
            if (ctx->error)
                goto done;
            raw = (int32_t)held.type;
        }
        if (!member && !next_token(ctx))
            goto done;
        // An index after the operand asks for the element's type instead. This is only tried when
        // the operand had a value.
        if (raw > 0 && at_op(ctx, OP_LBRACKET)) {
            if (held.type & VT_KARRAY) {
                // The array is held by an extra reference while the index is read and the cell is
                // examined. It is released again just below.
                arr_addref(ctx, held.text);
                ValueCell* cell = element_at(ctx, held.text);
                if (cell) {
                    // A cell with no value bit reports 0, as an undefined variable does.
                    raw = (int32_t)(cell->type & VT_KVALUE_MASK ? cell->type : 0);
                    if (cell->type & VT_KCOM)
                        object = &cell->variant;
                }
                arr_release(ctx, held.text);
            } else {
                ValueRecord element;
                val_init(&element);
                // The element is read through the COM object. Its type name is taken now, because
                // `element` is cleared two lines later.
                com_read_element(ctx, &held, &element);
                raw = (int32_t)element.type;
                if (element.type & VT_KCOM)
                    element_type = com_type_name(ctx, &element.variant);
                val_clear(ctx, &element);
            }
        } else if (held.type & VT_KCOM) {
            // `object` points into `held`, which is only cleared at `done`, so the pointer is
            // still valid in the switch below.
            object = &held.variant;
        }
        if (ctx->error || !close_list(ctx))
            goto done;
    }
    switch (which) {
    case NAME_ISDEFINED:
        // IsDefined keeps -1 for a non-name and otherwise gives 1 or 0.
        set_int(ctx, r, raw < 0 ? -1 : raw != 0);
        break;
    case NAME_VARTYPE:
        // VarType answers the low 16 bits of the type. For example, a raw of 0x10003 gives 3.
        set_int(ctx, r, raw < 0 ? raw : raw & 0xFFFF);
        break;
    default: {
        // When heap_copy answers 0, r is left unchanged.
        uint32_t off = heap_copy(ctx, object ? com_type_name(ctx, object) : element_type);
        if (off) {
            val_clear(ctx, r);
            r->type = VT_KSTR;
            r->text = off;
        }
    }
    }
    if (!ctx->error)
        next_token(ctx);
done:
    // Every path ends here, so `held` always gives back the array or COM reference it took.
    val_clear(ctx, &held);
}

enum : int { PTR_MAKE, PTR_DEFINE, PTR_GLOBAL, PTR_TEST, PTR_PERSISTENT };

// Stores `value` into the variable `name` of the current table, creating it.
bool store_named(EngineContext* ctx, const char* name, const ValueRecord* value);

// Define is allowed only at frame level 0. Every form except MakePointer looks the name up in
// frame 0. The name-too-long error from the mangled persistent name becomes the pointer error with
// its own hint.
void fn_pointer(EngineContext* ctx, int which, ValueRecord* r)
{
    if (which == PTR_DEFINE && ctx->vars.level != 0) {
        fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_PTRGLOBALDEFINE_MAIN);
        return;
    }
    FrameSwitch fs(ctx);
    if (which != PTR_MAKE && !fs.enter(0))
        return;
    const uint8_t mangle = ctx->name_mangle;
    if (which == PTR_PERSISTENT)
        ctx->name_mangle = 1;
    // Only PtrGlobalDefine may create the variable it names.
    ctx->no_create = which != PTR_DEFINE;
    get_token(ctx);
    ctx->name_mangle = mangle;
    if (ctx->error == MSG_NAME_TOO_LONG && which == PTR_PERSISTENT) {
        ctx->error = 0;
        fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_PERSISTENT_NAME);
        return;
    }
    if (ctx->error)
        return;
    if (ctx->token_type != TOK_VARIABLE) {
        if (which == PTR_MAKE)
            fail(ctx, MSG_MAKEPOINTER_NOT_NAME);
        else
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NOT_VARIABLE_NAME);
        return;
    }
    char name[NAME_BUF];
    copy_name(name, ctx->token);
    uint16_t slot = vars_search(ctx, name);
    // has_value and global are both false when the name is not found.
    const bool has_value = slot != VAR_NONE && (ctx->vars.slots[slot].type & VT_KVALUE_MASK);
    const bool global = slot != VAR_NONE && (ctx->vars.slots[slot].unused & VARSLOT_GLOBAL);
    int32_t test = 0;
    switch (which) {
    case PTR_DEFINE:
        if (slot == VAR_NONE) {
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NO_POINTER_VARIABLE);
            return;
        }
        // Define marks the slot global, whether or not it already has a value.
        ctx->vars.slots[slot].unused |= VARSLOT_GLOBAL;
        break;
    case PTR_GLOBAL:
        if (!has_value) {
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_VARIABLE_NOT_FOUND);
            return;
        }
        if (!global) {
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NOT_GLOBAL);
            return;
        }
        break;
    case PTR_TEST:
        // The test answers 1 only for a global that has a value. It answers 0 for a missing name
        // instead of failing.
        test = has_value && global;
        break;
    }
    // For every form but MakePointer, fs has entered frame 0, so this level is 0. MakePointer
    // points into the caller's own frame.
    const int level = ctx->vars.level;
    ValueRecord pointer;
    val_init(&pointer);
    // The frame is left before the next token is read. PtrGlobalTest builds no pointer.
    if ((which != PTR_TEST && !make_pointer(ctx, level, name, &pointer)) || !fs.leave() ||
        !next_token(ctx)) {
        val_clear(ctx, &pointer);
        return;
    }
    // PtrPersistent needs a second argument, and it is always evaluated. The value is stored in
    // frame 0 only when the variable had no value yet, so later calls keep what the first call
    // stored.
    if (which == PTR_PERSISTENT) {
        ValueRecord initial;
        val_init(&initial);
        if (!at_op(ctx, OP_COMMA)) {
            fail(ctx, MSG_WRONG_ARG_COUNT);
        } else if (next_token(ctx) && ProcessSubExpression(ctx, &initial, 0, 0, nullptr) &&
                   !has_value) {
            FrameSwitch store(ctx);
            if (store.enter(0)) {
                if (store_named(ctx, name, &initial)) {
                    store.leave();
                } else {
                    // The store's own error is replaced by the pointer error with its hint.
                    ctx->error = 0;
                    fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NO_POINTER_VARIABLE);
                }
            }
        }
        val_clear(ctx, &initial);
    }
    if (ctx->error || !close_list(ctx)) {
        val_clear(ctx, &pointer);
        return;
    }
    val_clear(ctx, r);
    if (which == PTR_TEST)
        r->integer = test;
    else
        *r = pointer;
    next_token(ctx);
}

struct NameFunction {
    const char* name;
    void (*fn)(EngineContext*, int, ValueRecord*);
    int which;
};

// Matched against the keyword's name from kw_name by a linear search. Each entry's `which` selects
// the mode inside the shared handler.
constexpr NameFunction name_functions[] = {
    {"drop", fn_drop, 0},
    {"isdefined", fn_inspect, NAME_ISDEFINED},
    {"vartype", fn_inspect, NAME_VARTYPE},
    {"objecttypeget", fn_inspect, NAME_OBJECTTYPE},
    {"?makepointer", fn_pointer, PTR_MAKE},
    {"ptrglobaldefine", fn_pointer, PTR_DEFINE},
    {"ptrglobal", fn_pointer, PTR_GLOBAL},
    {"ptrglobaltest", fn_pointer, PTR_TEST},
    {"ptrpersistent", fn_pointer, PTR_PERSISTENT},
};

void name_function(EngineContext* ctx, ValueRecord* r)
{
    const char* kname = kw_name(ctx, ctx->delim_type);
    char written[KEYWORD_NAME_BYTES + 2];
    // The token is copied as written before next_token overwrites it, so the missing-paren message
    // can show the name as typed.
    snprintf(written, sizeof written, "%s", ctx->token);
    if (!next_token(ctx))
        return;
    if (!at_op(ctx, OP_LPAREN)) {
        ctx->error = MSG_NO_OPEN_PAREN;
        eval_supplement_name(ctx, written, MSG_HINT_NO_OPEN_PAREN);
        return;
    }
    // From here each handler reads its own operands, starting at the token after `(`.
    for (const NameFunction& f : name_functions)
        if (strcmp(f.name, kname) == 0) {
            f.fn(ctx, f.which, r);
            return;
        }
    // Reached for a keyword that has no entry in the table.
    fail(ctx, MSG_FUNCTION_NOT_DEFINED);
}

}  // namespace evaluator
