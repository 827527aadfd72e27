// The keyboard's state: keys held down (IsKeyDown), the toggle keys
// (KeyToggleGet, KeyToggleSet), and waiting for the user to press one of
// some keys (WaitForKey, WaitForKeyEx). docs/keys.md describes them.
#include "keysend.h"
#include "msgids.h"
#include "platform.h"
#include "pump.h"
#include "widetext.h"
#include <iterator>

namespace {

// IsKeyDown's mask: the bits of @CTRL, @SHIFT and the mouse buttons.
struct HeldKey {
    int32_t bit;
    int vk;
};
constexpr HeldKey held_keys[] = {
    {1, VK_CONTROL}, {2, VK_SHIFT}, {4, VK_LBUTTON}, {8, VK_RBUTTON}, {16, VK_MBUTTON},
};
constexpr int32_t HELD_ALL = 31;

bool down(int vk) { return GetAsyncKeyState(vk) & 0x8000; }

// IsKeyDown(mask): 1 when every key of the mask is held down.
void fn_iskeydown(CallDesc* c)
{
    int32_t mask = arg_int(c, 1);
    if (mask <= 0 || (mask & ~HELD_ALL)) {
        c->ctx->error = MSG_ISKEYDOWN_BAD_MASK;
        return;
    }
    // The buttons as the user sees them, not as the system numbers them.
    bool swapped = GetSystemMetrics(SM_SWAPBUTTON);
    bool all = true;
    for (const HeldKey& k : held_keys) {
        int vk = k.vk;
        if (swapped && (vk == VK_LBUTTON || vk == VK_RBUTTON))
            vk = vk == VK_LBUTTON ? VK_RBUTTON : VK_LBUTTON;
        if ((mask & k.bit) && !down(vk))
            all = false;
    }
    ret_int(c, all);
}

bool toggle_key(CallDesc* c, int32_t vk)
{
    if (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL)
        return true;
    c->ctx->error = MSG_KEYTOGGLE_BAD_KEY;
    return false;
}

// KeyToggleGet(key): 1 when @CAPSLOCK, @NUMLOCK or @SCROLLLOCK is on.
void fn_keytoggleget(CallDesc* c)
{
    if (toggle_key(c, arg_int(c, 1)))
        ret_int(c, keys_toggled((uint8_t)arg_int(c, 1)));
}

// KeyToggleSet(key, state): switches the toggle key on (1) or off (0) by
// pressing it when it is not so already; answers the state before.
void fn_keytoggleset(CallDesc* c)
{
    int32_t vk = arg_int(c, 1), state = arg_int(c, 2);
    if (!toggle_key(c, vk))
        return;
    if (state != 0 && state != 1) {
        c->ctx->error = MSG_KEYTOGGLE_BAD_STATE;
        return;
    }
    bool was = keys_toggled((uint8_t)vk);
    if (was != (state == 1))
        keys_toggle(c->ctx, (uint8_t)vk);
    ret_int(c, was);
}

// --- waiting for keys

constexpr int WAIT_KEYS_MAX = 100;
constexpr DWORD POLL_MS = 20;

// A key to wait for: its virtual key and the Shift, Ctrl and Alt it needs
// (exactly those), plus any side-specific or Windows keys it names.
struct WaitKey {
    uint8_t vk;
    uint16_t mods;
};

struct Watch {
    WaitKey keys[WAIT_KEYS_MAX];
    int count = 0;
    int pressed = 0;  // 1-based number of the key seen, 0 none yet
    bool was_down[WAIT_KEYS_MAX] = {};
};

// The one wait in progress (the script thread waits for one thing at a
// time); the keyboard hook has no other way to reach it.
Watch* active_watch = nullptr;

bool mods_held(uint16_t mods)
{
    struct Need {
        uint16_t generic, sided;
        int vk;
    };
    constexpr Need needs[] = {
        {KM_SHIFT, KM_LSHIFT | KM_RSHIFT, VK_SHIFT},
        {KM_CTRL, KM_LCTRL | KM_RCTRL, VK_CONTROL},
        {KM_ALT, KM_LALT | KM_RALT, VK_MENU},
    };
    for (const Need& n : needs)
        if (down(n.vk) != ((mods & (n.generic | n.sided)) != 0))
            return false;
    constexpr HeldKey sided[] = {
        {KM_LSHIFT, VK_LSHIFT}, {KM_RSHIFT, VK_RSHIFT}, {KM_LCTRL, VK_LCONTROL},
        {KM_RCTRL, VK_RCONTROL}, {KM_LALT, VK_LMENU}, {KM_RALT, VK_RMENU},
        {KM_LWIN, VK_LWIN}, {KM_RWIN, VK_RWIN}, {KM_APPS, VK_APPS},
    };
    for (const HeldKey& k : sided)
        if ((mods & k.bit) && !down(k.vk))
            return false;
    return true;
}

// The generic key of a side-specific Shift, Ctrl or Alt (the hook reports
// the side), else the key itself.
uint8_t generic_vk(uint8_t vk)
{
    return vk >= VK_LSHIFT && vk <= VK_RMENU ? (uint8_t)(VK_SHIFT + (vk - VK_LSHIFT) / 2) : vk;
}

// Is the pressed key `vk` the awaited one? A Shift, Ctrl or Alt awaited as
// a key of its own is that key, whatever else is held.
bool matches(const WaitKey& k, uint8_t vk)
{
    if (k.vk != vk && k.vk != generic_vk(vk))
        return false;
    return generic_vk(k.vk) != k.vk || (k.vk >= VK_SHIFT && k.vk <= VK_MENU) || mods_held(k.mods);
}

void seen(Watch* w, uint8_t vk)
{
    for (int i = 0; i < w->count && !w->pressed; ++i)
        if (matches(w->keys[i], vk))
            w->pressed = i + 1;
}

LRESULT CALLBACK key_hook(int code, WPARAM msg, LPARAM lp)
{
    if (code == HC_ACTION && active_watch && (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN))
        seen(active_watch, (uint8_t)reinterpret_cast<KBDLLHOOKSTRUCT*>(lp)->vkCode);
    return CallNextHookEx(nullptr, code, msg, lp);
}

// Without the hook, the keys are looked at every POLL_MS: a press counts
// when the key is down and was not at the look before.
void poll(Watch* w)
{
    for (int i = 0; i < w->count && !w->pressed; ++i) {
        bool now = down(w->keys[i].vk);
        if (now && !w->was_down[i] && matches(w->keys[i], w->keys[i].vk))
            w->pressed = i + 1;
        w->was_down[i] = now;
    }
}

// Adds the keys of the sequence s[0..n) to the watch; `single`: it must be
// exactly one key.
bool add_keys(CallDesc* c, Watch* w, const wchar_t* s, size_t n, bool single)
{
    size_t pos = 0;
    KeyItem item;
    int added = 0;
    for (;;) {
        KeyParse r = keyseq_next(s, n, &pos, platform.nt, &item);
        if (r == KP_END)
            break;
        WaitKey k;
        if (r == KP_BAD || !keyseq_key(item, &k.vk, &k.mods) || w->count == WAIT_KEYS_MAX ||
            (single && added == 1)) {
            c->ctx->error = MSG_WAITFORKEY_BAD_KEY;
            return false;
        }
        if (k.vk == 0)
            k.vk = VK_RETURN;  // the keypad's Enter is an Enter key
        w->keys[w->count++] = k;
        ++added;
    }
    return true;
}

// Waits until one of the watched keys is pressed, or `ms` have passed
// (INFINITE: no limit), or the script is cancelled. A wait that only a
// person could end fails at once when nobody is there to press a key.
void wait_keys(CallDesc* c, Watch* w, DWORD ms)
{
    EngineContext* ctx = c->ctx;
    if (w->count == 0) {
        ctx->error = MSG_WAITFORKEY_NO_KEY;
        return;
    }
    if (ms == INFINITE && ctx->report_stderr) {
        ctx->error = MSG_WAITFORKEY_NOBODY;
        return;
    }
    for (int i = 0; i < w->count; ++i)
        w->was_down[i] = down(w->keys[i].vk);
    active_watch = w;
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, key_hook, GetModuleHandleW(nullptr), 0);
    DWORD start = GetTickCount();
    while (!w->pressed && !ctx->cancel_request) {
        DWORD spent = GetTickCount() - start;
        if (ms != INFINITE && spent >= ms)
            break;
        pump_timed(ctx, ms == INFINITE || ms - spent > POLL_MS ? POLL_MS : ms - spent);
        if (!hook)
            poll(w);
    }
    if (hook)
        UnhookWindowsHookEx(hook);
    active_watch = nullptr;
    ret_int(c, w->pressed);
}

