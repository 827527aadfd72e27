// The key-sequence language: items and the input events of one press.
#include "keyseq.h"
#include <iterator>

namespace {

// A key name of the brace form. `prefix` set: the name is a side-specific
// modifier for the next item (`generic` outside the NT family).
struct KeyName {
    const char* name;
    uint8_t vk;
    uint16_t prefix = 0;
    uint16_t generic = 0;
};

constexpr KeyName key_names[] = {
    {"BACKSPACE", 0x08}, {"BS", 0x08}, {"CANCEL", 0x03}, {"CAPSLOCK", 0x14}, {"CLEAR", 0x0C},
    {"DELETE", 0x2E}, {"DEL", 0x2E}, {"DOWN", 0x28}, {"END", 0x23}, {"ENTER", 0x0D},
    {"ESCAPE", 0x1B}, {"ESC", 0x1B}, {"HELP", 0x2F}, {"HOME", 0x24}, {"INSERT", 0x2D},
    {"INS", 0x2D}, {"LEFT", 0x25}, {"NUMLOCK", 0x90}, {"PAUSE", 0x13}, {"PGDN", 0x22},
    {"PGUP", 0x21}, {"PRTSC", 0x2C}, {"RIGHT", 0x27}, {"TAB", 0x09}, {"UP", 0x26},
    {"F1", 0x70}, {"F2", 0x71}, {"F3", 0x72}, {"F4", 0x73}, {"F5", 0x74}, {"F6", 0x75},
    {"F7", 0x76}, {"F8", 0x77}, {"F9", 0x78}, {"F10", 0x79}, {"F11", 0x7A}, {"F12", 0x7B},
    {"F13", 0x7C}, {"F14", 0x7D}, {"F15", 0x7E}, {"F16", 0x7F},
    {"SPACE", 0x20}, {"SP", 0x20}, {"SHIFT", 0x10}, {"CTRL", 0x11}, {"MENU", 0x12},
    {"ALT", 0x12},
    {"NUMPAD0", 0x60}, {"NUMPAD1", 0x61}, {"NUMPAD2", 0x62}, {"NUMPAD3", 0x63},
    {"NUMPAD4", 0x64}, {"NUMPAD5", 0x65}, {"NUMPAD6", 0x66}, {"NUMPAD7", 0x67},
    {"NUMPAD8", 0x68}, {"NUMPAD9", 0x69}, {"NUMPAD*", 0x6A}, {"NUMPAD+", 0x6B},
    {"NUMPAD-", 0x6D}, {"NUMPAD.", 0x6E}, {"NUMPAD/", 0x6F},
    {"NUMPAD~", 0x00},  // the keypad's Enter
    {"LALT", 0xA4}, {"*LALT", 0xA4, KM_LALT, KM_ALT},
    {"RALT", 0xA5}, {"*RALT", 0xA5, KM_RALT, KM_ALT},
    {"LCONTROL", 0xA2}, {"*LCONTROL", 0xA2, KM_LCTRL, KM_CTRL},
    {"RCONTROL", 0xA3}, {"*RCONTROL", 0xA3, KM_RCTRL, KM_CTRL},
    {"LSHIFT", 0xA0}, {"*LSHIFT", 0xA0, KM_LSHIFT, KM_SHIFT},
    {"RSHIFT", 0xA1}, {"*RSHIFT", 0xA1, KM_RSHIFT, KM_SHIFT},
    {"LWIN", 0x5B}, {"*LWIN", 0x5B, KM_LWIN, KM_LWIN},
    {"RWIN", 0x5C}, {"*RWIN", 0x5C, KM_RWIN, KM_RWIN},
    {"APPS", 0x5D}, {"*APPS", 0x5D, KM_APPS, KM_APPS},
};
static_assert(std::size(key_names) == 81);

// The modifiers in the order they are pressed; the last three (the Alt
// keys) are released before the key itself, the others after it.
struct Modifier {
    uint16_t bit;
    uint8_t vk;
};
constexpr Modifier modifiers[] = {
    {KM_SHIFT, VK_SHIFT}, {KM_LSHIFT, VK_LSHIFT}, {KM_RSHIFT, VK_RSHIFT},
    {KM_CTRL, VK_CONTROL}, {KM_LCTRL, VK_LCONTROL}, {KM_RCTRL, VK_RCONTROL},
    {KM_LWIN, VK_LWIN}, {KM_RWIN, VK_RWIN}, {KM_APPS, VK_APPS},
    {KM_ALT, VK_MENU}, {KM_LALT, VK_LMENU}, {KM_RALT, VK_RMENU},
};
constexpr int FIRST_ALT = 9;
static_assert(modifiers[FIRST_ALT].bit == KM_ALT && std::size(modifiers) * 2 + 2 == KEY_EVENTS_MAX);

// Keys outside these ranges carry the extended-key flag.
struct Range {
    uint8_t lo, hi;
};
constexpr Range plain_keys[] = {{0x08, 0x20}, {0x30, 0x5A}, {0x70, 0x87}, {0xBA, 0xC0}, {0xDB, 0xDE}};

bool extended(uint8_t vk)
{
    for (const Range& r : plain_keys)
        if (vk >= r.lo && vk <= r.hi)
            return false;
    return true;
}

// Key names are ASCII; the sequence's letters compare without case.
bool same_name(const char* name, const wchar_t* s, size_t n)
{
    for (size_t i = 0; i < n; ++i, ++name) {
        wchar_t c = s[i];
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        if (!*name || c != (unsigned char)*name)
            return false;
    }
    return *name == 0;
}

const KeyName* find_name(const wchar_t* s, size_t n)
{
    for (const KeyName& k : key_names)
        if (same_name(k.name, s, n))
            return &k;
    return nullptr;
}

// A decimal repeat count of at least one digit, within KEY_REPEAT_MAX.
bool read_count(const wchar_t* s, size_t n, uint32_t* count)
{
    if (n == 0)
        return false;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
        if (v > KEY_REPEAT_MAX)
            return false;
    }
    *count = v;
    return true;
}

