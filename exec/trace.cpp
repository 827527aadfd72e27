// The debug trace: the state behind DebugTrace, the writer (a buffer that
// reaches the file in whole records), the record of each statement and the
// lines written at calls, returns and the end of the run.
#include "trace.h"
#include "sysmem.h"
#include "trace_internal.h"
#include "errors.h"
#include "eval.h"
#include "heap.h"
#include "hooks.h"
#include "keywords.h"
#include "msgids.h"
#include "msgtext.h"
#include "numconv.h"
#include "platform.h"
#include "pump.h"
#include "runner_internal.h"
#include "scratch.h"
#include "udf.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

using namespace runner;

namespace {

StepWindowFn step_window;  // the dialog layer's window, once registered

// Codes 1 to 8999 count as errors, and so does any code from MSG_ERROR_REPORTED_IN_CALL to
// MSG_USER_ERROR_REPORTED. Zero, negative codes and the other message ids do not count.
bool is_error(int code)
{
    return (code > 0 && code < 9000) || (code >= MSG_ERROR_REPORTED_IN_CALL &&
                                         code <= MSG_USER_ERROR_REPORTED);
}

// The file, opened for each write and closed again (not shared meanwhile):
// what is written is on the disk, and nothing keeps the file from the script
// or another program between writes. A file that can't be opened is passed
// over: the trace never stops a script.
void write_file(const char* path, const char* data, DWORD size)
{
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    SetFilePointer(f, 0, nullptr, FILE_END);
    DWORD done;
    WriteFile(f, data, size, &done, nullptr);  // a full disk loses the text, nothing else
    CloseHandle(f);
}

// The path is compared without regard to case, so "*debugdata*" also sends text to the debugger
// output.
bool to_debugger(const TraceState* t) { return lstrcmpiA(t->path, TRACE_DEBUGGER) == 0; }

// Recomputes every watch bit from the mode, the options and stepping, so each caller that changes
// any of these must call it afterwards. WATCH_KEYWORDS is set only while a trace mode is on.
void set_watch(EngineContext* ctx)
{
    int32_t w = 0;
    if (ctx->trace_mode)
        w |= WATCH_TRACE;
    if (ctx->trace_mode && (ctx->trace_options & TRACE_OPT_KEYWORDS))
        w |= WATCH_KEYWORDS;
    if (ctx->debug_step)
        w |= WATCH_STEP;
    ctx->watch = w;
}

// "(ms) " since the start tick, unless time stamps are off.
void write_time(EngineContext* ctx, TraceState* t)
{
    // The subtraction is unsigned, so the elapsed time stays right when the tick count wraps
    // between the start and now.
    if (!(ctx->trace_options & TRACE_OPT_NO_TIME))
        trace_writef(ctx, "(%lu) ", (unsigned long)(GetTickCount() - t->start));
}

const char* mode_name(int32_t mode)
{
    switch (mode) {
    case ERRMODE_CANCEL: return "@CANCEL";
    case ERRMODE_NOTIFY: return "@NOTIFY";
    case ERRMODE_OFF: return "@OFF";
    }
    return "???";
}

// The first write into a trace: the start tick, the banner and the
// environment header.
void begin(EngineContext* ctx, TraceState* t, bool error_dump)
{
    // A start of 0 means nothing has been written to this file yet; set_file and trace_request 200
    // reset it to 0 so the next write brings a new banner.
    if (t->start)
        return;
    t->start = GetTickCount();
    // A tick count of exactly 0 is stored as 1 so that 0 keeps meaning "not begun".
    if (!t->start)
        t->start = 1;
    char text[256];
    trace_write(ctx, "\r\n");
    trace_write(ctx, stars60);
    trace_write(ctx, "\r\n\r\n");
    trace_write(ctx, trace_msg(ctx, error_dump ? MSG_ERROR_DUMP_INITIALIZED : MSG_DEBUG_INITIALIZED,
                               text, sizeof text));
    trace_write(ctx, "\r\n");
    trace_header(ctx, mode_name(ctx->error_mode));
}

// A statement's text as shown: compiled jumps as their keywords, at most
// 2042 characters.
void shown_line(const char* line, char* out, int size)
{
    int n = 0;
    // The margin of 6 leaves room for a 5-character keyword that begins just below the limit, plus
    // the terminator. For example, with size 2048 the limit is 2042, n can reach 2046, and the
    // terminator goes at index 2046.
    const int limit = size - 6 < 2042 ? size - 6 : 2042;
    for (const char* p = line; *p && n < limit;) {
        uint8_t c = (uint8_t)*p;
        // A jump byte and the bytes after it, JUMP_BYTES in all, are replaced by the keyword. The
        // skip stops early at a terminator, so a cut-off jump never reads past the end. Both
        // keywords are exactly 5 characters.
        if (c == JUMP_GOTO || c == JUMP_GOSUB) {
            memcpy(out + n, c == JUMP_GOTO ? "goto " : "gosub", 5);
            n += 5;
            for (int k = 0; k < JUMP_BYTES && *p; ++k)
                ++p;
            continue;
        }
        out[n++] = *p++;
    }
    while (n && (out[n - 1] == ' ' || out[n - 1] == '\t'))
        --n;  // what a line end left
    out[n] = 0;
}

// The event line of the statement that just ran.
void build_outcome(EngineContext* ctx, TraceState* t, int event, int truth)
{
    char a[96];
    char* out = t->outcome;
    const int size = sizeof t->outcome;
    // The separator and the result are appended only when the statement kept a result through
    // trace_keep_result; otherwise the line is the message alone.
    auto with_result = [&](int id, const char* between) {
        snprintf(out, size, "%s%s%s", trace_msg(ctx, id, a, sizeof a),
                 t->has_result ? between : "", t->has_result ? t->result : "");
    };
    out[0] = 0;
    switch (event) {
    case TRACE_VALUE:
        snprintf(out, size, "%s %s => %s", trace_msg(ctx, MSG_TRC_VALUE, a, sizeof a),
                 t->has_result ? t->result_type : "UNDEFINED", t->has_result ? t->result : "");
        break;
    case TRACE_IF:
        if (truth)
            with_result(MSG_TRC_IF_TRUE, " ");
        else
            trace_msg(ctx, MSG_TRC_IF_FALSE, out, size);
        break;
    case TRACE_SKIPPED: trace_msg(ctx, MSG_TRC_SKIPPED, out, size); break;
    case TRACE_WHILE:
        trace_msg(ctx, truth ? MSG_TRC_WHILE_TRUE : MSG_TRC_WHILE_FALSE, out, size);
        break;
    case TRACE_END: trace_msg(ctx, MSG_TRC_END_OPERATOR, out, size); break;
    case TRACE_SWITCH: with_result(MSG_TRC_SWITCH, " "); break;
    case TRACE_BREAK:
        trace_msg(ctx, truth ? MSG_TRC_BREAKING : MSG_TRC_BREAK_IGNORED, out, size);
        break;
    case TRACE_CONTINUE:
        trace_msg(ctx, truth ? MSG_TRC_CONTINUING : MSG_TRC_CONTINUE_IGNORED, out, size);
        break;
    case TRACE_FOR: with_result(truth ? MSG_TRC_FOR_TRUE : MSG_TRC_FOR_FALSE, " "); break;
    case TRACE_GOSUB: trace_msg(ctx, MSG_TRC_GOSUB, out, size); break;
    case TRACE_ERROR_HANDLER:
    case TRACE_CANCEL_HANDLER:
        // Two messages are loaded into two different buffers, a and t->scratch, because both must
        // stay alive until snprintf copies them. scratch is overwritten later, but only after the
        // line has been built.
        snprintf(out, size, "%s %s", trace_msg(ctx, MSG_TRC_GOSUB, a, sizeof a),
                 trace_msg(ctx, event == TRACE_ERROR_HANDLER ? MSG_TRC_ERROR_HANDLER
                                                             : MSG_TRC_CANCEL_HANDLER,
                           t->scratch, sizeof t->scratch));
        break;
    case TRACE_RETURN: with_result(MSG_TRC_RETURN_VALUE, " => "); break;
    case TRACE_IF_BLOCK:
        trace_msg(ctx, truth ? MSG_TRC_IFDO_TRUE : MSG_TRC_IFDO_FALSE, out, size);
        break;
    case TRACE_ELSE:
        trace_msg(ctx, truth ? MSG_TRC_ELSEDO_TRUE : MSG_TRC_ELSEDO_FALSE, out, size);
        break;
    case TRACE_CASE: with_result(truth ? MSG_TRC_CASE_TRUE : MSG_TRC_CASE_FALSE, " "); break;
    case TRACE_ELSEIF:
        trace_msg(ctx, truth ? MSG_TRC_ELSEIFDO_TRUE : MSG_TRC_ELSEIFDO_FALSE, out, size);
        break;
    }
}

// The error part's two lines, built before the error rules clear what they
// read: the marked code, and the error's text with its extra information.
// `terminal` is decided afterwards (build_error_mark).
void build_error_text(EngineContext* ctx, TraceState* t, int code)
{
    char text[1100];
    int shown = code;
    const char* own = nullptr;
    // The code recorded in the trace can differ from ctx->error. User errors show the script's own
    // code and text, extender errors show ctx->ext_error, and the two "reported" codes keep
    // themselves.
    switch (code) {
    case MSG_USER_ERROR_MINOR:
    case MSG_USER_ERROR_MODERATE:
    case MSG_USER_ERROR_SEVERE:
    case MSG_USER_ERROR_REPORTED:
        shown = ctx->user_error_code;
        own = ctx->user_error_text;
        break;
    case MSG_EXT_MINOR_ERROR:
    case MSG_EXT_MODERATE_ERROR:
    case MSG_EXT_SEVERE_ERROR:
    case MSG_EXT_ERROR_REPORTED:
        shown = ctx->ext_error;
        break;
    case MSG_UDF_ERROR_REPORTED:
    case MSG_ERROR_REPORTED_IN_CALL:
        shown = code;
        break;
    }
    t->error_code = code;
    t->error_shown = shown;
    if (own) {
        lstrcpynA(text, own, sizeof text);
    } else {
        // Codes in the reported range take their text from the message of ctx->ext_error rather
        // than from their own id. When the id is 0 or has no message, the number itself is the
        // text; for example, id 1234 with no message gives "1234".
        int id = code >= MSG_ERROR_REPORTED_IN_CALL && code <= MSG_USER_ERROR_REPORTED
                     ? ctx->ext_error
                     : code;
        if (!id || !msg_load(ctx, (UINT)id, text, sizeof text))
            snprintf(text, sizeof text, "%d", id);
    }
    // The extra information is appended in parentheses, so for example "Bad name" with err_info
    // "x" becomes "Bad name (x)".
    if (ctx->err_info[0])
        snprintf(t->error_text, sizeof t->error_text, "%s (%s)", text, ctx->err_info);
    else
        lstrcpynA(t->error_text, text, sizeof t->error_text);
}

// The error part as written: "<mark> <code>" and the text line.
void build_error_part(EngineContext* ctx, TraceState* t, bool terminal)
{
    int code = t->error_code;
    int mark;
    switch (code) {
    case MSG_EXT_MINOR_ERROR:
    case MSG_EXT_MODERATE_ERROR:
    case MSG_EXT_SEVERE_ERROR:
    case MSG_EXT_ERROR_REPORTED:
        mark = terminal ? MSG_TRC_EXT_ERROR_TERMINAL : MSG_TRC_EXT_ERROR_SUPPRESSED;
        break;
    case MSG_USER_ERROR_MINOR:
    case MSG_USER_ERROR_MODERATE:
    case MSG_USER_ERROR_SEVERE:
    case MSG_USER_ERROR_REPORTED:
        mark = terminal ? MSG_TRC_USER_ERROR_TERMINAL : MSG_TRC_USER_ERROR_SUPPRESSED;
        break;
    case MSG_UDF_ERROR_REPORTED:
        // A UDF error reported from inside a function that the script went on from writes no error
        // part; the function's own record already carried the error.
        if (!terminal) {
            t->error_part[0] = 0;
            return;
        }
        mark = MSG_TRC_UDF_ERROR_TERMINAL;
        break;
    default:
        mark = terminal ? MSG_TRC_ERROR_TERMINAL : MSG_TRC_ERROR_SUPPRESSED;
    }
    char a[96];
    // The result is "<mark> <code>", a line break, and the text. write_record adds the final line
    // end.
    snprintf(t->error_part, sizeof t->error_part, "%s %d\r\n%s",
             trace_msg(ctx, mark, a, sizeof a), t->error_shown, t->error_text);
}

// "--- (ms) In UDF (name) ---" when the statement runs in another function
// than the last one recorded.
void note_function(EngineContext* ctx, TraceState* t)
{
    // last_udf starts at -1, so the first statement writes this line unless udf_running is itself
    // -1.
    if (ctx->udf_running == t->last_udf)
        return;
    // The last function is updated even when its record can't be found, so a missing record is not
    // looked up again on each statement.
    t->last_udf = ctx->udf_running;
    const UdfRecord* f = udf_record(ctx, ctx->udf_running);
    if (!f)
        return;
    char a[64];
    trace_msg(ctx, MSG_TRC_IN_UDF, a, sizeof a);
    if (ctx->trace_options & TRACE_OPT_NO_TIME)
        trace_writef(ctx, "\r\n--- %s (%s) ---\r\n", a, f->name);
    else
        trace_writef(ctx, "\r\n--- (%lu) %s (%s) ---\r\n",
                     (unsigned long)(GetTickCount() - t->start), a, f->name);
}

// The record of one statement: its text, the event line, the error part.
void write_record(EngineContext* ctx, TraceState* t, const char* line, bool error_dump)
{
    // begin runs first so that the banner and header come before the record. note_function then
    // writes its line between the header and the statement.
    begin(ctx, t, error_dump);
    note_function(ctx, t);
    trace_write(ctx, "\r\n");
    write_time(ctx, t);
    shown_line(line, t->scratch, sizeof t->scratch);
    trace_write(ctx, t->scratch);
    trace_write(ctx, "\r\n");
    if (t->outcome[0]) {
        trace_write(ctx, t->outcome);
        trace_write(ctx, "\r\n");
    }
    if (t->error_part[0]) {
        trace_write(ctx, t->error_part);
        trace_write(ctx, "\r\n");
    }
}

// Shows the single-step window before a statement; answers the choice.
int step(EngineContext* ctx, TraceState* t, const char* next)
{
    // The same scratch buffer holds the next statement's text only until the window returns.
    shown_line(next, t->scratch, sizeof t->scratch);
    StepView view{ctx, t->prev_line, t->prev_outcome, t->scratch, t->prev_error, t->debug_note};
    // With no window registered, or when output goes to stderr, STEP_NONE is returned. The caller
    // then neither cancels nor stops stepping, and the statement runs.
    if (!step_window || ctx->report_stderr)
        return STEP_NONE;  // nobody to ask: the script runs on
    return step_window(&view);
}

// Before each keyword search while option 103 is set: the lookup dump, in
// the records of mode 1.
void keyword_search(EngineContext* ctx)
{
    // This runs as the keyword-search hook on every search. It writes only in mode 1 without
    // errors-only, and never allocates the state itself.
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t || ctx->trace_mode != 1 || (ctx->trace_options & TRACE_OPT_ERRORS_ONLY))
        return;
    begin(ctx, t, false);
    dump_keyword_lookup(ctx);
}

