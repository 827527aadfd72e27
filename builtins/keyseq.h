// The key-sequence language of SendKey and its relatives: reading a sequence
// item by item, and the input events that one press of an item makes. Both
// are pure (no input is sent here): keysend.cpp sends the events, the
// keyboard-state functions use the items to name the keys they watch.
//
//   "abc"        characters, each typed as the keyboard layout types it
//   "+a ^c !f"   prefixes: Shift, Ctrl, Alt (they stack: "^+a")
//   "~"          Enter
//   "{+}" "{{}"  one character in braces: that character
//   "{F5}"       a key by name (docs/keys.md lists them), "{TAB 3}" three times
//   "{*LSHIFT}a" a side-specific modifier for the next item
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// Modifier bits of an item.
enum : uint16_t {
    KM_SHIFT = 0x1,
    KM_CTRL = 0x2,
    KM_ALT = 0x4,
    KM_LALT = 0x8,
    KM_RALT = 0x10,
    KM_LCTRL = 0x20,
    KM_RCTRL = 0x40,
    KM_LSHIFT = 0x80,
    KM_RSHIFT = 0x100,
    KM_LWIN = 0x200,
    KM_RWIN = 0x400,
    KM_APPS = 0x800,
};

// A repeat count above this ends the sequence like an unknown key name.
constexpr uint32_t KEY_REPEAT_MAX = 32767;

// One key of a sequence: a character for the keyboard layout to translate,
// or a virtual key sent as it is (0 stands for the keypad's Enter).
struct KeyItem {
    uint16_t mods = 0;
    bool is_vk = false;
    wchar_t ch = 0;
    uint8_t vk = 0;
    uint32_t count = 1;
};

enum KeyParse {
    KP_ITEM,  // *item holds the next key
    KP_END,   // the sequence has ended (trailing prefixes send nothing)
    KP_BAD,   // an unclosed brace, an unknown key name or a bad repeat count
};

// Reads the item at *pos of s[0..n) and moves *pos past it. `nt`: the
// side-specific Shift, Ctrl and Alt prefixes keep their side (outside the NT
// family they add the generic modifier).
KeyParse keyseq_next(const wchar_t* s, size_t n, size_t* pos, bool nt, KeyItem* item);

// One keyboard input event.
struct KeyEvent {
    uint16_t vk;
    uint16_t scan;   // the key's scan code, or the character of a Unicode event
    uint32_t flags;  // KEYEVENTF_KEYUP, KEYEVENTF_EXTENDEDKEY, KEYEVENTF_UNICODE
};

// Twelve modifiers pressed and released around the key's own two events.
constexpr int KEY_EVENTS_MAX = 26;

// The events of one press of the item, in order, into out[KEY_EVENTS_MAX];
// answers their number. A character is translated by the current keyboard
// layout (VkKeyScan), whose Shift, Ctrl and Alt join the item's modifiers; a
// character the layout has no key for is sent as a Unicode character.
int keyseq_events(const KeyItem& item, KeyEvent* out);

// The virtual key and modifier set that one press of the item produces
// (the layout's for a character); false for a character without a key.
bool keyseq_key(const KeyItem& item, uint8_t* vk, uint16_t* mods);
