// The mouse: moving the pointer, clicking, clicking a window's control, and
// what is under the pointer. Positions are on the 1000-by-1000 virtual
// screen, relative to a window where one is named (docs/mouse.md).
#include "keysend.h"
#include "mouse.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include "winfind.h"
#include <cstdio>
#include <iterator>

namespace {

// MouseClick's held keys: @CTRL and @SHIFT, beside the buttons.
constexpr int32_t HELD_CTRL = 1, HELD_SHIFT = 2;

void hold_key(EngineContext* ctx, uint8_t vk, bool up)
{
    KeyEvent ev = {vk, (uint16_t)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), up ? (uint32_t)KEYEVENTF_KEYUP : 0};
    keys_inject(ctx, &ev, 1, true);
}

// Holds the keys and buttons of `held` (or lets them go, in reverse).
void hold(EngineContext* ctx, int32_t held, bool up)
{
    if (!up) {
        if (held & HELD_CTRL)
            hold_key(ctx, VK_CONTROL, false);
        if (held & HELD_SHIFT)
            hold_key(ctx, VK_SHIFT, false);
    }
    mouse_buttons(held & BTN_ALL, up);
    if (up) {
        if (held & HELD_SHIFT)
            hold_key(ctx, VK_SHIFT, true);
        if (held & HELD_CTRL)
            hold_key(ctx, VK_CONTROL, true);
    }
}

// MouseClick(click, held): clicks where the pointer is, with the keys and
// buttons of `held` (@CTRL, @SHIFT, @LBUTTON, @RBUTTON, @MBUTTON) held down
// meanwhile.
void fn_mouseclick(CallDesc* c)
{
    int32_t button, held = arg_int(c, 2);
    int clicks;
    if (!mouse_click_type(arg_int(c, 1), &button, &clicks)) {
        c->ctx->error = MSG_MOUSE_BAD_CLICK;
        return;
    }
    if (held & ~(HELD_CTRL | HELD_SHIFT | BTN_ALL)) {
        c->ctx->error = MSG_MOUSECLICK_BAD_MODIFIERS;
        return;
    }
    hold(c->ctx, held, false);
    mouse_click(c->ctx, button, clicks);
    hold(c->ctx, held, true);
    ret_int(c, 1);
}

// MouseClickBtn(parent, child, click): brings the parent window to the
// front and clicks the middle of its child window (a button, a field); an
// empty child name clicks the middle of the parent.
void fn_mouseclickbtn(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t button;
    int clicks;
    if (!mouse_click_type(arg_int(c, 3), &button, &clicks)) {
        ctx->error = MSG_MOUSE_BAD_CLICK;
        return;
    }
    const wchar_t* child_name = warg(c, 2);
    if (!child_name)
        return;
    HWND parent = win_lookup(c, 1, MSG_MOUSE_NO_PARENT);
    HWND target = parent && *child_name ? win_lookup_child(c, parent, 2, MSG_MOUSE_NO_CHILD) : parent;
    if (!target)
        return;
    if (!win_activate(ctx, parent)) {  // gone meanwhile: click nothing
        ctx->error = MSG_MOUSE_NO_PARENT;
        return;
    }
    RECT r;
    if (!GetWindowRect(target, &r)) {
        ctx->error = MSG_MOUSE_NO_CHILD;
        return;
    }
    POINT middle = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    POINT px;
    if (!mouse_point(c, middle, 0, 0, &px))
        return;
    mouse_move_to(px);
    pump_yield_nosleep(ctx);
    mouse_click(ctx, button, clicks);
    ret_int(c, 1);
}

// MouseMove(x, y, parent, child): moves the pointer to (x, y) of the virtual
// screen, counted from the upper-left corner of the window when one is
// named.
void fn_mousemove(CallDesc* c)
{
    POINT origin, px;
    HWND w;
    if (!mouse_origin(c, 3, &origin, &w) || !mouse_point(c, origin, arg_int(c, 1), arg_int(c, 2), &px))
        return;
    mouse_move_to(px);
    pump_yield_nosleep(c->ctx);
    ret_int(c, 1);
}