void flush_if_due(EngineContext* ctx, TraceState* t)
{
    // Whole records reach the file a few times a second, and at once when
    // much is waiting; the end of the run, the trace's own functions and the
    // context's release write the rest.
    if (t->used > TRACE_BUFFER / 2 || GetTickCount() - t->held_since > 250)
        trace_flush(ctx);
}

}  // namespace

// ---------------------------------------------------------------- state

TraceState* trace_state(EngineContext* ctx)
{
    // The state is created on first use and zeroed, so the path is empty, start is 0 and no buffer
    // is held. The keyword hook is registered once, at creation.
    if (!ctx->trace_state) {
        auto* t = static_cast<TraceState*>(sys_global_alloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(TraceState)));
        if (!t)
            return nullptr;
        // -1 makes the first statement write its "In UDF" line.
        t->last_udf = -1;
        ctx->trace_state = t;
        kw_set_search_hook(keyword_search);
    }
    return static_cast<TraceState*>(ctx->trace_state);
}

const char* trace_msg(EngineContext* ctx, int id, char* buf, int size)
{
    // buf is always returned, holding "" when the message is missing, so callers can pass the call
    // straight to a %s.
    if (!msg_load(ctx, (UINT)id, buf, size))
        buf[0] = 0;
    return buf;
}

