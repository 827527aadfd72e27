// The statement runner. Lines are interpreted one at a time without a prior
// parse: a stack of structure entries records what is open, and a line in a
// branch that is not taken is still read and classified so that structure
// keywords keep the nesting right. Only GoTo and GoSub search ahead (for
// their label), and then overwrite their keyword with a compiled jump.
#include "runner_internal.h"
#include "dispatch.h"
#include "errors.h"
#include "eval.h"
#include "faults.h"
#include "heap.h"
#include "hooks.h"
#include "prepare.h"
#include "pump.h"
#include "keywords.h"
#include "linecache.h"
#include "linereader.h"
#include "msgids.h"
#include "tokenizer.h"
#include "trace.h"
#include "trace_internal.h"
#include "udf.h"
#include <cstdio>
#include <cstring>

namespace runner {

// The loops and Switch: Break and Continue may leave them.
bool is_loop(uint16_t kind)
{
    return kind == SK_FOR || kind == SK_FOREACH || kind == SK_WHILE || kind == SK_SWITCH;
}

// The three entry kinds for a GoSub. gosub_kind chooses among them from pending_if.
bool is_gosub(uint16_t kind)
{
    return kind == SK_GOSUB || kind == SK_GOSUB_TRUE || kind == SK_GOSUB_FALSE;
}

// The statement must end here: 3074 with the hint otherwise.
bool expect_end(EngineContext* ctx)
{
    // TOK_NONE means the statement ended where it should.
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
    // An empty expression is reported as an incomplete statement, not evaluated.
    return ProcessSubExpression(ctx, v, 0, 0, nullptr) && !ctx->error;
}

// Buffer position of a character of ctx->line, when the line is unchanged
// from the buffer (no %substitution%, not inside Execute); else -1.
int64_t buffer_pos(EngineContext* ctx, const char* line, const char* p)
{
    // Answers -1 when the text no longer matches the buffer. This happens for a substituted line,
    // inside Execute, or for another line buffer.
    if (ctx->line_changed || ctx->in_execute || line != ctx->line)
        return -1;
    return (int64_t)ctx->run_line_pos + (p - line);
}


// Runs the rest of the line from p as a statement of its own on the same line buffer, after
// skipping blanks. It shares the caller's position pointer.
int run_rest(Stmt& st, const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    return ExecuteStatement(st.ctx, st.result, st.line, (int)(p - st.line), st.pos);
}


// The aliases map each structure to one handler. End must be followed by If, While, Switch, Select
// or For, and that second keyword is consumed. For example, `End While` runs as EndWhile, and `End
// Foo` stops with MSG_BAD_END.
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
    // pending_if survives only across If, Then and Else statements. Every other keyword statement
    // resets it to -1.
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
        // In a skipped branch Exit does nothing. Otherwise its MSG_EXIT stops the run, and
        // run_buffer does not count that as a failed run.
        if (st.skipping)
            return RUN_ON;
        ctx->error = MSG_EXIT;
        return RUN_STOP;
    case KW_YIELD:
        // Output is flushed before run_yield, which may return at once because of its 10 ms gate.
        if (!st.skipping) {
            pump_flush_output(ctx);
            run_yield(ctx);
        }
        return RUN_ON;
    case KW_BEEP:
        if (!st.skipping) {
            MessageBeep(0xFFFFFFFF);
            MessageBeep(MB_OK);
        }
        return RUN_ON;
    }
    // Reached by a keyword that was routed here but has no handler.
    ctx->error = MSG_COMMAND_NOT_DEFINED;
    return RUN_STOP;
}