void ret_numbers(CallDesc* c, const int32_t* v, int n)
{
    char text[64] = "";
    int len = 0;
    for (int i = 0; i < n; ++i)
        len += snprintf(text + len, sizeof text - len, i ? " %ld" : "%ld", (long)v[i]);
    ret_text(c, text);
}

void ret_rect(CallDesc* c, const RECT& r)
{
    int32_t v[4] = {mouse_virtual_x(r.left), mouse_virtual_y(r.top), mouse_virtual_x(r.right),
                    mouse_virtual_y(r.bottom)};
    ret_numbers(c, v, 4);
}

// MouseCoords(parent, child): "x1 y1 x2 y2", the window's rectangle on the
// virtual screen; with both names empty, the screen's.
void fn_mousecoords(CallDesc* c)
{
    POINT origin;
    HWND w;
    if (!mouse_origin(c, 1, &origin, &w))
        return;
    RECT r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (w && !GetWindowRect(w, &r)) {
        c->ctx->error = MSG_MOUSE_NO_PARENT;
        return;
    }
    ret_rect(c, r);
}

void ret_title(CallDesc* c, HWND w)
{
    wchar_t title[WIN_TITLE_BUF] = L"";
    size_t n = w ? win_title(w, title) : 0;
    ret_wide_as_call(c, title, n, true);
}

void ret_id(CallDesc* c, HWND w)
{
    char id[WIN_ID_CHARS + 1] = "";
    if (w)
        win_id_text(w, id);
    ret_text(c, id);
}

// MouseInfo(request): what is under the pointer (docs/mouse.md lists the
// requests).
void fn_mouseinfo(CallDesc* c)
{
    POINT pt = {};
    GetCursorPos(&pt);
    HWND under = WindowFromPoint(pt);
    HWND top = under ? GetAncestor(under, GA_ROOT) : nullptr;
    switch (arg_int(c, 1)) {
    case 0:
        ret_title(c, top);
        break;
    case 1:
        ret_title(c, under != top ? under : nullptr);
        break;
    case 2: {
        int32_t v[2] = {mouse_virtual_x(pt.x), mouse_virtual_y(pt.y)};
        ret_numbers(c, v, 2);
        break;
    }
    case 3: {
        bool swapped = GetSystemMetrics(SM_SWAPBUTTON);
        int32_t held = 0;
        if (GetAsyncKeyState(swapped ? VK_RBUTTON : VK_LBUTTON) & 0x8000)
            held |= BTN_LEFT;
        if (GetAsyncKeyState(swapped ? VK_LBUTTON : VK_RBUTTON) & 0x8000)
            held |= BTN_RIGHT;
        if (GetAsyncKeyState(VK_MBUTTON) & 0x8000)
            held |= BTN_MIDDLE;
        ret_int(c, held);
        break;
    }
    case 4: {
        int32_t v[2] = {pt.x, pt.y};
        ret_numbers(c, v, 2);
        break;
    }
    case 5: {
        RECT r = {};
        if (top)
            GetWindowRect(top, &r);
        ret_rect(c, r);
        break;
    }
    case 6:
        ret_id(c, top);
        break;
    case 7:
        ret_id(c, under);
        break;
    default:
        c->ctx->error = MSG_MOUSEINFO_BAD_REQUEST;
    }
}

const BuiltinEntry entries[] = {
    {"mouseclick", fn_mouseclick},
    {"mouseclickbtn", fn_mouseclickbtn},
    {"mousecoords", fn_mousecoords},
    {"mouseinfo", fn_mouseinfo},
    {"mousemove", fn_mousemove},
};

}  // namespace

extern const BuiltinFamily family_mouse = {"mouse", entries, std::size(entries)};
