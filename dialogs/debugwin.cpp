// The single-step window: the dialog DEBUG of debug.rc, shown by the trace
// (exec/trace.h) before each statement while Debug is on.
#include "debugwin.h"
#include "engine_module.h"
#include "msgids.h"
#include "msgtext.h"
#include "vars.h"
#include "pump.h"
#include <cstdio>
#include <cstring>

namespace {

// The first three IDs reuse the trace's step codes, so the ID passed to EndDialog is already the
// step result that debugwin_show hands back.
enum : int {
    ID_NEXT = STEP_NEXT,
    ID_CANCEL = STEP_CANCEL,
    ID_RUN = STEP_RUN,
    ID_SHOW_VAR = 4,
    ID_PREVIOUS = 10,
    ID_OUTCOME = 11,
    ID_NEXT_LINE = 12,
    ID_ERROR = 13,
    ID_VARIABLE = 14,
    ID_NEXT_LABEL = 201,
};

// Where the user left the window (the first time: its right and bottom
// edges at 95 % of the screen). One per process, as the window is.
bool placed;
POINT place;

// A message that cannot be loaded sets the control's text to empty.
void set_item(EngineContext* ctx, HWND dialog, int item, int id)
{
    char text[128];
    if (!msg_load(ctx, (UINT)id, text, sizeof text))
        text[0] = 0;
    SetDlgItemTextA(dialog, item, text);
}

// The variable named at the start of the field (up to the first `=` or blank
// outside brackets), shown as `name = "value"` or as unknown.
void show_variable(EngineContext* ctx, HWND dialog)
{
    char field[256];
    GetDlgItemTextA(dialog, ID_VARIABLE, field, sizeof field);
    char name[256];
    int n = 0, depth = 0;
    // Brackets are copied along with their contents, so the field "a[i = 1] = 2" gives the name
    // "a[i = 1]". A `]` with no open bracket is copied as an ordinary character, and the name is
    // cut at 255 characters.
    for (const char* p = field; *p && n < (int)sizeof name - 1; ++p) {
        if (*p == '[')
            ++depth;
        else if (*p == ']' && depth)
            --depth;
        else if (!depth && (*p == '=' || *p == ' ' || *p == '\t'))
            break;
        name[n++] = *p;
    }
    name[n] = 0;
    // A field that is empty or starts with `=` or a blank is left as it is.
    if (!n)
        return;
    char value[1024];
    char shown[1400];
    int saved = ctx->error;
    if (vars_to_text(ctx, name, value, sizeof value)) {
        // snprintf cuts the line to fit `shown`, so a long value ends up truncated.
        snprintf(shown, sizeof shown, "%s = \"%s\"", name, value);
    } else {
        char unknown[128];
        if (!msg_load(ctx, MSG_UNKNOWN_VARIABLE, unknown, sizeof unknown))
            unknown[0] = 0;
        snprintf(shown, sizeof shown, "%s %s", name, unknown);
    }
    ctx->error = saved;  // looking never fails the script
    SetDlgItemTextA(dialog, ID_VARIABLE, shown);
}

// Only the top-left corner is kept, and the next step's window opens there. If GetWindowRect
// fails, the last place is kept.
void remember_place(HWND dialog)
{
    RECT r;
    if (GetWindowRect(dialog, &r)) {
        place = {r.left, r.top};
        placed = true;
    }
}

}  // namespace

extern "C" INT_PTR CALLBACK DebugProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // lparam is the caller's StepView. It is stored in DWLP_USER so that WM_COMMAND can reach
        // it. The view stays valid because debugwin_show blocks until the dialog ends.
        auto* view = reinterpret_cast<const StepView*>(lparam);
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        EngineContext* ctx = view->ctx;
        set_item(ctx, dialog, ID_NEXT, MSG_BTN_NEXT);
        set_item(ctx, dialog, ID_CANCEL, MSG_BTN_CANCEL);
        set_item(ctx, dialog, ID_RUN, MSG_BTN_RUN);
        set_item(ctx, dialog, ID_SHOW_VAR, MSG_BTN_SHOW_VAR);
        set_item(ctx, dialog, ID_NEXT_LABEL, MSG_NEXT_STATEMENT);
        SetDlgItemTextA(dialog, ID_PREVIOUS, view->previous);
        SetDlgItemTextA(dialog, ID_OUTCOME, view->outcome);
        SetDlgItemTextA(dialog, ID_ERROR, view->error);
        SetDlgItemTextA(dialog, ID_NEXT_LINE, view->next);
        SetDlgItemTextA(dialog, ID_VARIABLE, view->note);
        RECT r;
        GetWindowRect(dialog, &r);
        if (!placed) {
            // Example: on a 1920-pixel-wide screen with a 400-pixel-wide window, x = 1920*95/100 -
            // 400 = 1424, which puts the right edge at 1824.
            place.x = GetSystemMetrics(SM_CXSCREEN) * 95 / 100 - (r.right - r.left);
            place.y = GetSystemMetrics(SM_CYSCREEN) * 95 / 100 - (r.bottom - r.top);
            placed = true;
        }
        SetWindowPos(dialog, HWND_TOPMOST, place.x, place.y, 0, 0, SWP_NOSIZE);
        SetForegroundWindow(dialog);
        SetFocus(GetDlgItem(dialog, ID_NEXT));
        // FALSE keeps the focus on Next; returning TRUE would let the dialog manager pick the
        // focus.
        return FALSE;
    }
    case WM_COMMAND: {
        auto* view = reinterpret_cast<const StepView*>(GetWindowLongPtrA(dialog, DWLP_USER));
        switch (LOWORD(wparam)) {
        case ID_SHOW_VAR:
            show_variable(view->ctx, dialog);
            return TRUE;
        case ID_NEXT:
        case ID_RUN:
        case ID_CANCEL:
            remember_place(dialog);
            // The button's ID becomes DialogBoxParamA's return value.
            EndDialog(dialog, LOWORD(wparam));
            return TRUE;
        }
        return FALSE;
    }
    case WM_CLOSE:
        remember_place(dialog);
        // Closing from the caption counts as Cancel.
        EndDialog(dialog, ID_CANCEL);
        return TRUE;
    }
    return FALSE;
}

int debugwin_show(const StepView* view)
{
    pump_flush_output(view->ctx);
    INT_PTR r = DialogBoxParamA(engine_module(), "DEBUG", view->ctx->host_window, DebugProc,
                                (LPARAM)view);
    // Any other result, including a failure of DialogBoxParamA, maps to STEP_NONE.
    return r == ID_NEXT || r == ID_RUN || r == ID_CANCEL ? (int)r : STEP_NONE;
}
