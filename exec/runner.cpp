// The statement runner. Lines are interpreted one at a time without a prior
// parse: a stack of structure entries records what is open, and a line in a
// branch that is not taken is still read and classified so that structure
// keywords keep the nesting right. Only GoTo and GoSub search ahead (for
// their label), and then overwrite their keyword with a compiled jump.
#include "runner.h"
#include "dispatch.h"
#include "errors.h"
#include "eval.h"
#include "heap.h"
#include "msgtext.h"
#include "prepare.h"
#include "pump.h"
#include "keywords.h"
#include "linereader.h"
#include "msgids.h"
#include "tokenizer.h"
#include "udf.h"
#include "vars.h"
#include <cstdio>
#include <cstring>

namespace {

// Keyword ids of the statements.
enum : int {
    KW_BEEP = 166,
    KW_BREAK = 222,
    KW_BY = 224,
    KW_CASE = 226,
    KW_CONTINUE = 244,
    KW_ELSE = 302,
    KW_ELSEIF = 303,
    KW_END = 304,
    KW_ENDFOR = 305,
    KW_ENDIF = 306,
    KW_ENDSELECT = 307,
    KW_ENDSWITCH = 309,
    KW_ENDWHILE = 310,
    KW_EXECUTE = 317,
    KW_EXIT = 319,
    KW_FOR = 372,
    KW_FOREACH = 373,
    KW_GOSUB = 377,
    KW_GOTO = 378,
    KW_IF = 383,
    KW_NEXT = 432,
    KW_RETURN = 500,
    KW_SELECT = 513,
    KW_SWITCH = 562,
    KW_THEN = 571,
    KW_TO = 583,
    KW_WHILE = 594,
    KW_YIELD = 638,
};

// Trace event words (what kind of statement ran), read by the debug trace.
enum : int {
    TRACE_NONE = 0,
    TRACE_VALUE = 1,
    TRACE_IF = 2,
    TRACE_WHILE = 3,
    TRACE_END = 4,
    TRACE_SWITCH = 5,
    TRACE_BREAK = 6,
    TRACE_CONTINUE = 7,
    TRACE_FOR = 8,
    TRACE_GOSUB = 9,
    TRACE_RETURN = 10,
    TRACE_CASE = 11,
    TRACE_SKIPPED = 12,
};

// The loops and Switch: Break and Continue may leave them.
bool is_loop(uint16_t kind)
{
    return kind == SK_FOR || kind == SK_FOREACH || kind == SK_WHILE || kind == SK_SWITCH;
}

bool is_gosub(uint16_t kind)
{
    return kind == SK_GOSUB || kind == SK_GOSUB_TRUE || kind == SK_GOSUB_FALSE;
}

bool at_end(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return !*p || *p == ';';
}

// The statement must end here: 3074 with the hint otherwise.
bool expect_end(EngineContext* ctx)
{
    if (ctx->token_type == TOK_NONE)
        return true;
    ctx->error = MSG_EXTRA_AFTER_END;
    eval_supplement(ctx, MSG_HINT_PAST_END);
    return false;
}

bool is_keyword(EngineContext* ctx, int id)
{
    return ctx->token_type == TOK_KEYWORD && ctx->delim_type == id;
}

// Evaluates the expression that starts at the next token (no assignment).
bool eval_next(EngineContext* ctx, ValueRecord* v)
{
    vars_init_value(v);
    get_token(ctx);
    if (ctx->error)
        return false;
    if (ctx->token_type == TOK_NONE) {
        ctx->error = MSG_INCOMPLETE_STATEMENT;
        return false;
    }
    return ProcessSubExpression(ctx, v, 0, 0, nullptr) && !ctx->error;
}

// A number for the For loop: an integer or a float, text converted.
bool make_number(EngineContext* ctx, ValueRecord* v)
{
    if (v->type & (VT_KINT | VT_KFLOAT)) {
        bool is_int = v->type & VT_KINT;
        if (v->text || v->wtext) {
            double r = v->real;
            int32_t i = v->integer;
            vars_release(ctx, v, 0, REC_VALUE);
            v->real = r;
            v->integer = i;
        }
        v->type = is_int ? VT_KINT : VT_KFLOAT;
        return true;
    }
    if (v->type & (VT_KSTR | VT_KWSTR)) {
        int32_t n;
        bool ok = false;
        if ((v->type & VT_KSTR) && v->text && eval_int_valued(heap_text(ctx, v->text), &n))
            ok = true;
        else if (!(v->type & VT_KSTR) && v->wtext && eval_int_valued(heap_wtext(ctx, v->wtext), &n))
            ok = true;
        if (ok) {
            val_clear(ctx, v);
            v->integer = n;
            return true;
        }
        int saved = ctx->error;
        if (val_make_float(ctx, v)) {
            double r = v->real;
            val_clear(ctx, v);
            v->type = VT_KFLOAT;
            v->real = r;
            return true;
        }
        if (!ctx->error)
            ctx->error = saved;
    }
    return false;
}

// Reads a value from a variable slot of the current table into a record.
void slot_value(EngineContext* ctx, uint16_t slot, ValueRecord* v)
{
    vars_init_value(v);
    vars_copy(ctx, &ctx->vars.slots[slot], v, slot, REC_SLOT | COPY_TO_VALUE | COPY_DUP_STRINGS);
    v->slot = -1;
    v->table = -1;
}

// Stores a number (integer or float record) into a slot, text released.
void slot_store_number(EngineContext* ctx, uint16_t slot, const ValueRecord* v)
{
    VarSlot* s = &ctx->vars.slots[slot];
    vars_release(ctx, s, slot, REC_SLOT);
    s->type = v->type & VT_KINT ? VT_KINT : VT_KFLOAT;
    s->integer = v->integer;
    s->real = v->real;
}

// Buffer position of a character of ctx->line, when the line is unchanged
// from the buffer (no %substitution%, not inside Execute); else -1.
int64_t buffer_pos(EngineContext* ctx, const char* line, const char* p)
{
    if (ctx->line_changed || ctx->in_execute || line != ctx->line)
        return -1;
    return (int64_t)ctx->run_line_pos + (p - line);
}

// The position of the To word in the buffer's own text of the current line,
// for a For line that %substitution% changed: blank, "to", blank, outside
// quotes. -1 when there is none.
int64_t raw_to_pos(EngineContext* ctx)
{
    if (ctx->in_execute || !ctx->run_text)
        return -1;
    auto at = [&](uint32_t i) { return prep_unscramble(ctx->run_text, i, ctx->key_byte); };
    char quote = 0;
    for (uint32_t i = ctx->run_line_pos; i < ctx->run_length; ++i) {
        char c = at(i);
        if (!c || c == '\n' || c == 0x1A)
            break;
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if ((c == ' ' || c == '\t') && (at(i + 1) | 0x20) == 't' &&
                   (at(i + 2) | 0x20) == 'o' && (at(i + 3) == ' ' || at(i + 3) == '\t')) {
            return (int64_t)i + 1;
        }
    }
    return -1;
}

struct Stmt {
    EngineContext* ctx;
    ValueRecord* result;
    char* line;
    uint32_t* pos;
    bool skipping;
};

int run_rest(Stmt& st, const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return ExecuteStatement(st.ctx, st.result, st.line, (int)(p - st.line), st.pos);
}

// The condition of If, ElseIf, While: evaluated and made a truth value.
bool condition(EngineContext* ctx, int32_t* truth)
{
    ValueRecord v;
    if (!eval_next(ctx, &v)) {
        val_clear(ctx, &v);
        return false;
    }
    bool ok = value_truth(ctx, &v, truth);
    val_clear(ctx, &v);
    return ok;
}

// After `If cond` / `ElseIf cond`: the current token must be Then or the end.
bool then_or_end(EngineContext* ctx)
{
    if (ctx->token_type == TOK_NONE || is_keyword(ctx, KW_THEN))
        return true;
    ctx->error = MSG_THEN_NOT_FOUND;
    eval_supplement(ctx, MSG_HINT_EXTRA_PUNCTUATION);
    return false;
}

// Reads the tokens of a skipped condition up to Then or the end.
void skip_to_then(EngineContext* ctx)
{
    for (;;) {
        get_token(ctx);
        if (ctx->error) {
            ctx->error = 0;
            return;
        }
        if (ctx->token_type == TOK_NONE || is_keyword(ctx, KW_THEN))
            return;
    }
}

int push_or_fail(EngineContext* ctx, uint16_t kind, uint8_t state)
{
    return struct_push(ctx, kind, state) ? RUN_ON : RUN_STOP;
}

// ---------------------------------------------------------------- If

// The statement or block that follows a decided single-line form (If,
// Then, Else): `run` says whether its branch is taken.
int branch(Stmt& st, bool run, bool skipping)
{
    EngineContext* ctx = st.ctx;
    const char* rest = ctx->prog;
    if (!at_end(rest))
        return run && !skipping ? run_rest(st, rest) : RUN_ON;
    uint8_t state = skipping ? ST_SKIPPED : run ? ST_RUN : ST_NOT_TAKEN;
    return push_or_fail(ctx, SK_IF, state);
}

int do_if(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_IF;
    int32_t truth = 0;
    if (st.skipping) {
        skip_to_then(ctx);
    } else {
        if (!condition(ctx, &truth) || !then_or_end(ctx))
            return RUN_STOP;
        truth = truth != 0;
    }
    ctx->trace_truth = truth;
    int r = branch(st, truth, st.skipping);
    ctx->pending_if = truth;  // the statement it ran may have reset it
    return r;
}

// `Then ...` and `Else ...` relate to the last single-line If.
int do_then_else(Stmt& st, bool is_else)
{
    EngineContext* ctx = st.ctx;
    const char* rest = ctx->prog;
    if (is_else && at_end(rest)) {
        StructEntry* e = struct_top(ctx);
        if (!e) {
            ctx->error = MSG_NO_MATCHING_END;
            return RUN_STOP;
        }
        if (e->kind != SK_IF) {
            ctx->error = MSG_ELSE_NO_IF;
            return RUN_STOP;
        }
        if (e->state == ST_RUN)
            e->state = ST_NOT_TAKEN;
        else if (e->state == ST_NOT_TAKEN)
            e->state = ST_RUN;
        e->kind = SK_ELSE;
        return RUN_ON;
    }
    int last = ctx->pending_if;
    if (last == -1 && !st.skipping) {
        ctx->error = MSG_NO_IF_FOR_ELSE;
        return RUN_STOP;
    }
    bool run = is_else ? last == 0 : last == 1;
    int r = branch(st, run, st.skipping);
    ctx->pending_if = last;
    return r;
}

int do_elseif(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    StructEntry* e = struct_top(ctx);
    if (!e || e->kind != SK_IF) {
        ctx->error = MSG_ELSEIF_NO_IF;
        return RUN_STOP;
    }
    if (e->state == ST_RUN) {
        e->state = ST_SKIPPED;
    } else if (e->state == ST_NOT_TAKEN) {
        int32_t truth;
        if (!condition(ctx, &truth) || !then_or_end(ctx))
            return RUN_STOP;
        if (ctx->token_type != TOK_NONE) {
            get_token(ctx);
            if (ctx->error || !expect_end(ctx))
                return RUN_STOP;
        }
        if (truth)
            e->state = ST_RUN;
    }
    return RUN_ON;
}

// ---------------------------------------------------------------- closing

// EndIf, EndWhile, EndSwitch, Next.
int do_close(Stmt& st, int which)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_END;
    StructEntry* e = struct_top(ctx);
    if (!e) {
        ctx->error = MSG_NO_MATCHING_END;
        return RUN_STOP;
    }
    bool match = false;
    switch (which) {
    case KW_ENDIF: match = e->kind == SK_IF || e->kind == SK_ELSE; break;
    case KW_ENDWHILE: match = e->kind == SK_WHILE; break;
    case KW_ENDSWITCH: match = e->kind == SK_SWITCH; break;
    case KW_NEXT: match = e->kind == SK_FOR || e->kind == SK_FOREACH; break;
    }
    if (!match) {
        ctx->error = MSG_END_NO_MATCH;
        return RUN_STOP;
    }
    bool again = !(e->state & (ST_NOT_TAKEN | ST_SKIPPED | ST_BREAK));
    if (which == KW_NEXT && again && e->state != ST_FINISHED) {
        *st.pos = e->resume;  // the For's To part, or the ForEach line
        return RUN_ON;
    }
    if (which == KW_ENDWHILE && again)
        *st.pos = e->resume;
    uint8_t request = e->state & (ST_CONTINUE | ST_BREAK);
    bool is_if = e->kind == SK_IF || e->kind == SK_ELSE;
    struct_pop(ctx);
    if (is_if && request) {
        StructEntry* outer = struct_top(ctx);
        if (!outer) {
            ctx->error = MSG_BREAK_CONTINUE_NO_LOOP;
            return RUN_STOP;
        }
        outer->state |= request;
    }
    return RUN_ON;
}

