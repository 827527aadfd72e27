// Error reporting and handling: what happens to a code after a statement
// failed, by its severity, the error mode and the script's handlers; the
// error box itself is the dialog layer's (dialogs/errorbox.cpp).
#include "errors.h"
#include "arrays.h"
#include "eval.h"
#include "heap.h"
#include "msgtext.h"
#include "prepare.h"
#include "report.h"
#include "keywords.h"
#include "msgids.h"
#include "runner.h"
#include "runner_internal.h"
#include "trace.h"
#include "udf.h"
#include "vars.h"
#include "pump.h"
#include <cstdio>
#include <cstring>
#include <mmsystem.h>
#include <shellapi.h>

namespace {

// The label that modes 1 and 2 jump to for an error; CANCEL_LABEL plays the same role for a
// cancel.
constexpr char HANDLER_LABEL[] = "KVERRORHANDLER";
constexpr char CANCEL_LABEL[] = "CANCEL";
// The information array holds elements 0..11. After a handler function has run,
// err_assignment_failed reads element 11 back as the value of the failed assignment.
constexpr int ERRINFO_ELEMENTS = 12;
constexpr int ERRINFO_ASSIGN_VALUE = 11;

// These codes mean the error was raised by an extender, by a user error event or inside a call;
// their specific code is kept in ctx->ext_error. The range test takes every code from
// MSG_ERROR_REPORTED_IN_CALL to MSG_USER_ERROR_REPORTED, both included.
bool is_composite(int code)
{
    switch (code) {
    case MSG_EXT_MINOR_ERROR:
    case MSG_EXT_MODERATE_ERROR:
    case MSG_EXT_SEVERE_ERROR:
    case MSG_USER_ERROR_MINOR:
    case MSG_USER_ERROR_MODERATE:
    case MSG_USER_ERROR_SEVERE:
        return true;
    }
    return code >= MSG_ERROR_REPORTED_IN_CALL && code <= MSG_USER_ERROR_REPORTED;
}

// Where the failing line lies: its file and line number from the buffer's
// marker lines, and whether it came from another file than the script.
struct Where {
    // When prep_locate leaves this empty, the failing line has no marker, and locate falls back to
    // the script name.
    char file[MAX_PATH + 1];
    // 0 when no run text is present, in which case the texts give no line number.
    uint32_t line;
    // True when the file differs, ignoring case, from the running function's file, or from the
    // script when no function runs.
    bool tagged;
    // Empty when no user function is running.
    char routine[VARNAMESIZE + 1];
};

Where locate(EngineContext* ctx)
{
    Where w{};
    if (ctx->run_text)
        w.line = prep_locate(ctx->run_text, ctx->err_line_pos, ctx->err_key, w.file, sizeof w.file);
    if (!w.file[0])
        lstrcpynA(w.file, ctx->script_name, sizeof w.file);
    const UdfRecord* f = udf_record(ctx, ctx->udf_running);
    if (f)
        lstrcpynA(w.routine, f->name, sizeof w.routine);
    // The comparison uses the running function's own file, so a line of a function defined in an
    // included file counts as untagged.
    const char* main = f ? f->file : ctx->script_name;
    w.tagged = lstrcmpiA(w.file, main) != 0;
    return w;
}

// When the text can't be loaded, buf becomes empty, so callers can print it in every case.
const char* msg(EngineContext* ctx, int id, char* buf, int size)
{
    if (!msg_load(ctx, id, buf, size))
        buf[0] = 0;
    return buf;
}

// Item 110 and 111 of the box: "Near line 12 of Routine "f"", "In file".
void where_texts(EngineContext* ctx, const Where& w, char* item110, char* item111, int size)
{
    char a[64], b[64], c[64];
    item111[0] = 0;
    if (!w.line) {
        snprintf(item110, size, "%s %s", msg(ctx, MSG_IN, a, 64), w.file);
        return;
    }
    // Tagged lines use the "on line" text and append the file; untagged lines use "near line" and
    // append the routine, if there is one. The n < size checks keep item110 + n inside the buffer
    // when the first part was truncated.
    int n = snprintf(item110, size, "%s %u", msg(ctx, w.tagged ? MSG_ON_LINE : MSG_NEAR_LINE, a, 64),
                     w.line);
    if (!w.tagged && w.routine[0] && n < size)
        snprintf(item110 + n, size - n, " %s %s \"%s\"", msg(ctx, MSG_OF, a, 64),
                 msg(ctx, MSG_ROUTINE, b, 64), w.routine);
    else if (w.tagged && n < size)
        snprintf(item110 + n, size - n, " %s %s", msg(ctx, MSG_OF, a, 64), w.file);
    // For an untagged line, item 111 names the file. For a tagged line it names the routine, and
    // it stays empty when no routine is running.
    if (!w.tagged)
        snprintf(item111, size, "%s %s", msg(ctx, MSG_IN, c, 64), w.file);
    else if (w.routine[0])
        snprintf(item111, size, "%s %s \"%s\"", msg(ctx, MSG_IN, c, 64), msg(ctx, MSG_ROUTINE, b, 64),
                 w.routine);
}

// Null until err_set_box registers a box. While it is null, show_box reports to standard error.
ErrorBoxFn error_box;  // the dialog layer's box, once registered

// The headline: the failing line, and the supplementary text under it.
void make_headline(EngineContext* ctx, int headline_id, char* out, int size)
{
    // An id of 100 or more is a message number whose text becomes the headline. Below that, the
    // headline is the failing line, with ctx->supplement on a second line when it is set.
    if (headline_id >= 100) {
        msg(ctx, headline_id, out, size);
        return;
    }
    if (ctx->supplement[0])
        snprintf(out, size, "%s\n%s", ctx->err_line, ctx->supplement);
    else
        lstrcpynA(out, ctx->err_line, size);
}

// Appends a report to the error log of quiet mode.
void write_log(EngineContext* ctx, const char* message, const char* headline)
{
    if (!ctx->error_log[0])
        return;
    // Opened for appending and created when absent, so each report lands at the end of the log.
    HANDLE f = CreateFileA(ctx->error_log, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char title[256] = "";
    if (ctx->main_window)
        GetWindowTextA(ctx->main_window, title, sizeof title);
    char rec[4800];
    // Each record holds month/day/two-digit year and time, the main window's title, the message
    // and the headline, followed by an <HR> separator line.
    int n = snprintf(rec, sizeof rec, "%02d/%02d/%02d  %02d:%02d:%02d  %s\r\n\r\n%s\r\n\r\n%s\r\n\r\n<HR>\r\n\r\n",
                     t.wMonth, t.wDay, t.wYear % 100, t.wHour, t.wMinute, t.wSecond, title, message,
                     headline);
    DWORD done;
    // snprintf answers the untruncated length, so the byte count is limited to the buffer less its
    // terminator.
    WriteFile(f, rec, (DWORD)(n < (int)sizeof rec ? n : (int)sizeof rec - 1), &done, nullptr);
    CloseHandle(f);
}

// Shows a report and answers the choice: 1 continue, 0 stop. Standard error
// (batch hosts) and quiet mode count as the choice to stop.
int show_box(EngineContext* ctx, HWND owner, const char* message, const char* headline,
             bool two_buttons)
{
    // Output still pending is flushed first, so it appears before the report.
    pump_flush_output(ctx);
    // With standard-error reporting, or with no box registered, the message, the location and the
    // detail go to stderr, and the answer is always stop.
    if (ctx->report_stderr || !error_box) {
        Where w = locate(ctx);
        char where[MAX_PATH + 64];
        if (w.line)
            snprintf(where, sizeof where, "%s, line %u", w.file, w.line);
        else
            lstrcpynA(where, w.file, sizeof where);
        // The extra information (what the box shows under "More") follows.
        char detail[2400 + sizeof ctx->err_info];
        snprintf(detail, sizeof detail, "%s%s%s", headline, ctx->err_info[0] ? "\n" : "",
                 ctx->err_info);
        report_to_stderr(message, where, detail);
        return 0;
    }
    if (ctx->quiet) {
        write_log(ctx, message, headline);
        return 0;
    }
    err_play_sound(ctx, "SystemHand");
    ErrorBox box{ctx, message, headline, two_buttons};
    // An answer of -1 means the box could not be shown, and a plain message box takes its place:
    // OK/Cancel when two buttons were asked for, OK alone otherwise.
    INT_PTR r = error_box(owner, &box);
    if (r == -1) {
        char title[300];
        report_title(ctx, title, sizeof title);
        char body[4400];
        snprintf(body, sizeof body, "%s\n\n%s", message, headline);
        r = MessageBoxA(owner, body, title,
                        two_buttons ? MB_OKCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND
                                    : MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
    }
    // Choosing help opens ctx->help_address and counts as the choice to stop.
    if (r == ERRBOX_HELP) {
        ShellExecuteA(owner, "open", ctx->help_address, nullptr, nullptr, SW_SHOWNORMAL);
        return 0;
    }
    // Continue is only counted from a two-button box; every other answer stops the run.
    return two_buttons && r == ERRBOX_CONTINUE ? 1 : 0;
}

HWND owner_window(EngineContext* ctx)
{
    return ctx->host_window;
}

// Sets a string element of the information array.
void put_text(EngineContext* ctx, ArrayHeader* arr, int i, const char* text)
{
    // The text is copied into the heap, stored into element i, and then the local heap string is
    // freed. If the heap copy fails, the element is left as it was.
    ValueRecord v;
    vars_init_value(&v);
    v.text = heap_copy(ctx, text ? text : "");
    if (!v.text)
        return;
    v.type = VT_KSTR;
    arr_store(ctx, &arr->storage[i], &v);
    VFree(ctx, v.text);
}

void put_int(EngineContext* ctx, ArrayHeader* arr, int i, int32_t n)
{
    ValueRecord v;
    vars_init_record(ctx, &v, REC_VALUE, n);
    v.type = VT_KINT;
    v.integer = n;
    arr_store(ctx, &arr->storage[i], &v);
}

// Jumps to a handler label (modes 1 and 2, -1 for cancel); answers whether
// the label was found.
bool goto_handler(EngineContext* ctx, const char* label, int mode, bool cancel, uint32_t* pos)
{
    // Mode 2 pushes a structure entry holding *pos so the handler can return there. If the push
    // fails, a nesting error is set and nothing is jumped to.
    int code = ctx->error;
    if (mode == 2) {
        StructEntry* e = struct_push(ctx, gosub_kind(ctx), ST_RUN);
        if (!e) {
            ctx->error = cancel ? MSG_CANCEL_HANDLER_NESTING : MSG_ERROR_HANDLER_NESTING;
            return false;
        }
        e->resume = *pos;
        ctx->in_loop = 0;
    }
    // The information is stored while ctx->error still holds the code it describes.
    StoreErrorInfo(ctx, ctx->run_block, cancel, false);
    // The handler is disarmed so that a failure inside it is not routed back to it. A cancel
    // handler in mode -1 stays armed.
    if (cancel && ctx->cancel_handler != -1)
        ctx->cancel_handler = 0;
    if (!cancel)
        ctx->err_handler = 0;
    ctx->error = 0;
    uint32_t target;
    if (FindLabel(ctx, label, &target, -1)) {
        *pos = target;
        ctx->trace_event = cancel ? runner::TRACE_CANCEL_HANDLER : runner::TRACE_ERROR_HANDLER;
        if (cancel)
            ctx->cancel_request = 0;
        return true;
    }
    // Without the label, the pushed entry is taken back and the code restored, so the caller
    // reports the error in the usual way.
    if (mode == 2)
        struct_pop(ctx);
    ctx->error = code;  // no label: the error stands
    return false;
}

}  // namespace

void err_set_box(ErrorBoxFn show) { error_box = show; }

void err_play_sound(EngineContext* ctx, const char* event)
{
    // Sounds play asynchronously and only when ctx->sounds is set. SND_NODEFAULT keeps it silent
    // when the alias has no sound.
    if (ctx->sounds)
        PlaySoundA(event, nullptr, SND_ALIAS | SND_ASYNC | SND_NODEFAULT);
}

// Answers the failing line's number (0 when unknown) and copies its file into the caller's buffer.
uint32_t err_where(EngineContext* ctx, char* file, int size)
{
    Where w = locate(ctx);
    lstrcpynA(file, w.file, size);
    return w.line;
}

void err_where_texts(EngineContext* ctx, char* item110, char* item111, int size)
{
    where_texts(ctx, locate(ctx), item110, item111, size);
}

// Codes up to 2000 are minor, 2001..3000 moderate, and the rest severe. For example, 1500 is
// minor, 2500 moderate and 3001 severe.
int err_severity(int code)
{
    if (code <= 2000)
        return SEV_MINOR;
    if (code <= 3000)
        return SEV_MODERATE;
    return SEV_SEVERE;
}

// ---------------------------------------------------------------- information

void StoreErrorInfo(EngineContext* ctx, HGLOBAL, bool is_cancel, bool for_handler_function)
{
    // ctx->error is saved and cleared while the array and variables are built. It is restored at
    // the end, so the code being described comes back whatever the helpers set.
    int saved_error = ctx->error;
    // For composite codes, element 0 gets the specific code from ext_error, while the message text
    // still comes from the composite code.
    int code = is_composite(saved_error) ? ctx->ext_error : saved_error;
    Where w = locate(ctx);
    char text[2051];
    if (is_cancel)
        lstrcpynA(text, "Cancel", sizeof text);
    else
        msg(ctx, saved_error, text, sizeof text);
    const char* extra = is_cancel ? "User pressed Cancel" : ctx->err_info;
    char assign[VARKEYSIZE + 1] = "";
    // The assignment's variable is named only when its slot belongs to the current frame level and
    // lies within the used slots.
    if (ctx->assign_slot > 0 && ctx->assign_level == ctx->vars.level &&
        ctx->assign_slot < ctx->vars.used)
        lstrcpynA(assign, ctx->vars.slots[ctx->assign_slot].key, sizeof assign);
    const UdfRecord* f = udf_record(ctx, ctx->udf_running);
    uint32_t relative = 0;
    if (f && ctx->run_text) {
        // The body starts with the marker of the line after its definition.
        uint32_t first = prep_locate(ctx->run_text, 0, ctx->err_key, nullptr, 0);
        relative = w.line >= first ? w.line - first + 1 : 0;
    }
    ctx->error = 0;
    ValueRecord arr;
    vars_init_value(&arr);
    // The element order 0..11 set below is the layout that handlers read.
    if (CreateMyArray(ctx, &arr, ERRINFO_ELEMENTS, 0, 0, 0, 0, 0, 1) == 1) {
        ArrayHeader* a = arr_header(arr.text);
        put_int(ctx, a, 0, code);
        put_text(ctx, a, 1, ctx->err_line);
        put_int(ctx, a, 2, (int32_t)ctx->err_line_pos);
        put_text(ctx, a, 3, assign);
        put_text(ctx, a, 4, w.file);
        put_text(ctx, a, 5, text);
        put_text(ctx, a, 6, extra);
        put_text(ctx, a, 7, f ? f->name : "");
        put_int(ctx, a, 8, (int32_t)w.line);
        put_int(ctx, a, 9, (int32_t)relative);
        put_int(ctx, a, 10, w.tagged ? 1 : -1);
        put_int(ctx, a, 11, 0);
        // kverrorarray is first set to an integer to obtain its slot. The slot is then released
        // and given the array with the add-reference flag, and the local record is released
        // afterwards.
        uint16_t slot = vars_set_int(ctx, "kverrorarray", 0);
        if (slot) {
            VarSlot* s = &ctx->vars.slots[slot];
            vars_release(ctx, s, slot, REC_SLOT);
            vars_copy(ctx, &arr, s, 0, REC_VALUE | COPY_TO_SLOT | COPY_ADDREF_ARRAY);
        }
        vars_release(ctx, &arr, 0, REC_VALUE);
    } else {
        // No memory for this error's record: the last error's must not
        // stand in for it (a handler would be told the wrong error).
        vars_set_int(ctx, "kverrorarray", 0);
    }
    // Handler functions get the array only. Label handlers and the store after a minor error with
    // errors off also get the separate kverror* variables.
    if (!for_handler_function) {
        vars_set_text(ctx, "kverrorhandlerline", ctx->err_line);
        vars_set_int(ctx, "kverrorhandleroffset", (int32_t)ctx->err_line_pos);
        vars_set_text(ctx, "kverrorhandlerassignment", assign);
        vars_set_text(ctx, "kverrorhandlerfile", w.file);
        vars_set_text(ctx, "kverrortextstring", text);
        vars_set_text(ctx, "kverroradditionalinfo", extra);
        vars_set_text(ctx, "kverrorinsegment", f ? f->name : "");
        vars_set_int(ctx, "kverrorhandlerlinenumber", (int32_t)w.line);
    }
    ctx->error = saved_error;
}

// The handler could not be told of the error: no memory for the error's
// record, or for the call itself. Going on would pass the error by as if a
// handler had taken it, so the run stops with that failure reported.
namespace {
int handler_unreachable(EngineContext* ctx, int failure)
{
    // Reported as severe, so the box has one button. The failure stays in ext_error beside a
    // composite code in ctx->error, the pair that is_composite and err_last read.
    ReportError(ctx, owner_window(ctx), 0, failure, SEV_SEVERE);
    ctx->ext_error = failure;  // what LastError answers
    ctx->error = MSG_ERROR_REPORTED_IN_CALL;
    return 0;
}
}  // namespace

// Answers 1 when the run should resume after the statement, 0 otherwise. The handler must be a
// user function of kind 0 whose name starts with a letter and which takes exactly one parameter.
// Any other handler answers 0 with ctx->error untouched, so the error goes on to be reported.
int CallHandlerFunction(EngineContext* ctx, bool for_cancel)
{
    const char* name = for_cancel ? ctx->cancel_handler_fn : ctx->err_handler_fn;
    if (!IsCharAlphaA(name[0]))
        return 0;
    int index = udf_find(ctx, name);
    const UdfRecord* f = udf_record(ctx, index);
    if (!f || f->nparams != 1 || f->kind != 0)
        return 0;
    int code = ctx->error;
    ctx->error = 0;
    ValueRecord args[2];
    vars_init_value(&args[0]);
    vars_init_value(&args[1]);
    // StoreErrorInfo has to run first, because the single argument is kverrorarray. When that is
    // not an array because its creation failed, the run stops with an out-of-memory report.
    uint16_t slot = vars_search(ctx, "kverrorarray");
    if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KARRAY))
        return handler_unreachable(ctx, MSG_OUT_OF_VARIABLE_MEMORY);
    vars_copy(ctx, &ctx->vars.slots[slot], &args[1], slot,
              REC_SLOT | COPY_TO_VALUE | COPY_ADDREF_ARRAY);
    ValueRecord result;
    vars_init_value(&result);
    int ok = udf_call_as(ctx, index, &result, args, 1, CALLER_HANDLER);
    int32_t answer = 0;
    // A non-integer result is converted; a result that can't be converted counts as 0.
    if (ok && (result.type & VT_KINT))
        answer = result.integer;
    else if (ok && val_make_int(ctx, &result))
        answer = result.integer;
    val_clear(ctx, &result);
    val_clear(ctx, &args[1]);
    if (!ok && ctx->error && ctx->error < MSG_EXIT)
        return handler_unreachable(ctx, ctx->error);  // the call could not be made
    if (ctx->error == MSG_EXIT || ctx->error == MSG_USER_CANCEL || ctx->error == MSG_UDF_ERROR_REPORTED)
        return 0;  // the handler ended the script (or failed itself)
    // Otherwise the original code is put back and the answer's bits decide. Bit 0 clear disarms
    // the handler, and bit 1 set means stop. For example, 0 disarms and resumes, 1 keeps and
    // resumes, 2 disarms and stops, and 3 keeps and stops.
    ctx->error = code;
    if (!(answer & 1)) {
        if (for_cancel)
            ctx->cancel_handler = 0;
        else
            ctx->err_handler = 0;
    }
    return (answer & 2) ? 0 : 1;
}

