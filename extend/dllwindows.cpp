// Window handles for DllCall arguments: DllHwnd (the window a partial name
// selects) and DllHinst (the instance handle of that window). Names are
// matched as every window function matches them (builtins/winfind.h); an
// empty name is the engine's own window. docs/dllcall.md describes them.
#include "dllcall.h"
#include "dispatch.h"
#include "winfind.h"
#include <iterator>

namespace {

// The window of argument 1, asked once (no retries, as WinExist asks), or
// null; not finding one is no error here: the functions answer 0.
HWND named_window(CallDesc* c)
{
    constexpr int32_t NO_ERROR_WHEN_MISSING = 0;
    return win_lookup(c, 1, NO_ERROR_WHEN_MISSING, 0);
}

// DllHwnd(partial name): the window's handle, 0 when there is none.
void fn_dllhwnd(CallDesc* c)
{
    HWND w = named_window(c);
    if (!c->ctx->error)
        ret_int(c, (int32_t)(uintptr_t)w);
}

// DllHinst(partial name): the instance handle the window was made with, 0
// when there is no window.
void fn_dllhinst(CallDesc* c)
{
    HWND w = named_window(c);
    if (!c->ctx->error)
        ret_int(c, w ? (int32_t)GetWindowLongA(w, GWL_HINSTANCE) : 0);
}

const BuiltinEntry entries[] = {
    {"dllhwnd", fn_dllhwnd},
    {"dllhinst", fn_dllhinst},
};

}  // namespace

extern const BuiltinFamily family_dllwindows = {"dllwindows", entries, std::size(entries)};