// ---------------------------------------------------------------- loops

int do_while(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_WHILE;
    uint8_t state = ST_SKIPPED;
    if (!st.skipping) {
        int32_t truth;
        if (!condition(ctx, &truth) || !expect_end(ctx))
            return RUN_STOP;
        state = truth ? ST_RUN : ST_NOT_TAKEN;
        ctx->trace_truth = truth != 0;
    }
    StructEntry* e = struct_push(ctx, SK_WHILE, state);
    if (!e)
        return RUN_STOP;
    e->resume = ctx->run_line_pos;
    ctx->in_loop = 1;
    return RUN_ON;
}

// The To part of a For line: on the first pass from the For statement, and
// again from Next, which resumes reading the line at its To keyword.
int for_to(Stmt& st, bool first)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_FOR;
    StructEntry* e = struct_top(ctx);
    if (!e || e->kind != SK_FOR) {
        ctx->error = MSG_TO_WITHOUT_FOR;
        return RUN_STOP;
    }
    if (e->state == ST_SKIPPED)
        return RUN_ON;
    ValueRecord limit, var, step;
    vars_init_value(&var);
    vars_init_record(ctx, &step, REC_VALUE, 1);
    int r = RUN_STOP;
    do {
        if (!eval_next(ctx, &limit))
            break;
        if (!make_number(ctx, &limit)) {
            ctx->error = MSG_FOR_NOT_NUMBER;
            break;
        }
        if (e->var_slot >= ctx->vars.used) {
            ctx->error = MSG_UNDEFINED_VARIABLE;
            break;
        }
        slot_value(ctx, e->var_slot, &var);
        if (!make_number(ctx, &var)) {
            ctx->error = MSG_FOR_NOT_NUMBER;
            break;
        }
        slot_store_number(ctx, e->var_slot, &var);
        if (ctx->token_type != TOK_NONE) {
            if (!is_keyword(ctx, KW_BY)) {
                expect_end(ctx);
                break;
            }
            if (!eval_next(ctx, &step))
                break;
            if (!make_number(ctx, &step)) {
                ctx->error = MSG_FOR_NOT_NUMBER;
                break;
            }
            if (!expect_end(ctx))
                break;
        }
        bool descending = step.type & VT_KINT ? step.integer < 0 : step.real < 0;
        if (!first && var.type == VT_KINT && step.type == VT_KINT) {
            // An integer counter that the step would carry beyond the integer
            // range is past any limit it could have: the loop ends, and the
            // counter keeps the last value the body ran with (instead of
            // wrapping round to the far end and running on for ever).
            const int64_t next = (int64_t)var.integer + step.integer;
            if (next > INT32_MAX || next < INT32_MIN) {
                e->state = ST_NOT_TAKEN;
                ctx->trace_truth = 0;
                r = RUN_ON;
                break;
            }
        }
        if (!first) {
            eval_arith(ctx, OP_PLUS, &var, &step);
            if (ctx->error)
                break;
            slot_store_number(ctx, e->var_slot, &var);
        }
        int run = eval_compare(ctx, descending ? OP_LE : OP_GE, &limit, &var, false, false);
        if (ctx->error)
            break;
        e->state = run ? ST_RUN : ST_NOT_TAKEN;
        ctx->trace_truth = run;
        r = RUN_ON;
    } while (false);
    val_clear(ctx, &limit);
    val_clear(ctx, &var);
    val_clear(ctx, &step);
    return r;
}

