// User-defined functions and subroutines: their definitions (scanned by the
// line loop), their records, and the calls into them.
#pragma once
#include "context.h"

constexpr int UDF_PER_BLOCK = 16;               // records per block of ctx->udf_blocks
constexpr int UDF_MAX = 32 * UDF_PER_BLOCK;     // functions per context
constexpr int UDF_PARAMS = MAX_ARGS;            // parameters per function

// Who called a function (the call entry's caller_type).
enum : uint8_t {
    CALLER_EXPRESSION = 0,
    CALLER_DIALOG = 1,
    CALLER_HANDLER = 2,
    CALLER_COM_EVENT = 3,
};

// One #DefineFunction / #DefineSubroutine.
struct UdfRecord {
    char name[VARNAMESIZE + 1];
    uint16_t namelen;
    int32_t kind;                                // 0 function, 1 subroutine
    int32_t nparams;
    char params[UDF_PARAMS][VARNAMESIZE + 1];
    uint32_t body_start;                         // in the defining buffer
    uint32_t body_len;
    HGLOBAL body;                                // the body, still scrambled
    char* body_text;                             // its address: locked while defined
    uint8_t key;                                 // its key byte
    char file[260];                              // the defining script
    int32_t assign_target;                       // assignment in progress, -1 none
};

// 1 opens a definition, -1 closes one, 0 neither.
int udf_line_kind(const char* line);
// Scans one line of the line loop for definitions: 1 the line belongs to a
// definition, 0 it doesn't, -1 error (ctx->error set).
int udf_scan_line(EngineContext* ctx, const char* line, uint32_t next_pos);
// Index of the function `name`, or -1.
int udf_find(EngineContext* ctx, const char* name);
const UdfRecord* udf_record(EngineContext* ctx, int index);

// Calls the user-defined function `id` (4000 + its number) with the
// arguments args[1..argc] (not converted); its return value goes to
// `result`, failures to ctx->error. Answers 1, or 0 on failure.
int udf_call(EngineContext* ctx, int id, ValueRecord* result, ValueRecord* args, int argc);
int udf_call_as(EngineContext* ctx, int index, ValueRecord* result, ValueRecord* args, int argc,
                uint8_t caller_type);
// Call(file, params): runs a script file in the caller's frame.
int udf_call_script(EngineContext* ctx, ValueRecord* result, const char* file, const char* params);
void udf_release_all(EngineContext* ctx);
