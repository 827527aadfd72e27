// MousePlay: the pointer glides to a position over some seconds, buttons
// held on the way (a drag) and clicks at the end (docs/mouse.md).
#include "mouse.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr double MOST_SECONDS = 3600;
constexpr DWORD STEP_MS = 20;

// The clicks at the end, in this order (@MPLAYLCLK ... @MPLAYRDBLCK).
struct EndClick {
    int32_t bit;
    int32_t button;
    int clicks;
};
constexpr EndClick end_clicks[] = {
    {32, BTN_LEFT, 1}, {64, BTN_LEFT, 2}, {128, BTN_MIDDLE, 1},
    {256, BTN_MIDDLE, 2}, {512, BTN_RIGHT, 1}, {1024, BTN_RIGHT, 2},
};
constexpr int32_t ALL_FLAGS = BTN_ALL | 32 | 64 | 128 | 256 | 512 | 1024;

// "x y" (blanks or a comma between): two whole numbers and nothing else.
bool read_position(const wchar_t* s, int32_t* x, int32_t* y)
{
    wchar_t* end;
    long v[2];
    for (int i = 0; i < 2; ++i) {
        while (*s == ' ' || *s == '\t' || (i == 1 && *s == ','))
            ++s;
        if (!(*s == '-' || *s == '+' || (*s >= '0' && *s <= '9')))
            return false;
        v[i] = wcstol(s, &end, 10);
        if (end == s || v[i] < -1000000 || v[i] > 1000000)
            return false;
        s = end;
    }
    while (*s == ' ' || *s == '\t')
        ++s;
    *x = (int32_t)v[0];
    *y = (int32_t)v[1];
    return *s == 0;
}

// MousePlay(position, parent, child, flags, seconds): moves the pointer to
// the position ("x y" on the virtual screen, from the window's corner when
// one is named) in `seconds`, with the buttons of `flags` held down on the
// way, then clicks as `flags` says.
void fn_mouseplay(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* text = warg(c, 1);
    if (!text)
        return;
    int32_t x, y, flags = arg_int(c, 4);
    double seconds = arg_float(c, 5);
    if (!read_position(text, &x, &y)) {
        ctx->error = MSG_MOUSEPLAY_BAD_POSITION;
        return;
    }
    if (flags & ~ALL_FLAGS) {
        ctx->error = MSG_MOUSEPLAY_BAD_BUTTONS;
        return;
    }
    if (!(seconds >= 0 && seconds <= MOST_SECONDS)) {
        ctx->error = MSG_MOUSEPLAY_BAD_TIME;
        return;
    }
    POINT origin, to;
    HWND w;
    if (!mouse_origin(c, 2, &origin, &w) || !mouse_point(c, origin, x, y, &to))
        return;
    POINT from = {};
    GetCursorPos(&from);
    mouse_buttons(flags & BTN_ALL, false);
    DWORD total = (DWORD)(seconds * 1000 + 0.5), start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        if (spent >= total || ctx->cancel_request)
            break;
        POINT at = {from.x + MulDiv(to.x - from.x, (int)spent, (int)total),
                    from.y + MulDiv(to.y - from.y, (int)spent, (int)total)};
        mouse_move_to(at);
        pump_timed(ctx, STEP_MS);
    }
    mouse_move_to(to);
    pump_yield_nosleep(ctx);
    mouse_buttons(flags & BTN_ALL, true);
    for (const EndClick& e : end_clicks)
        if ((flags & e.bit) && !ctx->cancel_request)
            mouse_click(ctx, e.button, e.clicks);
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"mouseplay", fn_mouseplay},
};

}  // namespace

extern const BuiltinFamily family_mouseplay = {"mouse play", entries, std::size(entries)};