int do_for(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    if (st.skipping)
        return push_or_fail(ctx, SK_FOR, ST_SKIPPED);
    get_token(ctx);
    if (ctx->error)
        return RUN_STOP;
    if (ctx->token_type != TOK_VARIABLE) {
        ctx->error = MSG_FOR_SYNTAX;
        return RUN_STOP;
    }
    uint16_t slot = vars_search(ctx, ctx->token);
    if (slot == VAR_NONE) {
        ctx->error = MSG_UNDEFINED_VARIABLE;
        return RUN_STOP;
    }
    get_token(ctx);
    if (ctx->error)
        return RUN_STOP;
    if (!is_keyword(ctx, OP_ASSIGN)) {
        ctx->error = MSG_FOR_SYNTAX;
        return RUN_STOP;
    }
    ValueRecord start;
    if (!eval_next(ctx, &start)) {
        val_clear(ctx, &start);
        return RUN_STOP;
    }
    if (!make_number(ctx, &start)) {
        val_clear(ctx, &start);
        ctx->error = MSG_FOR_NOT_NUMBER;
        return RUN_STOP;
    }
    slot_store_number(ctx, slot, &start);
    if (!is_keyword(ctx, KW_TO)) {
        ctx->error = MSG_FOR_SYNTAX;
        return RUN_STOP;
    }
    int64_t to_pos = buffer_pos(ctx, st.line, ctx->tok_start);
    if (to_pos < 0)
        to_pos = raw_to_pos(ctx);
    StructEntry* e = struct_push(ctx, SK_FOR, ST_RUN);
    if (!e)
        return RUN_STOP;
    e->var_slot = slot;
    e->resume = to_pos < 0 ? ctx->run_line_pos : (uint32_t)to_pos;
    ctx->in_loop = 1;
    return for_to(st, true);
}