// WaitForKey(key1, ..., key5): waits for one of up to five keys, each
// written as one item of the key-sequence language ("" for none); answers
// the number of the key pressed.
void fn_waitforkey(CallDesc* c)
{
    Watch w;
    int numbers[5] = {};
    for (int i = 1; i <= 5; ++i) {
        WideArg key(c, i);
        if (!key.ok())
            return;
        int before = w.count;
        if (!add_keys(c, &w, key.get(), key.size(), true))
            return;
        if (w.count > before)
            numbers[before] = i;
    }
    wait_keys(c, &w, INFINITE);
    if (!c->ctx->error && w.pressed)
        ret_int(c, numbers[w.pressed - 1]);
}

// WaitForKeyEx(keys, seconds): waits for one of the keys of the sequence
// (up to 100, e.g. "{F1}{F2}^c") for at most `seconds` (-1: no limit);
// answers the position of the key pressed, 0 when the time ran out.
void fn_waitforkeyex(CallDesc* c)
{
    int32_t seconds = arg_int(c, 2);
    if (seconds < -1 || seconds > 86400) {
        c->ctx->error = MSG_WAITFORKEYEX_BAD_TIMEOUT;
        return;
    }
    WideArg keys(c, 1);
    if (!keys.ok())
        return;
    Watch w;
    if (add_keys(c, &w, keys.get(), keys.size(), false))
        wait_keys(c, &w, seconds < 0 ? INFINITE : (DWORD)seconds * 1000);
}

const BuiltinEntry entries[] = {
    {"iskeydown", fn_iskeydown},
    {"keytoggleget", fn_keytoggleget},
    {"keytoggleset", fn_keytoggleset},
    {"waitforkey", fn_waitforkey},
    {"waitforkeyex", fn_waitforkeyex},
};

}  // namespace

extern const BuiltinFamily family_keystate = {"keyboard state", entries, std::size(entries)};
