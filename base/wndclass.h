// The engine's window classes, registered once per process.
#pragma once
#include "context.h"

constexpr const char* KV_CLASS_MMNOTIFY = "kv8wcmmn";  // multimedia notifications
constexpr const char* KV_CLASS_DIALOG = "kv9wcdlg";    // script-defined dialogs
constexpr const char* KV_CLASS_DIALOG2 = "kv0wcdl2";
constexpr const char* KV_CLASS_DIALOGW = "kv0wcdl3";   // Unicode dialogs

// Registers the four classes (an existing class is fine) and loads the menu
// words; false when a registration fails otherwise.
bool windows_register(EngineContext* ctx);

// " popup menu" and " menu item", for the menu subsystem.
extern char menu_word_popup[64];
extern char menu_word_item[64];

// The window of an object embedded in a dialog (a COMCONTROL), registered
// by the COM layer (com/comwin.cpp) when a run starts. The dialog creates it
// with the object's name as its text and a ComWinCreate as its creation
// data, reaches the object by sending COMWIN_REQUEST (lparam: a
// ComWinRequest; the window answers 1 when it took the request), and hears
// of the object's events through WM_NOTIFY with the code COMWIN_EVENT (a
// ComWinEvent). Each block begins with its size, which the receiver checks.
constexpr const wchar_t* KV_CLASS_COMWIN = L"KorComWin";
constexpr UINT COMWIN_REQUEST = WM_USER + 0x4B1;
constexpr UINT COMWIN_EVENT = 0x4B43u;  // a notification code of no common control
struct ComWinCreate {
    uint32_t size;
    EngineContext* ctx;
    const wchar_t* license;  // a licence key for a licensed class, or null
};
struct ComWinRequest {
    uint32_t size;
    void* call;  // the script function's CallDesc: request, values, result
};
struct ComWinEvent {
    NMHDR hdr;
    int32_t number;  // the number the script gave the event
    int32_t argc;    // how many parameters the event has
};
// The dialog's answer to COMWIN_EVENT while its callback runs: the window
// keeps a copy of the event and offers it again later.
constexpr LRESULT COMWIN_BUSY = 1;