// ForEach needs the object layer's enumeration, which this engine does not
// have: the statement is checked and then refused with a clear error.
int do_foreach(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    if (st.skipping)
        return push_or_fail(ctx, SK_FOREACH, ST_SKIPPED);
    get_token(ctx);
    if (ctx->error)
        return RUN_STOP;
    if (ctx->token_type != TOK_VARIABLE) {
        ctx->error = MSG_FOREACH_SYNTAX;
        return RUN_STOP;
    }
    if (vars_search(ctx, ctx->token) == VAR_NONE) {
        ctx->error = MSG_UNDEFINED_VARIABLE;
        return RUN_STOP;
    }
    get_string_token(ctx);
    if (ctx->error || lstrcmpiA(ctx->token, "in") != 0) {
        ctx->error = MSG_FOREACH_SYNTAX;
        return RUN_STOP;
    }
    ValueRecord coll;
    bool ok = eval_next(ctx, &coll) && expect_end(ctx);
    val_clear(ctx, &coll);
    if (!ok)
        return RUN_STOP;
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
    err_append_info(ctx, "ForEach enumerates COM collections; this engine has no COM object layer.");
    return RUN_STOP;
}

// ---------------------------------------------------------------- Switch

// The value of Switch (a float is refused) or Case (a whole float is accepted).
bool switch_value(EngineContext* ctx, int32_t* out, bool allow_float)
{
    ValueRecord v;
    if (!eval_next(ctx, &v) || !expect_end(ctx)) {
        val_clear(ctx, &v);
        return false;
    }
    bool ok = allow_float || v.type != VT_KFLOAT;
    if (ok && !(v.type & VT_KINT))
        ok = val_make_int(ctx, &v);
    *out = v.integer;
    val_clear(ctx, &v);
    if (!ok && ctx->error != MSG_OUT_OF_STRING_MEMORY)
        ctx->error = MSG_SWITCH_NOT_INTEGER;
    return ok;
}

int do_switch(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_SWITCH;
    int32_t value = 0;
    if (!st.skipping && !switch_value(ctx, &value, false))
        return RUN_STOP;
    StructEntry* e = struct_push(ctx, SK_SWITCH, st.skipping ? ST_SKIPPED : ST_NOT_TAKEN);
    if (!e)
        return RUN_STOP;
    e->resume = (uint32_t)value;
    ctx->in_loop = 1;
    return RUN_ON;
}

int do_case(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_CASE;
    StructEntry* e = struct_top(ctx);
    if (!e || e->kind != SK_SWITCH) {
        ctx->error = MSG_CASE_NO_SWITCH;
        return RUN_STOP;
    }
    if (e->state != ST_NOT_TAKEN && e->state != ST_CONTINUE)
        return RUN_ON;  // running: fall through into this case
    int32_t value;
    if (!switch_value(ctx, &value, true))
        return RUN_STOP;
    ctx->trace_truth = (uint32_t)value == e->resume;
    if ((uint32_t)value == e->resume)
        e->state = ST_RUN;
    return RUN_ON;
}

