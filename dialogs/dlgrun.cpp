// Dialog: reads the template, builds the window and runs it modally. The
// window procedure turns the user's actions into events, hands them to the
// script's callback procedure when it asked for them, and closes the dialog
// through a button, a menu item, the close box or the callback's answer,
// writing the controls' values back into their variables first.
//
// Nobody answers a dialog in a batch run (ctx->report_stderr: kor.exe
// --batch, or no display): after the template has been read and checked,
// Dialog fails at once with MSG_DLG_NOBODY instead of showing a window.
#include "dlgtemplate.h"
#include "datetime.h"
#include "errors.h"
#include "engine_module.h"
#include "eval.h"
#include "heap.h"
#include "msgids.h"
#include "pump.h"
#include "scratch.h"
#include "udf.h"
#include "vars.h"
#include "wndclass.h"
#include <commctrl.h>

namespace {

constexpr wchar_t CLASS_NAME[] = L"kv0wcdl3";
constexpr UINT_PTR TIMER_ID = 1;
constexpr int EVENTS = 18;

enum : int {
    EV_INIT = 0,
    EV_TIMER = 1,
    EV_BUTTON = 2,
    EV_RADIO = 3,
    EV_CHECK = 4,
    EV_EDIT = 5,
    EV_FILELIST = 6,
    EV_ITEMBOX = 7,
    EV_DROPLIST = 8,
    EV_CALENDAR = 9,
    EV_SPINNER = 10,
    EV_CLOSE = 11,
    EV_FILELIST_DBL = 12,
    EV_ITEMBOX_DBL = 13,
    EV_MENU = 15,
    EV_OBJECT = 16,
    EV_RESIZE = 17,
};

// The dialog class is the engine's (base/wndclass.cpp), run by the dialog
// manager's default procedure, which calls the dialog procedure below.
bool init_controls()
{
    static bool done = false;
    if (!done) {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_DATE_CLASSES |
                                                 ICC_UPDOWN_CLASS | ICC_WIN95_CLASSES};
        done = InitCommonControlsEx(&icc);
    }
    return done;
}

// A string value for the callback's arguments: multibyte when the code page
// holds it whole, else Unicode.
bool text_value(EngineContext* ctx, ValueRecord* v, const std::wstring& s, bool unicode)
{
    vars_init_value(v);
    BOOL lost = FALSE;
    std::string a;
    if (!unicode) {
        int n = WideCharToMultiByte(engine_code_page(ctx), WC_NO_BEST_FIT_CHARS, s.c_str(),
                                    (int)s.size(), nullptr, 0, nullptr, &lost);
        a.resize(n > 0 ? n : 0);
        if (n > 0)
            WideCharToMultiByte(engine_code_page(ctx), WC_NO_BEST_FIT_CHARS, s.c_str(),
                                (int)s.size(), &a[0], n, nullptr, &lost);
    }
    if (!unicode && !lost) {
        uint32_t off = VMalloc(ctx, (uint32_t)a.size() + 1);
        if (!off)
            return false;
        memcpy(heap_text(ctx, off), a.c_str(), a.size() + 1);
        v->type = VT_KSTR;
        v->text = off;
    } else {
        uint32_t off = VMalloc(ctx, (uint32_t)(s.size() + 1) * sizeof(wchar_t));
        if (!off)
            return false;
        memcpy(heap_wtext(ctx, off), s.c_str(), (s.size() + 1) * sizeof(wchar_t));
        v->type = VT_KWSTR;
        v->wtext = off;
    }
    return true;
}

// A control's text into its variable: Unicode for a Unicode template or
// text the code page can't hold, else multibyte.
bool store_text(EngineContext* ctx, const std::string& var, const std::wstring& s, bool unicode)
{
    ValueRecord v;
    if (!text_value(ctx, &v, s, unicode)) {
        ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return false;
    }
    uint16_t slot = v.type == VT_KSTR ? vars_set_offset(ctx, var.c_str(), v.text)
                                      : vars_set_wtext(ctx, var.c_str(), heap_wtext(ctx, v.wtext));
    if (v.type == VT_KSTR && slot)
        v.text = 0;  // taken over by the variable
    val_clear(ctx, &v);
    return slot != 0;
}

