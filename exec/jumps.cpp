// The jumps: GoTo and GoSub (searching for their label once, then a compiled
// jump in place of the keyword), Return, Execute, and a host command standing
// as a statement.
#include "runner_internal.h"
#include "dispatch.h"
#include "errors.h"
#include "eval.h"
#include "keywords.h"
#include "msgids.h"
#include "tokenizer.h"
#include "trace.h"
#include <cstdio>
#include <cstring>

namespace runner {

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
        ctx->trace_event = TRACE_GOSUB;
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
    if (st.skipping)
        return RUN_ON;
    ctx->trace_event = TRACE_RETURN;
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
    if (has_value && ctx->watch)
        trace_keep_result(ctx, &v);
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
    return run_execute_text(ctx, st.result, st.line, (int)(rest - st.line), st.pos);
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

}  // namespace runner

using namespace runner;

int run_execute_text(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                     uint32_t* pos)
{
    int saved = ctx->in_execute;
    ctx->in_execute = 1;
    int r = ExecuteStatement(ctx, result, line, offset, pos);
    ctx->in_execute = saved;
    int code = ctx->error;
    bool caught = code && (code < 9000 || code == MSG_ERROR_REPORTED_IN_CALL ||
                           code == MSG_UDF_ERROR_REPORTED || code == MSG_USER_ERROR_REPORTED);
    if (!caught)
        return r;
    return err_execute_failed(ctx, line) ? RUN_ON : RUN_STOP;
}
