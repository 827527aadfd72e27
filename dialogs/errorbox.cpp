// The error box and its traceback window: the dialogs ERRORMSG, ERRORMSGB and
// STACKINFO of errors.rc, filled from the pending error and the structure
// stack.
#include "errorbox.h"
#include "engine_module.h"
#include "keywords.h"
#include "msgids.h"
#include "msgtext.h"
#include "prepare.h"
#include "report.h"
#include "runner.h"
#include "traceback.h"
#include "udf.h"
#include <cstdio>
#include <cstring>
#include <mmsystem.h>
#include <shellapi.h>

namespace {

// Items of the error box and the traceback (dialogs/errors.rc).
enum : int {
    ID_CONTINUE = ERRBOX_CONTINUE,
    ID_EXIT = ERRBOX_EXIT,
    ID_TITLE = 100,
    ID_SCRIPT = 101,
    ID_MESSAGE = 102,
    ID_WHERE = 110,
    ID_WHERE2 = 111,
    ID_HEADLINE = 120,
    ID_VERSION = 130,
    ID_MORE = 131,
    ID_TRACEBACK = 132,
    ID_HELP = ERRBOX_HELP,
    // The traceback's list box is item 100 of STACKINFO, the same number as ID_TITLE; the two
    // never meet because they belong to different dialogs.
    ID_STACK_LIST = 100,
};

// Loads message `id` into `buf`, leaving an empty string when it cannot be loaded, so the result
// can go straight to a SetText call.
const char* msg(EngineContext* ctx, int id, char* buf, int size)
{
    if (!msg_load(ctx, id, buf, size))
        buf[0] = 0;
    return buf;
}

// Centres the dialog on the primary screen's full area, keeping its size and z-order.
void center(HWND dialog)
{
    RECT r;
    GetWindowRect(dialog, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void set_item(EngineContext* ctx, HWND dialog, int item, int id)
{
    char text[256];
    SetDlgItemTextA(dialog, item, msg(ctx, id, text, sizeof text));
}

// Fills the list with a header, a rule, one row per structure-stack entry numbered from 1, and a
// last row for the error itself; with two entries on the stack, the error row is numbered 3.
void fill_stack(EngineContext* ctx, HWND list)
{
    char row[600];
    snprintf(row, sizeof row, "%3s %-14s %6s %-32s %s", "#", "Type", "Line#", "Error Line",
             "Source File");
    SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)row);
    SendMessageA(list, LB_ADDSTRING, 0,
                 (LPARAM) "--- -------------- ------ -------------------------------- -----------");
    for (int i = 0; i < ctx->struct_count; ++i) {
        TracebackRow r;
        traceback_row(ctx, i, &r);
        snprintf(row, sizeof row, "%3d %-14s %6ld %-32s %s", i + 1, r.type, r.line, r.text, r.file);
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)row);
    }
    char where[MAX_PATH + 1];
    // err_where gives the file of the error in `where` and answers its line, which is formatted as
    // text so it fits the header's string column.
    uint32_t where_line = err_where(ctx, where, sizeof where);
    char text[40];
    traceback_text(ctx->err_line, text);
    char number[16];
    snprintf(number, sizeof number, "%u", where_line);
    snprintf(row, sizeof row, "%3d %-14s %6s %-32s %s", ctx->struct_count + 1, "<error>", number,
             text, where);
    SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)row);
}

}  // namespace

