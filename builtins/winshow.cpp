// Showing, hiding and closing windows: WinShow, WinHide, WinIconize,
// WinZoom, WinClose, WinState and WindowOnTop. docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "pump.h"
#include "eval.h"
#include "heap.h"
#include "vars.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

// The states WinState answers (@HIDDEN, @ICON, @NORMAL, @ZOOMED).
enum : int32_t { STATE_NONE = 0, STATE_HIDDEN = -1, STATE_ICON = 1, STATE_NORMAL = 2, STATE_ZOOMED = 3 };

constexpr DWORD SETTLE_MS = 2000;  // the most a window is given to take a new state

int32_t state_of(HWND w)
{
    if (!IsWindowVisible(w))
        return STATE_HIDDEN;
    if (IsIconic(w))
        return STATE_ICON;
    return IsZoomed(w) ? STATE_ZOOMED : STATE_NORMAL;
}

// Asks for the show state without waiting on the window's program (which
// may not answer), then gives it the window-operation delay and, when the
// state has not arrived yet, up to two seconds more.
void show(EngineContext* ctx, HWND w, int how, int32_t want)
{
    ShowWindowAsync(w, how);
    pump_timed(ctx, win_delay(ctx));
    for (DWORD waited = 0; state_of(w) != want && waited < SETTLE_MS && !ctx->cancel_request;
         waited += 50)
        pump_timed(ctx, 50);
}

void show_named(CallDesc* c, int how, int32_t want, int32_t not_found)
{
    HWND w = win_lookup(c, 1, not_found);
    if (!w)
        return;
    show(c->ctx, w, how, want);
    ret_int(c, 1);
}

void fn_winshow(CallDesc* c) { show_named(c, SW_SHOWNORMAL, STATE_NORMAL, MSG_WINSHOW_NOT_FOUND); }
void fn_winhide(CallDesc* c) { show_named(c, SW_HIDE, STATE_HIDDEN, MSG_WINHIDE_NOT_FOUND); }
void fn_winiconize(CallDesc* c) { show_named(c, SW_MINIMIZE, STATE_ICON, MSG_WINICONIZE_NOT_FOUND); }
void fn_winzoom(CallDesc* c) { show_named(c, SW_SHOWMAXIMIZED, STATE_ZOOMED, MSG_WINZOOM_NOT_FOUND); }

// WinClose(name): asks the window to close, as its close box does. The
// engine's own window ("") is left alone: a script ends with Exit.
void fn_winclose(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINCLOSE_NOT_FOUND);
    if (!w || w == c->ctx->main_window)
        return;
    ret_int(c, PostMessageW(w, WM_CLOSE, 0, 0) ? 1 : 0);
    pump_timed(c->ctx, win_delay(c->ctx));
}

// WinCloseNot(name, ...): asks every visible titled top-level window to
// close except those the names select, the windows of this program (the
// script's own) and the system's shell windows. Answers how many were asked.
constexpr int CLOSENOT_MAX = 64;

struct Keep {
    EngineContext* ctx;
    const wchar_t* names[CLOSENOT_MAX];
    HWND ids[CLOSENOT_MAX];  // the window of a name that is a window ID
    int count;
    int asked;
    DWORD own_pid;
    wchar_t title[WIN_TITLE_BUF];
};

BOOL CALLBACK close_unless_kept(HWND w, LPARAM lp)
{
    Keep* k = reinterpret_cast<Keep*>(lp);
    size_t n = win_title(w, k->title);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (!n || !IsWindowVisible(w) || pid == k->own_pid || !wcscmp(k->title, L"WinOldAp") ||
        win_is_shell(w))
        return TRUE;
    for (int i = 0; i < k->count; ++i) {
        bool match = win_is_id(k->names[i])
                         ? w == k->ids[i]
                         : *k->names[i] && win_title_matches(k->title, n, k->names[i],
                                                             wcslen(k->names[i]));
        if (match)
            return TRUE;
    }
    if (PostMessageW(w, WM_CLOSE, 0, 0))
        k->asked++;
    return TRUE;
}

void fn_winclosenot(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    Scratch store(sizeof(Keep));
    if (!store) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    Keep* k = store.as<Keep>();
    k->ctx = ctx;
    k->count = k->asked = 0;
    k->own_pid = GetCurrentProcessId();
    // The names' texts stay in the records until the windows are closed.
    ValueRecord held[CLOSENOT_MAX];
    int filled = 0;
    for (;;) {
        ValueRecord v;
        vars_init_value(&v);
        RawArg got = eval_raw_arg(ctx, &v);
        if (got == RAW_END)
            break;
        if (got == RAW_BAD_DELIM || (got == RAW_ARG && filled == CLOSENOT_MAX))
            ctx->error = MSG_WINCLOSENOT_SYNTAX;
        else if (got == RAW_ARG && !val_make_wtext(ctx, &v) && !ctx->error)
            ctx->error = MSG_OUT_OF_STRING_MEMORY;
        if (ctx->error) {
            val_clear(ctx, &v);
            break;
        }
        held[filled++] = v;
    }
    for (int i = 0; i < filled && !ctx->error; ++i) {
        k->names[i] = heap_wtext(ctx, held[i].wtext);
        k->ids[i] = win_from_id(k->names[i]);
        k->count++;
    }
    if (!ctx->error) {
        EnumWindows(close_unless_kept, (LPARAM)k);
        pump_timed(ctx, win_delay(ctx));
        ret_int(c, k->asked);
    }
    for (int i = 0; i < filled; ++i)
        val_clear(ctx, &held[i]);
}

// WinState(name): @HIDDEN, @ICON, @NORMAL or @ZOOMED; 0 when there is no
// such window (it only asks, so it doesn't wait for one).
void fn_winstate(CallDesc* c)
{
    const wchar_t* name = warg(c, 1);
    HWND w = name ? win_find(c->ctx, name, 0) : nullptr;
    ret_int(c, w ? state_of(w) : STATE_NONE);
}

// WindowOnTop(name, mode): 1 keeps the window above all others, 0 lets it
// go behind them again, -1 toggles. Answers whether it was on top before.
void fn_windowontop(CallDesc* c)
{
    int32_t mode = arg_int(c, 2);
    if (mode < -1 || mode > 1) {
        c->ctx->error = MSG_WINDOWONTOP_BAD_MODE;
        return;
    }
    HWND w = win_lookup(c, 1, MSG_WINDOWONTOP_NOT_FOUND);
    if (!w)
        return;
    auto on_top = [w] { return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    bool was = on_top();
    bool top = mode == -1 ? !was : mode == 1;
    SetWindowPos(w, top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    // The change is made by the window's own program; as for the show
    // states, the next call must see it, so wait for it a while.
    EngineContext* ctx = c->ctx;
    pump_timed(ctx, win_delay(ctx));
    for (DWORD waited = 0; on_top() != top && waited < SETTLE_MS && !ctx->cancel_request; waited += 50)
        pump_timed(ctx, 50);
    ret_int(c, was ? 1 : 0);
}

constexpr BuiltinEntry entries[] = {
    {"winclose", fn_winclose},
    {"winclosenot", fn_winclosenot},
    {"windowontop", fn_windowontop},
    {"winhide", fn_winhide},
    {"winiconize", fn_winiconize},
    {"winshow", fn_winshow},
    {"winstate", fn_winstate},
    {"winzoom", fn_winzoom},
};

}  // namespace

extern const BuiltinFamily family_winshow = {"window states", entries, std::size(entries)};