void trace_write(EngineContext* ctx, const char* text)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    // Without state, without a path, or with a path marked unusable, text is dropped silently.
    if (!t || !t->path[0] || t->unusable)
        return;
    // Debugger output is never buffered: each piece goes out at once.
    if (to_debugger(t)) {
        OutputDebugStringA(text);
        return;
    }
    size_t n = strlen(text);
    // What is already buffered is flushed first, so text reaches the file in the order it was
    // written. A piece larger than the whole buffer then goes directly to the file.
    if (t->used + n > TRACE_BUFFER) {
        trace_flush(ctx);
        if (n > TRACE_BUFFER) {
            write_file(t->path, text, (DWORD)n);
            return;
        }
    }
    if (!t->used)
        t->held_since = GetTickCount();
    memcpy(t->buffer + t->used, text, n);
    t->used += (uint32_t)n;
}

namespace {

// Formats one piece into the state's line and writes it.
void write_formatted(EngineContext* ctx, TraceState* t, const char* format, va_list args)
{
    // Formatted text longer than t->formatted is cut off by vsnprintf.
    vsnprintf(t->formatted, sizeof t->formatted, format, args);
    trace_write(ctx, t->formatted);
}

}  // namespace

void trace_writef(EngineContext* ctx, const char* format, ...)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t)
        return;
    va_list args;
    va_start(args, format);
    write_formatted(ctx, t, format, args);
    va_end(args);
}