// A number for the For loop: an integer or a float, text converted.
bool make_number(EngineContext* ctx, ValueRecord* v)
{
    // A non-string variant becomes an integer if it converts, and otherwise a float. A BSTR
    // variant becomes narrow text and is converted by the text branch below.
    if (v->type & VT_KCOM) {
        // A variant: its number, or the number its text reads as.
        const VARTYPE vt = v->variant.vt & ~VT_BYREF;
        int32_t n;
        double d;
        if (vt != VT_BSTR && com_value_to_int(ctx, &v->variant, &n)) {
            val_clear(ctx, v);
            v->integer = n;
            return true;
        }
        if (vt != VT_BSTR) {
            if (!com_value_to_float(ctx, &v->variant, &d))
                return false;
            val_clear(ctx, v);
            v->type = VT_KFLOAT;
            v->real = d;
            return true;
        }
        uint32_t text = com_value_to_text(ctx, &v->variant);
        if (!text)
            return false;
        val_clear(ctx, v);
        v->type = VT_KSTR;
        v->text = text;
    }
    // A number that carries a cached text keeps its number. The text is released and the type is
    // narrowed to the plain integer or float bit.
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
        // The integer form is tried first, so "7" gives 7 and "7.5" goes on to val_make_float.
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
        // When val_make_float fails without an error of its own, the error from before it is put
        // back. That error may be 0, and value_truth then supplies MSG_NOT_A_NUMBER.
        if (!ctx->error)
            ctx->error = saved;
    }
    return false;
}

}  // namespace runner

using namespace runner;

// ---------------------------------------------------------------- stack

uint16_t gosub_kind(EngineContext* ctx)
{
    // A pending_if of 0 gives SK_GOSUB_FALSE, 1 gives SK_GOSUB_TRUE, and -1 gives a plain
    // SK_GOSUB.
    return ctx->pending_if == 0 ? SK_GOSUB_FALSE : ctx->pending_if == 1 ? SK_GOSUB_TRUE : SK_GOSUB;
}

// Fails with MSG_NESTING_TOO_DEEP once STRUCT_MAX entries are open. The entry records where it was
// opened (line position, buffer, key, running UDF) and the in_loop value that struct_pop restores.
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
    // A ForEach temporary variable is dropped only if its slot is nonzero and still inside the
    // used part of the table.
    if (e->kind == SK_FOREACH && e->temp_slot && e->temp_slot < ctx->vars.used)
        vars_drop_slot(ctx, e->temp_slot);
    // in_loop is restored only for the loops, Switch and GoSub.
    if (is_loop(e->kind) || is_gosub(e->kind))
        ctx->in_loop = e->saved_in_loop;
    *e = StructEntry{};
}

void struct_unwind(EngineContext* ctx, int count)
{
    while (ctx->struct_count > count)
        struct_pop(ctx);
}

// Floats round half away from zero, so 0.4 is false while 0.5 gives 1 and -0.5 gives -1.
// Magnitudes beyond 2147483645 count as 1. Other values are converted on a copy, and the recursion
// ends at the integer or float case.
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
    vars_copy(ctx, v, &copy, 0, REC_VALUE | COPY_TO_VALUE | COPY_DUP_STRINGS | COPY_ADDREF_COM);
    copy.slot = -1;  // owns its strings and its reference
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
    // A line that begins with a compiled jump goes straight to do_jump without tokenizing.
    Stmt st{ctx, result, line, pos, struct_skipping(ctx)};
    const uint8_t* s = reinterpret_cast<const uint8_t*>(line + offset);
    if (s[0] == JUMP_GOTO || s[0] == JUMP_GOSUB)
        return do_jump(st, s);
    int via_pointer = 0;
    ctx->prog = line + offset;
    // A leading `*` means a pointer dereference. Its first token is then evaluated as an
    // expression even if it reads as a keyword.
    if (*ctx->prog == '*') {
        via_pointer = 1;
        ctx->prog++;
    }
    get_token(ctx);
    if (ctx->error) {
        // A token error in a branch that is not taken is ignored, since such a line only needs to
        // be classified.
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
        // Structure keywords and commands below PARENTSTART go to keyword_statement. Host commands
        // between PARENTSTART and UDFSTART go to do_host_command. Any other keyword starts an
        // expression.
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
    ValueRecord v;
    vars_init_value(&v);
    // The second argument 1 allows an assignment, unlike eval_next.
    int ok = ProcessSubExpression(ctx, &v, 1, via_pointer, nullptr);
    ctx->trace_event = TRACE_VALUE;  // after the functions it called
    if (ctx->watch && ok && !ctx->error)
        trace_keep_result(ctx, &v);
    val_clear(ctx, &v);
    if (!ok || ctx->error)
        return RUN_STOP;
    // The statement is complete only if nothing follows the expression.
    return expect_end(ctx) ? RUN_ON : RUN_STOP;
}

