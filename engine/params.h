// param1..paramN and Param0 from a command-line text.
#pragma once
#include "context.h"

// Replaces the parameter variables with the words of `line`; returns their
// number. The UTF-16 form stores wide-string variables.
int params_set(EngineContext* ctx, const char* line);
int params_set_w(EngineContext* ctx, const wchar_t* line);