// WM_INITDIALOG keeps the ErrorBox pointer in DWLP_USER, so WM_COMMAND can reach its context; the
// box passed by errorbox_show must live until the dialog ends.
extern "C" INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        auto* box = reinterpret_cast<const ErrorBox*>(lparam);
        SetWindowLongPtrA(dialog, DWLP_USER, lparam);
        EngineContext* ctx = box->ctx;
        char title[300];
        report_title(ctx, title, sizeof title);
        SetWindowTextA(dialog, title);
        set_item(ctx, dialog, ID_TITLE, MSG_ERROR_TITLE);
        SetDlgItemTextA(dialog, ID_SCRIPT, ctx->script_name);
        SetDlgItemTextA(dialog, ID_MESSAGE, box->message);
        char item110[600], item111[600];
        err_where_texts(ctx, item110, item111, sizeof item110);
        SetDlgItemTextA(dialog, ID_WHERE, item110);
        SetDlgItemTextA(dialog, ID_WHERE2, item111);
        SetDlgItemTextA(dialog, ID_HEADLINE, box->headline);
        char label[64], version[128], text[400];
        snprintf(text, sizeof text, "%s\n%s %s", ctx->product, msg(ctx, MSG_KOR_VERSION_LABEL, label, 64),
                 msg(ctx, MSG_ENGINE_VERSION, version, 128));
        SetDlgItemTextA(dialog, ID_VERSION, text);
        set_item(ctx, dialog, ID_MORE, MSG_BTN_MORE_ERROR_INFO);
        // The More button only works when there is extra error information to show.
        EnableWindow(GetDlgItem(dialog, ID_MORE), ctx->err_info[0] != 0);
        set_item(ctx, dialog, ID_TRACEBACK, MSG_BTN_TRACEBACK);
        // Two buttons give Continue and Exit; otherwise ID_CONTINUE is the only button, captioned
        // from ButtonNames when that was set, else OK.
        if (box->two_buttons) {
            set_item(ctx, dialog, ID_CONTINUE, MSG_BTN_CONTINUE);
            set_item(ctx, dialog, ID_EXIT, MSG_BTN_EXIT);
        } else if (ctx->button_ok[0]) {
            SetDlgItemTextW(dialog, ID_CONTINUE, ctx->button_ok);  // ButtonNames
        } else {
            set_item(ctx, dialog, ID_CONTINUE, MSG_BTN_OK);
        }
        HWND help = GetDlgItem(dialog, ID_HELP);
        char exe[MAX_PATH];
        // FindExecutableA answers a value above 32 when some program opens .htm files; the Help
        // button is shown only when a help address is set.
        bool browser = (INT_PTR)FindExecutableA("index.htm", nullptr, exe) > 32 ||
                       ctx->help_address[0];
        if (help)
            ShowWindow(help, ctx->help_address[0] && browser ? SW_SHOW : SW_HIDE);
        center(dialog);
        SetForegroundWindow(dialog);
        SetFocus(GetDlgItem(dialog, ID_CONTINUE));
        // FALSE because the focus was set here to Continue.
        return FALSE;
    }
    case WM_COMMAND: {
        auto* box = reinterpret_cast<const ErrorBox*>(GetWindowLongPtrA(dialog, DWLP_USER));
        int id = LOWORD(wparam);
        // Notifications from the headline item are swallowed, so they do not end the box as other
        // commands do.
        if (id == ID_HEADLINE)
            return TRUE;
        if (id == ID_MORE) {
            char title[128];
            MessageBoxA(dialog, box->ctx->err_info,
                        msg(box->ctx, MSG_MORE_ERROR_INFO_TITLE, title, sizeof title), MB_OK);
            return TRUE;
        }
        if (id == ID_TRACEBACK) {
            // The traceback opens modally over the error box and gets the context, not the
            // ErrorBox.
            DialogBoxParamA(engine_module(), "STACKINFO", dialog, StackInfoProc, (LPARAM)box->ctx);
            return TRUE;
        }
        // Any other command, such as Continue, Exit or Help, ends the box with its id, which
        // errorbox_show answers.
        EndDialog(dialog, id);
        return TRUE;
    }
    case WM_CLOSE:
        // Closing from the title bar counts as Exit.
        EndDialog(dialog, ID_EXIT);
        return TRUE;
    }
    return FALSE;
}

extern "C" INT_PTR CALLBACK StackInfoProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        auto* ctx = reinterpret_cast<EngineContext*>(lparam);
        char title[64];
        SetWindowTextA(dialog, msg(ctx, MSG_TRACEBACK_TITLE, title, sizeof title));
        HWND list = GetDlgItem(dialog, ID_STACK_LIST);
        // A fixed-pitch font keeps the padded columns of fill_stack aligned.
        SendMessageA(list, WM_SETFONT, (WPARAM)GetStockObject(SYSTEM_FIXED_FONT), FALSE);
        fill_stack(ctx, list);
        err_play_sound(ctx, "SystemAsterisk");
        center(dialog);
        return TRUE;
    }
    case WM_COMMAND:
        // Notifications of the list itself are ignored; any other command ends the traceback.
        if (LOWORD(wparam) != ID_STACK_LIST)
            EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

INT_PTR errorbox_show(HWND owner, const ErrorBox* box)
{
    // ERRORMSGB is the two-button template; the answer is the id the dialog ended with, or -1 when
    // it could not be created.
    return DialogBoxParamA(engine_module(), box->two_buttons ? "ERRORMSGB" : "ERRORMSG", owner,
                           ErrorMsgProc, (LPARAM)box);
}
