// The debug trace: a file (or the system debugger output) that records every
// statement with its outcome, or, in error-dump mode, only the statement that
// stopped the run; the diagnostic dumps of internal tables written into it;
// and the single-step window that stops before each statement.
//
// The runner tests one word per line, ctx->watch; only when it is non-zero
// does a line go through trace_execute_line. Nothing else of the trace runs
// while it is off.
#pragma once
#include "context.h"

// ctx->watch bits.
using enum EngineContext::Watch;

// Option bits (DebugTrace 102, 103, 104).
enum : uint32_t {
    TRACE_OPT_NO_TIME = 1,      // no "(ms) " prefixes, no times in "In UDF" lines
    TRACE_OPT_ERRORS_ONLY = 2,  // mode 1 writes only what error-dump mode writes
    TRACE_OPT_KEYWORDS = 4,     // every keyword search writes the lookup dump
};

// The path that sends the trace to the system debugger output.
constexpr char TRACE_DEBUGGER[] = "*DEBUGDATA*";

// The runner's per-line entry while ctx->watch is set: the statement runs
// through run_line_statement and the error rules as usual, with its record
// written (and the single-step window shown before it).
int trace_execute_line(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                       uint32_t* pos);

// The result of a plain statement, kept for its record (runner).
void trace_keep_result(EngineContext* ctx, const ValueRecord* v);

// Entry into and return from a function or a called script (kind 6): the
// caller's record, written while the caller's mode is in force.
// `script`: a Call (name = the file), else a function.
void trace_call(EngineContext* ctx, const char* name, bool script, bool returning,
                uint8_t caller_type);
// The end of a function's level while its trace is on ("Leaving UDF").
void trace_leave_udf(EngineContext* ctx, const char* name);
// The end of the main script: the last lines and END OF JOB; every buffered
// line reaches the file. `code`: the code the run stopped with (0 none).
void trace_run_end(EngineContext* ctx, int run_result, int code);
// A line of its own in the records of mode 1 (the loading of an extender).
void trace_note(EngineContext* ctx, const char* format, ...);
// ErrorMode changed (kind 7).
void trace_error_mode(EngineContext* ctx);

// DebugTrace(request, file, option): answers the previous on/off state
// (1 or 0), or sets ctx->error (1771, 1809).
int32_t trace_request(EngineContext* ctx, int32_t request, const char* file, bool file_given,
                      int32_t option);
// Sets the mode and file as kor.exe --trace does (the file deleted first);
// false when the name can't be a file's (too long).
bool trace_start(EngineContext* ctx, const char* file);
// Writes any buffered lines to the file.
void trace_flush(EngineContext* ctx);
// Frees the trace state (context release).
void trace_release(EngineContext* ctx);

// Writing into the trace (dumps.cpp and the window use these). A piece of
// text goes into the buffer; trace_writef formats into it.
void trace_write(EngineContext* ctx, const char* text);
void trace_writef(EngineContext* ctx, const char* format, ...);
// The text of a message, or "" when there is none (buffer of `size`).
const char* trace_msg(EngineContext* ctx, int id, char* buf, int size);
// A value as the trace writes it: its type names joined by "/" and its text
// (strings in double quotes, "<array>" for an array), cut to `size`.
void trace_type_name(EngineContext* ctx, uint32_t type, const VARIANT* variant, char* out, int size);
void trace_value_text(EngineContext* ctx, const ValueRecord* v, char* out, int size);

// Dumps (dumps.cpp), written into the trace's file.
void dump_functions(EngineContext* ctx);
void dump_variables(EngineContext* ctx);
void dump_structures(EngineContext* ctx);
void dump_settings_file(EngineContext* ctx);
void dump_keyword_lookup(EngineContext* ctx);
void dump_internal(EngineContext* ctx, int32_t what);

// The single-step window belongs to the dialog layer, which registers the
// routine that shows it. It answers STEP_NEXT, STEP_RUN or STEP_CANCEL, or
// STEP_NONE when no window could be shown.
enum : int { STEP_NONE = -1, STEP_NEXT = 1, STEP_CANCEL = 2, STEP_RUN = 3 };
struct StepView {
    EngineContext* ctx;
    const char* previous;     // the statement that ran last ("" none)
    const char* outcome;      // its event line and result, as in the trace
    const char* next;         // the statement about to run
    const char* error;        // the error part, when the last one failed ("" none)
    const char* note;         // Debug's text for the variable field
};
typedef int (*StepWindowFn)(const StepView* view);
void trace_set_step_window(StepWindowFn show);
// Debug has turned stepping on: the window's first "previous statement" is
// the current one (its outcome comes only after the call).
void trace_step_started(EngineContext* ctx);
