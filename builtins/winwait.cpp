// Waiting for windows: WinWaitExist, WinWaitClose, WinWaitReady and
// WinWaitChild. Each waits at most its time-out (in seconds; -1 without a
// limit, until the script is cancelled), looking four times a second and
// pumping messages meanwhile. docs/windows.md describes them.
#include "winfind.h"
#include "pump.h"
#include "widetext.h"
#include <iterator>

namespace {

constexpr DWORD POLL_MS = 250;

// The end of a wait of `seconds` (-1 and below: none).
class Deadline {
public:
    explicit Deadline(int32_t seconds)
        : unlimited_(seconds < 0), start_(GetTickCount()),
          span_(seconds < 0 ? 0 : (DWORD)(seconds > 2000000 ? 2000000 : seconds) * 1000)
    {
    }
    DWORD left() const
    {
        if (unlimited_)
            return INFINITE;
        DWORD spent = GetTickCount() - start_;
        return spent >= span_ ? 0 : span_ - spent;
    }

private:
    bool unlimited_;
    DWORD start_;
    DWORD span_;
};

// Waits one look's time; false when the time is up or the script cancelled.
bool wait_more(EngineContext* ctx, const Deadline& d)
{
    DWORD left = d.left();
    if (!left || ctx->cancel_request)
        return false;
    pump_timed(ctx, left < POLL_MS ? left : POLL_MS);
    return !ctx->cancel_request;
}

// Waits until the window exists: it, or null when the time ran out.
HWND await_window(EngineContext* ctx, const wchar_t* name, const Deadline& d)
{
    for (;;) {
        if (HWND w = win_find(ctx, name, 0))
            return w;
        if (ctx->error || !wait_more(ctx, d))
            return nullptr;
    }
}

// WinWaitExist(name, time-out): @TRUE when the window appeared in time.
void fn_winwaitexist(CallDesc* c)
{
    const wchar_t* name = warg(c, 1);
    if (name)
        ret_int(c, await_window(c->ctx, name, Deadline(arg_int(c, 2))) ? 1 : 0);
}

// WinWaitClose(name [, time-out]): @TRUE once no window matches (at once
// when none does), @FALSE when the time ran out first.
void fn_winwaitclose(CallDesc* c)
{
    const wchar_t* name = warg(c, 1);
    if (!name)
        return;
    if (!*name) {  // the engine's own window closes with the script
        ret_int(c, 0);
        return;
    }
    Deadline d(arg_given(c, 2) ? arg_int(c, 2) : -1);
    for (;;) {
        if (!win_find(c->ctx, name, 0) && !c->ctx->error) {
            ret_int(c, 1);
            return;
        }
        if (c->ctx->error || !wait_more(c->ctx, d))
            return;
    }
}

// WinWaitReady(name, time-out): @TRUE when the window exists and its
// program waits for input within the time.
void fn_winwaitready(CallDesc* c)
{
    const wchar_t* name = warg(c, 1);
    if (!name)
        return;
    Deadline d(arg_int(c, 2));
    HWND w = await_window(c->ctx, name, d);
    if (!w)
        return;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!h) {  // nothing to wait on: the window is there
        ret_int(c, 1);
        return;
    }
    for (;;) {
        DWORD r = WaitForInputIdle(h, 0);
        if (r != WAIT_TIMEOUT) {  // idle, or a program without input queue
            ret_int(c, IsWindow(w) ? 1 : 0);
            break;
        }
        if (!wait_more(c->ctx, d))
            break;
    }
    CloseHandle(h);
}

// WinWaitChild(parent, child, time-out): @TRUE when the child window exists
// inside the parent within the time.
void fn_winwaitchild(CallDesc* c)
{
    const wchar_t* parent_name = warg(c, 1);
    const wchar_t* child_name = parent_name ? warg(c, 2) : nullptr;
    if (!child_name)
        return;
    Deadline d(arg_int(c, 3));
    for (;;) {
        HWND parent = win_find(c->ctx, parent_name, 0);
        if (parent && win_find_child(c->ctx, parent, child_name)) {
            ret_int(c, 1);
            return;
        }
        if (c->ctx->error || !wait_more(c->ctx, d))
            return;
    }
}

constexpr BuiltinEntry entries[] = {
    {"winwaitchild", fn_winwaitchild},
    {"winwaitclose", fn_winwaitclose},
    {"winwaitexist", fn_winwaitexist},
    {"winwaitready", fn_winwaitready},
};

}  // namespace

extern const BuiltinFamily family_winwait = {"window waits", entries, std::size(entries)};