int do_break(Stmt& st, bool is_break)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = is_break ? TRACE_BREAK : TRACE_CONTINUE;
    if (!ctx->in_loop) {
        ctx->error = is_break ? MSG_BREAK_OUTSIDE : MSG_CONTINUE_OUTSIDE;
        return RUN_STOP;
    }
    if (!st.skipping)
        struct_top(ctx)->state = is_break ? ST_BREAK : ST_CONTINUE;
    return RUN_ON;
}

// ---------------------------------------------------------------- jumps

// Reads the label word of GoTo/GoSub; nothing may follow it.
bool read_label(EngineContext* ctx, char* label, size_t size)
{
    get_string_token(ctx);
    if (ctx->token_type == TOK_NONE && !ctx->error) {
        ctx->error = MSG_INCOMPLETE_STATEMENT;
        return false;
    }
    if (ctx->error || ctx->token_type != TOK_STRING) {
        ctx->error = MSG_NO_LABEL;
        return false;
    }
    lstrcpynA(label, ctx->token, (int)size);
    get_token(ctx);
    return !ctx->error && expect_end(ctx);
}

// Is a ForEach open at the current function level?
bool foreach_open(EngineContext* ctx)
{
    for (int i = ctx->struct_count - 1; i >= 0; --i) {
        uint16_t k = ctx->structs[i].kind;
        if (k == SK_UDF || k == SK_CALL)
            return false;
        if (k == SK_FOREACH)
            return true;
    }
    return false;
}

int do_goto(Stmt& st, bool gosub)
{
    EngineContext* ctx = st.ctx;
    int64_t keyword = buffer_pos(ctx, st.line, ctx->tok_start);
    char label[257];
    if (!read_label(ctx, label, sizeof label))
        return RUN_STOP;
    if (st.skipping)
        return RUN_ON;
    if (!gosub && foreach_open(ctx)) {
        ctx->error = MSG_GOTO_IN_FOREACH;
        return RUN_STOP;
    }
    if (gosub) {
        ctx->trace_event = TRACE_GOSUB;
        StructEntry* e = struct_push(ctx, gosub_kind(ctx), ST_RUN);
        if (!e)
            return RUN_STOP;
        e->resume = *st.pos;
        ctx->in_loop = 0;
    }
    if (!FindLabel(ctx, label, st.pos, keyword)) {
        if (gosub)
            struct_pop(ctx);
        return RUN_STOP;
    }
    return RUN_ON;
}

int do_jump(Stmt& st, const uint8_t* s)
{
    EngineContext* ctx = st.ctx;
    if (st.skipping)
        return RUN_ON;
    if (s[0] == JUMP_GOSUB) {
        StructEntry* e = struct_push(ctx, gosub_kind(ctx), ST_RUN);
        if (!e)
            return RUN_STOP;
        e->resume = *st.pos;
        ctx->in_loop = 0;
    }
    *st.pos = (uint32_t)(s[1] & 63) << 18 | (uint32_t)(s[2] & 63) << 12 |
              (uint32_t)(s[3] & 63) << 6 | (uint32_t)(s[4] & 63);
    return RUN_ON;
}

int do_return(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = TRACE_RETURN;
    if (st.skipping)
        return RUN_ON;
    get_token(ctx);
    if (ctx->error)
        return RUN_STOP;
    bool has_value = ctx->token_type != TOK_NONE;
    ValueRecord v;
    vars_init_value(&v);
    if (has_value && (!ProcessSubExpression(ctx, &v, 0, 0, nullptr) || ctx->error ||
                      !expect_end(ctx))) {
        val_clear(ctx, &v);
        return RUN_STOP;
    }
    while (StructEntry* e = struct_top(ctx)) {
        if (is_gosub(e->kind)) {
            val_clear(ctx, &v);
            if (has_value) {
                ctx->error = MSG_GOSUB_RETURN_VALUE;
                return RUN_STOP;
            }
            *st.pos = e->resume;
            ctx->pending_if = e->kind == SK_GOSUB_FALSE ? 0 : e->kind == SK_GOSUB_TRUE ? 1 : -1;
            struct_pop(ctx);  // restores the in-loop flag
            return RUN_ON;
        }
        if (e->kind == SK_UDF || e->kind == SK_CALL) {
            e->returned = 1;
            break;
        }
        struct_pop(ctx);
    }
    vars_release(ctx, st.result, 0, REC_VALUE);
    *st.result = v;
    return RUN_RETURN;
}

// Execute: the rest of the line runs as a statement of its own; its errors
// are answered here by the Execute error mode.
int do_execute(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    if (st.skipping)
        return RUN_ON;
    const char* rest = ctx->prog;
    while (*rest == ' ' || *rest == '\t')
        ++rest;
    int saved = ctx->in_execute;
    ctx->in_execute = 1;
    int r = ExecuteStatement(ctx, st.result, st.line, (int)(rest - st.line), st.pos);
    ctx->in_execute = saved;
    int code = ctx->error;
    bool caught = code && (code < 9000 || code == MSG_ERROR_REPORTED_IN_CALL ||
                           code == MSG_UDF_ERROR_REPORTED || code == MSG_USER_ERROR_REPORTED);
    if (!caught)
        return r;
    return err_execute_failed(ctx, st.line) ? RUN_ON : RUN_STOP;
}

