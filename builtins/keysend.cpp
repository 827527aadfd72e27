// Sending key sequences: the events of each item go to the system's input
// queue as if typed, so they reach whatever window has the keyboard focus.
// Between items the engine pumps its messages (the script stays cancellable)
// and waits the key delay; where the foreground program is still busy with
// the previous keys it waits, within a bound, until that program is idle.
#include "keysend.h"
#include "platform.h"
#include "pump.h"
#include <cwchar>

namespace {

constexpr int32_t DEFAULT_DELAY = 25;
constexpr DWORD IDLE_STEP_MS = 100;
// A program that never becomes idle (busy, or not reading input) is not
// waited for longer than this per window; typing goes on at the key delay.
constexpr DWORD IDLE_BOUND_MS = 5000;
constexpr int TITLE_CHARS = 80;

bool is_console(HWND w)
{
    wchar_t cls[32] = L"";
    return w && GetClassNameW(w, cls, 32) && wcscmp(cls, L"ConsoleWindowClass") == 0;
}

void pump_twice(EngineContext* ctx)
{
    pump_yield_nosleep(ctx);
    pump_yield_nosleep(ctx);
}

// A toggle key (CapsLock, NumLock) switched off for the duration of a
// sequence, and back on afterwards only if it was switched here.
class ToggleOff {
public:
    ToggleOff(EngineContext* ctx, uint8_t vk, bool wanted) : ctx_(ctx), vk_(vk)
    {
        if (wanted && keys_toggled(vk)) {
            keys_toggle(ctx, vk);
            switched_ = true;
        }
    }
    ~ToggleOff()
    {
        if (switched_)
            keys_toggle(ctx_, vk_);
    }
    ToggleOff(const ToggleOff&) = delete;
    ToggleOff& operator=(const ToggleOff&) = delete;

private:
    EngineContext* ctx_;
    uint8_t vk_;
    bool switched_ = false;
};

// What the foreground window asks of the pacing, looked at again whenever
// it changes (by handle or by the first 80 characters of its title).
class Foreground {
public:
    explicit Foreground(EngineContext* ctx) : ctx_(ctx) {}
    ~Foreground() { close(); }
    Foreground(const Foreground&) = delete;
    Foreground& operator=(const Foreground&) = delete;

    bool fast() const { return fast_; }

    void watch()
    {
        if (!ctx_->keys_wait_idle && !ctx_->keys_console_fast)
            return;
        HWND w = GetForegroundWindow();
        wchar_t title[TITLE_CHARS + 1] = L"";
        if (w)
            GetWindowTextW(w, title, TITLE_CHARS + 1);
        if (w == window_ && wcscmp(title, title_) == 0)
            return;
        window_ = w;
        wcscpy(title_, title);
        close();
        bool console = is_console(w);
        fast_ = console && ctx_->keys_console_fast;
        DWORD pid = 0;
        if (!console && ctx_->keys_wait_idle && w && GetWindowThreadProcessId(w, &pid) &&
            pid != GetCurrentProcessId())  // the engine's own windows are never idle meanwhile
            process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
        idle_left_ = IDLE_BOUND_MS;
    }

    // Waits until the foreground program is ready for input.
    void wait_idle()
    {
        while (process_ && idle_left_ && !ctx_->cancel_request) {
            DWORD r = WaitForInputIdle(process_, IDLE_STEP_MS);
            if (r != WAIT_TIMEOUT)
                return;  // idle, or it can't be waited for
            idle_left_ = idle_left_ > IDLE_STEP_MS ? idle_left_ - IDLE_STEP_MS : 0;
            pump_yield_nosleep(ctx_);
        }
    }

private:
    void close()
    {
        if (process_)
            CloseHandle(process_);
        process_ = nullptr;
    }

    EngineContext* ctx_;
    HWND window_ = nullptr;
    wchar_t title_[TITLE_CHARS + 1] = L"\1";  // matches no title: the first look counts
    bool fast_ = false;
    HANDLE process_ = nullptr;
    DWORD idle_left_ = 0;
};

int32_t key_delay(const EngineContext* ctx) { return ctx->keys_delay_x ^ DEFAULT_DELAY; }

}  // namespace

void keys_inject(EngineContext* ctx, const KeyEvent* ev, int n, bool pump)
{
    for (int i = 0; i < n; ++i) {
        if (ctx->keys_sendinput || (ev[i].flags & KEYEVENTF_UNICODE)) {
            INPUT in = {};
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = ev[i].vk;
            in.ki.wScan = ev[i].scan;
            in.ki.dwFlags = ev[i].flags;
            SendInput(1, &in, sizeof in);
        } else {
            keybd_event((BYTE)ev[i].vk, (BYTE)ev[i].scan, ev[i].flags, 0);
        }
        if (pump)
            pump_twice(ctx);
    }
}

bool keys_toggled(uint8_t vk) { return GetKeyState(vk) & 1; }

void keys_toggle(EngineContext* ctx, uint8_t vk)
{
    bool was = keys_toggled(vk);
    keys_tap(ctx, vk);
    // The key goes to the window that has the focus, so this thread's own
    // key state would not follow it: it is told.
    BYTE state[256];
    if (GetKeyboardState(state)) {
        state[vk] = (BYTE)((state[vk] & ~1) | (was ? 0 : 1));
        SetKeyboardState(state);
    }
}

void keys_tap(EngineContext* ctx, uint8_t vk)
{
    KeyItem item;
    item.is_vk = true;
    item.vk = vk;
    KeyEvent ev[KEY_EVENTS_MAX];
    keys_inject(ctx, ev, keyseq_events(item, ev), true);
}

int keys_send(EngineContext* ctx, const wchar_t* s, size_t n)
{
    ToggleOff numlock(ctx, VK_NUMLOCK, is_console(GetForegroundWindow()));
    ToggleOff capslock(ctx, VK_CAPITAL, true);
    Foreground fg(ctx);
    size_t pos = 0;
    KeyItem item;
    while (!ctx->cancel_request) {
        KeyParse r = keyseq_next(s, n, &pos, platform.nt, &item);
        if (r == KP_END)
            return 0;
        if (r == KP_BAD)
            return -1;
        KeyEvent ev[KEY_EVENTS_MAX];
        int count = keyseq_events(item, ev);
        for (uint32_t k = 0; k < item.count && !ctx->cancel_request; ++k) {
            fg.watch();
            fg.wait_idle();
            if (!fg.fast())
                pump_twice(ctx);
            keys_inject(ctx, ev, count, !fg.fast());
            if (!fg.fast()) {
                pump_twice(ctx);
                pump_timed(ctx, (DWORD)key_delay(ctx));
            }
        }
    }
    return 0;
}

int32_t keys_set_delay(EngineContext* ctx, int32_t ms)
{
    int32_t old = key_delay(ctx);
    if (ms >= 0)
        ctx->keys_delay_x = ms ^ DEFAULT_DELAY;
    return old;
}

int32_t keys_set_method(EngineContext* ctx, int32_t method)
{
    int32_t old = ctx->keys_sendinput;
    if (method >= 0)
        ctx->keys_sendinput = method != 0;
    return old;
}
