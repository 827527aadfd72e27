// The expression evaluator. Precedence levels, loosest first:
//   1 && ||   2 & ^ |   3 comparisons   4 :   5 << >>   6 + -   7 * / mod
//   8 **      9 unary ! ~ - + & *       10 primaries
// Every two-operand level is left-associative (also **) and evaluates both
// operands: && and || do not short-circuit. Each level keeps one temporary
// on the stack; strings are allocated only for string results.
#include "eval_internal.h"
#include "arrays.h"
#include "dispatch.h"
#include "heap.h"
#include "linecache.h"
#include "msgtext.h"
#include "numconv.h"
#include "settings.h"
#include <cstdio>

namespace evaluator {

// ---------------------------------------------------------------------------
// Variables and array elements as operands.

void primary(EngineContext* ctx, ValueRecord* r);

// Copies a variable's value into a record that remembers where it came from
// (strings duplicated, an array shared with one more reference).
bool copy_from_slot(EngineContext* ctx, uint16_t slot, ValueRecord* r)
{
    val_clear(ctx, r);
    const VarSlot& s = ctx->vars.slots[slot];
    constexpr uint32_t PLAIN = VT_KINT | VT_KFLOAT | VT_KDECL;
    if (!(s.type & ~PLAIN) && !s.text && !s.wtext) {
        // A number: nothing to duplicate or share, the fields as they are.
        r->variant = s.variant;
        r->real = s.real;
        r->integer = s.integer;
        r->type = s.type;
        r->origin = 0;
        r->slot = (int16_t)slot;
        r->table = (int16_t)ctx->vars.level;
    } else {
        vars_copy(ctx, &s, r, (uint32_t)ctx->vars.level << 16 | slot,
                  REC_SLOT | COPY_TO_VALUE | COPY_LEVEL_FROM_ID | COPY_DUP_STRINGS |
                      COPY_ADDREF_ARRAY);
    }
    r->type &= ~VT_KDECL;
    if (ctx->error) {
        val_clear(ctx, r);
        return false;
    }
    return true;
}

// The element named by `[subscripts]` (current token the `[`) of the array
// `handle`; afterwards the current token follows the `]`. The caller holds a
// reference to the array for as long as it uses the element.
ValueCell* element_at(EngineContext* ctx, uint32_t handle)
{
    int32_t subs[ARR_MAX_DIMS];
    int n = 0;
    for (;;) {
        if (!next_token(ctx))
            return nullptr;
        ValueRecord t;
        val_init(&t);
        ProcessSubExpression(ctx, &t, 0, 0, nullptr);
        if (ctx->error)
            return nullptr;
        bool ok = val_make_int(ctx, &t);
        int32_t value = t.integer;
        val_clear(ctx, &t);
        if (!ok)
            return fail(ctx, MSG_ARR_SUBSCRIPT_NOT_NUMERIC), nullptr;
        if (n == ARR_MAX_DIMS)
            return fail(ctx, MSG_ARR_SYNTAX), nullptr;
        subs[n++] = value;
        if (at_op(ctx, OP_RBRACKET))
            break;
        if (!at_op(ctx, OP_COMMA))
            return fail(ctx, MSG_ARR_SYNTAX), nullptr;
    }
    ArrayHeader* a = arr_header(handle);
    if (!a)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    ValueCell* cell = arr_element(ctx, a, subs, n);
    if (!cell || !next_token(ctx))
        return nullptr;
    return cell;
}

// Reads an element of the array `handle` into r.
void read_element(EngineContext* ctx, uint32_t handle, ValueRecord* r)
{
    arr_addref(ctx, handle);
    ValueCell* cell = element_at(ctx, handle);
    if (cell && !(cell->type & VT_KVALUE_MASK))
        fail(ctx, MSG_ARR_UNINIT_ELEMENT);
    else if (cell) {
        val_clear(ctx, r);
        // The copy owns its strings and its reference to an object, so it
        // is nobody's variable: clearing it gives the reference back.
        vars_copy(ctx, cell, r, 0, REC_OTHER | COPY_TO_VALUE | COPY_DUP_STRINGS | COPY_ADDREF_COM);
        r->slot = -1;
        r->table = -1;
    }
    arr_release(ctx, handle);
}

// Reads `[...]` of an array or an object value into r (current token the
// `[`); any other value has no elements.
void read_indexed(EngineContext* ctx, const ValueRecord* whole, ValueRecord* r)
{
    if (whole->type & VT_KARRAY)
        read_element(ctx, whole->text, r);
    else if (whole->type & VT_KCOM)
        com_read_element(ctx, whole, r);
    else
        fail(ctx, MSG_NOT_AN_ARRAY);
}

// ---------------------------------------------------------------------------
// Primaries.

void constant(EngineContext* ctx, uint32_t word, ValueRecord* r)
{
    val_clear(ctx, r);
    if ((word & CONST_TAG_MASK) == CONST_FLOAT_TAG) {
        uint32_t i = word & 0xFF;
        r->type = VT_KFLOAT;
        r->real = i < 20 ? kw_float_constant(i) : 0.0;
    } else if ((word & CONST_TAG_MASK) == CONST_STRING_TAG) {
        uint32_t i = word & 0xFF;
        uint32_t off = heap_copy(ctx, i < 4 ? kw_string_constant(i) : "");
        if (!off)
            return;
        r->type = VT_KSTR;
        r->text = off;
    } else {
        r->integer = (int32_t)word;
    }
}

void variable(EngineContext* ctx, ValueRecord* r)
{
    char name[NAME_BUF];
    copy_name(name, ctx->token);
    uint16_t slot = vars_token_slot(ctx, name);
    if (slot == VAR_NONE) {
        fail(ctx, MSG_UNDEFINED_VARIABLE);
        return;
    }
    if (!(ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
        char head[128] = "";
        msg_load(ctx, MSG_UNINIT_VARIABLE_DETAIL, head, sizeof head);
        snprintf(ctx->supplement, sizeof ctx->supplement, "%s\n\n    %s", head, name);
        if (!vars_report_suppressed(ctx))
            settings_write("Error Reporting", "3052", name);
        fail(ctx, MSG_UNINITIALIZED_VARIABLE);
        return;
    }
    if (!next_token(ctx))
        return;
    const VarSlot& s = ctx->vars.slots[slot];
    if ((s.type & VT_KARRAY) && at_op(ctx, OP_LBRACKET)) {
        read_element(ctx, s.text, r);
    } else if ((s.type & VT_KCOM) && at_op(ctx, OP_LBRACKET)) {
        ValueRecord object;
        val_init(&object);
        vars_copy(ctx, &s, &object, slot, REC_SLOT | COPY_TO_VALUE);
        com_read_element(ctx, &object, r);
    } else {
        copy_from_slot(ctx, slot, r);
    }
}

// The value of a decimal integer literal, or 2^31 + 1 for any larger one
// (counted wide, so that no number of digits wraps).
constexpr uint64_t LITERAL_MIN_ABS = 0x80000000u;  // the magnitude of -2147483648
uint64_t literal_magnitude(const char* digits)
{
    uint64_t v = 0;
    for (const char* p = digits; *p; ++p) {
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > LITERAL_MIN_ABS)
            return LITERAL_MIN_ABS + 1;
    }
    return v;
}

void literal(EngineContext* ctx, ValueRecord* r)
{
    val_clear(ctx, r);
    // A number of a kept line: its value as read the first time.
    LcToken* kept = ctx->token_type != TOK_STRING ? lc_current(ctx) : nullptr;
    if (kept && kept->type != ctx->token_type)
        kept = nullptr;
    if (kept && kept->num_kind) {
        if (kept->num_kind == 1) {
            r->integer = kept->num_int;
        } else {
            r->type = VT_KFLOAT;
            r->real = kept->num_real;
        }
        next_token(ctx);
        return;
    }
    switch (ctx->token_type) {
    case TOK_INTEGER:
        // A number too large for an integer is a float (2500000000 means
        // what it says, not its 32-bit remainder).
        if (const uint64_t v = literal_magnitude(ctx->token); v <= INT32_MAX) {
            r->integer = (int32_t)v;
            break;
        }
        [[fallthrough]];
    case TOK_FLOAT:
        if (!text_to_float(ctx, ctx->token, &r->real)) {
            fail(ctx, MSG_ILLEGAL_SYNTAX);
            return;
        }
        r->type = VT_KFLOAT;
        break;
    case TOK_STRING:
        r->text = heap_copy(ctx, ctx->token);
        if (!r->text)
            return;
        r->type = VT_KSTR;
        r->integer = -7777;  // never the literal's value: markers only
        r->real = 77.77;
        break;
    }
    if (kept && !ctx->error) {
        kept->num_kind = r->type == VT_KFLOAT ? 2 : 1;
        kept->num_int = r->integer;
        kept->num_real = r->real;
    }
    next_token(ctx);
}

void name_function(EngineContext* ctx, ValueRecord* r);

void primary(EngineContext* ctx, ValueRecord* r)
{
    switch (ctx->token_type) {
    case TOK_KEYWORD: {
        const int id = ctx->delim_type;
        const uint32_t kind = kw_kind(ctx, id);
        if (id == OP_LPAREN) {
            if (!next_token(ctx) || !ProcessSubExpression(ctx, r, 0, 0, nullptr))
                return;
            if (!at_op(ctx, OP_RPAREN)) {
                fail(ctx, MSG_UNBALANCED_PARENS);
                return;
            }
            next_token(ctx);
            return;
        }
        switch (kind & 0xFF) {
        case KW_CONSTANT:
            constant(ctx, kw_count(ctx, id), r);
            if (!ctx->error)
                next_token(ctx);
            return;
        case KW_FUNCTION:
        case KW_COMMAND:
            call_function(ctx, r);
            return;
        case KW_NAMEFUNC:
            name_function(ctx, r);
            return;
        }
        fail(ctx, MSG_ILLEGAL_SYNTAX);
        return;
    }
    case TOK_VARIABLE:
        variable(ctx, r);
        return;
    case TOK_INTEGER:
    case TOK_FLOAT:
    case TOK_STRING:
        literal(ctx, r);
        return;
    }
    fail(ctx, MSG_ILLEGAL_SYNTAX);
}

// ---------------------------------------------------------------------------
// Unary operators.

void address_of(EngineContext* ctx, ValueRecord* r)
{
    if (r->slot == -1 || (uint16_t)r->slot > 0xFFFD || r->table < 0 ||
        r->table > MAX_FRAME_LEVEL) {
        fail(ctx, MSG_BAD_ADDRESS_OF);
        return;
    }
    const int level = r->table;
    const uint16_t slot = (uint16_t)r->slot;
    FrameSwitch fs(ctx);
    if (!fs.enter(level))
        return;
    char name[VARKEYSIZE];
    memcpy(name, ctx->vars.slots[slot].key, VARKEYSIZE);
    name[VARNAMESIZE] = 0;
    if (!fs.leave())
        return;
    make_pointer(ctx, level, name, r);
}

// `*pointer`: the pointed-to value, or with `[` an element of the
// pointed-to array (the subscripts are read in the current frame).
void dereference(EngineContext* ctx, ValueRecord* r)
{
    if (!has_text(r) && !has_wtext(r)) {
        fail(ctx, MSG_BAD_UNARY_OPERAND);
        return;
    }
    const bool element = at_op(ctx, OP_LBRACKET);
    int level;
    char name[VARNAMESIZE + 1];
    if (!pointer_of(ctx, r, &level, name))
        return;
    FrameSwitch fs(ctx);
    if (!fs.enter(level))
        return;
    uint16_t slot = vars_search(ctx, name);
    if (element) {
        if (slot == VAR_NONE) {
            fail(ctx, MSG_NOT_A_POINTER);
            return;
        }
        const VarSlot& s = ctx->vars.slots[slot];
        ValueRecord held;
        val_init(&held);
        vars_copy(ctx, &s, &held, slot, REC_SLOT | COPY_TO_VALUE | COPY_ADDREF_ARRAY);
        if (!fs.leave()) {
            val_clear(ctx, &held);
            return;
        }
        read_indexed(ctx, &held, r);
        held.slot = 0;  // a shared object is the variable's, not ours
        val_clear(ctx, &held);
        return;
    }
    if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
        fail(ctx, MSG_POINTER_UNINITIALIZED);
        return;
    }
    if (copy_from_slot(ctx, slot, r))
        fs.leave();
}

