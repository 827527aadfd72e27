// Assignment statements: `name = ...`, `name[...] = ...`, `*pointer = ...`
// and the other statements that begin with a variable name, with the
// target's old value kept when the new one can't be stored.
#include "eval_internal.h"
#include "arrays.h"
#include "heap.h"
#include <cstdio>

namespace evaluator {

// ---------------------------------------------------------------------------
// Assignment.

// Is the rest of the statement `[ ... ]` followed by `=` (not `==`)?
bool element_assignment_ahead(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '[')
        return false;
    int depth = 0;
    char quote = 0;
    for (; *p; ++p) {
        if (quote) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'' || *p == '`') {
            quote = *p;
        } else if (*p == '[') {
            ++depth;
        } else if (*p == ']' && --depth == 0) {
            break;
        }
    }
    if (*p != ']')
        return false;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return p[0] == '=' && p[1] != '=';
}

// The value goes in through a slot-shaped copy, so that a failure leaves
// the target's old value in place.
bool store_slot(EngineContext* ctx, uint16_t slot, const ValueRecord* value)
{
    if (!vars_store_value(ctx, slot, value))
        return false;
    ctx->vars.slots[slot].type &= ~VT_KDECL;
    return true;
}

bool store_named(EngineContext* ctx, const char* name, const ValueRecord* value)
{
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE) {
        slot = vars_set_int(ctx, name, 0);
        if (!slot)
            return false;
    }
    return store_slot(ctx, slot, value);
}

struct Target {
    int level = 0;
    uint16_t slot = 0;
    uint32_t array = 0;        // held reference while an element is the target
    ValueCell* cell = nullptr;
};

// The variable named by the pointer that the variable `name` (or its
// element) holds: its level and slot. Current token: the token after `name`.
bool pointer_target(EngineContext* ctx, const char* name, Target* t)
{
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KVALUE_MASK))
        return fail(ctx, MSG_NOT_A_POINTER);
    ValueRecord p;
    val_init(&p);
    const VarSlot& s = ctx->vars.slots[slot];
    if ((s.type & VT_KARRAY) && at_op(ctx, OP_LBRACKET))
        read_element(ctx, s.text, &p);
    else
        copy_from_slot(ctx, slot, &p);
    int level;
    char target[VARNAMESIZE + 1];
    bool ok = !ctx->error && pointer_of(ctx, &p, &level, target);
    val_clear(ctx, &p);
    if (!ok)
        return false;
    FrameSwitch fs(ctx);
    if (!fs.enter(level))
        return false;
    uint16_t found = vars_search(ctx, target);
    if (found == VAR_NONE)
        return fail(ctx, MSG_NOT_A_POINTER);
    t->level = level;
    t->slot = found;
    return fs.leave();
}

