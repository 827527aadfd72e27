// Errors: severities by code range, the error modes, the script's error and
// cancel handlers (labels or functions), the error information a script can
// read back (LastError, kverrorarray, the kverror... variables) and the
// error box.
#pragma once
#include "context.h"

// Error modes (ErrorMode). The default is ERRMODE_CANCEL.
enum : int32_t { ERRMODE_OFF = 0, ERRMODE_CANCEL = 1, ERRMODE_NOTIFY = 2 };

// Severity values as the error box takes them.
enum : int { SEV_MINOR = 1, SEV_MODERATE = 0, SEV_SEVERE = 13 };

int err_severity(int code);

// After a statement left ctx->error set: handlers, error mode, the box.
// Answers 1 (RUN_ON) to go on with *pos, 0 to stop the line loop.
int err_after_statement(EngineContext* ctx, ValueRecord* result, const char* line, uint32_t* pos);

// The error box. headline_id >= 100 names the headline message; below, the
// failing line in ctx->err_line (and the supplementary text) is the headline.
// Answers 1 to continue (the code is then cleared), 0 to stop.
int ReportError(EngineContext* ctx, HWND owner, int headline_id, int code, int severity);

// Reports ctx->error with `line` as the failing line in the terminating
// style (definition and substitution errors); the code stays set.
void err_report_fatal(EngineContext* ctx, const char* line);

// Shows an informational message (194 after a user break).
void err_notice(EngineContext* ctx, int msg);

// An error inside Execute, by the Execute error mode: answers 1 when the
// script goes on (code cleared), 0 with 9013 to stop.
int err_execute_failed(EngineContext* ctx, const char* line);

// The evaluator's call when the right side of an assignment failed. With a
// handler function armed it runs at once; when it handles the error, `value`
// receives element 11 of kverrorarray, the code becomes 9998 and 1 is
// answered. Otherwise 0 and the error stands.
int err_assignment_failed(EngineContext* ctx, void* handler_info, ValueRecord* value);

// Builds kverrorarray (and, unless for a handler function, the kverror...
// variables) from the pending error and the failing line.
void StoreErrorInfo(EngineContext* ctx, HGLOBAL buffer, bool is_cancel, bool for_handler_function);

// Calls the armed handler function; answers 1 when the error counts as handled.
int CallHandlerFunction(EngineContext* ctx, bool for_cancel);

// Plays a system sound event ("SystemHand", "StartProgram"...) when the
// Sounds setting is on.
void err_play_sound(EngineContext* ctx, const char* event);

// Script functions.
int32_t err_set_mode(EngineContext* ctx, int32_t mode);  // ErrorMode: the previous mode
int32_t err_last(EngineContext* ctx);                     // LastError
void err_event(EngineContext* ctx, int32_t severity, int32_t code, const char* text);

// The error box is the dialog layer's: it registers the routine that shows
// one and answers the button pressed, or -1 when no box could be shown.
// Until one is registered, reports go to standard error.
enum : int { ERRBOX_CONTINUE = 1, ERRBOX_EXIT = 2, ERRBOX_HELP = 140 };
struct ErrorBox {
    EngineContext* ctx;
    const char* message;   // "<code>:  <text>"
    const char* headline;  // the failing line and the supplementary text
    bool two_buttons;      // Continue and Exit, else OK
};
typedef INT_PTR (*ErrorBoxFn)(HWND owner, const ErrorBox* box);
void err_set_box(ErrorBoxFn show);
// Where the failing line lies: its line number (0 when unknown) and file.
uint32_t err_where(EngineContext* ctx, char* file, int size);
// The box's two "where" lines: "Near line 12 of Routine "f"", "In file".
void err_where_texts(EngineContext* ctx, char* item110, char* item111, int size);
