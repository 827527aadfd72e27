// The two exports of korfind.dll and the one object behind them, made when
// the library is loaded and destroyed when it is unloaded.
#include "search.h"
#include <new>

namespace {

// Created at process attach and destroyed at detach. When it can't be created, attach answers
// FALSE, so the loader refuses the library and no export runs without it.
CFolderSearch* extender;

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        // Only process attach and detach do work here, so thread notifications are turned off.
        DisableThreadLibraryCalls(module);
        extender = new (std::nothrow) CFolderSearch(module);
        return extender != nullptr;
    }
    if (reason == DLL_PROCESS_DETACH) {
        delete extender;
        extender = nullptr;
    }
    return TRUE;
}

extern "C" int32_t WINAPI KORExtenderQueryW(int32_t request, void* buffer, int32_t count)
{
    // Only the low 16 bits of the request select the query: 1 is the description and 2 is
    // interface negotiation. Anything else answers 0.
    switch ((int16_t)request) {
    case 1: return extender->QueryDescription(static_cast<wchar_t*>(buffer), count);
    case 2: return extender->QueryInterface(static_cast<const int32_t*>(buffer), count);
    default: return 0;
    }
}

extern "C" int32_t WINAPI KORExtender2W(HWND window, HINSTANCE host, uint32_t magic,
                                        int32_t request, ExtAnswerProc answer,
                                        ExtenderServices* services, uint32_t* instance,
                                        void* data, int32_t count, ExtValue* answer_record)
{
    (void)instance;  // the one object serves every context
    const int16_t r = (int16_t)request;
    // The call's magic, answer routine, services and answer record are stored before dispatch. The
    // Answer... operations and the variable services read them from the object, so each call
    // overwrites the previous call's values.
    extender->SetCall(magic, answer, services, answer_record, r);
    switch (r) {
    case EXTREQ_INIT:
        return extender->Initialise(window, host, static_cast<wchar_t*>(data), count);
    case EXTREQ_ENUM:
        return extender->Enumerate(static_cast<ExtFunctionRecord*>(data), count);
    case EXTREQ_UNLOAD:
        return extender->Unload();
    default:
        // Any other request is a function number handed out by enumeration. `data` holds the
        // argument ExtValues and `count` how many were given.
        return extender->CallFunction(r, static_cast<const ExtValue*>(data), count);
    }
}
