// Menu hot keys: match a key message against the host's table and post the
// command it names.
#include "lock.h"
#include "pump.h"

// The 16-bit key code of a keyboard message: the virtual key with 0x1000 for
// WM_KEYDOWN, else the upper-cased character; Shift, Ctrl and Alt add 0x80,
// 0x40 and 0x20 to the high byte. 0 for a lone modifier key.
static uint16_t hotkey_code(UINT message, WPARAM key)
{
    bool shift = GetKeyState(VK_SHIFT) & 0x8000;
    bool ctrl = GetKeyState(VK_CONTROL) & 0x8000;
    bool alt = GetKeyState(VK_MENU) & 0x8000;
    uint16_t code;
    if (message == WM_KEYDOWN) {
        if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU)
            return 0;
        code = (uint16_t)((key & 0xFF) | 0x1000);
    } else {
        unsigned c = key & 0xFF;
        if (ctrl && c >= 1 && c <= 26)
            c += 0x40;  // Ctrl+A arrives as 1
        code = (uint16_t)(uintptr_t)CharUpperA((LPSTR)(uintptr_t)c) & 0xFF;
    }
    uint16_t high = 0;
    if (shift)
        high |= 0x80;
    if (ctrl)
        high |= 0x40;
    if (alt)
        high |= 0x20;
    return (uint16_t)(code + (high << 8));
}

extern "C" int32_t WINAPI HotKeyCheck(HGLOBAL context, HWND window, UINT message,
                                      WPARAM key, const uint16_t* table)
{
    if (!table)
        return 0;
    uint16_t code = hotkey_code(message, key);
    if (!code)
        return 0;
    for (unsigned i = 0; i < table[0]; i++) {
        if (table[1 + 2 * i] != code)
            continue;
        if (IsWindowEnabled(window)) {
            PostMessageA(window, WM_COMMAND, table[2 + 2 * i], 0);
            Locked<EngineContext> ctx(context);
            if (ctx && ctx->menu_delay)
                pump_timed(ctx, ctx->menu_delay);
        }
        return 1;
    }
    return 0;
}