// ---------------------------------------------------------------- after a statement

int err_after_statement(EngineContext* ctx, ValueRecord*, const char* line, uint32_t* pos)
{
    // Answers RUN_ON or RUN_STOP, and moves *pos when a label handler takes over.
    // MSG_HANDLED_IN_ASSIGNMENT does not overwrite last_error, so the code of the error the
    // handler replaced stays there.
    int code = ctx->error;
    if (code != MSG_HANDLED_IN_ASSIGNMENT)
        ctx->last_error = code;
    // The failing line, its position, block and key are recorded before any handler runs, because
    // locate and StoreErrorInfo read them.
    lstrcpynA(ctx->err_line, line, sizeof ctx->err_line);
    ctx->err_line_pos = ctx->run_line_pos;
    ctx->err_block = ctx->run_block;
    ctx->err_key = ctx->key_byte;

    // For a cancel, mode 3 calls a handler function and modes 1, 2 and -1 jump to the CANCEL
    // label. With no taker the run stops, and no error box is shown.
    if (code == MSG_USER_CANCEL) {
        int mode = ctx->cancel_handler;
        if (mode == 3) {
            StoreErrorInfo(ctx, ctx->run_block, true, true);
            if (CallHandlerFunction(ctx, true)) {
                ctx->error = 0;
                ctx->cancel_request = 0;
                return RUN_ON;
            }
        } else if (mode == 1 || mode == 2 || mode == -1) {
            if (goto_handler(ctx, CANCEL_LABEL, mode, true, pos))
                return RUN_ON;
        }
        return RUN_STOP;
    }
    // Codes from 9000 stop the run without a report, except MSG_HANDLED_IN_ASSIGNMENT: a handler
    // already supplied the value, so the run goes on.
    if (code >= 9000) {
        if (code != MSG_HANDLED_IN_ASSIGNMENT)
            return RUN_STOP;
        ctx->error = 0;
        return RUN_ON;
    }
    int mode = ctx->err_handler;
    // When the handler function declines, the error falls through to the report below, unless it
    // left a code of 9000 or more, which stops the run.
    if (mode == 3) {
        StoreErrorInfo(ctx, ctx->run_block, false, true);
        if (CallHandlerFunction(ctx, false)) {
            ctx->error = 0;
            err_clear_info(ctx);
            return RUN_ON;
        }
        if (ctx->error >= 9000)
            return RUN_STOP;
    } else if (mode == 1 || mode == 2) {
        if (goto_handler(ctx, HANDLER_LABEL, mode, false, pos)) {
            err_clear_info(ctx);
            return RUN_ON;
        }
    }
    // Read again because a handler step may have replaced the code, for example with a nesting
    // error from goto_handler.
    code = ctx->error;
    int severity = err_severity(code);
    // With errors off, a minor error shows no box, so its information is stored here unless it was
    // already recorded.
    if (ctx->error_mode == ERRMODE_OFF && severity == SEV_MINOR && !ctx->err_info_recorded)
        StoreErrorInfo(ctx, ctx->run_block, false, false);
    int go = ReportError(ctx, owner_window(ctx), 0, code, severity);
    err_clear_info(ctx);
    return go ? RUN_ON : RUN_STOP;
}

