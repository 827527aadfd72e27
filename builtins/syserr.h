// Describing a failed system call in the extra error information, so that
// the error box's "More Error Info" says which call failed and why.
#pragma once
#include "context.h"

// Appends "<api> failed: system error <code>: <system text>" to the extra
// error information. `code` is usually GetLastError() read right after the
// call.
void err_append_system(EngineContext* ctx, const char* api, DWORD code);
