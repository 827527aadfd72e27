// Placing windows on the 1000-by-1000 virtual screen: WinPlace,
// WinPosition, WinPlaceGet, WinPlaceSet, WinPlaceChild, WinPositionChild,
// WinArrange and IconArrange. docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

constexpr int32_t NORESIZE = 1000000000;    // @NORESIZE: keep the width or height
constexpr int32_t ABOVEICONS = 1000000001;  // @ABOVEICONS: bottom edge of a default window
constexpr int GRID = 1000;
constexpr DWORD SETTLE_MS = 2000;  // the most a window is given to take its new place

enum PlaceKind { KIND_ICON = 1, KIND_NORMAL = 2, KIND_ZOOMED = 3 };

struct Box {
    int32_t x1, y1, x2, y2;
};

struct Area {
    int cx, cy;  // the size the grid covers, in pixels
};

Area screen_area() { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

// The client area of a parent window (the grid of the child functions).
Area client_area(HWND parent)
{
    RECT r = {};
    GetClientRect(parent, &r);
    return {r.right > 0 ? r.right : 1, r.bottom > 0 ? r.bottom : 1};
}

int to_pixels(int32_t v, int size) { return MulDiv(v, size, GRID); }
int32_t to_grid(int px, int size) { return MulDiv(px, GRID, size ? size : 1); }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The pixel rectangle of a grid box on the primary screen, as WinPlace
// places it: on one monitor the values are clamped and the window kept
// large enough and partly on the screen; with more monitors the values are
// only scaled.
RECT screen_rect(EngineContext* ctx, HWND w, Box b)
{
    Area a = screen_area();
    RECT now = {};
    GetWindowRect(w, &now);
    bool keep_w = b.x2 == NORESIZE;
    bool keep_h = b.y2 == NORESIZE;
    bool above_icons = b.y2 == ABOVEICONS;
    int x, y, cx, cy;
    if (GetSystemMetrics(SM_CMONITORS) > 1) {
        x = to_pixels(b.x1, a.cx);
        y = to_pixels(b.y1, a.cy);
        cx = keep_w ? now.right - now.left : to_pixels(b.x2, a.cx) - x;
        cy = keep_h ? now.bottom - now.top
             : above_icons ? ctx->default_bottom - y : to_pixels(b.y2, a.cy) - y;
        return {x, y, x + cx, y + cy};
    }
    int min_w = GetSystemMetrics(SM_CXMIN), min_h = GetSystemMetrics(SM_CYMIN);
    x = (int)((int64_t)clamp(b.x1, -GRID, 2 * GRID) * a.cx / GRID);
    y = (int)((int64_t)clamp(b.y1, -GRID, 2 * GRID) * a.cy / GRID);
    if (x > a.cx - min_w)
        x = a.cx - min_w;
    if (y > a.cy - min_h)
        y = a.cy - min_h;
    int right = keep_w ? x + (now.right - now.left)
                       : (int)((int64_t)clamp(b.x2, -GRID, 2 * GRID) * a.cx / GRID);
    int bottom = keep_h ? y + (now.bottom - now.top)
                 : above_icons ? ctx->default_bottom
                               : (int)((int64_t)clamp(b.y2, -GRID, 2 * GRID) * a.cy / GRID);
    cx = clamp((right > min_w ? right : min_w) - x, min_w, a.cx);
    cy = clamp((bottom > min_h ? bottom : min_h) - y, min_h, a.cy);
    if (x < min_w - cx)
        x = min_w - cx;
    if (y < min_h - cy)
        y = min_h - cy;
    return {x, y, x + cx, y + cy};
}

bool same_rect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Moves without waiting on the window's program (it may not answer), then
// gives it the window-operation delay and up to two seconds to get there.
void move_to(EngineContext* ctx, HWND w, RECT r, HWND parent)
{
    SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    pump_timed(ctx, win_delay(ctx));
    for (DWORD waited = 0; waited < SETTLE_MS && !ctx->cancel_request; waited += 50) {
        RECT now = {};
        GetWindowRect(w, &now);
        if (parent)
            MapWindowPoints(nullptr, parent, (POINT*)&now, 2);
        if (same_rect(now, r))
            break;
        pump_timed(ctx, 50);
    }
}

// A minimised, maximised or hidden window is brought back to its normal
// state before it is placed.
void restore_for_placing(EngineContext* ctx, HWND w)
{
    if (IsWindowVisible(w) && !IsIconic(w) && !IsZoomed(w))
        return;
    if (w == ctx->main_window)
        ShowWindow(w, SW_SHOWNOACTIVATE);
    else if (!IsWindowVisible(w))
        ShowWindowAsync(w, SW_SHOW);
    else if (PostMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0))
        pump_timed(ctx, win_delay(ctx));
    for (int i = 0; i < 4; ++i)
        pump_yield(ctx);
    for (DWORD waited = 0; waited < SETTLE_MS && (IsIconic(w) || IsZoomed(w)); waited += 50)
        pump_timed(ctx, 50);
}

