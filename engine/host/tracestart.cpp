// DebugTraceStart: a host's way to trace a run from its first line (kor.exe
// --trace FILE), as DebugTrace(10, file) would: every statement, into a file
// made anew. Answers 1, or 0 when the name can't be a file's.
#include "lock.h"
#include "trace.h"

extern "C" int32_t WINAPI DebugTraceStart(HGLOBAL context, const char* file)
{
    Locked<EngineContext> ctx(context);
    if (!ctx || !file || !*file)
        return 0;
    return trace_start(ctx, file) ? 1 : 0;
}
