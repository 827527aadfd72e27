// Reporting a failure that ends the run before any statement: the error box
// in its terminating style, or standard error when the host asked for that.
#pragma once
#include "context.h"

// Shows "<code>:  <text>" with a detail line: message detail_id when it is
// non-zero, else detail_text.
void report_fatal(EngineContext* ctx, int code, int detail_id, const char* detail_text);

// "<code>:  <message text>", the first line of every error report.
void report_message_line(EngineContext* ctx, int code, char* out, int size);

// The error box's title: message 230 ("Error:"), two blanks and the title of
// the host window.
void report_title(EngineContext* ctx, char* out, int size);

// Writes a report to standard error (hosts that run without a desktop).
void report_to_stderr(const char* message_line, const char* where, const char* detail);
