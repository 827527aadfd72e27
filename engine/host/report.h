// Reporting a failure that ends the run before any statement: the error box
// in its terminating style, or standard error when the host asked for that.
#pragma once
#include "context.h"

// Shows "<code>:  <text>" with a detail line: message detail_id when it is
// non-zero, else detail_text.
void report_fatal(EngineContext* ctx, int code, int detail_id, const char* detail_text);

// Writes a report to standard error (hosts that run without a desktop).
void report_to_stderr(const char* message_line, const char* where, const char* detail);