// Answers 1, with ctx->error cleared, when the run goes on. Minor errors under ERRMODE_OFF are
// dropped without a box. Severe errors, or any error under ERRMODE_CANCEL, get a one-button box
// and answer 0 with ctx->error left set.
int ReportError(EngineContext* ctx, HWND owner, int headline_id, int code, int severity)
{
    ctx->last_error = code;
    if (ctx->error_mode == ERRMODE_OFF && severity == SEV_MINOR) {
        ctx->error = 0;
        return 1;
    }
    ctx->last_shown = code;
    char message[2100];
    report_message_line(ctx, code, message, sizeof message);
    char headline[2400];
    make_headline(ctx, headline_id, headline, sizeof headline);
    bool one_button = ctx->error_mode == ERRMODE_CANCEL || severity == SEV_SEVERE;
    int go = show_box(ctx, owner, message, headline, !one_button);
    if (!go || one_button)
        return 0;
    ctx->error = 0;
    return 1;
}

void err_report_fatal(EngineContext* ctx, const char* line)
{
    lstrcpynA(ctx->err_line, line, sizeof ctx->err_line);
    ctx->err_line_pos = ctx->run_line_pos;
    ctx->err_block = ctx->run_block;
    ctx->err_key = ctx->key_byte;
    int code = ctx->error;
    int32_t mode = ctx->error_mode;
    // The mode is switched to cancel only for this report, so the box has one button, and then the
    // mode and the code are put back.
    ctx->error_mode = ERRMODE_CANCEL;
    ReportError(ctx, owner_window(ctx), 0, code, SEV_SEVERE);
    ctx->error_mode = mode;
    ctx->error = code;
    err_clear_info(ctx);
}