void trace_flush(EngineContext* ctx)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t || !t->used)
        return;
    // used is reset in every case, so text held for a debugger or unusable path is dropped rather
    // than kept for a later path.
    if (t->path[0] && !t->unusable && !to_debugger(t))
        write_file(t->path, t->buffer, t->used);
    t->used = 0;
}

void trace_release(EngineContext* ctx)
{
    // The flush comes before the free, so buffered lines reach the file. Clearing watch stops the
    // runner from sending further lines to trace_execute_line.
    trace_flush(ctx);
    if (ctx->trace_state)
        GlobalFree(ctx->trace_state);
    ctx->trace_state = nullptr;
    ctx->trace_mode = 0;
    ctx->debug_step = 0;
    ctx->watch = 0;
}

void trace_set_step_window(StepWindowFn show) { step_window = show; }

void trace_step_started(EngineContext* ctx)
{
    TraceState* t = trace_state(ctx);
    if (!t)
        return;
    // The current statement becomes the window's "previous statement", with an empty outcome and
    // error until it has run.
    shown_line(ctx->line, t->prev_line, sizeof t->prev_line);
    t->prev_outcome[0] = 0;
    t->prev_error[0] = 0;
}

// ---------------------------------------------------------------- values

void trace_type_name(EngineContext* ctx, uint32_t type, const VARIANT* variant, char* out, int size)
{
    // 0 and VT_KDECL are checked before the table because they are not combinations of the flag
    // bits.
    if (type == 0) {
        lstrcpynA(out, "UNDEFINED", size);
        return;
    }
    if (type == VT_KDECL) {
        lstrcpynA(out, "UNINITIALIZED", size);
        return;
    }
    struct Name {
        uint32_t bits;  // all of these set
        uint32_t not_bits;
        const char* name;
    };
    static constexpr Name names[] = {
        {VT_KINT, VT_KFILE | VT_KBINBUF, "INT"},
        {VT_KSTR, 0, "STRING"},
        {VT_KINT | VT_KFILE, 0, "FILE"},
        {VT_KFLOAT, 0, "FLOAT"},
        {VT_KINT | VT_KBINBUF, 0, "BINBUF"},
        {VT_KARRAY, 0, "ARRAY"},
        {VT_KCOM, 0, "COMOBJ"},
        {VT_KWSTR, 0, "UNICODE"},
        {VT_KCOM2, 0, "COMTEMP"},
    };
    int n = 0;
    out[0] = 0;
    // Every entry whose bits are all set and whose not_bits are all clear adds its name, joined by
    // "/". For example, VT_KINT|VT_KFILE skips INT because of not_bits and gives "FILE";
    // VT_KSTR|VT_KCOM gives "STRING/COMOBJ/VARIANT_…".
    for (const Name& k : names) {
        if ((type & k.bits) != k.bits || (type & k.not_bits))
            continue;
        n += snprintf(out + n, size - n, "%s%s", n ? "/" : "", k.name);
        // snprintf returns the untruncated length, so n can pass size. Returning here keeps size -
        // n from going negative in the next call.
        if (n >= size)
            return;
        if (k.bits == VT_KCOM && variant) {
            const char* vt = com_type_name(ctx, variant);
            n += snprintf(out + n, size - n, "/VARIANT_%s", vt && *vt ? vt : "?");
            if (n >= size)
                return;
        }
    }
    if (!n)
        lstrcpynA(out, "UNKNOWN", size);
}