// Every control's state into its variable; false (the dialog stays open)
// when a value can't be stored.
bool write_back(DlgState* s)
{
    EngineContext* ctx = s->ctx;
    DlgRecord* d = s->d;
    for (const DlgControl& c : d->controls)
        if (c.type == DT_CHECKBOX && !vars_set_int(ctx, c.var.c_str(), 0))
            return false;
    for (DlgControl& c : d->controls) {
        if (!c.hwnd)
            continue;
        bool ok = true;
        switch (c.type) {
        case DT_EDITBOX:
        case DT_MULTILINEBOX:
        case DT_DROPLISTBOX:
            ok = store_text(ctx, c.var, dlg_window_text(c.hwnd), d->unicode);
            break;
        case DT_RADIOBUTTON:
            if (SendMessageW(c.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED)
                ok = vars_set_int(ctx, c.var.c_str(), c.value) != 0;
            break;
        case DT_CHECKBOX:
            if (SendMessageW(c.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED)
                ok = vars_set_int(ctx, c.var.c_str(), dlg_var_int(ctx, c.var) | c.value) != 0;
            break;
        case DT_ITEMBOX:
        case DT_FILELISTBOX:
            ok = store_text(ctx, c.var, dlg_list_selection(&c), d->unicode);
            break;
        case DT_CALENDAR: {
            SYSTEMTIME st{};
            SendMessageW(c.hwnd, MCM_GETCURSEL, 0, (LPARAM)&st);
            YmdHms t{st.wYear, st.wMonth, st.wDay, 0, 0, 0};
            char text[64];
            time_format(ctx, t, text);
            ok = vars_set_text(ctx, c.var.c_str(), text) != 0;
            break;
        }
        case DT_SPINNER: {
            BOOL failed = FALSE;
            int pos = (int)SendMessageW(c.hwnd, UDM_GETPOS32, 0, (LPARAM)&failed);
            ok = failed ? vars_set_text(ctx, c.var.c_str(), "") != 0
                        : vars_set_int(ctx, c.var.c_str(), (int16_t)pos) != 0;
            break;
        }
        }
        if (!ok)
            return false;
    }
    return true;
}

void close_with(DlgState* s, int32_t result)
{
    s->result = result;
    s->done = true;
    if (result != 0) {
        RECT r;
        GetWindowRect(s->hwnd, &r);
        s->ctx->dlg_pos_set = 1;
        s->ctx->dlg_pos_x = dlg_units_x(r.left);
        s->ctx->dlg_pos_y = dlg_units_y(r.top);
    }
}

// Closes with a result other than 0 after writing back; a failed write
// keeps the dialog open (and its error is dropped: the user may retry).
void close_writing(DlgState* s, int32_t result)
{
    if (result == 0) {
        close_with(s, 0);
        return;
    }
    if (write_back(s)) {
        close_with(s, result);
        return;
    }
    s->ctx->error = 0;
    MessageBeep(MB_ICONHAND);
}

// The callback's answer to an event: -1 default processing, -2 none, other
// values close the dialog. A callback that failed has reported its error;
// the dialog then closes and Dialog passes the error on.
int32_t callback(DlgState* s, int event, const DlgControl* c, int32_t v4 = 0, int32_t v5 = 0)
{
    if (s->udf < 0 || s->done)
        return -1;
    // Nothing happens while the callback runs (its variables are the
    // current ones then, not those of the script that called Dialog).
    EngineContext* ctx = s->ctx;
    if (s->in_callback || ctx->error)
        return -2;
    if (event != EV_INIT && (event >= EVENTS || !s->events[event]))
        return -1;
    ValueRecord args[MAX_ARGS + 1];
    for (ValueRecord& a : args)
        vars_init_value(&a);
    args[1].integer = (int32_t)(intptr_t)s->hwnd;
    args[2].integer = event;
    dlg_control_id(ctx, s, c, &args[3]);
    args[4].integer = v4;
    args[5].integer = v5;
    ValueRecord r;
    vars_init_value(&r);
    // The dialog is the current window while the callback runs: its boxes,
    // and a dialog it opens, are owned by this one.
    const HWND host = ctx->host_window;
    ctx->host_window = s->hwnd;
    s->in_callback++;
    int ok = !ctx->error && udf_call_as(ctx, s->udf, &r, args, 5, CALLER_DIALOG);
    s->in_callback--;
    ctx->host_window = host;
    for (ValueRecord& a : args)
        val_clear(ctx, &a);
    if (!ok || ctx->error) {
        val_clear(ctx, &r);
        s->result = 0;
        s->done = true;
        return -2;
    }
    int32_t answer = -1;
    if (r.type & VT_KINT)
        answer = r.integer;
    else if (val_make_int(ctx, &r))
        answer = r.integer;
    ctx->error = 0;  // an answer that is no number counts as -1
    val_clear(ctx, &r);
    return answer;
}

// An event with its default processing (`deflt`, a result to close with,
// or -1 for none).
void event(DlgState* s, int ev, const DlgControl* c, int32_t v4, int32_t deflt, int32_t v5 = 0)
{
    int32_t answer = callback(s, ev, c, v4, v5);
    if (s->done || answer == -2)
        return;
    if (answer == -1) {
        if (deflt >= 0)
            close_writing(s, deflt);
        return;
    }
    close_writing(s, answer);
}

DlgControl* control_by_id(DlgState* s, int id)
{
    for (DlgControl& c : s->d->controls)
        if (c.id == id || (c.type == DT_SPINNER && c.id + 1000 == id))
            return &c;
    return nullptr;
}

void press_button(DlgState* s, DlgControl* c)
{
    if (!IsWindowEnabled(c->hwnd))
        return;
    int32_t answer = callback(s, EV_BUTTON, c, c->value);
    if (s->done || answer == -2)
        return;
    close_writing(s, answer == -1 ? c->value : answer);
}

void on_command(DlgState* s, WPARAM wp, LPARAM lp)
{
    const int id = LOWORD(wp), code = HIWORD(wp);
    if (!lp && (code == 0 || code == 1)) {  // a menu or an accelerator
        if (id == IDCANCEL) {
            // Escape: the cancel button, else as the close box.
            if (s->cancel >= 0)
                press_button(s, &s->d->controls[s->cancel]);
            else
                event(s, EV_CLOSE, nullptr, 0, 0);
            return;
        }
        if (id == IDOK) {
            if (s->defbutton >= 0)
                press_button(s, &s->d->controls[s->defbutton]);
            return;
        }
        // A menu item.
        for (DlgControl& c : s->d->controls)
            if (c.type == DT_MENUITEM && c.id == id) {
                int32_t answer = callback(s, EV_MENU, &c);
                if (!s->done && answer != -1 && answer != -2)
                    close_writing(s, answer);
                return;
            }
    }
    DlgControl* c = control_by_id(s, id);
    if (!c)
        return;
    switch (c->type) {
    case DT_PUSHBUTTON:
    case DT_PICTUREBUTTON:
        if (code == BN_CLICKED)
            press_button(s, c);
        break;
    case DT_RADIOBUTTON:
        if (code == BN_CLICKED)
            event(s, EV_RADIO, c, c->value, -1);
        break;
    case DT_CHECKBOX:
        if (code == BN_CLICKED)
            event(s, EV_CHECK, c, SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED, -1);
        break;
    case DT_EDITBOX:
    case DT_MULTILINEBOX:
        if (code == EN_CHANGE)
            event(s, EV_EDIT, c, 0, -1);
        break;
    case DT_SPINNER:
        if (code == EN_CHANGE) {
            BOOL failed = FALSE;
            int pos = (int)SendMessageW(c->hwnd, UDM_GETPOS32, 0, (LPARAM)&failed);
            event(s, EV_SPINNER, c, failed ? 0 : pos, -1);
        }
        break;
    case DT_ITEMBOX:
    case DT_FILELISTBOX: {
        const bool items = c->type == DT_ITEMBOX;
        if (code == LBN_SELCHANGE)
            event(s, items ? EV_ITEMBOX : EV_FILELIST, c, 0, -1);
        else if (code == LBN_DBLCLK)
            event(s, items ? EV_ITEMBOX_DBL : EV_FILELIST_DBL, c, 0, -1);
        break;
    }
    case DT_DROPLISTBOX:
        if (code == CBN_EDITCHANGE)
            c->typed = true;
        if (code == CBN_SELCHANGE)
            c->typed = false;
        if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)
            event(s, EV_DROPLIST, c, 0, -1);
        break;
    }
}

// A resizable dialog's new client size: the callback hears of it (6.2)
// and, unless it answers -2, every control keeps its share of the client
// area: its place and size scale with the dialog's.
void resized(DlgState* s, int cw, int ch)
{
    if (cw == s->client_w && ch == s->client_h)
        return;
    s->client_w = cw, s->client_h = ch;
    int32_t answer = s->d->version == 62
                         ? callback(s, EV_RESIZE, nullptr, dlg_units_x(cw), dlg_units_y(ch))
                         : -1;
    if (s->done || answer == -2)
        return;
    if (answer != -1) {
        close_writing(s, answer);
        return;
    }
    dlg_layout(s->d, cw, ch);
    InvalidateRect(s->hwnd, nullptr, TRUE);
}

void erase_background(DlgState* s, HDC dc)
{
    RECT r;
    GetClientRect(s->hwnd, &r);
    DlgRecord* d = s->d;
    if (d->back_picture) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, d->back_picture);
        BITMAP bm{};
        GetObjectW(d->back_picture, sizeof bm, &bm);
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        return;
    }
    FillRect(dc, &r, d->back_brush ? d->back_brush : GetSysColorBrush(COLOR_BTNFACE));
}

