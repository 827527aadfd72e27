// The module that holds the engine's resources: korengine.dll, or the test
// program that links the engine statically.
#pragma once
#include <windows.h>

void engine_module_set(HMODULE module);
HMODULE engine_module();
