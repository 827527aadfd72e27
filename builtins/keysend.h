// Typing key sequences into the window that has the keyboard focus: the
// input events, the pacing between keys, and the settings that steer them.
#pragma once
#include "context.h"
#include "keyseq.h"

// Sends the events by the context's method (IntControl 88; a Unicode
// character always goes through SendInput). `pump`: the message queue is
// pumped twice after each event.
void keys_inject(EngineContext* ctx, const KeyEvent* ev, int n, bool pump);

// Is the toggle key (CapsLock, NumLock, ScrollLock) on? The state is the
// one the engine's thread knows, which follows the keys this engine
// toggled; keys_toggle presses the key and records the new state.
bool keys_toggled(uint8_t vk);
void keys_toggle(EngineContext* ctx, uint8_t vk);

// Presses and releases one virtual key.
void keys_tap(EngineContext* ctx, uint8_t vk);

// Types the sequence s[0..n) into the foreground window, paced and
// cancellable (docs/keys.md). Answers 0 when all of it was sent, -1 when a
// bad item ended it (the keys before it were sent).
int keys_send(EngineContext* ctx, const wchar_t* s, size_t n);

// IntControl 35 (milliseconds between keys, default 25) and 88 (1 SendInput,
// 0 keybd_event, the default): answer the previous value; a negative value
// only asks.
int32_t keys_set_delay(EngineContext* ctx, int32_t ms);
int32_t keys_set_method(EngineContext* ctx, int32_t method);