// A command of the host's keyword table stands as a statement: it is called
// with no arguments.
int do_host_command(Stmt& st, int id)
{
    EngineContext* ctx = st.ctx;
    if (st.skipping)
        return RUN_ON;
    ArgumentBlock args;
    for (auto& a : args.arg)
        vars_init_value(&a);
    ValueRecord r;
    vars_init_value(&r);
    dispatch_call(ctx, kw_name(ctx, id), id, &r, &args, false, 0, kw_argtypes(ctx, id));
    val_clear(ctx, &r);
    return ctx->error ? RUN_STOP : RUN_ON;
}

int keyword_statement(Stmt& st, int id)
{
    EngineContext* ctx = st.ctx;
    // Aliases.
    switch (id) {
    case KW_ENDFOR: id = KW_NEXT; break;
    case KW_SELECT: id = KW_SWITCH; break;
    case KW_ENDSELECT: id = KW_ENDSWITCH; break;
    case KW_END:
        get_token(ctx);
        if (ctx->error)
            return RUN_STOP;
        if (is_keyword(ctx, KW_IF))
            id = KW_ENDIF;
        else if (is_keyword(ctx, KW_WHILE))
            id = KW_ENDWHILE;
        else if (is_keyword(ctx, KW_SWITCH) || is_keyword(ctx, KW_SELECT))
            id = KW_ENDSWITCH;
        else if (is_keyword(ctx, KW_FOR))
            id = KW_NEXT;
        else {
            ctx->error = MSG_BAD_END;
            return RUN_STOP;
        }
        break;
    }
    if (id != KW_IF && id != KW_THEN && id != KW_ELSE)
        ctx->pending_if = -1;
    switch (id) {
    case KW_IF: return do_if(st);
    case KW_THEN: return do_then_else(st, false);
    case KW_ELSE: return do_then_else(st, true);
    case KW_ELSEIF: return do_elseif(st);
    case KW_ENDIF:
    case KW_ENDWHILE:
    case KW_ENDSWITCH:
    case KW_NEXT: return do_close(st, id);
    case KW_WHILE: return do_while(st);
    case KW_FOR: return do_for(st);
    case KW_TO: return for_to(st, false);
    case KW_FOREACH: return do_foreach(st);
    case KW_SWITCH: return do_switch(st);
    case KW_CASE: return do_case(st);
    case KW_BREAK: return do_break(st, true);
    case KW_CONTINUE: return do_break(st, false);
    case KW_GOSUB: return do_goto(st, true);
    case KW_GOTO: return do_goto(st, false);
    case KW_RETURN: return do_return(st);
    case KW_EXECUTE: return do_execute(st);
    case KW_EXIT:
        if (st.skipping)
            return RUN_ON;
        ctx->error = MSG_EXIT;
        return RUN_STOP;
    case KW_YIELD:
        if (!st.skipping)
            run_yield(ctx);
        return RUN_ON;
    case KW_BEEP:
        if (!st.skipping) {
            MessageBeep(0xFFFFFFFF);
            MessageBeep(MB_OK);
        }
        return RUN_ON;
    }
    ctx->error = MSG_COMMAND_NOT_DEFINED;
    return RUN_STOP;
}

}  // namespace

// ---------------------------------------------------------------- stack

uint16_t gosub_kind(EngineContext* ctx)
{
    return ctx->pending_if == 0 ? SK_GOSUB_FALSE : ctx->pending_if == 1 ? SK_GOSUB_TRUE : SK_GOSUB;
}

StructEntry* struct_push(EngineContext* ctx, uint16_t kind, uint8_t state)
{
    if (ctx->struct_count >= STRUCT_MAX) {
        ctx->error = MSG_NESTING_TOO_DEEP;
        return nullptr;
    }
    StructEntry* e = &ctx->structs[ctx->struct_count++];
    *e = StructEntry{};
    e->kind = kind;
    e->state = state;
    e->saved_in_loop = (uint8_t)ctx->in_loop;
    e->line_pos = ctx->run_line_pos;
    e->buffer = ctx->run_block;
    e->key = ctx->key_byte;
    e->udf_index = ctx->udf_running;
    return e;
}

void struct_pop(EngineContext* ctx)
{
    if (!ctx->struct_count)
        return;
    StructEntry* e = &ctx->structs[--ctx->struct_count];
    if (e->kind == SK_FOREACH && e->temp_slot && e->temp_slot < ctx->vars.used)
        vars_drop_slot(ctx, e->temp_slot);
    if (is_loop(e->kind) || is_gosub(e->kind))
        ctx->in_loop = e->saved_in_loop;
    *e = StructEntry{};
}

void struct_unwind(EngineContext* ctx, int count)
{
    while (ctx->struct_count > count)
        struct_pop(ctx);
}

bool value_truth(EngineContext* ctx, const ValueRecord* v, int32_t* out)
{
    if (v->type & VT_KINT) {
        *out = v->integer;
        return true;
    }
    if (v->type & VT_KFLOAT) {
        double r = v->real;
        if (r > 2147483645.0 || r < -2147483645.0)
            *out = 1;
        else
            *out = (int32_t)(r < 0 ? r - 0.5 : r + 0.5);
        return true;
    }
    ValueRecord copy;
    vars_init_value(&copy);
    vars_copy(ctx, v, &copy, 0, REC_VALUE | COPY_TO_VALUE | COPY_DUP_STRINGS);
    copy.slot = -1;
    bool ok = make_number(ctx, &copy);
    if (ok)
        return value_truth(ctx, &copy, out);
    val_clear(ctx, &copy);
    if (!ctx->error)
        ctx->error = MSG_NOT_A_NUMBER;
    return false;
}

