// Keeping the host responsive while a script runs: the message pump, timed
// waits that pump, and the Ctrl+Break check.
#pragma once
#include "context.h"

void pump_yield(EngineContext* ctx);          // Yield
void pump_yield_nosleep(EngineContext* ctx);  // Yield without sleeping
void pump_timed(EngineContext* ctx, DWORD ms);  // TimedYield
void pump_break_check(EngineContext* ctx);
