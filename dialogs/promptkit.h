// What the prompts share: who can answer, the sound and the foreground
// before a prompt, the captions of its buttons (ButtonNames), the pause
// after it, and the engine's own dialog templates run modally.
//
// Nobody answers a prompt in a batch run (ctx->report_stderr: kor.exe
// --batch, or no display): a question fails at once with MSG_PROMPT_NOBODY,
// a report goes to standard error and the script goes on.
#pragma once
#include "dispatch.h"

// Sound events played before a prompt when the Sounds setting is on.
inline constexpr char SOUND_INFO[] = "SystemAsterisk";
inline constexpr char SOUND_QUESTION[] = "SystemQuestion";
inline constexpr char SOUND_NOTICE[] = "SystemExclamation";

// True, with MSG_PROMPT_NOBODY stored, when nobody is there to answer.
bool prompt_nobody(EngineContext* ctx);

// A report nobody will see in a box: the title and the text on standard
// error, as UTF-8 (the same form as the script's output).
void prompt_to_stderr(EngineContext* ctx, const wchar_t* title, const wchar_t* text);

// Before a prompt is shown: its sound when sounds are on.
void prompt_sound(EngineContext* ctx, const char* event);

// For a prompt's WM_INITDIALOG (or a message box's activation): the
// caption (unless null), the ButtonNames captions of OK and Cancel, and the
// foreground strategy of IntControl 62.
void prompt_show(EngineContext* ctx, HWND dialog, const wchar_t* title);

// One of the engine's dialog templates run modally over the host window;
// answers what the procedure ended it with, or -1 with MSG_PROMPT_FAILED
// stored when it could not be shown. Afterwards the engine pumps messages
// for 20 ms and restores its cursor.
INT_PTR prompt_run(EngineContext* ctx, const wchar_t* name, DLGPROC proc, LPARAM param);

// A message box over the host window with the prompts' common steps;
// answers the button pressed, 0 (MSG_PROMPT_FAILED stored) when it could
// not be shown.
int prompt_box(EngineContext* ctx, const wchar_t* title, const wchar_t* text, UINT style);

// The dialog's data pointer, kept in DWLP_USER from WM_INITDIALOG on.
template <typename T>
T* prompt_data(HWND dialog, UINT message, LPARAM lparam)
{
    if (message == WM_INITDIALOG)
        SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    return reinterpret_cast<T*>(GetWindowLongPtrW(dialog, DWLP_USER));
}