void statement(EngineContext* ctx, ValueRecord* result, int32_t allow_assign, int32_t via_pointer,
               void* handler_info)
{
    const char* ident_start = ctx->tok_start;
    const char* ident_end = ctx->tok_end;
    const int32_t name_delim = ctx->delim_type;
    const uint8_t name_address_of = ctx->address_of;
    char name[NAME_BUF];
    if (ctx->token_type == TOK_VARIABLE) {
        copy_name(name, ctx->token);
    } else {
        memcpy(name, ctx->vars.slots[0].key, VARKEYSIZE);
        name[0] = (char)((unsigned char)name[0] & 0x7F);
        name[VARNAMESIZE] = 0;
    }
    Target t;
    t.level = ctx->vars.level;
    if (via_pointer) {
        if (!next_token(ctx) || !pointer_target(ctx, name, &t))
            return;
    } else {
        t.slot = ctx->token_type == TOK_VARIABLE ? vars_token_slot(ctx, name) : vars_search(ctx, name);
        if (t.slot == VAR_NONE) {
            fail(ctx, MSG_UNDEFINED_VARIABLE);
            return;
        }
    }

    // An element of the array (or object) that the target holds?
    {
        FrameSwitch fs(ctx);
        if (!fs.enter(t.level))
            return;
        const VarSlot& s = ctx->vars.slots[t.slot];
        if ((s.type & (VT_KARRAY | VT_KCOM)) && element_assignment_ahead(via_pointer ? ctx->tok_start : ctx->prog)) {
            if (!(s.type & VT_KARRAY)) {
                // `object[...] = value`: the object layer reads the rest.
                ValueRecord object;
                val_init(&object);
                vars_copy(ctx, &s, &object, t.slot, REC_SLOT | COPY_TO_VALUE | COPY_ADDREF_COM);
                object.slot = -1;  // our own reference, whatever the frame does
                if (fs.leave() && (via_pointer || next_token(ctx))) {
                    if (!allow_assign)
                        fail_hint(ctx, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ);
                    else
                        com_assign_element(ctx, &object);
                }
                val_clear(ctx, &object);
                return;
            }
            t.array = s.text;
            arr_addref(ctx, t.array);
        }
        if (!fs.leave())
            return;
    }
    if (t.array) {
        if (!via_pointer && !next_token(ctx))
            goto done;
        if (!at_op(ctx, OP_LBRACKET)) {
            fail(ctx, MSG_ARR_NEEDS_SUBSCRIPT);
            goto done;
        }
        t.cell = element_at(ctx, t.array);
        if (!t.cell)
            goto done;
    } else if (!via_pointer && !next_token(ctx)) {
        return;
    }

    if (!at_op(ctx, OP_ASSIGN) && !via_pointer && !t.array) {
        // Not an assignment: the whole statement is an expression, whose
        // first operand is the variable just read. A plain value is taken
        // as it stands, the token after it being the one at hand already.
        const VarSlot& s = ctx->vars.slots[t.slot];
        if ((s.type & VT_KVALUE_MASK) && !(s.type & (VT_KARRAY | VT_KCOM))) {
            if (copy_from_slot(ctx, t.slot, result))
                binary_ops(ctx, result, 1);
            goto done;
        }
        // Otherwise it is made the current token again as it was read
        // (reading it again would find the same variable, and only a
        // subscript could differ).
        copy_cut(ctx->token, TOKEN_BUF, name);
        ctx->token_type = TOK_VARIABLE;
        ctx->delim_type = name_delim;
        ctx->address_of = name_address_of;
        ctx->tok_start = ident_start;
        ctx->tok_end = ident_end;
        ctx->prog = ident_end;
        level_expr(ctx, result, 1);
        goto done;
    }
    if (!at_op(ctx, OP_ASSIGN)) {
        // The same for a target read through a pointer or with subscripts,
        // read again from its start.
        const char* from = ident_start;
        if (via_pointer) {
            while (from > ctx->line && (from[-1] == ' ' || from[-1] == '\t'))
                --from;
            if (from > ctx->line && from[-1] == '*')
                --from;
        }
        ctx->prog = from;
        ctx->token_type = TOK_NONE;
        if (next_token(ctx))
            level_expr(ctx, result, 1);
        goto done;
    }
    if (!allow_assign) {
        fail_hint(ctx, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ);
        goto done;
    }
    ctx->assign_level = t.level;
    ctx->assign_slot = t.slot;
    if (!next_token(ctx))
        goto done;
    level_expr(ctx, result, 1);
    // An armed handler function may take the error over and supply the
    // value the target receives; the code is then 9998 ("handled").
    bool handled;  // no initialiser: the gotos above may pass it
    handled = false;
    if (ctx->error) {
        if (!err_assignment_failed(ctx, handler_info, result))
            goto done;
        handled = true;
        ctx->error = 0;
    } else if (ctx->token_type != TOK_NONE) {
        fail_hint(ctx, MSG_EXTRA_AFTER_END, MSG_HINT_PAST_END);
        goto done;
    }
    if (t.cell) {
        arr_store(ctx, t.cell, result);
    } else {
        FrameSwitch fs(ctx);
        if (fs.enter(t.level) && store_slot(ctx, t.slot, result))
            fs.leave();
    }
    if (handled && !ctx->error)
        ctx->error = MSG_HANDLED_IN_ASSIGNMENT;
done:
    if (t.array)
        arr_release(ctx, t.array);
}

}  // namespace evaluator

bool eval_store_variable(EngineContext* ctx, const char* name, const ValueRecord* value)
{
    return evaluator::store_named(ctx, name, value);
}