void numeric_unary(EngineContext* ctx, int op, ValueRecord* r)
{
    Num n;
    if (!to_num(ctx, r, &n))
        return;
    if (n.is_float) {
        switch (op) {
        case OP_NOT: set_int(ctx, r, n.d == 0.0); break;
        case OP_MINUS: set_float(ctx, r, -n.d); break;
        case OP_PLUS: set_float(ctx, r, n.d); break;
        default: fail(ctx, MSG_BAD_UNARY_OPERAND); return;
        }
    } else {
        switch (op) {
        case OP_NOT: set_int(ctx, r, n.i == 0); break;
        case OP_COMPL: set_int(ctx, r, ~n.i); break;
        case OP_MINUS: set_int(ctx, r, (int32_t)(0u - (uint32_t)n.i)); break;
        default: set_int(ctx, r, n.i); break;
        }
    }
    eval_math_check(ctx);
}

bool unary_op(const EngineContext* ctx, int* op)
{
    if (ctx->token_type != TOK_KEYWORD)
        return false;
    switch (ctx->delim_type) {
    case OP_NOT: case OP_COMPL: case OP_MINUS: case OP_PLUS: case OP_BAND: case OP_MUL:
        *op = ctx->delim_type;
        return true;
    }
    return false;
}

void unary(EngineContext* ctx, ValueRecord* r)
{
    int op;
    if (!unary_op(ctx, &op)) {
        primary(ctx, r);
        return;
    }
    Nesting guard(ctx);
    if (!guard.ok || !next_token(ctx))
        return;
    // -2147483648 is the integer it reads as, though 2147483648 alone is a
    // float.
    if (op == OP_MINUS && ctx->token_type == TOK_INTEGER &&
        literal_magnitude(ctx->token) == LITERAL_MIN_ABS) {
        set_int(ctx, r, INT32_MIN);
        next_token(ctx);
        return;
    }
    unary(ctx, r);
    if (ctx->error)
        return;
    if (op == OP_BAND)
        address_of(ctx, r);
    else if (op == OP_MUL)
        dereference(ctx, r);
    else
        numeric_unary(ctx, op, r);
}

