// The settings a test needs before it runs script texts with run_script
// (fixture.h).
#pragma once
#include "prepare.h"
#include <cstring>

// What a test script's run needs beforehand: the scramble tables, a script
// name, includes expanded at both times, the default error mode, and
// reports going to the (unset) log so that nothing is shown.
inline void script_run_prepare(EngineContext* ctx)
{
    prep_init_scramble();
    strcpy(ctx->script_name, "C:\\test.kor");
    ctx->include_mode = 3;
    ctx->error_mode = 1;
    ctx->quiet = 1;
}
