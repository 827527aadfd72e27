// The mouse functions' shared parts (mouse.h): the virtual screen, the
// window a position is relative to, and the pointer and button events.
#include "mouse.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include "winfind.h"

namespace {

// Positions further out than this are off any screen (and would overflow
// the scaling).
constexpr int32_t FAR_OUT = 1000000;

struct Screen {
    int x, y, cx, cy;
};

// The desktop of all monitors.
Screen all_screens()
{
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

int primary(int metric)
{
    int n = GetSystemMetrics(metric);
    return n > 0 ? n : 1;
}

void send_mouse(DWORD flags, LONG dx = 0, LONG dy = 0)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = dx;
    in.mi.dy = dy;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof in);
}

struct Button {
    int32_t bit;
    DWORD down, up;
};
constexpr Button buttons[] = {
    {BTN_LEFT, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
    {BTN_RIGHT, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
    {BTN_MIDDLE, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP},
};

// The physical button of the one the user calls `bit`.
int32_t physical(int32_t bit)
{
    if (!GetSystemMetrics(SM_SWAPBUTTON) || bit == BTN_MIDDLE)
        return bit;
    return bit == BTN_LEFT ? BTN_RIGHT : BTN_LEFT;
}

struct ClickType {
    int32_t type;  // the @...CLICK constant
    int32_t button;
    int clicks;
};
constexpr ClickType click_types[] = {
    {513, BTN_LEFT, 1},   {515, BTN_LEFT, 2},   {516, BTN_RIGHT, 1},
    {518, BTN_RIGHT, 2},  {519, BTN_MIDDLE, 1}, {521, BTN_MIDDLE, 2},
};

}  // namespace

int mouse_px_x(int32_t v) { return MulDiv(v, primary(SM_CXSCREEN), 1000); }
int mouse_px_y(int32_t v) { return MulDiv(v, primary(SM_CYSCREEN), 1000); }
namespace {

// The unit of a pixel: the first unit that maps to this very pixel, so that
// a position read back is the one that was set (where several units name
// one pixel, the first of them).
int32_t to_units(int px, int size)
{
    int32_t v = MulDiv(px, 1000, size);
    for (int32_t u : {v - 1, v, v + 1})
        if (MulDiv(u, size, 1000) == px)
            return u;
    return v;
}

}  // namespace

int32_t mouse_virtual_x(int px) { return to_units(px, primary(SM_CXSCREEN)); }
int32_t mouse_virtual_y(int px) { return to_units(px, primary(SM_CYSCREEN)); }

bool mouse_origin(CallDesc* c, int parent, POINT* origin, HWND* window)
{
    *origin = {0, 0};
    *window = nullptr;
    const wchar_t* parent_name = warg(c, parent);
    const wchar_t* child_name = warg(c, parent + 1);
    if (!parent_name || !child_name)
        return false;
    if (!*parent_name && !*child_name)
        return true;
    HWND w = win_lookup(c, parent, MSG_MOUSE_NO_PARENT);
    if (w && *child_name)
        w = win_lookup_child(c, w, parent + 1, MSG_MOUSE_NO_CHILD);
    RECT r;
    if (!w || !GetWindowRect(w, &r))
        return false;
    *origin = {r.left, r.top};
    *window = w;
    return true;
}

bool mouse_point(CallDesc* c, POINT origin, int32_t x, int32_t y, POINT* px)
{
    Screen s = all_screens();
    bool close = x > -FAR_OUT && x < FAR_OUT && y > -FAR_OUT && y < FAR_OUT;
    if (close) {
        px->x = origin.x + mouse_px_x(x);
        px->y = origin.y + mouse_px_y(y);
    }
    if (!close || px->x < s.x || px->y < s.y || px->x >= s.x + s.cx || px->y >= s.y + s.cy) {
        c->ctx->error = MSG_MOUSE_OFF_SCREEN;
        return false;
    }
    return true;
}

void mouse_move_to(POINT px)
{
    // 0 to 65535 span the desktop of all monitors; rounded up, the system's
    // scaling back (rounded down) lands on the very pixel.
    Screen s = all_screens();
    if (s.cx <= 0 || s.cy <= 0)
        return;
    LONG dx = (LONG)(((int64_t)(px.x - s.x) * 65536 + s.cx - 1) / s.cx);
    LONG dy = (LONG)(((int64_t)(px.y - s.y) * 65536 + s.cy - 1) / s.cy);
    send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK, dx, dy);
}

void mouse_buttons(int32_t which, bool up)
{
    for (const Button& b : buttons)
        if (which & b.bit)
            for (const Button& p : buttons)
                if (p.bit == physical(b.bit))
                    send_mouse(up ? p.up : p.down);
}

bool mouse_click_type(int32_t type, int32_t* button, int* clicks)
{
    for (const ClickType& t : click_types) {
        if (t.type == type) {
            *button = t.button;
            *clicks = t.clicks;
            return true;
        }
    }
    return false;
}

void mouse_click(EngineContext* ctx, int32_t button, int clicks)
{
    for (int i = 0; i < clicks; ++i) {
        mouse_buttons(button, false);
        pump_yield_nosleep(ctx);
        mouse_buttons(button, true);
        pump_yield_nosleep(ctx);
    }
}