// ---------------------------------------------------------------------------
// The two-operand levels: 1 binds loosest, 8 tightest, all left-associative.

// The level of the binary operator at the current token, or 0.
int binary_level(const EngineContext* ctx)
{
    if (ctx->token_type != TOK_KEYWORD)
        return 0;
    switch (ctx->delim_type) {
    case OP_LAND: case OP_LOR:
        return 1;
    case OP_BAND: case OP_XOR: case OP_BOR:
        return 2;
    case OP_EQ: case OP_NE: case OP_NE2: case OP_LT: case OP_LE: case OP_GT: case OP_GE:
        return 3;
    case OP_CONCAT:
        return 4;
    case OP_SHL: case OP_SHR:
        return 5;
    case OP_PLUS: case OP_MINUS:
        return 6;
    case OP_MUL: case OP_DIV: case OP_MOD:
        return 7;
    case OP_POW:
        return 8;
    }
    return 0;
}
constexpr int COMPARE_LEVEL = 3;
constexpr int CONCAT_LEVEL = 4;

void combine(EngineContext* ctx, int level, int op, ValueRecord* left, ValueRecord* right)
{
    if (level == COMPARE_LEVEL)
        eval_compare(ctx, op, left, right, true, false);
    else if (level == CONCAT_LEVEL)
        concatenate(ctx, left, right);
    else
        eval_arith(ctx, op, left, right);
}

