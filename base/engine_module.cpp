#include "engine_module.h"

static HMODULE g_module;

void engine_module_set(HMODULE module) { g_module = module; }

HMODULE engine_module()
{
    // Linked statically into a program, the resources are the program's.
    return g_module ? g_module : GetModuleHandleA(nullptr);
}
