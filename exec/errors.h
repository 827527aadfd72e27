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

extern "C" {
INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK StackInfoProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
}
