// SendKey and its relatives that first bring a window to the front: the
// script functions over keys_send (docs/keys.md).
#include "keysend.h"
#include "msgids.h"
#include "widetext.h"
#include "winfind.h"
#include <iterator>

namespace {

// SendKey(keys): types the sequence into the window that has the focus;
// 0 when all of it was sent, -1 when a bad item ended it.
void fn_sendkey(CallDesc* c)
{
    WideArg keys(c, 1);
    if (keys.ok())
        ret_int(c, keys_send(c->ctx, keys.get(), keys.size()));
}

// Brings the window to the front; false (with `failed` stored) when that
// did not happen, so that no key goes to another window.
bool to_front(EngineContext* ctx, HWND w, int32_t failed)
{
    if (win_activate(ctx, w) && win_is_foreground(w))
        return true;
    ctx->error = failed;
    return false;
}

// Gives the keyboard focus to the child window; false when it did not take it.
bool focus_child(HWND child)
{
    win_set_focus(child);
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(child, nullptr), &info) &&
           info.hwndFocus == child;
}

// SendKeysTo(window, keys): activates the window (an empty name: the
// window that has the focus stays), then types the sequence.
void fn_sendkeysto(CallDesc* c)
{
    WideArg keys(c, 2);
    const wchar_t* name = warg(c, 1);
    if (!keys.ok() || !name)
        return;
    if (*name) {
        HWND w = win_lookup(c, 1, MSG_WINACTIVATE_NOT_FOUND);
        if (!w || !to_front(c->ctx, w, MSG_WINACTIVATE_NOT_FOUND))
            return;
    }
    ret_int(c, keys_send(c->ctx, keys.get(), keys.size()));
}

// SendKeysChild(parent, child, keys): activates the parent window, gives
// the keyboard focus to its child window (a field, named by its text or
// window ID), then types the sequence.
void fn_sendkeyschild(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    WideArg keys(c, 3);
    if (!keys.ok())
        return;
    HWND parent = win_lookup(c, 1, MSG_WINACTIVCHILD_NO_PARENT);
    HWND child = parent ? win_lookup_child(c, parent, 2, MSG_WINACTIVCHILD_NO_CHILD) : nullptr;
    if (!child || !to_front(ctx, parent, MSG_WINACTIVCHILD_NO_PARENT))
        return;
    if (!focus_child(child)) {
        ctx->error = MSG_WINACTIVCHILD_NO_CHILD;
        return;
    }
    ret_int(c, keys_send(ctx, keys.get(), keys.size()));
}

const BuiltinEntry entries[] = {
    {"sendkey", fn_sendkey},
    {"sendkeyschild", fn_sendkeyschild},
    {"sendkeysto", fn_sendkeysto},
};

}  // namespace

extern const BuiltinFamily family_keys = {"keystrokes", entries, std::size(entries)};
