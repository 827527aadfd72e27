// The statement runner: runs a prepared (scrambled) script buffer.
#pragma once
#include "context.h"

// Runs the buffer held in `block` from its start; returns the runner's
// result (1 when it ran to an end, 0 when it stopped).
int run_buffer(EngineContext* ctx, ValueRecord* result, HGLOBAL block);
