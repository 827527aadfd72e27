// What the statement runner's files share: the statement keywords, the
// trace event words, the record of the statement being run, and the small
// helpers and statement executors that runner.cpp (the executor and line
// loop), structures.cpp (If, loops, Switch) and jumps.cpp (GoTo, GoSub,
// Return, Execute) call across.
#pragma once
#include "runner.h"
#include "vars.h"

namespace runner {

// Keyword ids of the statements.
enum : int {
    KW_BEEP = 166,
    KW_BREAK = 222,
    KW_BY = 224,
    KW_CASE = 226,
    KW_CONTINUE = 244,
    KW_ELSE = 302,
    KW_ELSEIF = 303,
    KW_END = 304,
    KW_ENDFOR = 305,
    KW_ENDIF = 306,
    KW_ENDSELECT = 307,
    KW_ENDSWITCH = 309,
    KW_ENDWHILE = 310,
    KW_EXECUTE = 317,
    KW_EXIT = 319,
    KW_FOR = 372,
    KW_FOREACH = 373,
    KW_GOSUB = 377,
    KW_GOTO = 378,
    KW_IF = 383,
    KW_NEXT = 432,
    KW_RETURN = 500,
    KW_SELECT = 513,
    KW_SWITCH = 562,
    KW_THEN = 571,
    KW_TO = 583,
    KW_WHILE = 594,
    KW_YIELD = 638,
};

// Trace event words: what kind of statement ran (the numbers are those of
// the trace's event table), read by the debug trace after each line.
enum : int {
    TRACE_VALUE = 0,            // plain statement or assignment
    TRACE_IF = 1,               // single-line If, Then, Else
    TRACE_SKIPPED = 2,          // a line of a skipped region
    TRACE_WHILE = 3,
    TRACE_END = 4,              // EndIf, EndWhile, EndSwitch, Next
    TRACE_SWITCH = 5,
    TRACE_BREAK = 6,
    TRACE_CONTINUE = 7,
    TRACE_FOR = 8,              // For, ForEach
    TRACE_GOSUB = 9,
    TRACE_IF_BLOCK = 10,
    TRACE_ELSE = 11,
    TRACE_CASE = 12,
    TRACE_ELSEIF = 15,
    TRACE_NONE = 16,            // nothing to say beyond the statement (GoTo, Exit...)
    TRACE_RETURN = 17,          // Return, with or without a value
    TRACE_ERROR_HANDLER = 18,   // the error handler's label was jumped to
    TRACE_CANCEL_HANDLER = 19,  // the cancel handler's
};

struct Stmt {
    EngineContext* ctx;
    ValueRecord* result;
    char* line;
    uint32_t* pos;
    bool skipping;
};

// Helpers (runner.cpp).
bool is_loop(uint16_t kind);
bool is_gosub(uint16_t kind);
bool expect_end(EngineContext* ctx);
bool is_keyword(EngineContext* ctx, int id);
bool eval_next(EngineContext* ctx, ValueRecord* v);
bool make_number(EngineContext* ctx, ValueRecord* v);
int64_t buffer_pos(EngineContext* ctx, const char* line, const char* p);
int run_rest(Stmt& st, const char* p);

// If, loops, Switch (structures.cpp).
int do_if(Stmt& st);
int do_then_else(Stmt& st, bool is_else);
int do_elseif(Stmt& st);
int do_close(Stmt& st, int which);
int do_while(Stmt& st);
int for_to(Stmt& st, bool first);
int do_for(Stmt& st);
int do_foreach(Stmt& st);
int do_switch(Stmt& st);
int do_case(Stmt& st);
int do_break(Stmt& st, bool is_break);

// Jumps and Execute (jumps.cpp).
int do_goto(Stmt& st, bool gosub);
int do_jump(Stmt& st, const uint8_t* s);
int do_return(Stmt& st);
int do_execute(Stmt& st);
int do_host_command(Stmt& st, int id);

}  // namespace runner
