// Loading a script file for Call: read, prepare and run it.
#pragma once
#include "context.h"

// Loads, prepares and runs the file with the statement runner; load failures
// are reported in the error box. Answers the runner's result, or 0.
int load_script_file(EngineContext* ctx, ValueRecord* result, const char* path);
