// The statement runner: the line loop over a prepared (scrambled) buffer, the
// executor of one statement, and the structure stack that records what is
// open (If, While, For, ForEach, Switch, GoSub returns and calls).
#pragma once
#include "context.h"

using StructEntry = EngineContext::StructEntry;
constexpr int STRUCT_MAX = 100;

// Kinds of structure entries: the opening keyword's id, or an internal kind.
enum : uint16_t {
    SK_CALL = 225,           // Call(file, ...)
    SK_FOR = 372,
    SK_FOREACH = 373,
    SK_SWITCH = 562,
    SK_WHILE = 594,
    SK_IF = 10001,           // block If before its Else
    SK_ELSE = 10002,         // and after it
    SK_GOSUB_FALSE = 29000,  // GoSub returns: the last single-line If was false,
    SK_GOSUB_TRUE = 29001,   // true,
    SK_GOSUB = 29003,        // none pending
    SK_UDF = 29500,          // user-defined function or subroutine call
};

// Entry states. 4 and 8 are requests that travel outward through If entries.
enum : uint8_t {
    ST_RUN = 0,
    ST_NOT_TAKEN = 1,
    ST_SKIPPED = 2,
    ST_FINISHED = 3,
    ST_CONTINUE = 4,
    ST_BREAK = 8,
};

// Results of the line loop and the executors.
enum : int {
    RUN_STOP = 0,     // stopped: error box, Exit, cancel
    RUN_ON = 1,       // continue / the buffer ended
    RUN_RETURN = -1,  // a Return left the level
};

// Compiled jumps that replace a GoTo or GoSub keyword in the buffer.
constexpr uint8_t JUMP_GOTO = 0x9F;
constexpr uint8_t JUMP_GOSUB = 0x9E;
constexpr int JUMP_BYTES = 5;

// Runs the buffer held in `block` from its start (ProcessDaBatBuffer and the
// Call loader). At the outermost level it also resets the statement state
// and leaves ctx->run_stopped set when the run ended on an error or cancel.
int run_buffer(EngineContext* ctx, ValueRecord* result, HGLOBAL block);

// The line loop over `block` (key byte `key`) from `start`. `*pos` receives
// the position where it stopped, `*line` the line number of the last line.
// `length`: the bytes before the block's terminator when the caller knows
// them (a function body), else 0 and the first line read measures them.
// `locked`: the block's address when the caller keeps it locked.
int RunLines(EngineContext* ctx, ValueRecord* result, HGLOBAL block, uint8_t key,
             uint32_t start, uint32_t* pos, uint32_t* line, uint32_t length = 0,
             char* locked = nullptr);

// Runs the statement at line[offset] and applies the error rules. `*pos` is
// the next line's position; a jump rewrites it.
int ExecuteLine(EngineContext* ctx, ValueRecord* result, char* line, int offset, uint32_t* pos);
int ExecuteStatement(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                     uint32_t* pos);

// Runs line[offset...] as the statement of an Execute: errors answered by
// the Execute error mode (IntControl 87).
int run_execute_text(EngineContext* ctx, ValueRecord* result, char* line, int offset,
                     uint32_t* pos);

// Runs `text` as one statement from inside an expression (Execute as a
// function, an extender's request to evaluate): the tokenizer's place in the
// expression around it is saved and restored. Structure keywords and jumps
// have no line to go on from: 3352. With `execute_mode` an error is answered
// by the Execute error mode; without, it stays in ctx->error for the caller.
// 1 done, 0 with ctx->error set.
int run_statement_text(EngineContext* ctx, const char* text, bool execute_mode);

// Finds the label `name` in the buffer being run; `*pos` receives its line.
// `patch_at` (or -1) is the buffer position of a GoTo/GoSub keyword to be
// replaced by a compiled jump. 3033 when there is no such label.
int FindLabel(EngineContext* ctx, const char* name, uint32_t* pos, int64_t patch_at);

// Message pump and break check after each line and for the Yield statement.
void run_yield(EngineContext* ctx);

// The structure stack.
StructEntry* struct_push(EngineContext* ctx, uint16_t kind, uint8_t state);
void struct_pop(EngineContext* ctx);
inline StructEntry* struct_top(EngineContext* ctx)
{
    return ctx->struct_count ? &ctx->structs[ctx->struct_count - 1] : nullptr;
}
// The innermost entry exists and is not running.
inline bool struct_skipping(EngineContext* ctx)
{
    return ctx->struct_count && ctx->structs[ctx->struct_count - 1].state != ST_RUN;
}
// The GoSub return kind for the current last-If word.
uint16_t gosub_kind(EngineContext* ctx);
// Pops every entry above `count` (releasing ForEach collections).
void struct_unwind(EngineContext* ctx, int count);

// Reads a value as a condition (integer; floats rounded; text by the numeric
// rules); 3057 when it is none of these.
bool value_truth(EngineContext* ctx, const ValueRecord* v, int32_t* out);