// Answers a message's result to the dialog manager.
INT_PTR answer(HWND w, LRESULT result)
{
    SetWindowLongPtrW(w, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK dialog_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    DlgState* s = reinterpret_cast<DlgState*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    if (!s || s->magic != DLG_MAGIC)
        return FALSE;
    switch (msg) {
    case WM_COMMAND:
        on_command(s, wp, lp);
        return TRUE;
    case WM_NOTIFY: {
        const NMHDR* n = reinterpret_cast<const NMHDR*>(lp);
        DlgControl* c = control_by_id(s, (int)n->idFrom);
        if (c && c->type == DT_CALENDAR && (n->code == MCN_SELCHANGE || n->code == MCN_SELECT))
            event(s, EV_CALENDAR, c, 0, -1);
        // An event of an embedded object that the script asked for; its
        // parameters are readable through DialogObject meanwhile.
        // An event that comes while the callback runs (raised by a call it
        // made) is offered again when it has returned.
        if (c && c->type == DT_COMCONTROL && n->code == COMWIN_EVENT && n->hwndFrom == c->hwnd) {
            if (s->in_callback && s->events[EV_OBJECT])
                return answer(w, COMWIN_BUSY);
            const auto* e = reinterpret_cast<const ComWinEvent*>(lp);
            event(s, EV_OBJECT, c, e->number, -1, e->argc);
            return answer(w, 0);
        }
        return TRUE;
    }
    case WM_TIMER:
        if (wp == TIMER_ID)
            event(s, EV_TIMER, nullptr, 0, -1);
        return TRUE;
    case WM_CLOSE:
        event(s, EV_CLOSE, nullptr, 0, 0);
        return TRUE;
    case WM_SIZE:
        if (s->d->resizable && wp != SIZE_MINIMIZED && s->client_w)
            resized(s, LOWORD(lp), HIWORD(lp));
        return TRUE;
    case WM_GETMINMAXINFO:
        if (s->d->resizable) {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
            RECT r{0, 0, dlg_px_x(s->d->min_w < 0 ? 0 : s->d->min_w),
                   dlg_px_y(s->d->min_h < 0 ? 0 : s->d->min_h)};
            AdjustWindowRectEx(&r, GetWindowLongW(w, GWL_STYLE), GetMenu(w) != nullptr,
                               GetWindowLongW(w, GWL_EXSTYLE));
            mm->ptMinTrackSize.x = r.right - r.left;
            mm->ptMinTrackSize.y = r.bottom - r.top;
            return answer(w, 0);
        }
        return FALSE;
    case WM_ERASEBKGND:
        erase_background(s, (HDC)wp);
        return answer(w, 1);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
        return (INT_PTR)dlg_control_colors(s->d, (HWND)lp, (HDC)wp);
    case DM_GETDEFID:
        if (s->defbutton >= 0)
            return answer(w, MAKELRESULT(s->d->controls[s->defbutton].id, DC_HASDEFID));
        return answer(w, 0);
    case DLGM_PROCOPTIONS:
    case DLGM_STATE:
    case DLGM_SET:
    case DLGM_GET:
    case DLGM_OBJECT: {
        auto* req = reinterpret_cast<DlgRequest*>(lp);
        if (!req || req->size != sizeof(DlgRequest))
            return answer(w, 0);
        if (msg == DLGM_GET)
            dlg_do_get(s, req->call);
        else if (msg == DLGM_SET)
            dlg_do_set(s, req->call);
        else if (msg == DLGM_STATE)
            dlg_do_state(s, req->call);
        else if (msg == DLGM_OBJECT)
            dlg_do_object(s, req->call);
        else
            dlg_do_options(s, req->call);
        return answer(w, 1);
    }
    case DLGM_CLOSE:
        close_writing(s, (int32_t)wp);
        return answer(w, 1);
    }
    return FALSE;
}

// Releases what a run holds on every path: the window (with its menu), the
// owner's input, the timer, the fonts, brushes and pictures.
struct RunGuard {
    DlgState* s;
    bool owner_disabled = false;
    ~RunGuard()
    {
        if (s->hwnd) {
            KillTimer(s->hwnd, TIMER_ID);
            // The owner takes the keyboard back before the dialog goes: a
            // dialog owning this one would otherwise be left without the
            // active window (and its buttons without the mouse).
            if (owner_disabled) {
                EnableWindow(s->owner, TRUE);
                if (GetActiveWindow() == s->hwnd)
                    SetActiveWindow(s->owner);
            }
            HWND w = s->hwnd;
            DestroyWindow(w);
            s->magic = 0;
        }
        dlg_free_resources(s->d);
    }
};

bool nobody(EngineContext* ctx)
{
    if (!ctx->report_stderr)
        return false;
    ctx->error = MSG_DLG_NOBODY;
    return true;
}

int find_callback(EngineContext* ctx, const std::string& name)
{
    if (name.empty() || !isalpha((unsigned char)name[0]))
        return -1;
    int index = udf_find(ctx, name.c_str());
    if (index < 0)
        return -1;
    const UdfRecord* f = udf_record(ctx, index);
    return f && f->nparams == 5 ? index : -1;
}

void run(CallDesc* call, DlgRecord* d)
{
    EngineContext* ctx = call->ctx;
    DlgState s{DLG_MAGIC, ctx, d};
    s.udf = find_callback(ctx, d->procedure);
    s.owner = ctx->host_window;
    for (size_t i = 0; i < d->controls.size(); ++i) {
        const DlgControl& c = d->controls[i];
        if (c.type != DT_PUSHBUTTON && c.type != DT_PICTUREBUTTON)
            continue;
        if (c.value == 0 && s.cancel < 0)
            s.cancel = (int)i;
        if ((c.style & STY_DEFAULT) || (c.value == 1 && s.defbutton < 0))
            s.defbutton = (int)i;
    }
    RunGuard guard{&s};
    if (!windows_register(ctx) || !init_controls()) {
        ctx->error = MSG_DIALOG_CREATE_FAILED;
        return;
    }
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    DWORD ex = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    if (d->resizable)
        style |= WS_THICKFRAME;
    RECT r{0, 0, dlg_px_x(d->w), dlg_px_y(d->h)};
    AdjustWindowRectEx(&r, style, FALSE, ex);
    const int ww = r.right - r.left, wh = r.bottom - r.top;
    // Where the template says, else centred; and never off the screen.
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    int x = d->x == -1 ? (GetSystemMetrics(SM_CXSCREEN) - ww) / 2 : dlg_px_x(d->x);
    int y = d->y == -1 ? (GetSystemMetrics(SM_CYSCREEN) - wh) / 2 : dlg_px_y(d->y);
    if (x + ww > vx + vw)
        x = vx + vw - ww;
    if (y + wh > vy + vh)
        y = vy + vh - wh;
    if (x < vx)
        x = vx;
    if (y < vy)
        y = vy;
    pump_flush_output(ctx);
    HWND w = CreateWindowExW(ex, CLASS_NAME, d->title.c_str(), style, x, y, ww, wh, s.owner,
                             nullptr, engine_module(), nullptr);
    if (!w) {
        ctx->error = MSG_DIALOG_CREATE_FAILED;
        return;
    }
    s.hwnd = w;
    SetWindowLongPtrW(w, GWLP_USERDATA, (LONG_PTR)&s);
    SetWindowLongPtrW(w, DWLP_DLGPROC, (LONG_PTR)dialog_proc);
    if (!dlg_create_controls(ctx, d, w))
        return;
    if (s.defbutton >= 0)
        SendMessageW(d->controls[s.defbutton].hwnd, BM_SETSTYLE, BS_DEFPUSHBUTTON, FALSE);
    RECT client;
    GetClientRect(w, &client);
    s.client_w = client.right, s.client_h = client.bottom;
    if (s.owner && IsWindowEnabled(s.owner)) {
        EnableWindow(s.owner, FALSE);
        guard.owner_disabled = true;
    }
    err_play_sound(ctx, "SystemQuestion");
    ShowWindow(w, SW_SHOW);
    SetForegroundWindow(w);
    // The first control that takes the focus gets it.
    if (HWND first = GetNextDlgTabItem(w, nullptr, FALSE))
        SetFocus(first);
    event(&s, EV_INIT, nullptr, 0, -1);
    while (!s.done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG m;
        while (!s.done && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                PostQuitMessage((int)m.wParam);
                s.done = true;
                break;
            }
            if (d->accel && (m.hwnd == w || IsChild(w, m.hwnd)) &&
                TranslateAcceleratorW(w, d->accel, &m))
                continue;
            if (!IsDialogMessageW(w, &m)) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
        }
        if (!IsWindow(w))
            break;
        pump_break_check(ctx);
        if (ctx->cancel_request)
            break;
    }
    if (ctx->error)
        return;
    if (!s.done || s.result == 0) {
        ctx->error = MSG_USER_CANCEL;
        return;
    }
    ret_int(call, s.result);
}