void trace_value_text(EngineContext* ctx, const ValueRecord* v, char* out, int size)
{
    out[0] = 0;
    // An array is checked before the other flags, so it is always shown as "<array>" whatever else
    // is set.
    if (v->type & VT_KARRAY) {
        lstrcpynA(out, "<array>", size);
        return;
    }
    if ((v->type & VT_KSTR) && v->text) {
        snprintf(out, size, "\"%s\"", heap_text(ctx, v->text));
        return;
    }
    if ((v->type & VT_KWSTR) && v->wtext) {
        const wchar_t* w = heap_wtext(ctx, v->wtext);
        const UINT cp = engine_code_page(ctx);
        const int room = size - 3;  // the quotes and the terminator
        // With length -1 the count includes the terminator, so subtracting 1 gives the characters
        // written. When the text does not fit, the call returns 0 and n becomes -1. The room
        // leaves one byte at each end for the quotes and one for the terminator.
        int n = WideCharToMultiByte(cp, 0, w, -1, out + 1, room + 1, nullptr, nullptr) - 1;
        if (n < 0) {
            // Too long for the buffer: as much as surely fits.
            int len = (int)wcslen(w);
            // Only room/4 characters are taken, since one wide character can need up to 4 bytes in
            // the code page. For example, size 100 gives room 97 and at most 24 characters. With
            // an explicit length no terminator is written, which is why the closing quote and
            // terminator are set by hand below.
            if (len > room / 4)
                len = room / 4;
            n = WideCharToMultiByte(cp, 0, w, len, out + 1, room, nullptr, nullptr);
            if (n < 0)
                n = 0;
        }
        out[0] = '"';
        out[1 + n] = '"';
        out[2 + n] = 0;
        return;
    }
    if (v->type & VT_KINT) {
        snprintf(out, size, "%ld", (long)v->integer);
        return;
    }
    if (v->type & VT_KFLOAT) {
        // Conversion may set ctx->error; the saved value is put back so that tracing a value never
        // changes the script's error state.
        int saved = ctx->error;
        if (!float_to_text(ctx, v->real, out, size))
            lstrcpynA(out, "NaN", size);
        ctx->error = saved;
        return;
    }
    if (v->type & VT_KCOM) {
        int saved = ctx->error;
        uint32_t text = com_value_to_text(ctx, &v->variant);
        ctx->error = saved;
        if (text) {
            lstrcpynA(out, heap_text(ctx, text), size);
            // The converted text is a heap block owned here and freed once it has been copied.
            VFree(ctx, text);
        } else {
            lstrcpynA(out, "<complex data type>", size);
        }
    }
}