// ---------------------------------------------------------------- statements

int ExecuteStatement(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                     uint32_t* pos)
{
    Stmt st{ctx, result, line, pos, struct_skipping(ctx)};
    const uint8_t* s = reinterpret_cast<const uint8_t*>(line + offset);
    if (s[0] == JUMP_GOTO || s[0] == JUMP_GOSUB)
        return do_jump(st, s);
    int via_pointer = 0;
    ctx->prog = line + offset;
    if (*ctx->prog == '*') {
        via_pointer = 1;
        ctx->prog++;
    }
    get_token(ctx);
    if (ctx->error) {
        if (!st.skipping)
            return RUN_STOP;
        ctx->error = 0;
        ctx->trace_event = TRACE_SKIPPED;
        return RUN_ON;
    }
    if (ctx->token_type == TOK_NONE) {
        ctx->error = MSG_INCOMPLETE_STATEMENT;
        return RUN_STOP;
    }
    if (ctx->token_type == TOK_KEYWORD && !via_pointer) {
        int id = ctx->delim_type;
        uint32_t kind = kw_kind(ctx, id) & ~KW_UNAVAILABLE;
        if (kind == KW_STRUCTURE || (kind == KW_COMMAND && id < PARENTSTART))
            return keyword_statement(st, id);
        if (kind == KW_COMMAND && id >= PARENTSTART && id < UDFSTART)
            return do_host_command(st, id);
    }
    ctx->pending_if = -1;
    if (st.skipping) {
        ctx->trace_event = TRACE_SKIPPED;
        return RUN_ON;
    }
    ctx->trace_event = TRACE_VALUE;
    ValueRecord v;
    vars_init_value(&v);
    int ok = ProcessSubExpression(ctx, &v, 1, via_pointer, nullptr);
    val_clear(ctx, &v);
    if (!ok || ctx->error)
        return RUN_STOP;
    return expect_end(ctx) ? RUN_ON : RUN_STOP;
}

int ExecuteLine(EngineContext* ctx, ValueRecord* result, char* line, int offset, uint32_t* pos)
{
    ctx->error = 0;
    ctx->supplement[0] = 0;
    ctx->assign_slot = 0;
    int r;
    if (ctx->line_error && !struct_skipping(ctx)) {
        ctx->error = ctx->line_error;
        r = RUN_STOP;
    } else {
        r = ExecuteStatement(ctx, result, line, offset, pos);
    }
    if (!ctx->error)
        return r;
    return err_after_statement(ctx, result, line, pos);
}

// ---------------------------------------------------------------- labels

int FindLabel(EngineContext* ctx, const char* name, uint32_t* pos, int64_t patch_at)
{
    char want[257];
    lstrcpynA(want, name, sizeof want);
    CharUpperA(want);
    size_t n = strlen(want);
    char line[TOKEN_BUF];
    uint32_t p = 0, start = 0, length = ctx->run_length;
    int saved_line_error = ctx->line_error;
    bool in_def = false;
    bool found = false;
    while (line_read(ctx, line, sizeof line, ctx->run_text, &start, &p, &length)) {
        int def = udf_line_kind(line);
        if (def > 0) {
            in_def = true;
            continue;
        }
        if (def < 0) {
            in_def = false;
            continue;
        }
        if (in_def || line[0] != ':')
            continue;
        CharUpperA(line + 1);
        char after = line[1 + n];
        if (strncmp(line + 1, want, n) == 0 &&
            (after == 0 || after == ' ' || after == '\t' || after == ';')) {
            found = true;
            break;
        }
    }
    ctx->line_error = saved_line_error;
    if (!found) {
        ctx->error = MSG_LABEL_NOT_FOUND;
        return 0;
    }
    *pos = start;
    if (patch_at >= 0 && start < (1u << 24)) {
        if (!ctx->run_text) {
            ctx->error = MSG_GOTO_LOCK_FAILED;
            return 0;
        }
        // The keyword's third letter tells GoTo from GoSub.
        size_t at = (size_t)patch_at;
        char third = prep_unscramble(ctx->run_text, at + 2, ctx->key_byte);
        uint8_t jump[JUMP_BYTES] = {
            (third == 't' || third == 'T') ? JUMP_GOTO : JUMP_GOSUB,
            (uint8_t)(0x40 | ((start >> 18) & 63)), (uint8_t)(0x40 | ((start >> 12) & 63)),
            (uint8_t)(0x40 | ((start >> 6) & 63)), (uint8_t)(0x40 | (start & 63))};
        for (int i = 0; i < JUMP_BYTES; ++i)
            ctx->run_text[at + i] = (char)(scramble_tab[jump[i]] ^ (uint8_t)((at + i + ctx->key_byte) & 0xFF));
    }
    return 1;
}

