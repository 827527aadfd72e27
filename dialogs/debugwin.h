// The single-step window, registered with the trace (trace_set_step_window),
// and its dialog procedure, which the engine also exports.
#pragma once
#include "trace.h"

int debugwin_show(const StepView* view);

extern "C" INT_PTR CALLBACK DebugProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