void trace_keep_result(EngineContext* ctx, const ValueRecord* v)
{
    TraceState* t = trace_state(ctx);
    if (!t)
        return;
    trace_type_name(ctx, v->type, &v->variant, t->result_type, sizeof t->result_type);
    trace_value_text(ctx, v, t->result, sizeof t->result);
    t->has_result = true;
}

// ---------------------------------------------------------------- the line

int trace_execute_line(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                       uint32_t* pos)
{
    TraceState* t = trace_state(ctx);
    // When the state can't be allocated, the line runs as if untraced.
    if (!t)
        return run_line(ctx, result, line, offset, pos);
    const bool skipping = struct_skipping(ctx);
    // Skipped statements, inside a branch not taken, stop in the step window only when debug_step
    // is negative.
    if ((ctx->watch & WATCH_STEP) && (ctx->debug_step < 0 || !skipping)) {
        int choice = step(ctx, t, line + offset);
        if (choice == STEP_CANCEL) {
            // Cancel in the window goes through the same error rules as a failing statement, with
            // MSG_USER_CANCEL and no supplement.
            ctx->error = MSG_USER_CANCEL;
            ctx->supplement[0] = 0;
            return err_after_statement(ctx, result, line, pos);
        }
        if (choice == STEP_RUN) {
            ctx->debug_step = 0;
            // STEP_RUN ends stepping, so watch must be recomputed; it may drop to 0 when no trace
            // mode is on.
            set_watch(ctx);
        }
        if (choice == STEP_NEXT || choice == STEP_RUN)
            pump_timed(ctx, 20);  // lets the windows under it repaint first
    }
    const bool traced = ctx->trace_mode != 0;
    // These fields are cleared before each statement because the statement sets them itself: the
    // event and truth from the runner's code, and the result through trace_keep_result.
    t->has_result = false;
    t->error_part[0] = 0;
    t->error_code = 0;
    ctx->trace_event = TRACE_NONE;
    ctx->trace_truth = 0;
    int r = run_line_statement(ctx, result, line, offset, pos);
    const int code = ctx->error;
    int event = ctx->trace_event;
    const int truth = ctx->trace_truth;
    if (skipping && (event == TRACE_NONE || event == TRACE_VALUE))
        event = TRACE_SKIPPED;
    if (code) {
        // The error text must be built before err_after_statement, which clears what it reads. The
        // error rules may then start an error or cancel handler, which replaces the event.
        build_error_text(ctx, t, code);
        r = err_after_statement(ctx, result, line, pos);
        if (ctx->trace_event == TRACE_ERROR_HANDLER || ctx->trace_event == TRACE_CANCEL_HANDLER)
            event = ctx->trace_event;
    }
    // An error is terminal only when the error rules stop the run.
    const bool terminal = code && r == RUN_STOP;
    build_outcome(ctx, t, event, truth);
    // A user cancel also gets an error part even though is_error rejects its code.
    if (is_error(code) || code == MSG_USER_CANCEL)
        build_error_part(ctx, t, terminal);
    if (ctx->watch & WATCH_STEP) {
        shown_line(line, t->prev_line, sizeof t->prev_line);
        lstrcpynA(t->prev_outcome, t->outcome, sizeof t->prev_outcome);
        lstrcpynA(t->prev_error, t->error_part, sizeof t->prev_error);
    }
    // The mode is read after the statement, while traced was read before it. A statement that
    // turns mode 1 on is therefore not recorded, one that turns mode 2 on is recorded if it stops
    // the run, and one that turns the trace off writes nothing.
    const int32_t mode = ctx->trace_mode;
    const bool errors_only = mode == 2 || (mode == 1 && (ctx->trace_options & TRACE_OPT_ERRORS_ONLY));
    if (!mode || (!traced && !errors_only))
        return r;
    if (!errors_only) {
        write_record(ctx, t, line, false);
        if (terminal && is_error(code)) {
            // error_written keeps trace_run_end from writing the same error a second time.
            t->error_written = true;
            if (code != MSG_UDF_ERROR_REPORTED) {
                dump_structures(ctx);
                dump_settings_file(ctx);
                if (code == MSG_UNINITIALIZED_VARIABLE)
                    dump_functions(ctx);
            }
        }
    } else if (terminal && is_error(code)) {
        t->error_written = true;
        write_record(ctx, t, line, true);
        if (code != MSG_UDF_ERROR_REPORTED)
            dump_variables(ctx);
    }
    flush_if_due(ctx, t);
    return r;
}

// ---------------------------------------------------------------- levels

