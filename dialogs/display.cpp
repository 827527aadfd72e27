// Display(seconds, title, text): a window that shows a text for a time, or
// until the user dismisses it; docs/prompts.md describes it.
#include "promptkit.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t DEFAULT_SECONDS = 2, MAX_SECONDS = 3600;
constexpr DWORD STEP_MS = 30000;   // the timer runs in steps of at most this
constexpr DWORD RECHECK_MS = 700;  // while Alt or the left button is held
enum : UINT_PTR { TIMER_TIME = 1, TIMER_RECHECK = 2 };
enum : INT_PTR { ENDED_BY_TIME = 10, ENDED_BY_USER = 11 };
constexpr UINT TEXT_FORMAT = DT_CENTER | DT_EXPANDTABS | DT_NOPREFIX | DT_WORDBREAK;

struct Shown {
    EngineContext* ctx;
    const wchar_t* title;
    const wchar_t* text;
    DWORD ms;
    DWORD start = 0;
    RECT text_box{};  // where the text is painted, in client coordinates
};

// Sizes and centres the window to its title (in the caption font) and text
// (in the dialog font): the wider of the two plus, on each side, the border
// and three average characters; the caption, the border and a character's
// height above and below the text. Text wider than the screen wraps.
void fit(HWND dialog, Shown* s)
{
    HDC dc = GetDC(dialog);
    HFONT dialog_font = (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0);
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
    HFONT caption_font = CreateFontIndirectW(&ncm.lfCaptionFont);
    HGDIOBJ old = SelectObject(dc, caption_font);
    SIZE title{};
    GetTextExtentPoint32W(dc, s->title, lstrlenW(s->title), &title);
    SelectObject(dc, dialog_font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
    int border = GetSystemMetrics(SM_CXFIXEDFRAME);
    int side = border + 3 * tm.tmAveCharWidth;
    RECT text{0, 0, std::max(screen_w - 2 * side, 1), 0};
    DrawTextW(dc, s->text, -1, &text, TEXT_FORMAT | DT_CALCRECT);
    SelectObject(dc, old);
    DeleteObject(caption_font);
    ReleaseDC(dialog, dc);

    int width = std::min<int>(std::max<int>(title.cx, text.right) + 2 * side, screen_w);
    int height = GetSystemMetrics(SM_CYCAPTION) + 2 * (border + tm.tmHeight) + text.bottom;
    height = std::min(height, screen_h);
    SetWindowPos(dialog, nullptr, (screen_w - width) / 2, (screen_h - height) / 2, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(dialog, &client);
    s->text_box = {client.left, client.top, client.right, client.bottom};
    InflateRect(&s->text_box, -3 * tm.tmAveCharWidth, 0);
    s->text_box.top = std::max<LONG>((client.bottom - text.bottom) / 2, 0);
}

void paint(HWND dialog, const Shown* s)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(dialog, WM_GETFONT, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    RECT r = s->text_box;
    DrawTextW(dc, s->text, -1, &r, TEXT_FORMAT);
    SelectObject(dc, old);
    EndPaint(dialog, &ps);
}

bool held(int vk) { return GetAsyncKeyState(vk) & 0x8000; }

// The user's key, click or command ends the window, unless Alt or the left
// button is still held: then it is checked again a little later.
void dismiss(HWND dialog)
{
    if (held(VK_MENU) || held(VK_LBUTTON))
        SetTimer(dialog, TIMER_RECHECK, RECHECK_MS, nullptr);
    else
        EndDialog(dialog, ENDED_BY_USER);
}

void arm(HWND dialog, const Shown* s)
{
    DWORD spent = GetTickCount() - s->start;
    if (spent >= s->ms) {
        EndDialog(dialog, ENDED_BY_TIME);
        return;
    }
    SetTimer(dialog, TIMER_TIME, std::min(s->ms - spent, STEP_MS), nullptr);
}

INT_PTR CALLBACK display_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    Shown* s = prompt_data<Shown>(dialog, message, lparam);
    switch (message) {
    case WM_INITDIALOG:
        prompt_show(s->ctx, dialog, s->title);
        fit(dialog, s);
        s->start = GetTickCount();
        arm(dialog, s);
        return TRUE;
    case WM_PAINT:
        paint(dialog, s);
        return TRUE;
    case WM_TIMER:
        if (wparam == TIMER_TIME) {
            KillTimer(dialog, TIMER_TIME);
            arm(dialog, s);
        } else if (wparam == TIMER_RECHECK) {
            KillTimer(dialog, TIMER_RECHECK);
            dismiss(dialog);
        }
        return TRUE;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_LBUTTONUP:
        dismiss(dialog);
        return TRUE;
    case WM_CLOSE:
        EndDialog(dialog, ENDED_BY_USER);
        return TRUE;
    }
    return FALSE;
}

// Display(seconds, title, text): 1 when the user dismissed the window, 0
// when the time ran out. 0 seconds means 2, at most 3600; a negative time
// shows nothing and only waits. Nobody there: the text goes to standard
// error and the time is waited all the same.
void fn_display(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t seconds = arg_int(c, 1);
    bool invisible = seconds < 0;
    int64_t wanted = seconds == 0 ? DEFAULT_SECONDS : std::llabs((int64_t)seconds);
    Shown s{ctx, warg(c, 2), nullptr, (DWORD)std::min<int64_t>(wanted, MAX_SECONDS) * 1000};
    s.text = s.title ? warg(c, 3) : nullptr;
    if (!s.text)
        return;
    if (invisible || ctx->report_stderr) {
        if (!invisible)
            prompt_to_stderr(ctx, s.title, s.text);
        pump_timed(ctx, s.ms);
        return;  // 0: the time ran out
    }
    prompt_sound(ctx, SOUND_NOTICE);
    INT_PTR r = prompt_run(ctx, L"TDISPLAY", display_proc, (LPARAM)&s);
    if (r == ENDED_BY_TIME || r == ENDED_BY_USER)
        ret_int(c, r == ENDED_BY_USER);
}

constexpr BuiltinEntry entries[] = {
    {"display", fn_display},
};

}  // namespace

extern const BuiltinFamily family_display = {"display", entries, std::size(entries)};
