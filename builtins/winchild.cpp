// Child windows: WinExistChild, WinActivChild and WinActiveChild.
// docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr UINT SEND_TIMEOUT_MS = 5000;

// WinExistChild(parent, child): @TRUE when both are there now (no retries).
void fn_winexistchild(CallDesc* c)
{
    const wchar_t* parent_name = warg(c, 1);
    const wchar_t* child_name = parent_name ? warg(c, 2) : nullptr;
    if (!child_name)
        return;
    HWND parent = win_find(c->ctx, parent_name, 0);
    ret_int(c, parent && win_find_child(c->ctx, parent, child_name) ? 1 : 0);
}

bool is_mdi_client(HWND w)
{
    wchar_t cls[16] = L"";
    GetClassNameW(w, cls, std::size(cls));
    return !_wcsicmp(cls, L"MDIClient");
}

// Activates the parent, then the child inside it: an MDI document window
// through its client window, any other child by taking the focus.
void activate_child(CallDesc* c, int32_t no_parent, int32_t no_child)
{
    HWND parent = win_lookup(c, 1, no_parent);
    HWND child = parent ? win_lookup_child(c, parent, 2, no_child) : nullptr;
    if (!child)
        return;
    win_activate(c->ctx, parent);
    HWND holder = GetAncestor(child, GA_PARENT);
    DWORD_PTR answer;
    if (holder && is_mdi_client(holder)) {
        SendMessageTimeoutW(holder, WM_MDIACTIVATE, (WPARAM)child, 0, SMTO_ABORTIFHUNG,
                            SEND_TIMEOUT_MS, &answer);
    } else {
        win_set_focus(child);
    }
    pump_timed(c->ctx, win_delay(c->ctx));
    ret_int(c, 1);
}

void fn_winactivchild(CallDesc* c)
{
    activate_child(c, MSG_WINACTIVCHILD_NO_PARENT, MSG_WINACTIVCHILD_NO_CHILD);
}
void fn_winactivechild(CallDesc* c)
{
    activate_child(c, MSG_WINACTIVECHILD_NO_PARENT, MSG_WINACTIVECHILD_NO_CHILD);
}

constexpr BuiltinEntry entries[] = {
    {"winactivchild", fn_winactivchild},
    {"winactivechild", fn_winactivechild},
    {"winexistchild", fn_winexistchild},
};

}  // namespace

extern const BuiltinFamily family_winchild = {"child windows", entries, std::size(entries)};