void fn_dialog(CallDesc* c)
{
    DlgRecord d;
    if (dlg_read(c->ctx, arg_text(c, 1), &d))
        dlg_show(c, &d);
}

const BuiltinEntry entries[] = {
    {"dialog", fn_dialog},
    {"dialogbox", dlg_fn_dialogbox},
};

}  // namespace

void dlg_show(CallDesc* c, DlgRecord* d)
{
    if (!dlg_prepare(c->ctx, d) || nobody(c->ctx)) {
        dlg_free_resources(d);
        return;
    }
    run(c, d);
}

DlgState* dlg_state(HWND dialog)
{
    if (!dialog || !IsWindow(dialog))
        return nullptr;
    wchar_t cls[32];
    DWORD pid = 0;
    GetWindowThreadProcessId(dialog, &pid);
    if (pid != GetCurrentProcessId() || !GetClassNameW(dialog, cls, 32) || wcscmp(cls, CLASS_NAME))
        return nullptr;
    auto* s = reinterpret_cast<DlgState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    return s && s->magic == DLG_MAGIC ? s : nullptr;
}

void dlg_control_id(EngineContext* ctx, DlgState* s, const DlgControl* c, ValueRecord* out)
{
    vars_init_value(out);
    if (s->d->version == 62) {
        if (!text_value(ctx, out, c ? c->name : std::wstring(), s->d->unicode))
            vars_init_value(out);
        return;
    }
    out->integer = c ? c->number : 0;
}

