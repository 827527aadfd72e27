// Finding, naming and activating windows: WinExist, WinActivate,
// WinGetActive, WinName, WinTitle, WinIdGet, WinExeName, WinIsDos and
// FindWindow. docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr UINT SEND_TIMEOUT_MS = 5000;  // a program that doesn't answer is not waited for

void ret_title(CallDesc* c, HWND w)
{
    Scratch buf(WIN_TITLE_BUF * sizeof(wchar_t));
    if (!buf) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    size_t n = w ? win_title(w, buf.as<wchar_t>()) : 0;
    ret_wide_as_call(c, buf.as<wchar_t>(), n, true);
}

// WinExist(name): @TRUE when the window is there now (no retries).
void fn_winexist(CallDesc* c)
{
    const wchar_t* name = warg(c, 1);
    if (name)
        ret_int(c, win_find(c->ctx, name, 0) ? 1 : 0);
}

// WinActivate(name): @TRUE when the window is in the foreground afterwards.
void fn_winactivate(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINACTIVATE_NOT_FOUND);
    if (!w)
        return;
    if (!win_activate(c->ctx, w)) {
        c->ctx->error = MSG_WINACTIVATE_NOT_FOUND;
        return;
    }
    ret_int(c, win_is_foreground(w) ? 1 : 0);
}

void fn_wingetactive(CallDesc* c) { ret_title(c, GetForegroundWindow()); }
void fn_winname(CallDesc* c) { ret_title(c, c->ctx->main_window); }

// WinTitle(name, new title)
void fn_wintitle(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINTITLE_NOT_FOUND);
    const wchar_t* title = w ? warg(c, 2) : nullptr;
    if (!title)
        return;
    DWORD_PTR answer = 0;
    bool ok = SendMessageTimeoutW(w, WM_SETTEXT, 0, (LPARAM)title, SMTO_ABORTIFHUNG,
                                  SEND_TIMEOUT_MS, &answer) && answer;
    ret_int(c, ok ? 1 : 0);
}

void fn_winidget(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINIDGET_NOT_FOUND);
    if (!w)
        return;
    wchar_t id[WIN_ID_CHARS + 1];
    win_id_text(w, id);
    ret_wide_as_call(c, id, WIN_ID_CHARS);
}

// WinExeName(name): the full path of the program that made the window.
void fn_winexename(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINEXENAME_NOT_FOUND);
    if (!w)
        return;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t path[MAX_PATH * 2] = L"";
    DWORD n = std::size(path);
    HANDLE h = pid ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr;
    if (!h || !QueryFullProcessImageNameW(h, 0, path, &n))
        n = 0;
    if (h)
        CloseHandle(h);
    ret_wide_as_call(c, path, n, true);
}

// WinIsDos(name): @TRUE for a console window.
void fn_winisdos(CallDesc* c)
{
    HWND w = win_lookup(c, 1, MSG_WINISDOS_NOT_FOUND);
    if (!w)
        return;
    wchar_t cls[64] = L"";
    GetClassNameW(w, cls, std::size(cls));
    // The system's console windows, and those of the console host of
    // systems that run these programs on another kernel.
    ret_int(c, !wcscmp(cls, L"ConsoleWindowClass") || !wcscmp(cls, L"WineConsoleClass") ? 1 : 0);
}

// FindWindow(class name): the title of the first top-level window of the
// class, "" when there is none.
void fn_findwindow(CallDesc* c)
{
    const wchar_t* cls = warg(c, 1);
    if (!cls)
        return;
    ret_title(c, *cls ? FindWindowW(cls, nullptr) : nullptr);
}

constexpr BuiltinEntry entries[] = {
    {"findwindow", fn_findwindow},
    {"winactivate", fn_winactivate},
    {"winexename", fn_winexename},
    {"winexist", fn_winexist},
    {"wingetactive", fn_wingetactive},
    {"winidget", fn_winidget},
    {"winisdos", fn_winisdos},
    {"winname", fn_winname},
    {"wintitle", fn_wintitle},
};

}  // namespace

extern const BuiltinFamily family_winnames = {"window names", entries, std::size(entries)};
