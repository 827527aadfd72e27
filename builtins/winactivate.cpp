// Bringing a window to the user: activation and the foreground strategies
// (winfind.h).
#include "winfind.h"
#include "pump.h"

namespace {

// Joins this thread's input to another thread's for the life of the guard:
// while joined, the system lets us set the focus and the foreground there.
class InputJoin {
public:
    explicit InputJoin(DWORD other)
        : me_(GetCurrentThreadId()), other_(other),
          joined_(other && other != me_ && AttachThreadInput(me_, other, TRUE))
    {
    }
    ~InputJoin()
    {
        if (joined_)
            AttachThreadInput(me_, other_, FALSE);
    }
    InputJoin(const InputJoin&) = delete;
    InputJoin& operator=(const InputJoin&) = delete;

private:
    DWORD me_, other_;
    bool joined_;
};

DWORD thread_of(HWND w) { return w ? GetWindowThreadProcessId(w, nullptr) : 0; }

void set_foreground(HWND w)
{
    BringWindowToTop(w);
    SetForegroundWindow(w);
}

// The foreground lock: the system refuses the foreground to a program the
// user is not working in. Joining the input of the foreground window's
// thread lifts it.
void joined_foreground(HWND w)
{
    InputJoin join(thread_of(GetForegroundWindow()));
    set_foreground(w);
}

// With the lock's time-out at zero the system hands the foreground over at once.
void unlocked_foreground(HWND w)
{
    DWORD timeout = 0;
    bool got = SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    if (got)
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (void*)0, 0);
    set_foreground(w);
    if (got)
        SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, (void*)(uintptr_t)timeout, 0);
}

void topmost_and_back(HWND w)
{
    constexpr UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, keep);
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, keep);
    set_foreground(w);
}

void to_foreground(HWND w)
{
    set_foreground(w);
    if (!win_is_foreground(w))
        joined_foreground(w);
    if (!win_is_foreground(w))
        unlocked_foreground(w);
}

// The focus goes to the window's top child, unless the focus of its thread
// is already inside the window (a program puts it back where the user left it).
void focus_top_child(HWND w)
{
    HWND child = GetTopWindow(w);
    DWORD tid = thread_of(w);
    if (!child || !tid)
        return;
    GUITHREADINFO gi = {};
    gi.cbSize = sizeof gi;
    if (GetGUIThreadInfo(tid, &gi) && gi.hwndFocus && IsChild(w, gi.hwndFocus))
        return;
    win_set_focus(child);
}

// The first enabled, visible window in z-order owned (through its owners or
// parents) by `w`: the modal dialog that disables it.
HWND owned_dialog(HWND w)
{
    for (HWND d = GetTopWindow(nullptr); d; d = GetWindow(d, GW_HWNDNEXT)) {
        if (d == w || !IsWindowVisible(d) || !IsWindowEnabled(d))
            continue;
        for (HWND up = GetWindow(d, GW_OWNER); up; up = GetParent(up))
            if (up == w)
                return d;
    }
    return nullptr;
}

}  // namespace

void win_set_focus(HWND w)
{
    InputJoin join(thread_of(w));
    SetFocus(w);
}

bool win_is_foreground(HWND w)
{
    HWND fg = GetForegroundWindow();
    if (!fg)
        return false;
    for (HWND up = fg; up; up = GetWindow(up, GW_OWNER))
        if (up == w)
            return true;
    return false;
}

void win_foreground(EngineContext*, HWND w, int strategy)
{
    if (!w || !IsWindow(w))
        return;
    switch (strategy) {
    case 1:
        SetForegroundWindow(w);
        break;
    case 2:
        joined_foreground(w);
        break;
    case 3:
        topmost_and_back(w);
        break;
    case 4:
        unlocked_foreground(w);
        break;
    case 5:
        joined_foreground(w);
        topmost_and_back(w);
        unlocked_foreground(w);
        break;
    default:
        break;
    }
}

bool win_activate(EngineContext* ctx, HWND w)
{
    if (!w || !IsWindow(w))
        return false;
    if (IsWindowEnabled(w)) {
        to_foreground(w);
        focus_top_child(w);
        pump_timed(ctx, 50);
        if (IsIconic(w) && PostMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0))
            pump_timed(ctx, win_delay(ctx));
    } else if (HWND dialog = owned_dialog(w)) {
        to_foreground(w);
        pump_timed(ctx, 25);
        to_foreground(dialog);
        pump_timed(ctx, 50);
    }
    if (ctx->window_foreground > 0)
        win_foreground(ctx, w, ctx->window_foreground);
    return IsWindow(w) != FALSE;
}