// An operand followed by operators of `level` or tighter: each right operand
// takes the operators that bind tighter than its own, so the result is that
// of one routine per level calling the next, without passing through every
// level for every operand.
void binary_ops(EngineContext* ctx, ValueRecord* r, int level);

void level_expr(EngineContext* ctx, ValueRecord* r, int level)
{
    unary(ctx, r);
    binary_ops(ctx, r, level);
}

// The operators of `level` or tighter after the operand r, and their right
// operands.
void binary_ops(EngineContext* ctx, ValueRecord* r, int level)
{
    while (!ctx->error) {
        const int op_level = binary_level(ctx);
        if (op_level < level)
            break;
        const int op = ctx->delim_type;
        if (!next_token(ctx))
            break;
        ValueRecord right;
        val_init(&right);
        level_expr(ctx, &right, op_level + 1);
        if (!ctx->error)
            combine(ctx, op_level, op, r, &right);
        val_clear(ctx, &right);
    }
    // `=` where a comparison may stand is the mistake of `=` for `==`.
    if (!ctx->error && level <= COMPARE_LEVEL && at_op(ctx, OP_ASSIGN))
        fail_hint(ctx, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ);
}

// ---------------------------------------------------------------------------
// Function calls.

void release_args(EngineContext* ctx, ArgumentBlock* args, int count)
{
    for (int i = 1; i <= count; ++i)
        val_clear(ctx, &args->arg[i]);
}