Box box_args(CallDesc* c)
{
    return {arg_int(c, 1), arg_int(c, 2), arg_int(c, 3), arg_int(c, 4)};
}

void ret_box(CallDesc* c, const RECT& r, Area a, const char* sep)
{
    char text[64];
    snprintf(text, sizeof text, "%d%s%d%s%d%s%d", to_grid(r.left, a.cx), sep,
             to_grid(r.top, a.cy), sep, to_grid(r.right, a.cx), sep, to_grid(r.bottom, a.cy));
    ret_text(c, text);
}

// WinPlace(x1, y1, x2, y2, name)
void fn_winplace(CallDesc* c)
{
    HWND w = win_lookup(c, 5, MSG_WINPLACE_NOT_FOUND);
    if (!w)
        return;
    restore_for_placing(c->ctx, w);
    move_to(c->ctx, w, screen_rect(c->ctx, w, box_args(c)), nullptr);
    ret_int(c, 1);
}

// WinPosition(name): "x1,y1,x2,y2" of the window on the virtual screen.
void fn_winposition(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINPOSITION_NOT_FOUND);
    if (!w)
        return;
    RECT r = {};
    GetWindowRect(w, &r);
    ret_box(c, r, screen_area(), ",");
}

// The child of the parent named by arguments p and p + 1, or null with the
// function's error.
HWND child_args(CallDesc* c, int p, HWND* parent, int32_t no_parent, int32_t no_child)
{
    *parent = win_lookup(c, p, no_parent);
    return *parent ? win_lookup_child(c, *parent, p + 1, no_child) : nullptr;
}

// WinPlaceChild(x1, y1, x2, y2, parent, child): on the grid of the parent's
// client area.
void fn_winplacechild(CallDesc* c)
{
    HWND parent;
    HWND w = child_args(c, 5, &parent, MSG_WINPLACECHILD_NO_PARENT, MSG_WINPLACECHILD_NO_CHILD);
    if (!w)
        return;
    Area a = client_area(parent);
    Box b = box_args(c);
    RECT now = {};
    GetWindowRect(w, &now);
    int x = to_pixels(b.x1, a.cx), y = to_pixels(b.y1, a.cy);
    int right = b.x2 == NORESIZE ? x + now.right - now.left : to_pixels(b.x2, a.cx);
    int bottom = b.y2 == NORESIZE ? y + now.bottom - now.top : to_pixels(b.y2, a.cy);
    HWND holder = GetAncestor(w, GA_PARENT);
    RECT r = {x, y, right, bottom};
    // The grid is the named parent's; the move is in the window's own parent.
    if (holder && holder != parent)
        MapWindowPoints(parent, holder, (POINT*)&r, 2);
    move_to(c->ctx, w, r, holder);
    ret_int(c, 1);
}