DlgControl* dlg_find_control(EngineContext* ctx, DlgState* s, const ValueRecord* id)
{
    std::vector<DlgControl>& list = s->d->controls;
    if (s->d->version != 62) {
        int32_t n = 0;
        bool ok = (id->type & VT_KINT) != 0;
        if (ok) {
            n = id->integer;
        } else {
            std::wstring t;
            if (id->type & VT_KWSTR)
                t = heap_wtext(ctx, id->wtext);
            else if (id->type & VT_KSTR)
                t = std::wstring(heap_text(ctx, id->text), heap_text(ctx, id->text) + strlen(heap_text(ctx, id->text)));
            ok = dlg_parse_int(t, &n);
        }
        for (DlgControl& c : list)
            if (ok && c.number == n)
                return &c;
        ctx->error = MSG_DLG_BAD_CONTROL_NUMBER;
        return nullptr;
    }
    ValueRecord v;
    vars_init_value(&v);
    vars_copy(ctx, id, &v, 0, REC_VALUE | COPY_TO_VALUE | COPY_DUP_STRINGS);
    v.slot = -1;
    std::wstring name;
    if (val_make_wtext(ctx, &v) && v.wtext)
        name = heap_wtext(ctx, v.wtext);
    val_clear(ctx, &v);
    for (DlgControl& c : list)
        if (_wcsicmp(c.name.c_str(), dlg_trim(name).c_str()) == 0)
            return &c;
    ctx->error = MSG_DLG_BAD_CONTROL_NAME;
    return nullptr;
}