// `obj.Items[2]`: the element of the array or object a member path
// answered, which takes its place in r.
void index_result(EngineContext* ctx, ValueRecord* r)
{
    ValueRecord whole = *r;
    val_init(r);
    read_indexed(ctx, &whole, r);
    val_clear(ctx, &whole);
}

void call_function(EngineContext* ctx, ValueRecord* r)
{
    constexpr int OLEOBJECT = KW_OLEOBJECT;
    const int id = ctx->delim_type;
    const uint32_t kind = kw_kind(ctx, id);
    if (kind & KW_UNAVAILABLE) {
        fail(ctx, MSG_FUNCTION_UNAVAILABLE);
        return;
    }
    const uint32_t count = kw_count(ctx, id);
    const int required = (int)(count & 0xFF);
    const int optional = (int)((count >> 8) & 0xFF);
    const bool raw = required == 255;
    const int most = raw ? 0 : required + optional;
    if (most > MAX_ARGS) {
        fail(ctx, MSG_TOO_MANY_ARGS_DEFINED);
        return;
    }
    // The member call needs its whole dotted name; others their keyword.
    uint32_t long_name = 0;
    char name[KEYWORD_NAME_BYTES + 2];
    copy_cut(name, sizeof name, ctx->token);
    if (id == OLEOBJECT && !(long_name = heap_copy(ctx, ctx->token)))
        return;
    const char* fname = long_name ? heap_text(ctx, long_name) : name;

    const char* after_name = ctx->prog;
    if (!next_token(ctx)) {
        if (long_name)
            VFree(ctx, long_name);
        return;
    }
    bool member_access = false;
    if (!at_op(ctx, OP_LPAREN)) {
        if (id != OLEOBJECT) {
            ctx->error = MSG_NO_OPEN_PAREN;
            eval_supplement_name(ctx, name, MSG_HINT_NO_OPEN_PAREN);
            return;
        }
        // A property read without parentheses: the object layer reads on
        // from the member token itself.
        putback(ctx);
        ctx->prog = after_name;
        member_access = true;
    }

    // A user-defined function reads its own parameters and no further; the
    // other functions get every record of the block made fresh.
    ArgumentBlock args;
    int argc = 0;
    const int records = id >= UDFSTART && id < UDFSTART + 999 && !raw ? most : MAX_ARGS;
    for (int i = 0; i <= records; ++i)
        val_init(&args.arg[i]);
    if (!raw && !member_access) {
        if (!next_token(ctx))
            goto done;
        for (int i = 1; i <= most; ++i) {
            if (i > 1) {
                if (!next_token(ctx))  // past the `,`
                    goto done;
            } else if (at_op(ctx, OP_RPAREN)) {
                if (required > 0)
                    fail_hint(ctx, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS);
                break;
            }
            ProcessSubExpression(ctx, &args.arg[i], 0, 0, nullptr);
            if (ctx->error)
                goto done;
            argc = i;
            if (at_op(ctx, OP_COMMA))
                continue;
            if (!at_op(ctx, OP_RPAREN) || i < required)
                fail_hint(ctx, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS);
            break;
        }
        if (!ctx->error && !at_op(ctx, OP_RPAREN))
            fail_hint(ctx, MSG_WRONG_ARG_COUNT, MSG_HINT_MISSING_PAREN);
        if (ctx->error)
            goto done;
    }
    dispatch_call(ctx, fname, id, r, &args, raw || member_access, argc, kw_argtypes(ctx, id));
    if (!ctx->error && !member_access)
        next_token(ctx);
    if (!ctx->error && id == OLEOBJECT && at_op(ctx, OP_LBRACKET))
        index_result(ctx, r);
done:
    release_args(ctx, &args, records);
    if (long_name)
        VFree(ctx, long_name);
}

}  // namespace evaluator