// WinPositionChild(parent, child): "x1,y1,x2,y2" on the parent's grid.
void fn_winpositionchild(CallDesc* c)
{
    HWND parent;
    HWND w = child_args(c, 1, &parent, MSG_WINPOSCHILD_NO_PARENT, MSG_WINPOSCHILD_NO_CHILD);
    if (!w)
        return;
    RECT r = {};
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, parent, (POINT*)&r, 2);
    ret_box(c, r, client_area(parent), ",");
}

bool place_kind(CallDesc* c, int32_t kind)
{
    if (kind == KIND_ICON || kind == KIND_NORMAL || kind == KIND_ZOOMED)
        return true;
    c->ctx->error = MSG_WINPLACE_BAD_SIZE;
    return false;
}

// The window named by argument 2 and its placement, or false with the
// function's error.
bool placement_of(CallDesc* c, HWND* w, WINDOWPLACEMENT* wp)
{
    *w = win_lookup(c, 2, MSG_WINPLACEGETSET_NOT_FOUND);
    if (!*w)
        return false;
    *wp = {};
    wp->length = sizeof *wp;
    if (!GetWindowPlacement(*w, wp)) {
        c->ctx->error = MSG_WINPLACEGETSET_FAILED;
        return false;
    }
    return true;
}

// WinPlaceGet(kind, name): where the window goes when it is iconized (@ICON,
// "x y"), restored (@NORMAL, "x1 y1 x2 y2") or zoomed (@ZOOMED, "x y").
void fn_winplaceget(CallDesc* c)
{
    int32_t kind = arg_int(c, 1);
    if (!place_kind(c, kind))
        return;
    HWND w;
    WINDOWPLACEMENT wp;
    if (!placement_of(c, &w, &wp))
        return;
    Area a = screen_area();
    char text[64];
    if (kind == KIND_NORMAL)
        return ret_box(c, wp.rcNormalPosition, a, " ");
    POINT p = kind == KIND_ICON ? wp.ptMinPosition : wp.ptMaxPosition;
    snprintf(text, sizeof text, "%d %d", to_grid(p.x, a.cx), to_grid(p.y, a.cy));
    ret_text(c, text);
}

// WinPlaceSet(kind, name, position): the same places set; the window stays
// in its present state.
void fn_winplaceset(CallDesc* c)
{
    int32_t kind = arg_int(c, 1);
    if (!place_kind(c, kind))
        return;
    const wchar_t* position = warg(c, 3);
    if (!position)
        return;
    int32_t v[4] = {};
    wchar_t extra = 0;
    int got = swscanf(position, L"%d %d %d %d %lc", &v[0], &v[1], &v[2], &v[3], &extra);
    if (got != (kind == KIND_NORMAL ? 4 : 2)) {
        c->ctx->error = MSG_WINPLACESET_BAD_COORDS;
        return;
    }
    HWND w;
    WINDOWPLACEMENT wp;
    if (!placement_of(c, &w, &wp))
        return;
    Area a = screen_area();
    POINT p = {to_pixels(v[0], a.cx), to_pixels(v[1], a.cy)};
    if (kind == KIND_NORMAL)
        wp.rcNormalPosition = {p.x, p.y, to_pixels(v[2], a.cx), to_pixels(v[3], a.cy)};
    else if (kind == KIND_ICON)
        wp.ptMinPosition = p, wp.flags |= WPF_SETMINPOSITION;
    else
        wp.ptMaxPosition = p;
    // The present state is kept: only the places change.
    wp.showCmd = !IsWindowVisible(w) ? SW_HIDE
                 : IsIconic(w)       ? SW_SHOWMINNOACTIVE
                 : IsZoomed(w)       ? SW_SHOWMAXIMIZED
                                     : SW_SHOWNOACTIVATE;
    if (SetWindowPlacement(w, &wp)) {
        pump_timed(c->ctx, win_delay(c->ctx));
    } else if (kind == KIND_NORMAL && wp.showCmd == SW_SHOWNOACTIVATE) {
        // Some systems refuse the placement of another program's window: a
        // window in its normal state is then moved to its new normal place.
        move_to(c->ctx, w, wp.rcNormalPosition, nullptr);
    } else {
        c->ctx->error = MSG_WINPLACEGETSET_FAILED;
        return;
    }
    ret_int(c, 1);
}

