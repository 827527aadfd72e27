// The rows of a traceback: one per open structure entry, as the error box's
// traceback window lists them and the trace's structure stack dump writes
// them.
#pragma once
#include "runner.h"

struct TracebackRow {
    const char* type;        // the opening keyword's name, or "if", "gosub", "<udf>"...
    long line;               // line number of the opening line (0 unknown)
    char text[40];           // that line, cut to 29 characters and "..." past 32
    char file[MAX_PATH + 1]; // its source file
};

// The row of entry `index` (0 the outermost) of the structure stack.
void traceback_row(EngineContext* ctx, int index, TracebackRow* row);
// A line as the traceback shows it: compiled jumps as their keywords, cut to
// 29 characters and "..." when longer than 32 (out: 40 bytes).
void traceback_text(const char* line, char* out);