KeyEvent key_event(uint8_t vk, bool up)
{
    uint32_t flags = up ? KEYEVENTF_KEYUP : 0;
    if (vk == 0) {  // the keypad's Enter: Enter with the extended flag
        vk = VK_RETURN;
        flags |= KEYEVENTF_EXTENDEDKEY;
    } else if (extended(vk)) {
        flags |= KEYEVENTF_EXTENDEDKEY;
    }
    return {vk, (uint16_t)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), flags};
}

}  // namespace

KeyParse keyseq_next(const wchar_t* s, size_t n, size_t* pos, bool nt, KeyItem* item)
{
    uint16_t mods = 0;
    size_t i = *pos;
    for (;;) {
        if (i >= n) {
            *pos = n;
            return KP_END;
        }
        wchar_t c = s[i];
        if (c == '!' || c == '+' || c == '^') {
            mods |= c == '!' ? KM_ALT : c == '+' ? KM_SHIFT : KM_CTRL;
            ++i;
            continue;
        }
        *item = KeyItem{};
        item->mods = mods;
        if (c == '~') {
            item->is_vk = true;
            item->vk = VK_RETURN;
            *pos = i + 1;
            return KP_ITEM;
        }
        if (c != '{') {
            item->ch = c;
            *pos = i + 1;
            return KP_ITEM;
        }
        // "{x}": x itself, even a brace or a prefix character.
        if (i + 2 < n && s[i + 2] == '}') {
            item->ch = s[i + 1];
            *pos = i + 3;
            return KP_ITEM;
        }
        size_t close = i + 1;
        while (close < n && s[close] != '}')
            ++close;
        *pos = close < n ? close + 1 : n;
        if (close >= n)
            return KP_BAD;
        const wchar_t* name = s + i + 1;
        size_t len = close - (i + 1);
        for (size_t k = 0; k < len; ++k) {
            if (name[k] == ' ') {
                if (!read_count(name + k + 1, len - k - 1, &item->count))
                    return KP_BAD;
                len = k;
                break;
            }
        }
        if (len == 1) {
            item->ch = name[0];
            return KP_ITEM;
        }
        const KeyName* key = find_name(name, len);
        if (!key)
            return KP_BAD;
        if (key->prefix) {
            mods |= nt ? key->prefix : key->generic;
            i = *pos;
            continue;
        }
        item->is_vk = true;
        item->vk = key->vk;
        return KP_ITEM;
    }
}

bool keyseq_key(const KeyItem& item, uint8_t* vk, uint16_t* mods)
{
    *mods = item.mods;
    if (item.is_vk) {
        *vk = item.vk;
        return true;
    }
    SHORT scan = VkKeyScanW(item.ch);
    if (scan == -1)
        return false;
    *vk = LOBYTE(scan);
    *mods |= HIBYTE(scan) & (KM_SHIFT | KM_CTRL | KM_ALT);  // the layout's bits are ours
    return true;
}

int keyseq_events(const KeyItem& item, KeyEvent* out)
{
    uint8_t vk = 0;
    uint16_t mods = 0;
    bool has_key = keyseq_key(item, &vk, &mods);
    int n = 0;
    for (const Modifier& m : modifiers)
        if (mods & m.bit)
            out[n++] = key_event(m.vk, false);
    auto release = [&](int from, int to) {
        for (int k = from; k >= to; --k)
            if (mods & modifiers[k].bit)
                out[n++] = key_event(modifiers[k].vk, true);
    };
    if (has_key) {
        out[n++] = key_event(vk, false);
        release((int)std::size(modifiers) - 1, FIRST_ALT);
        out[n++] = key_event(vk, true);
    } else {
        // No key of the layout types it: the character itself goes.
        out[n++] = {0, (uint16_t)item.ch, KEYEVENTF_UNICODE};
        release((int)std::size(modifiers) - 1, FIRST_ALT);
        out[n++] = {0, (uint16_t)item.ch, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP};
    }
    release(FIRST_ALT - 1, 0);
    return n;
}