std::wstring dlg_window_text(HWND w)
{
    int n = GetWindowTextLengthW(w);
    std::wstring s(n + 1, L'\0');
    n = GetWindowTextW(w, &s[0], n + 1);
    s.resize(n > 0 ? n : 0);
    return s;
}

std::wstring dlg_list_selection(DlgControl* c)
{
    std::wstring out;
    auto item = [&](LRESULT i) {
        LRESULT n = SendMessageW(c->hwnd, LB_GETTEXTLEN, i, 0);
        if (n == LB_ERR)
            return std::wstring();
        std::wstring t(n + 1, L'\0');
        SendMessageW(c->hwnd, LB_GETTEXT, i, (LPARAM)&t[0]);
        t.resize(n);
        return t;
    };
    if (GetWindowLongW(c->hwnd, GWL_STYLE) & LBS_EXTENDEDSEL) {
        LRESULT count = SendMessageW(c->hwnd, LB_GETSELCOUNT, 0, 0);
        if (count <= 0)
            return out;
        std::vector<int> sel(count);
        SendMessageW(c->hwnd, LB_GETSELITEMS, count, (LPARAM)sel.data());
        for (int i : sel) {
            if (!out.empty())
                out += L'\t';
            out += item(i);
        }
        return out;
    }
    LRESULT i = SendMessageW(c->hwnd, LB_GETCURSEL, 0, 0);
    return i == LB_ERR ? out : item(i);
}

extern const BuiltinFamily family_dialog = {"dialog", entries, std::size(entries)};