void trace_call(EngineContext* ctx, const char* name, bool script, bool returning,
                uint8_t caller_type)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t)
        return;
    // The result is cleared on return even when nothing is written, so the callee's result does
    // not appear in the caller's record.
    if (returning)
        t->has_result = false;  // the caller's statement keeps its own result after this
    if (ctx->trace_mode != 1 || (ctx->trace_options & TRACE_OPT_ERRORS_ONLY))
        return;
    begin(ctx, t, false);
    note_function(ctx, t);
    char a[96];
    // A call made from a dialog or a COM event gets a line naming its source before the "calling"
    // line, but only on entry.
    if (!returning && (caller_type == CALLER_DIALOG || caller_type == CALLER_COM_EVENT)) {
        trace_writef(ctx, "\r\n%s\r\n",
                     trace_msg(ctx, caller_type == CALLER_DIALOG ? MSG_TRC_DIALOG_CALLBACK
                                                                 : MSG_TRC_COM_EVENT_CALLBACK,
                               a, sizeof a));
    }
    int id = script ? (returning ? MSG_TRC_RETURNING_SCRIPT : MSG_TRC_CALLING_SCRIPT)
                    : (returning ? MSG_TRC_RETURNING_UDF : MSG_TRC_CALLING_UDF);
    trace_write(ctx, "\r\n");
    write_time(ctx, t);
    trace_writef(ctx, "%s (%s)\r\n", trace_msg(ctx, id, a, sizeof a), name);
}

void trace_leave_udf(EngineContext* ctx, const char* name)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    // A trace that has not begun (start 0) writes no leaving line, so a trace never opens with
    // one.
    if (!t || ctx->trace_mode != 1 || (ctx->trace_options & TRACE_OPT_ERRORS_ONLY) || !t->start)
        return;
    char a[64];
    trace_writef(ctx, "\r\n--- %s (%s) ---\r\n", trace_msg(ctx, MSG_TRC_LEAVING_UDF, a, sizeof a),
                 name);
}

void trace_run_end(EngineContext* ctx, int run_result, int code)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t)
        return;
    // A stop caused by MSG_EXIT counts as an ordinary end.
    const bool stopped = run_result == RUN_STOP && code != MSG_EXIT;
    // A run that ended normally shows the window once more, with END OF JOB as the next statement;
    // its answer is ignored.
    if (ctx->debug_step && run_result != RUN_STOP) {
        // The window's last view: the end of the job as the next "statement".
        char a[64], end[80];
        snprintf(end, sizeof end, ";;;%s;;;", trace_msg(ctx, MSG_END_OF_JOB, a, sizeof a));
        step(ctx, t, end);
    }
    // An error that stopped the run but was not written by trace_execute_line gets its record
    // here, with the error line held in ctx->err_line.
    if (ctx->trace_mode && stopped && is_error(code) && !t->error_written) {
        // Stopped outside a statement (a definition or substitution error).
        const bool errors_only = ctx->trace_mode == 2 || (ctx->trace_options & TRACE_OPT_ERRORS_ONLY);
        t->outcome[0] = 0;
        build_error_text(ctx, t, code);
        build_error_part(ctx, t, true);
        write_record(ctx, t, ctx->err_line, errors_only);
    }
    if (ctx->trace_mode == 1 && !(ctx->trace_options & TRACE_OPT_ERRORS_ONLY) && t->start) {
        char a[64];
        if (ctx->struct_count)
            trace_write(ctx, "\r\n********** Warning: Structure level not 0 **********\r\n");
        if (!stopped)
            trace_writef(ctx, "\r\n--- %s ---\r\n", trace_msg(ctx, MSG_TRC_NORMAL_END, a, sizeof a));
        trace_writef(ctx, "\r\n;;;%s;;;\r\n", trace_msg(ctx, MSG_END_OF_JOB, a, sizeof a));
    }
    // These are reset so the next run of the same context starts a fresh error check and writes
    // its first "In UDF" line.
    t->error_written = false;
    t->last_udf = -1;
    trace_flush(ctx);
}

void trace_note(EngineContext* ctx, const char* format, ...)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t || ctx->trace_mode != 1 || (ctx->trace_options & TRACE_OPT_ERRORS_ONLY))
        return;
    // begin runs first so that a note written before any statement still follows the banner.
    begin(ctx, t, false);
    va_list args;
    va_start(args, format);
    write_formatted(ctx, t, format, args);
    va_end(args);
}

void trace_error_mode(EngineContext* ctx)
{
    TraceState* t = static_cast<TraceState*>(ctx->trace_state);
    if (!t || ctx->trace_mode != 1 || (ctx->trace_options & TRACE_OPT_ERRORS_ONLY))
        return;
    begin(ctx, t, false);
    trace_writef(ctx, "\r\n********** ErrorMode: %s **********\r\n", mode_name(ctx->error_mode));
}

// ---------------------------------------------------------------- DebugTrace

