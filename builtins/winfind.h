// Finding windows by partial name, for every family that names a window:
// the window functions, keystrokes, the mouse, DllHwnd.
//
// A partial window name is matched against window titles (case-sensitive):
//   "Note"       the title begins with "Note" (a one-character name is
//                always a prefix, even "~");
//   "Notepad~"   the title is exactly "Notepad";
//   "~pad"       "pad" occurs anywhere in the title;
//   "~pad~"      the title ends in "pad";
//   ""           the engine's own window: no search, never fails;
//   "#WIN$ID#0001002A"  a window ID (WinIdGet): that window while it exists;
//                no search and no retries, so a closed window's ID fails at
//                once, and so does any other name that begins with "#WIN$ID#".
// Titles are compared in UTF-16, whatever form the name arrived in, in their
// first 2049 characters. Top-level lookups skip untitled windows and
// "WinOldAp"; child lookups skip only untitled ones.
//
// A top-level lookup tries `retries` + 1 times, waiting one second between
// two enumerations while pumping messages; a cancelled script stops it. The
// window functions pass WIN_RETRIES (the count IntControl 46 sets, 9 by
// default); a function that only asks (WinExist) passes 0.
//
// Use in a worker whose argument 1 is the window name (type Str):
//
//   HWND w = win_lookup(c, 1, MSG_WINACTIVATE_NOT_FOUND);
//   if (!w)
//       return;                      // ctx->error is set
//   if (!win_activate(c->ctx, w))    // gone meanwhile: send nothing
//       ...
#pragma once
#include "dispatch.h"
#include <cstddef>

constexpr int WIN_TITLE_BUF = 2050;  // characters of a title buffer, terminator included
constexpr int WIN_ID_CHARS = 16;     // "#WIN$ID#" and 8 hex digits
constexpr int WIN_RETRIES = -1;      // the context's retry count (IntControl 46)

// Does the title match the partial name? Lengths in UTF-16 units.
bool win_title_matches(const wchar_t* title, size_t title_len, const wchar_t* name,
                       size_t name_len);

// The window ID of a handle, terminated (WIN_ID_CHARS + 1 units).
void win_id_text(HWND w, wchar_t out[WIN_ID_CHARS + 1]);
void win_id_text(HWND w, char out[WIN_ID_CHARS + 1]);
// Is the name a window ID (begins with "#WIN$ID#")? Then win_from_id
// answers its window, or null when it is malformed or names no window.
bool win_is_id(const wchar_t* name);
HWND win_from_id(const wchar_t* name);

// The top-level window the name selects, or null (no error is stored).
// `retries` as above; WIN_RETRIES takes the context's count.
HWND win_find(EngineContext* ctx, const wchar_t* name, int retries);
// The descendant of `parent` the name selects (or a window ID of one), no
// retries; null when there is none.
HWND win_find_child(EngineContext* ctx, HWND parent, const wchar_t* name);

// Argument i of the call (its Unicode or multibyte text) looked up; when
// nothing is found, `not_found` is stored in ctx->error and null answered.
HWND win_lookup(CallDesc* c, int i, int32_t not_found, int retries = WIN_RETRIES);
HWND win_lookup_child(CallDesc* c, HWND parent, int i, int32_t not_found);

// Is it one of the system's shell windows (the task bar, the desktop's
// program manager), which the functions that act on every window leave alone?
bool win_is_shell(HWND w);

// The window's title (at most WIN_TITLE_BUF - 1 units) into `out`; its length.
size_t win_title(HWND w, wchar_t out[WIN_TITLE_BUF]);

// Brings the window to the user: to the foreground (past the system's
// foreground lock), the focus into it, restored when minimised; a window
// disabled by a modal dialog it owns brings up that dialog. Then applies the
// foreground strategy of IntControl 61. False when the window is gone; the
// waits are bounded (a few hundred milliseconds) and pump messages.
bool win_activate(EngineContext* ctx, HWND w);
// Gives the keyboard focus to a window of any program (joining its
// thread's input for the moment).
void win_set_focus(HWND w);
// Is the window, or a window it owns, the foreground window?
bool win_is_foreground(HWND w);

// The window-operation delay (IntControl 70) in milliseconds.
inline DWORD win_delay(const EngineContext* ctx)
{
    return ctx->window_delay > 0 ? (DWORD)ctx->window_delay : 0;
}

// Foreground strategies, shared by activation (IntControl 61) and the
// engine's own prompts (IntControl 62): 0 none beyond the plain activation,
// 1 SetForegroundWindow once more, 2 join the input of the foreground
// window's thread for the moment, 3 make the window topmost and back,
// 4 the system's foreground lock time-out set to 0 for the moment, 5 all of
// 2 to 4. Other values do nothing.
void win_foreground(EngineContext* ctx, HWND w, int strategy);