int run_line_statement(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                       uint32_t* pos)
{
    // Per-statement state is reset before each statement. A line_error recorded while reading the
    // line is reported only outside a skipped branch.
    ctx->error = 0;
    ctx->supplement[0] = 0;
    ctx->assign_slot = 0;
    if (ctx->line_error && !struct_skipping(ctx)) {
        ctx->error = ctx->line_error;
        return RUN_STOP;
    }
    return ExecuteStatement(ctx, result, line, offset, pos);
}

int run_line(EngineContext* ctx, ValueRecord* result, char* line, int offset, uint32_t* pos)
{
    int r = run_line_statement(ctx, result, line, offset, pos);
    if (!ctx->error)
        return r;
    // On an error, err_after_statement decides the outcome instead of the plain result.
    return err_after_statement(ctx, result, line, pos);
}

int ExecuteLine(EngineContext* ctx, ValueRecord* result, char* line, int offset, uint32_t* pos)
{
    // The one test the trace and the single-step window cost while off.
    if (ctx->watch) [[unlikely]]
        return trace_execute_line(ctx, result, line, offset, pos);
    return run_line(ctx, result, line, offset, pos);
}

// ---------------------------------------------------------------- labels

int FindLabel(EngineContext* ctx, const char* name, uint32_t* pos, int64_t patch_at)
{
    // The label is upper-cased and limited to 256 characters, and the buffer is searched from its
    // start. Lines inside a definition (from a start line to its end line) are never matched. The
    // label must be followed by the end of the line, a blank or `;`, so `:ab` does not match
    // `:abc`.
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
    // line_read may record a line error for the lines it scans, and this one belongs to the
    // statement.
    ctx->line_error = saved_line_error;
    if (!found) {
        ctx->error = MSG_LABEL_NOT_FOUND;
        return 0;
    }
    *pos = start;
    // The jump is written only when asked for and when the position fits the four six-bit digits
    // (24 bits). For example, start 5000 gives the digits 0, 1, 14 and 8, written as 0x40, 0x41,
    // 0x4E and 0x48.
    if (patch_at >= 0 && start < (1u << 24)) {
        if (!ctx->run_text) {
            ctx->error = MSG_GOTO_LOCK_FAILED;
            return 0;
        }
        // The keyword's third letter tells GoTo from GoSub.
        size_t at = (size_t)patch_at;
        // The third letter is T for GoTo and S for GoSub.
        char third = prep_unscramble(ctx->run_text, at + 2, ctx->key_byte);
        uint8_t jump[JUMP_BYTES] = {
            (third == 't' || third == 'T') ? JUMP_GOTO : JUMP_GOSUB,
            (uint8_t)(0x40 | ((start >> 18) & 63)), (uint8_t)(0x40 | ((start >> 12) & 63)),
            (uint8_t)(0x40 | ((start >> 6) & 63)), (uint8_t)(0x40 | (start & 63))};
        // Each jump byte is written through scramble_tab, then XORed with the low byte of its
        // position plus key_byte, as the buffer's text is stored.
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
    // The unsigned subtraction stays correct when the tick count wraps. A cancel request skips the
    // gate.
    if (now - ctx->line_yield_tick < LINE_YIELD_MS && !ctx->cancel_request)
        return;
    ctx->line_yield_tick = now;
    // fast_yield selects the pump that does not sleep.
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
    // For example, ":loop  x = 1" answers 7, the offset of x, while ":loop ; note" answers -1.
    const char* p = line + 1;
    while (*p && *p != ' ' && *p != '\t' && *p != ';')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return !*p || *p == ';' ? -1 : (int)(p - line);
}

// The running buffer's fields belong to the run that called RunLines, and they are restored on
// return so nested runs leave them intact.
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
    // A caller that passes `locked` keeps the lock; otherwise the block is locked here and
    // unlocked at the end.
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
    // def_open is tracked per buffer, so a definition left open in this buffer is reported when it
    // ends. The outer value is restored afterwards.
    ctx->def_open = 0;

    uint32_t p = start;
    int r = RUN_ON;
    for (;;) {
        ctx->line_error = 0;
        ctx->line_changed = 0;
        uint32_t lstart;
        bool percent;
        if (!lc_line_read(ctx, text, &lstart, &p, &ctx->run_length, &percent))
            break;
        ctx->run_line_pos = lstart;
        char* s = ctx->line;
        // Empty lines and comment lines are skipped before any scanning.
        if (!*s || *s == ';')
            continue;
        // A positive answer means the line belongs to a definition and is not run here. A negative
        // one is fatal.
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
            // A failed %substitution% is ignored in a branch that is not taken.
            if (struct_skipping(ctx)) {
                ctx->error = 0;
                continue;
            }
            err_report_fatal(ctx, s);
            r = RUN_STOP;
            break;
        }
        ctx->line_changed = subst == SUBST_DONE;
        // lc_line_ready is told whether the line had no percent sign and does not start with `#`.
        lc_line_ready(ctx, !percent && *s != '#');
        int offset = 0;
        // On a label line only the statement after the label runs. A label alone, or one followed
        // by a comment, is skipped.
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
        // p is passed on, so a GoTo or GoSub can move the next read position.
        r = ExecuteLine(ctx, result, ctx->line, offset, &p);
        if (r != RUN_ON)
            break;
        run_yield(ctx);
        // A cancel is checked after each line. The termination notice is suppressed when bit 0x08
        // of break_disable is set.
        if (ctx->cancel_request) {
            if (ctx->terminated_by_user && !(ctx->break_disable & 0x08))
                err_notice(ctx, MSG_TERMINATED_BY_USER);
            r = RUN_STOP;
            break;
        }
    }
    // Reaching the end of the buffer with a definition still open stops the run. It reports the
    // line's error, or MSG_DEFINE_NOT_CLOSED when there is none.
    if (r == RUN_ON && ctx->def_open) {
        if (!ctx->error)
            ctx->error = ctx->line_error ? ctx->line_error : MSG_DEFINE_NOT_CLOSED;
        err_report_fatal(ctx, "");
        r = RUN_STOP;
    }
    ctx->def_open = def_before;
    if (pos)
        *pos = p;
    // The line number comes from the position of the last line read.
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
    // Only the outermost run (run level 0) resets the structure stack and the run-wide state, and
    // it runs through fault_run_lines. A nested run calls RunLines directly from position 0 with
    // key 0.
    bool outer = ctx->run_level == 0;
    if (outer) {
        struct_unwind(ctx, 0);
        ctx->in_loop = 0;
        ctx->pending_if = -1;
        ctx->trace_event = TRACE_NONE;
        ctx->trace_truth = 0;
        ctx->udf_running = -1;
        ctx->udf_depth = 0;
        ctx->in_execute = 0;
        ctx->err_handler = ctx->cancel_handler = 0;
        ctx->err_info_recorded = 0;
        ctx->run_stopped = 0;
        dispatch_run_start(ctx);
    }
    int r;
    if (outer) {
        r = fault_run_lines(ctx, result, block);
    } else {
        uint32_t pos = 0, line = 0;
        r = RunLines(ctx, result, block, 0, 0, &pos, &line);
    }
    if (outer) {
        trace_run_end(ctx, r, ctx->error);
        struct_unwind(ctx, 0);
        ctx->in_loop = 0;
        // run_stopped marks a run that stopped on an error other than Exit. The error itself is
        // then cleared.
        if (r == RUN_STOP && ctx->error != MSG_EXIT)
            ctx->run_stopped = 1;
        ctx->error = 0;
        err_clear_info(ctx);
        dispatch_run_end(ctx);
    }
    return r;
}