// A notice with no location takes the same route as a report: stderr, then the quiet log with an
// empty headline, then a message box.
void err_notice(EngineContext* ctx, int id)
{
    char text[2051];
    msg(ctx, id, text, sizeof text);
    pump_flush_output(ctx);
    if (ctx->report_stderr) {
        report_to_stderr(text, nullptr, nullptr);
        return;
    }
    if (ctx->quiet) {
        write_log(ctx, text, "");
        return;
    }
    char title[300];
    report_title(ctx, title, sizeof title);
    MessageBoxA(owner_window(ctx), text, title, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

int err_execute_failed(EngineContext* ctx, const char* line)
{
    // execute_mode 2 ignores the failure. Mode 1 shows OK only, which counts as going on, while
    // other modes offer OK/Cancel.
    if (ctx->execute_mode == 2) {
        ctx->error = 0;
        return 1;
    }
    // The message text is written after the 9-character "EXECUTE::" prefix.
    char caption[2200] = "EXECUTE::";
    msg(ctx, ctx->error, caption + 9, sizeof caption - 9);
    bool ok;
    pump_flush_output(ctx);
    // Standard-error reporting and quiet mode count as cancel, which leaves
    // MSG_ERROR_REPORTED_IN_CALL.
    if (ctx->report_stderr || ctx->quiet) {
        if (ctx->report_stderr)
            report_to_stderr(caption, nullptr, line);
        else
            write_log(ctx, caption, line);
        ok = false;
    } else {
        err_play_sound(ctx, "SystemHand");
        UINT style = (ctx->execute_mode == 1 ? MB_OK : MB_OKCANCEL) | MB_ICONEXCLAMATION |
                     MB_SETFOREGROUND;
        ok = MessageBoxA(owner_window(ctx), line, caption, style) == IDOK;
    }
    if (ok) {
        ctx->error = 0;
        return 1;
    }
    ctx->error = MSG_ERROR_REPORTED_IN_CALL;
    return 0;
}

int err_assignment_failed(EngineContext* ctx, void*, ValueRecord* value)
{
    bool cancel = ctx->error == MSG_USER_CANCEL;
    // Answers 0, doing nothing, unless the matching handler is in mode 3. For errors, the code
    // must also be below 9000; a cancel goes to the cancel handler.
    if ((cancel ? ctx->cancel_handler : ctx->err_handler) != 3 || (ctx->error >= 9000 && !cancel))
        return 0;
    lstrcpynA(ctx->err_line, ctx->line, sizeof ctx->err_line);
    ctx->err_line_pos = ctx->run_line_pos;
    ctx->err_block = ctx->run_block;
    ctx->err_key = ctx->key_byte;
    ctx->last_error = ctx->error;
    StoreErrorInfo(ctx, ctx->run_block, cancel, true);
    if (!CallHandlerFunction(ctx, cancel))
        return 0;
    // The value is replaced by element 11 of the array the handler saw, with its strings
    // duplicated, and its slot and table are set to -1.
    val_clear(ctx, value);
    uint16_t slot = vars_search(ctx, "kverrorarray");
    if (slot != VAR_NONE && (ctx->vars.slots[slot].type & VT_KARRAY)) {
        ArrayHeader* a = arr_header(ctx->vars.slots[slot].text);
        if (a && a->count > ERRINFO_ASSIGN_VALUE)
            vars_copy(ctx, &a->storage[ERRINFO_ASSIGN_VALUE], value, 0,
                      REC_OTHER | COPY_TO_VALUE | COPY_DUP_STRINGS);
        value->slot = -1;
        value->table = -1;
    }
    // This code tells err_after_statement to go on, and keeps it from becoming last_error.
    ctx->error = MSG_HANDLED_IN_ASSIGNMENT;
    return 1;
}

// ---------------------------------------------------------------- script functions

int32_t err_set_mode(EngineContext* ctx, int32_t mode)
{
    int32_t old = ctx->error_mode;
    // Any mode other than off or cancel is stored as notify; the previous mode is answered.
    ctx->error_mode = mode == ERRMODE_OFF || mode == ERRMODE_CANCEL ? mode : ERRMODE_NOTIFY;
    if (ctx->watch)
        trace_error_mode(ctx);
    return old;
}

int32_t err_last(EngineContext* ctx)
{
    // For extender and reported codes, the specific code in ext_error is answered instead.
    int code = ctx->last_error;
    bool specific = code == MSG_EXT_MINOR_ERROR || code == MSG_EXT_MODERATE_ERROR ||
                    code == MSG_EXT_SEVERE_ERROR ||
                    (code >= MSG_ERROR_REPORTED_IN_CALL && code <= MSG_USER_ERROR_REPORTED);
    return specific ? ctx->ext_error : code;
}

void err_event(EngineContext* ctx, int32_t severity, int32_t code, const char* text)
{
    static constexpr int raised_by[] = {MSG_USER_ERROR_MINOR, MSG_USER_ERROR_MODERATE,
                                        MSG_USER_ERROR_SEVERE};
    // Severities -1, -2 and -3 select the minor, moderate and severe user codes; for example, -2
    // indexes raised_by[1]. The code must lie in 7000..7999.
    if (severity < -3 || severity > -1) {
        ctx->error = MSG_ERROREVENT_BAD_SEVERITY;
        return;
    }
    if (code < 7000 || code > 7999) {
        ctx->error = MSG_ERROREVENT_BAD_CODE;
        return;
    }
    int raised = raised_by[-severity - 1];
    ctx->ext_error = code;
    ctx->user_error_code = code;
    lstrcpynA(ctx->user_error_text, text ? text : "", sizeof ctx->user_error_text);
    // With errors off and a minor event, or with any error handler armed, the raised code is left
    // for the usual path after the statement. Otherwise the box is shown here.
    if ((ctx->error_mode == ERRMODE_OFF && severity == -1) || ctx->err_handler) {
        ctx->error = raised;
        return;
    }
    char prefix[128];
    char message[600];
    snprintf(message, sizeof message, "%s  %d: %s", msg(ctx, MSG_USER_ERROR_PREFIX, prefix, 128),
             code, ctx->user_error_text);
    lstrcpynA(ctx->err_line, ctx->line, sizeof ctx->err_line);
    ctx->err_line_pos = ctx->run_line_pos;
    ctx->err_key = ctx->key_byte;
    ctx->last_error = raised;
    bool one_button = ctx->error_mode == ERRMODE_CANCEL || severity == -3;
    int go = show_box(ctx, owner_window(ctx), message, ctx->user_error_text, !one_button);
    // After the box, err_last answers the user's code from ext_error. Continue clears ctx->error;
    // every other choice keeps MSG_USER_ERROR_REPORTED there.
    ctx->last_error = MSG_USER_ERROR_REPORTED;
    ctx->error = go && !one_button ? 0 : MSG_USER_ERROR_REPORTED;
}
