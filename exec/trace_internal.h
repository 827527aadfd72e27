// What the trace's files share: the trace state behind ctx->trace_state and
// the runner's pieces of a line that the traced line calls.
#pragma once
#include "trace.h"

constexpr uint32_t TRACE_BUFFER = 32 * 1024;
constexpr char stars60[] = "************************************************************";
constexpr char equals30[] = "==============================";

struct TraceState {
    char path[MAX_PATH + 1];   // absolute, or TRACE_DEBUGGER; "" none set
    bool unusable;             // the name given can't be a path: nothing is written
    bool error_written;        // the stopping error's record is written
    bool has_result;           // result_type and result describe the statement
    DWORD start;               // tick of the first line, 0 before
    DWORD held_since;          // when the oldest buffered text came
    int32_t last_udf;          // function of the last record, -1 the main script
    uint32_t used;             // bytes in buffer
    int32_t error_code;        // the error part being built
    int32_t error_shown;       // the code it shows (a user's or extender's own)
    char result_type[96];
    char result[2048];
    char outcome[2200];        // the event line
    char error_text[1200];
    char error_part[1300];
    char prev_line[2050];      // for the single-step window
    char prev_outcome[2200];
    char prev_error[1300];
    char debug_note[256];      // Debug's text
    char scratch[2200];
    char formatted[2200];
    char buffer[TRACE_BUFFER];
};

// The state, allocated on first use (null when there is no memory).
TraceState* trace_state(EngineContext* ctx);
// The environment header of a new trace (trace_header.cpp).
void trace_header(EngineContext* ctx, const char* error_mode);

// The runner's line without the trace: the statement and the error rules
// (run_line), or only the statement, leaving ctx->error for the caller
// (run_line_statement).
int run_line(EngineContext* ctx, ValueRecord* result, char* line, int offset, uint32_t* pos);
int run_line_statement(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                       uint32_t* pos);
