// Keeping the host responsive while a script runs: the message pump, timed
// waits that pump, and the Ctrl+Break check.
#pragma once
#include "context.h"

void pump_yield(EngineContext* ctx);          // Yield
void pump_yield_nosleep(EngineContext* ctx);  // Yield without sleeping
void pump_timed(EngineContext* ctx, DWORD ms);  // TimedYield
void pump_break_check(EngineContext* ctx);

// Asks the host to write out the standard output it holds back, before
// anything that another party may see in between: a box or prompt, a report
// on standard error, a wait, another program.
void pump_flush_output(EngineContext* ctx);
