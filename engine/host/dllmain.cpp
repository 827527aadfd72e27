// Library entry: remembers the module, whose resources hold the message texts.
#include "engine_module.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        engine_module_set(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
