/*
 * Registers the engine's window classes once per process and loads the two menu words. The media
 * notification class keeps two 4-byte slots; the three dialog classes pass every message to the
 * system's dialog procedure and reserve 38 extra bytes each. On NT the Unicode dialog class is
 * registered with the wide call, elsewhere with the ANSI one under the same name.
 */
#include "wndclass.h"
#include "engine_module.h"
#include "msgtext.h"
#include "platform.h"
#include "msgids.h"
#include <mmsystem.h>

char menu_word_popup[64];
char menu_word_item[64];
// Set only after every registration succeeded, so a failed call is tried again, menu words
// included, on the next one.
static bool classes_done;

// Window procedures of the classes. The dialog runtime handles its messages
// through the dialog manager. A media notification window keeps the last
// notification's code (MCI_NOTIFY_...) at extra offset 0 and its device at
// offset 4, for the sound functions that wait for one.
LRESULT CALLBACK MyMMNotifyProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == MM_MCINOTIFY) {
        SetWindowLongA(w, 0, (LONG)wp);
        SetWindowLongA(w, 4, (LONG)lp);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

LRESULT CALLBACK MyDialogWndProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefDlgProcA(w, m, wp, lp);
}

LRESULT CALLBACK MyDialogWndProc2(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefDlgProcA(w, m, wp, lp);
}

LRESULT CALLBACK MyDialogWndProcW(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefDlgProcW(w, m, wp, lp);
}

static bool register_a(const char* name, WNDPROC proc, int extra, bool dialog)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.hInstance = engine_module();
    wc.lpszClassName = name;
    if (dialog) {
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
        wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    }
    // A class that already exists counts as success; on systems other than NT the error is preset
    // to that code, so a refusal that leaves the error unchanged passes as well.
    if (!platform.nt)
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return RegisterClassA(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

static bool register_w(const wchar_t* name, WNDPROC proc, int extra)
{
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.hInstance = engine_module();
    wc.lpszClassName = name;
    wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    return RegisterClassW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool windows_register(EngineContext* ctx)
{
    if (classes_done)
        return true;
    msg_load(ctx, MSG_POPUP_MENU, menu_word_popup, sizeof menu_word_popup);
    msg_load(ctx, MSG_MENU_ITEM, menu_word_item, sizeof menu_word_item);
    constexpr int DIALOG_EXTRA = 38;
    // The chain stops at the first failure; classes registered before it stay registered.
    bool ok = register_a(KV_CLASS_MMNOTIFY, MyMMNotifyProc, 8, false) &&
              register_a(KV_CLASS_DIALOG, MyDialogWndProc, DIALOG_EXTRA, true) &&
              register_a(KV_CLASS_DIALOG2, MyDialogWndProc2, DIALOG_EXTRA, true) &&
              (platform.nt ? register_w(L"kv0wcdl3", MyDialogWndProcW, DIALOG_EXTRA)
                           : register_a(KV_CLASS_DIALOGW, MyDialogWndProcW, DIALOG_EXTRA, true));
    classes_done = ok;
    return ok;
}
