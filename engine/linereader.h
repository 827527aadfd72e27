// Reading statements out of a prepared (scrambled) script buffer, and the
// %name% substitution pass that the runner applies to each line before it is
// tokenized.
#pragma once
#include "context.h"

// Substitution results.
enum : int {
    SUBST_FAILED = 0,   // ctx->error set (3047, 3048, 3101)
    SUBST_NONE = 1,     // nothing was substituted
    SUBST_DONE = 2,     // at least one %name% was replaced
};

// Copies the next line of `buffer` (a prepared buffer, read with the key
// byte ctx->key_byte) into `line` (`size` bytes; at most MAX_LINE characters
// are kept). Leading blanks and tabs are skipped and `*start` receives the
// offset of the first other character; the line ends at LF, Ctrl+Z or NUL,
// and the LF or Ctrl+Z is consumed. A longer line is cut and the rest
// skipped, leaving 3722 in ctx->line_error (the runner reports it when it
// runs the statement and clears it before the next line); a single blank
// just past the limit and directly before the LF (left by a CR LF end) is
// dropped without complaint.
// `*pos` is the read position; `*length` the number of bytes before the
// buffer's terminator, measured on the first call when it is 0.
// Answers 0 when the position was already at the end, else 1.
// `*percent` (when given) tells whether the line holds a `%`.
int line_read(EngineContext* ctx, char* line, int size, const char* buffer,
              uint32_t* start, uint32_t* pos, uint32_t* length, bool* percent = nullptr);

// Applies %name% substitution and the run-time #include rewriting to `line`
// (a buffer of TOKEN_BUF bytes other than ctx->work, which is used as the
// work area). `%%` gives `%`; `%name%` gives the variable's text, or for the
// names @crlf, @tab, @cr, @lf (when no such variable exists) the character
// they stand for, or else nothing. `percent`: false when the caller knows
// that the line holds no `%`.
int line_subst(EngineContext* ctx, char* line, bool percent = true);
