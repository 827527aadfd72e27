// Crash containment: a hardware exception (an access violation, a stack
// overflow, an illegal instruction...) that nothing inside the script's run
// handles (a built-in, an extender, a COM object, a library a script called)
// is caught by a handler around the outermost run (and around the function
// of a callback, see extend/dllcallback.cpp). The run is abandoned
// where it was, the fault is reported as a severe error with the script line
// and the function that was running, the engine's run state is set back to
// what it was before the run, and the run ends as stopped (kor.exe: exit 1).
#pragma once
#include "context.h"

// What the handler saw.
struct Fault {
    uint32_t code;         // the exception code (0xC0000005 access violation...)
    void* address;         // where it was raised
    int32_t access;        // access violations: 0 read, 1 write, 8 execute; -1 other
    uintptr_t target;      // and the address that was accessed
    int32_t calling;       // ctx->calling at the time: keyword id + 1, 0 none
};

// Calls body(data) under an exception registration record. Answers true when
// the body returned, false when an exception it did not handle itself ended
// it: *fault then describes it, and the stack and the thread's chain of
// exception records are back to what they were at this call.
bool fault_guard(void (*body)(void* data), void* data, Fault* fault);

// Calls body(data) under the guard. After a fault the fault is reported,
// the run state is set back to what it was at this call (structure stack,
// function frames and variable binding, line loop, trace settings), the
// error code is left at 3995 and false is answered.
bool fault_contain(EngineContext* ctx, void (*body)(void* data), void* data);

// The outermost run of `block` under the guard (run_buffer's line loop):
// RUN_STOP after a fault.
int fault_run_lines(EngineContext* ctx, ValueRecord* result, HGLOBAL block);

// The report's detail line: "Exception C0000005 at mod.dll+0x1A2B in
// function f" and, for an access violation, the address and kind of access.
void fault_describe(EngineContext* ctx, const Fault& fault, char* out, int size);
