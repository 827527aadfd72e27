// The debugging functions: DebugTrace, Debug, DebugData, and Execute written
// as a function call. docs/debugging.md describes them.
#include "dispatch.h"
#include "sysmem.h"
#include "errors.h"
#include "eval.h"
#include "keywords.h"
#include "tokenizer.h"
#include "msgids.h"
#include "msgtext.h"
#include "runner.h"
#include "trace.h"
#include "trace_internal.h"
#include <cstring>
#include <iterator>

namespace {

constexpr int KW_ID_GOTO = 378;

// DebugTrace(request [, file [, option]]): 1 when the trace was on before.
void fn_debugtrace(CallDesc* c)
{
    int32_t r = trace_request(c->ctx, arg_int(c, 1), arg_text(c, 2), arg_given(c, 2),
                              arg_given(c, 3) ? arg_int(c, 3) : 0);
    if (!c->ctx->error)
        ret_int(c, r);
}

// Debug(mode [, text]): single-stepping on (1), off (0), or also in skipped
// regions (-1); answers the previous mode. The text is shown in the step
// window's variable field.
void fn_debug(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    TraceState* t = trace_state(ctx);
    if (!t) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    int32_t old = ctx->debug_step;
    int32_t mode = arg_int(c, 1);
    ctx->debug_step = mode > 0 ? 1 : mode < 0 ? -1 : 0;
    if (ctx->debug_step)
        ctx->watch |= EngineContext::WATCH_STEP;
    else
        ctx->watch &= ~EngineContext::WATCH_STEP;
    if (arg_given(c, 2))
        lstrcpynA(t->debug_note, arg_text(c, 2), sizeof t->debug_note);
    if (ctx->debug_step && !old)
        trace_step_started(ctx);
    ret_int(c, old);
}

// DebugData(a, b): "DebugData:" a " " b and a line break to the system
// debugger output.
void fn_debugdata(CallDesc* c)
{
    char head[64];
    if (!msg_load(c->ctx, MSG_DEBUGDATA, head, sizeof head))
        head[0] = 0;
    OutputDebugStringA(head);
    OutputDebugStringA(arg_text(c, 1));
    OutputDebugStringA(" ");
    OutputDebugStringA(arg_text(c, 2));
    OutputDebugStringA("\r\n");
    ret_int(c, 1);
}

// What the expression around a call of Execute is in the middle of: the
// statement run from the text reads tokens of its own.
struct TokenState {
    const char* prog;
    const char* tok_start;
    const char* tok_end;
    int32_t delim_type;
    uint8_t token_type, address_of;
    int32_t assign_allowed, assign_level, assign_slot;
    char token[TOKEN_BUF];
};

// Execute(text) as a function: the text runs as a statement, its errors
// answered by the Execute error mode as for the statement form.
void fn_execute(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    if (!(c->args[1].type & VT_KSTR) && !val_make_text(ctx, &c->args[1])) {
        if (!ctx->error)
            ctx->error = MSG_NOT_A_STRING;
        return;
    }
    run_statement_text(ctx, arg_text(c, 1), true);
}

}  // namespace

int run_statement_text(EngineContext* ctx, const char* text, bool execute_mode)
{
    auto* saved = static_cast<TokenState*>(sys_global_alloc(GMEM_FIXED, sizeof(TokenState)));
    auto* line = static_cast<char*>(sys_global_alloc(GMEM_FIXED, TOKEN_BUF));
    if (!saved || !line) {
        if (saved)
            GlobalFree(saved);
        if (line)
            GlobalFree(line);
        ctx->error = MSG_NO_MEMORY;
        return 0;
    }
    *saved = TokenState{ctx->prog, ctx->tok_start, ctx->tok_end, ctx->delim_type,
                        ctx->token_type, ctx->address_of, ctx->assign_allowed,
                        ctx->assign_level, ctx->assign_slot, {}};
    memcpy(saved->token, ctx->token, sizeof saved->token);
    lstrcpynA(line, text, TOKEN_BUF);
    // Structures, jumps and Return belong to the line loop: an expression has
    // no line to go on from.
    ctx->prog = line;
    get_token(ctx);
    bool refused = !ctx->error && ctx->token_type == TOK_KEYWORD &&
                   ((kw_kind(ctx, ctx->delim_type) & 0xFF) == KW_STRUCTURE ||
                    ctx->delim_type == KW_ID_GOTO);
    if (refused) {
        ctx->error = MSG_COMMAND_NOT_DEFINED;
    } else if (!ctx->error) {
        uint32_t pos = 0;
        ValueRecord ignored;
        vars_init_value(&ignored);
        if (execute_mode)
            run_execute_text(ctx, &ignored, line, 0, &pos);
        else
            ExecuteStatement(ctx, &ignored, line, 0, &pos);
        val_clear(ctx, &ignored);
    }
    ctx->prog = saved->prog;
    ctx->tok_start = saved->tok_start;
    ctx->tok_end = saved->tok_end;
    ctx->delim_type = saved->delim_type;
    ctx->token_type = saved->token_type;
    ctx->address_of = saved->address_of;
    ctx->assign_allowed = saved->assign_allowed;
    ctx->assign_level = saved->assign_level;
    ctx->assign_slot = saved->assign_slot;
    memcpy(ctx->token, saved->token, sizeof ctx->token);
    GlobalFree(saved);
    GlobalFree(line);
    return ctx->error ? 0 : 1;
}

namespace {

const BuiltinEntry entries[] = {
    {"debug", fn_debug},
    {"debugdata", fn_debugdata},
    {"debugtrace", fn_debugtrace},
    {"execute", fn_execute},
};

}  // namespace

extern const BuiltinFamily family_debugging = {"debugging", entries, std::size(entries), nullptr,
                                               trace_release};