namespace {

// Sets the trace file: made absolute; a name that can't be a path (too long)
// is kept as set but writes nothing.
void set_file(EngineContext* ctx, TraceState* t, const char* file, bool erase)
{
    // The flush comes first, so text buffered for the old file reaches it before the path changes.
    trace_flush(ctx);
    t->unusable = false;
    if (lstrcmpiA(file, TRACE_DEBUGGER) == 0) {
        lstrcpynA(t->path, TRACE_DEBUGGER, sizeof t->path);
    } else {
        char full[MAX_PATH + 1];
        DWORD n = GetFullPathNameA(file, sizeof full, full, nullptr);
        // GetFullPathNameA returns 0 on failure, or the size it needs when the buffer is too
        // small. Either way the path becomes "?" and is marked unusable.
        if (!n || n >= sizeof full) {
            lstrcpynA(t->path, "?", sizeof t->path);
            t->unusable = true;
        } else {
            lstrcpynA(t->path, full, sizeof t->path);
        }
    }
    t->start = 0;  // a new file begins with its banner
    t->last_udf = -1;
    if (erase && !t->unusable && !to_debugger(t))
        DeleteFileA(t->path);
}

}  // namespace

int32_t trace_request(EngineContext* ctx, int32_t request, const char* file, bool file_given,
                      int32_t option)
{
    TraceState* t = trace_state(ctx);
    if (!t) {
        ctx->error = MSG_NO_MEMORY;
        return 0;
    }
    // The state before the request is returned, so a script can put the trace back as it found it.
    const int32_t was_on = ctx->trace_mode != 0;
    const bool named = file_given && file && *file;
    // Without a name, the path already set is reused; with neither, the request fails. Erasing a
    // "?" path passes "", which fails again and leaves the path unusable.
    auto need_file = [&](bool erase) {
        if (named)
            set_file(ctx, t, file, erase);
        else if (!t->path[0]) {
            ctx->error = MSG_DEBUGTRACE_NO_FILE;
            return false;
        } else if (erase) {
            set_file(ctx, t, t->path[0] == '?' ? "" : t->path, true);
        }
        return true;
    };
    trace_flush(ctx);
    switch (request) {
    // -1 only answers the current on/off state.
    case -1:
        break;
    case 0:
        ctx->trace_mode = 0;
        break;
    case 1:
    case 2:
    // 10 is mode 1 with the file deleted first; 1 and 2 append to it.
    case 10:
        if (!need_file(request == 10))
            return 0;
        ctx->trace_mode = request == 2 ? 2 : 1;
        break;
    case 3:
    case 4:
        // 3 and 4 dump only while a trace is on; the 2xx forms below dump even when it is off, as
        // long as a file is known.
        if (ctx->trace_mode) {
            begin(ctx, t, ctx->trace_mode == 2);
            request == 3 ? dump_variables(ctx) : dump_structures(ctx);
        }
        break;
    case 203:
    case 204:
    case 205:
    case 206:
    case 207:
    case 208:
    case 277:
        if (!need_file(false))
            return 0;
        begin(ctx, t, ctx->trace_mode == 2);
        switch (request) {
        case 203:
        case 206: dump_variables(ctx); break;
        case 204:
        case 207: dump_structures(ctx); break;
        case 205: dump_functions(ctx); break;
        case 208: dump_settings_file(ctx); break;
        case 277: dump_internal(ctx, option); break;
        }
        break;
    case 22:
        // Inside a function or a called script, 22 puts the caller's mode back; at the top level
        // it does nothing.
        if (ctx->udf_depth > 0 || ctx->call_depth > 0)
            ctx->trace_mode = ctx->trace_caller_mode;
        break;
    case 100:
    case 101:
        if (!named) {
            ctx->error = MSG_DEBUGTRACE_NO_FILE;
            return 0;
        }
        set_file(ctx, t, file, request == 101);
        break;
    case 102:
    case 103:
    case 104: {
        static constexpr uint32_t bits[] = {TRACE_OPT_ERRORS_ONLY, TRACE_OPT_KEYWORDS,
                                            TRACE_OPT_NO_TIME};
        // Requests 102, 103 and 104 index the table in that order. For example, 103 with a nonzero
        // option sets TRACE_OPT_KEYWORDS, and with 0 clears it.
        uint32_t bit = bits[request - 102];
        if (option)
            ctx->trace_options |= bit;
        else
            ctx->trace_options &= ~bit;
        break;
    }
    case 200:
        ctx->trace_mode = 0;
        ctx->trace_options = 0;
        if (named)
            set_file(ctx, t, file, false);
        else
            t->path[0] = 0, t->unusable = false, t->start = 0;
        break;
    default:
        ctx->error = MSG_BAD_REQUEST;
        return 0;
    }
    // watch is recomputed after every request that succeeded. A request that fails returns earlier
    // and leaves the previous watch in place.
    set_watch(ctx);
    trace_flush(ctx);
    return was_on;
}

bool trace_start(EngineContext* ctx, const char* file)
{
    // The caller's error is restored whatever happens, so a failed start is reported only through
    // the return value.
    int saved = ctx->error;
    trace_request(ctx, 10, file, true, 0);
    bool ok = !ctx->error && ctx->trace_state &&
              !static_cast<TraceState*>(ctx->trace_state)->unusable;
    ctx->error = saved;
    return ok;
}
