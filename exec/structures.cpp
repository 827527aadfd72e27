// The structure statements: If, Then and Else, ElseIf, the closing keywords,
// While, For (and the To of a For split over its line), ForEach, Switch and
// Case, Break and Continue. Each works on the structure stack; a statement in
// a branch that is not taken still keeps the nesting right.
#include "runner_internal.h"
#include "hooks.h"
#include "eval.h"
#include "prepare.h"
#include "msgids.h"
#include "tokenizer.h"
#include "trace.h"
#include <cstdio>
#include <cstring>

namespace runner {
namespace {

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

bool at_end(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return !*p || *p == ';';
}
}  // namespace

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
    int32_t truth = 0;
    if (st.skipping) {
        ctx->trace_event = TRACE_SKIPPED;
        skip_to_then(ctx);
    } else {
        if (!condition(ctx, &truth) || !then_or_end(ctx))
            return RUN_STOP;
        truth = truth != 0;
    }
    if (!st.skipping)
        ctx->trace_event = at_end(ctx->prog) ? TRACE_IF_BLOCK : TRACE_IF;
    ctx->trace_truth = truth;
    int r = branch(st, truth, st.skipping);
    ctx->pending_if = truth;  // the statement it ran may have reset it
    if (!st.skipping && ctx->trace_event != TRACE_IF_BLOCK) {
        ctx->trace_event = TRACE_IF;  // the statement it ran recorded its own
        ctx->trace_truth = truth;
    }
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
        ctx->trace_event = TRACE_ELSE;
        ctx->trace_truth = e->state == ST_RUN;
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
    ctx->trace_event = st.skipping ? TRACE_SKIPPED : TRACE_IF;
    ctx->trace_truth = run;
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
    ctx->trace_event = TRACE_ELSEIF;
    ctx->trace_truth = e->state == ST_RUN;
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
    ctx->trace_event = st.skipping ? TRACE_SKIPPED : TRACE_WHILE;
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
    if (e->state == ST_SKIPPED) {
        ctx->trace_event = TRACE_SKIPPED;
        return RUN_ON;
    }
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
        if (ctx->watch)
            trace_keep_result(ctx, &var);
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
    if (st.skipping) {
        ctx->trace_event = TRACE_SKIPPED;
        return push_or_fail(ctx, SK_FOR, ST_SKIPPED);
    }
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

// ForEach x In collection ... Next. The collection's enumerator (from the
// object layer) is held in a hidden variable of the frame, the entry's
// temp_slot, released when the entry is popped. Next comes back to the
// ForEach line, which then takes the next item.

// Takes the next item of the entry's enumerator into its loop variable; the
// entry runs while there was one.
int foreach_step(EngineContext* ctx, StructEntry* e)
{
    ValueRecord en, item;
    vars_init_value(&en);
    vars_init_value(&item);
    vars_copy(ctx, &ctx->vars.slots[e->temp_slot], &en, e->temp_slot, REC_SLOT | COPY_TO_VALUE);
    int got = com_enum_next(ctx, &en, &item);
    if (ctx->error) {
        val_clear(ctx, &item);
        return RUN_STOP;
    }
    if (got) {
        if (!vars_store_value(ctx, e->var_slot, &item)) {
            val_clear(ctx, &item);
            return RUN_STOP;
        }
    }
    val_clear(ctx, &item);
    e->state = got ? ST_RUN : ST_NOT_TAKEN;
    ctx->trace_event = TRACE_FOR;
    ctx->trace_truth = got;
    if (got && ctx->watch)
        trace_keep_result(ctx, reinterpret_cast<const ValueRecord*>(&ctx->vars.slots[e->var_slot]));
    return RUN_ON;
}

int do_foreach(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    StructEntry* top = struct_top(ctx);
    if (top && top->kind == SK_FOREACH && top->line_pos == ctx->run_line_pos &&
        top->buffer == ctx->run_block && top->udf_index == ctx->udf_running) {
        // Back from Next.
        return top->temp_slot ? foreach_step(ctx, top) : RUN_ON;
    }
    if (st.skipping) {
        ctx->trace_event = TRACE_SKIPPED;
        return push_or_fail(ctx, SK_FOREACH, ST_SKIPPED);
    }
    get_token(ctx);
    if (ctx->error)
        return RUN_STOP;
    if (ctx->token_type != TOK_VARIABLE) {
        ctx->error = MSG_FOREACH_SYNTAX;
        return RUN_STOP;
    }
    char name[VARNAMESIZE + 1];
    lstrcpynA(name, ctx->token, sizeof name);
    if (vars_search(ctx, name) == VAR_NONE) {
        ctx->error = MSG_UNDEFINED_VARIABLE;
        return RUN_STOP;
    }
    get_string_token(ctx);
    if (ctx->error || lstrcmpiA(ctx->token, "in") != 0) {
        ctx->error = MSG_FOREACH_SYNTAX;
        return RUN_STOP;
    }
    ValueRecord coll, en;
    vars_init_value(&en);
    bool ok = eval_next(ctx, &coll) && expect_end(ctx) && com_enum_open(ctx, &coll, &en);
    val_clear(ctx, &coll);
    if (!ok) {
        val_clear(ctx, &en);
        return RUN_STOP;
    }
    // The hidden holder: a name no script can write.
    char holder[24];
    wsprintfA(holder, "#foreach%d", ctx->struct_count);
    uint16_t temp = vars_set_int(ctx, holder, 0);
    uint16_t var = vars_search(ctx, name);  // the table may have moved
    if (!temp || var == VAR_NONE) {
        val_clear(ctx, &en);
        if (!ctx->error)
            ctx->error = MSG_UNDEFINED_VARIABLE;
        return RUN_STOP;
    }
    VarSlot* h = &ctx->vars.slots[temp];
    vars_copy(ctx, &en, h, 0, REC_VALUE | COPY_TO_SLOT);  // the reference moves over
    vars_init_value(&en);
    StructEntry* e = struct_push(ctx, SK_FOREACH, ST_RUN);
    if (!e) {
        vars_drop_slot(ctx, temp);
        return RUN_STOP;
    }
    e->var_slot = var;
    e->temp_slot = temp;
    e->resume = ctx->run_line_pos;
    ctx->in_loop = 1;
    return foreach_step(ctx, e);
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
    if (ok && ctx->watch)
        trace_keep_result(ctx, &v);
    *out = v.integer;
    val_clear(ctx, &v);
    if (!ok && ctx->error != MSG_OUT_OF_STRING_MEMORY)
        ctx->error = MSG_SWITCH_NOT_INTEGER;
    return ok;
}

int do_switch(Stmt& st)
{
    EngineContext* ctx = st.ctx;
    ctx->trace_event = st.skipping ? TRACE_SKIPPED : TRACE_SWITCH;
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
    if (e->state != ST_NOT_TAKEN && e->state != ST_CONTINUE) {
        // Running: fall through into this case; or a skipped Switch.
        ctx->trace_event = e->state == ST_RUN ? TRACE_CASE : TRACE_SKIPPED;
        ctx->trace_truth = e->state == ST_RUN;
        return RUN_ON;
    }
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
    ctx->trace_truth = !st.skipping;
    if (!ctx->in_loop) {
        ctx->error = is_break ? MSG_BREAK_OUTSIDE : MSG_CONTINUE_OUTSIDE;
        return RUN_STOP;
    }
    if (!st.skipping)
        struct_top(ctx)->state = is_break ? ST_BREAK : ST_CONTINUE;
    return RUN_ON;
}


}  // namespace runner