// WinArrange(style): the visible, titled, unowned top-level windows
// (not iconized) in the work area: stacked (@STACK), side by side
// (@TILE, @ARRANGE, @COLUMNS) or one above the other (@ROWS). Answers how
// many were arranged. The engine arranges them itself, so that every
// system does the same.
constexpr int ARRANGE_MAX = 256;

struct Arrangement {
    HWND windows[ARRANGE_MAX];
    int count;
};

BOOL CALLBACK collect_for_arranging(HWND w, LPARAM lp)
{
    Arrangement* a = reinterpret_cast<Arrangement*>(lp);
    if (IsWindowVisible(w) && !IsIconic(w) && !GetWindow(w, GW_OWNER) &&
        GetWindowTextLengthW(w) > 0 && !(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) &&
        !win_is_shell(w) && a->count < ARRANGE_MAX)
        a->windows[a->count++] = w;
    return TRUE;
}

void fn_winarrange(CallDesc* c)
{
    int32_t style = arg_int(c, 1);
    if (style < 1 || style > 4) {
        c->ctx->error = MSG_WINARRANGE_BAD_STYLE;
        return;
    }
    Scratch store(sizeof(Arrangement));
    if (!store) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    Arrangement* a = store.as<Arrangement>();
    a->count = 0;
    EnumWindows(collect_for_arranging, (LPARAM)a);
    RECT area;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    int cx = area.right - area.left, cy = area.bottom - area.top, n = a->count;
    int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
    RECT places[ARRANGE_MAX];
    for (int i = 0; i < n; ++i) {
        RECT& r = places[i];
        if (style == 1) {  // the front window last, lowest and furthest right
            int k = (n - 1 - i) % 10;
            r = {area.left + k * step, area.top + k * step, 0, 0};
            r.right = r.left + cx * 3 / 4;
            r.bottom = r.top + cy * 3 / 4;
        } else if (style == 3) {
            r = {area.left, area.top + cy * i / n, area.right, area.top + cy * (i + 1) / n};
        } else {
            r = {area.left + cx * i / n, area.top, area.left + cx * (i + 1) / n, area.bottom};
        }
        SetWindowPos(a->windows[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    }
    pump_timed(c->ctx, win_delay(c->ctx));
    for (DWORD waited = 0; waited < SETTLE_MS && !c->ctx->cancel_request; waited += 50) {
        bool all = true;
        for (int i = 0; i < n && all; ++i) {
            RECT now = {};
            GetWindowRect(a->windows[i], &now);
            all = !IsWindow(a->windows[i]) || same_rect(now, places[i]);
        }
        if (all)
            break;
        pump_timed(c->ctx, 50);
    }
    ret_int(c, n);
}

// IconArrange(): lines up the iconized windows; answers the height of a row.
void fn_iconarrange(CallDesc* c)
{
    ret_int(c, (int32_t)ArrangeIconicWindows(GetDesktopWindow()));
}

constexpr BuiltinEntry entries[] = {
    {"iconarrange", fn_iconarrange},
    {"winarrange", fn_winarrange},
    {"winplace", fn_winplace},
    {"winplacechild", fn_winplacechild},
    {"winplaceget", fn_winplaceget},
    {"winplaceset", fn_winplaceset},
    {"winposition", fn_winposition},
    {"winpositionchild", fn_winpositionchild},
};

}  // namespace

extern const BuiltinFamily family_winplace = {"window placement", entries, std::size(entries)};