void run_yield(EngineContext* ctx)
{
    // Pumping costs several round trips to the window server, far more than
    // running a line, so the line loop pumps at most once per tick interval;
    // the host stays as responsive and a break is noticed as promptly.
    constexpr DWORD LINE_YIELD_MS = 10;
    DWORD now = GetTickCount();
    if (now - ctx->line_yield_tick < LINE_YIELD_MS && !ctx->cancel_request)
        return;
    ctx->line_yield_tick = now;
    if (ctx->fast_yield)
        pump_yield_nosleep(ctx);
    else
        pump_yield(ctx);
}

// ---------------------------------------------------------------- line loop

namespace {

// Skips the label word of a `:label` line; answers the offset of a
// statement that follows it, or -1 when nothing but a comment does.
int after_label(const char* line)
{
    const char* p = line + 1;
    while (*p && *p != ' ' && *p != '\t' && *p != ';')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return !*p || *p == ';' ? -1 : (int)(p - line);
}

struct RunSave {
    HGLOBAL block;
    char* text;
    uint32_t length;
    uint32_t line_pos;
    uint8_t key;
    int32_t line_changed;
};

}  // namespace

int RunLines(EngineContext* ctx, ValueRecord* result, HGLOBAL block, uint8_t key, uint32_t start,
             uint32_t* pos, uint32_t* line_no, uint32_t length, char* locked)
{
    char* text = locked ? locked : static_cast<char*>(GlobalLock(block));
    if (!text) {
        ctx->error = MSG_GOTO_LOCK_FAILED;
        return RUN_STOP;
    }
    RunSave save{ctx->run_block, ctx->run_text, ctx->run_length, ctx->run_line_pos,
                 ctx->key_byte, ctx->line_changed};
    ctx->run_block = block;
    ctx->run_text = text;
    ctx->run_length = length;
    ctx->key_byte = key;
    ctx->run_level++;
    int32_t def_before = ctx->def_open;
    ctx->def_open = 0;

    uint32_t p = start;
    int r = RUN_ON;
    for (;;) {
        ctx->line_error = 0;
        ctx->line_changed = 0;
        uint32_t lstart;
        bool percent;
        if (!line_read(ctx, ctx->line, TOKEN_BUF, text, &lstart, &p, &ctx->run_length, &percent))
            break;
        ctx->run_line_pos = lstart;
        char* s = ctx->line;
        if (!*s || *s == ';')
            continue;
        int def = udf_scan_line(ctx, s, p);
        if (def < 0) {
            err_report_fatal(ctx, s);
            r = RUN_STOP;
            break;
        }
        if (def > 0)
            continue;
        int subst = line_subst(ctx, s, percent);
        if (subst == SUBST_FAILED) {
            if (struct_skipping(ctx)) {
                ctx->error = 0;
                continue;
            }
            err_report_fatal(ctx, s);
            r = RUN_STOP;
            break;
        }
        ctx->line_changed = subst == SUBST_DONE;
        int offset = 0;
        if (*s == ':') {
            offset = after_label(s);
            if (offset < 0)
                continue;
        }
        if (ctx->debug_output) {
            OutputDebugStringA(">>>>>");
            OutputDebugStringA(s);
            OutputDebugStringA("<<<<<\r\n");
        }
        r = ExecuteLine(ctx, result, ctx->line, offset, &p);
        if (r != RUN_ON)
            break;
        run_yield(ctx);
        if (ctx->cancel_request) {
            if (ctx->terminated_by_user && !(ctx->break_disable & 0x08))
                err_notice(ctx, MSG_TERMINATED_BY_USER);
            r = RUN_STOP;
            break;
        }
    }
    if (r == RUN_ON && ctx->def_open) {
        if (!ctx->error)
            ctx->error = ctx->line_error ? ctx->line_error : MSG_DEFINE_NOT_CLOSED;
        err_report_fatal(ctx, "");
        r = RUN_STOP;
    }
    ctx->def_open = def_before;
    if (pos)
        *pos = p;
    if (line_no)
        *line_no = prep_locate(text, ctx->run_line_pos, key, nullptr, 0);
    ctx->run_level--;
    ctx->run_block = save.block;
    ctx->run_text = save.text;
    ctx->run_length = save.length;
    ctx->run_line_pos = save.line_pos;
    ctx->key_byte = save.key;
    ctx->line_changed = save.line_changed;
    if (!locked)
        GlobalUnlock(block);
    return r;
}

int run_buffer(EngineContext* ctx, ValueRecord* result, HGLOBAL block)
{
    bool outer = ctx->run_level == 0;
    if (outer) {
        struct_unwind(ctx, 0);
        ctx->in_loop = 0;
        ctx->pending_if = -1;
        ctx->trace_event = ctx->trace_truth = 0;
        ctx->udf_running = -1;
        ctx->udf_depth = 0;
        ctx->in_execute = 0;
        ctx->err_handler = ctx->cancel_handler = 0;
        ctx->err_info_recorded = 0;
        ctx->run_stopped = 0;
        dispatch_run_start(ctx);
    }
    uint32_t pos = 0, line = 0;
    int r = RunLines(ctx, result, block, 0, 0, &pos, &line);
    if (outer) {
        struct_unwind(ctx, 0);
        ctx->in_loop = 0;
        if (r == RUN_STOP && ctx->error != MSG_EXIT)
            ctx->run_stopped = 1;
        ctx->error = 0;
        err_clear_info(ctx);
        dispatch_run_end(ctx);
    }
    return r;
}