using namespace evaluator;

void eval_supplement(EngineContext* ctx, int msg)
{
    ctx->supplement[0] = 0;
    msg_load(ctx, (UINT)msg, ctx->supplement, sizeof ctx->supplement);
}

void eval_supplement_name(EngineContext* ctx, const char* name, int msg)
{
    char text[sizeof ctx->supplement] = "";
    msg_load(ctx, (UINT)msg, text, sizeof text);
    snprintf(ctx->supplement, sizeof ctx->supplement, "%s %s", name, text);
}

RawArg eval_raw_arg(EngineContext* ctx, ValueRecord* out)
{
    val_clear(ctx, out);
    if (at_op(ctx, OP_RPAREN))
        return RAW_END;
    const bool first = at_op(ctx, OP_LPAREN);
    if (!first && !at_op(ctx, OP_COMMA))
        return RAW_BAD_DELIM;
    if (!next_token(ctx))
        return RAW_FAIL;
    if (first && at_op(ctx, OP_RPAREN))
        return RAW_END;
    if (!ProcessSubExpression(ctx, out, 0, 0, nullptr))
        return RAW_FAIL;
    if (!at_op(ctx, OP_COMMA) && !at_op(ctx, OP_RPAREN)) {
        val_clear(ctx, out);
        return RAW_BAD_DELIM;
    }
    return RAW_ARG;
}

extern "C" int32_t WINAPI ProcessSubExpression(EngineContext* ctx, ValueRecord* result,
                                               int32_t allow_assign, int32_t via_pointer,
                                               void* handler_info)
{
    eval_math_hook_install();
    val_init(result);
    Nesting guard(ctx);
    if (!guard.ok)
        return 0;
    const int32_t saved_allowed = ctx->assign_allowed;
    ctx->assign_allowed = allow_assign;
    if (via_pointer || ctx->token_type == TOK_VARIABLE)
        statement(ctx, result, allow_assign, via_pointer, handler_info);
    else
        level_expr(ctx, result, 1);
    ctx->assign_allowed = saved_allowed;
    if (ctx->error) {
        val_clear(ctx, result);
        return 0;
    }
    return 1;
}
