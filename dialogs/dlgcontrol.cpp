// The requests a script makes of a running dialog, usually from its
// callback: DialogControlGet, DialogControlSet, DialogControlState,
// DialogProcOptions and DialogObject. Each script function checks that the
// handle is a dialog of this engine and sends the dialog window its private
// message with the call; the window procedure runs the worker below.
#include "dlgtemplate.h"
#include "datetime.h"
#include "eval.h"
#include "heap.h"
#include "msgids.h"
#include "widetext.h"
#include "wndclass.h"
#include <commctrl.h>
#include <cstdio>

namespace {

// Carries out a script's requests on a running dialog: reading or changing one control, changing
// its state, setting dialog-wide options, and passing requests on to a COMCONTROL's object. Each
// script function goes through send, which checks the handle and sends the dialog window a message
// that wraps the call. The matching dlg_do_* worker reports a refusal only by storing an error
// code in the engine context. Once the send returns, record_error turns any pending error into the
// template's LastError text. For DialogControlGet and DialogControlSet, the requests table,
// indexed by control type, decides which request numbers each type accepts.
constexpr uint32_t R(int n) { return 1u << n; }
// Requests 17 (place) and 19 (window handle) are answered by every type except the menu bar and
// menu items; set masks add only R(17), so the handle can be read but never set.
constexpr uint32_t COMMON = R(17) | R(19);
// Requests 11 (background color) and 13 (text color), shared by most windowed types.
constexpr uint32_t COLORS = R(11) | R(13);

// The requests each type answers (DialogControlGet) and takes
// (DialogControlSet), as bits by request number; by type code.
struct Requests {
    // Bit n of get or set allows request n of DialogControlGet or DialogControlSet.
    uint32_t get, set;
};
// Row i belongs to type code i, so codes 0 to 18 are covered. Row 0 and MENUBAR allow nothing. For
// example, a CHECKBOX answers 1, 4, 11, 13, 17 and 19. Bit 9 appears in no row, bit 16 only in
// RADIOBUTTON's get, 14 and 15 only in the set masks of list types, and 18 only in MENUITEM's get.
constexpr Requests requests[19] = {
    {0, 0},
    {R(4) | COLORS | COMMON, R(4) | COLORS | R(17)},                        // STATICTEXT
    {R(3) | COLORS | COMMON, R(3) | COLORS | R(17)},                        // EDITBOX
    {R(2) | R(4) | R(16) | COLORS | COMMON, R(2) | R(4) | COLORS | R(17)},  // RADIOBUTTON
    {R(1) | R(4) | COLORS | COMMON, R(1) | R(4) | COLORS | R(17)},          // CHECKBOX
    {R(4) | COLORS | COMMON, R(4) | COLORS | R(17)},                        // VARYTEXT
    {R(5) | R(6) | R(10) | COLORS | COMMON,
     R(5) | R(6) | R(10) | R(14) | R(15) | COLORS | R(17)},                 // FILELISTBOX
    {R(4) | COLORS | COMMON, R(4) | COLORS | R(17)},                        // PUSHBUTTON
    {R(5) | R(6) | R(10) | COLORS | COMMON,
     R(6) | R(10) | R(14) | R(15) | COLORS | R(17)},                        // ITEMBOX
    {R(4) | R(12) | COMMON, R(4) | R(12) | R(17)},                          // PICTUREBUTTON
    {R(4) | R(12) | COMMON, R(4) | R(12) | R(17)},                          // PICTURE
    {R(5) | R(6) | COLORS | COMMON, R(6) | R(14) | R(15) | COLORS | R(17)}, // DROPLISTBOX
    {R(3) | R(10) | COLORS | COMMON, R(3) | R(10) | COLORS | R(17)},        // MULTILINEBOX
    {R(4) | COLORS | COMMON, R(4) | COLORS | R(17)},                        // GROUPBOX
    {R(7) | COMMON, R(7) | R(17)},                                          // CALENDAR
    {R(8) | COLORS | COMMON, R(8) | COLORS | R(17)},                        // SPINNER
    {R(4) | COMMON, R(4) | R(17)},                                          // COMCONTROL
    {0, 0},                                                                 // MENUBAR
    {R(4) | R(18), R(4)},                                                   // MENUITEM
};

// The argument as UTF-16 text.
std::wstring arg_wide(CallDesc* c, int i)
{
    // warg can give null, which becomes empty text.
    const wchar_t* w = warg(c, i);
    return w ? std::wstring(w) : std::wstring();
}

// The argument as a number: its integer, or text that reads as one.
bool arg_number(CallDesc* c, int i, int32_t* out)
{
    // An integer that also carries a text type is not taken here; it is parsed as text below.
    const ValueRecord& v = c->args[i];
    if ((v.type & VT_KINT) && !(v.type & (VT_KSTR | VT_KWSTR))) {
        *out = v.integer;
        return true;
    }
    // A float counts only when it is whole: 3.0 gives 3 and true, while 2.5 writes 2 but returns
    // false.
    if (v.type & VT_KFLOAT) {
        *out = (int32_t)v.real;
        return v.real == (double)*out;
    }
    return dlg_parse_int(arg_wide(c, i), out);
}

// Unicode dialogs return UTF-16 text; others have it converted to the call's text form.
void ret_string(CallDesc* c, DlgState* s, const std::wstring& text)
{
    if (s->d->unicode)
        ret_wtext(c, text.c_str(), text.size());
    else
        ret_wide_as_call(c, text.c_str(), text.size(), true);
}

// An unset color reads "DEFAULT"; a set one gives three zero-padded components, e.g. red 255,
// green 0, blue 7 gives "255|000|007".
std::wstring color_text(const DlgColor& col)
{
    if (!col.set)
        return L"DEFAULT";
    wchar_t t[16];
    swprintf(t, 16, L"%.3d|%.3d|%.3d", GetRValue(col.rgb), GetGValue(col.rgb), GetBValue(col.rgb));
    return t;
}

std::wstring list_item(HWND w, bool combo, LRESULT i)
{
    // The length comes first so the buffer can hold the item; a negative answer (no such item)
    // gives empty text. The extra character holds the terminator and is cut off afterwards.
    LRESULT n = SendMessageW(w, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, i, 0);
    if (n < 0)
        return std::wstring();
    std::wstring t(n + 1, L'\0');
    SendMessageW(w, combo ? CB_GETLBTEXT : LB_GETTEXT, i, (LPARAM)&t[0]);
    t.resize(n);
    return t;
}

// The text is read from the window's menu bar by command id, so it shows what the menu currently
// holds. With no bar, or an empty or failed read, the stored text is used; at most 511 characters
// are read.
std::wstring menu_text(const DlgControl* c, DlgState* s)
{
    wchar_t t[512] = L"";
    HMENU bar = GetMenu(s->hwnd);
    if (bar && GetMenuStringW(bar, c->id, t, 512, MF_BYCOMMAND) > 0)
        return t;
    return c->text;
}

// The control's place in dialog units, from its window.
std::wstring place_text(DlgState* s, const DlgControl* c)
{
    // With a partner window, the rectangle takes left, top and bottom from the partner and the
    // right edge from the control, so both count as one place.
    RECT r;
    GetWindowRect(c->partner ? c->partner : c->hwnd, &r);
    if (c->partner) {
        RECT a;
        GetWindowRect(c->hwnd, &a);
        r.right = a.right;
    }
    // Maps the two corners from screen to dialog client coordinates before converting to dialog
    // units, giving "x y width height".
    MapWindowPoints(nullptr, s->hwnd, (POINT*)&r, 2);
    wchar_t t[64];
    swprintf(t, 64, L"%d %d %d %d", dlg_units_x(r.left), dlg_units_y(r.top),
             dlg_units_x(r.right - r.left), dlg_units_y(r.bottom - r.top));
    return t;
}

// Looks up the control and checks the request; null with the error stored.
DlgControl* target(CallDesc* c, DlgState* s, int request, bool set)
{
    // A failed lookup returns with whatever error dlg_find_control stored.
    EngineContext* ctx = c->ctx;
    DlgControl* ctl = dlg_find_control(ctx, s, &c->args[2]);
    if (!ctl)
        return nullptr;
    // Unknown numbers are refused before the type is looked at: set takes 1 to 17 except 9 and 16,
    // and get takes 1 to 19 except 9, 14 and 15.
    const bool known = set ? request >= 1 && request <= 17 && request != 16 && request != 9
                           : request >= 1 && request <= 19 && request != 9 && request != 14 &&
                                 request != 15;
    if (!known) {
        ctx->error = MSG_DLG_BAD_REQUEST;
        return nullptr;
    }
    const uint32_t mask = set ? requests[ctl->type].set : requests[ctl->type].get;
    // A control without a window is refused even when its mask allows the request; only menu items
    // work without one.
    const bool windowless = !ctl->hwnd && ctl->type != DT_MENUITEM;
    // For example, get 16 on a CHECKBOX is a known request but absent from its mask, so it is
    // reported as unsupported rather than bad.
    if (!(mask & R(request)) || windowless) {
        ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
        return nullptr;
    }
    return ctl;
}

void repaint(const DlgControl* c)
{
    // Both the control and its partner are invalidated so colors and pictures redraw on each.
    if (c->hwnd)
        InvalidateRect(c->hwnd, nullptr, TRUE);
    if (c->partner)
        InvalidateRect(c->partner, nullptr, TRUE);
}

// Replaces a picture; the old one is freed once the control has the new.
void set_picture(DlgControl* c, HBITMAP pic)
{
    // Only PICTURE and PICTUREBUTTON allow request 12. A picture is a static control given
    // SS_BITMAP and STM_SETIMAGE; a button gets BS_BITMAP and BM_SETIMAGE. A null bitmap clears
    // the style bit, so the control falls back to its plain form.
    HBITMAP old = c->picture;
    c->picture = pic;
    if (c->type == DT_PICTURE) {
        LONG st = GetWindowLongW(c->hwnd, GWL_STYLE);
        SetWindowLongW(c->hwnd, GWL_STYLE, pic ? (st & ~SS_TYPEMASK) | SS_BITMAP : st & ~SS_TYPEMASK);
        SendMessageW(c->hwnd, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)pic);
    } else {
        LONG st = GetWindowLongW(c->hwnd, GWL_STYLE);
        SetWindowLongW(c->hwnd, GWL_STYLE, pic ? st | BS_BITMAP : st & ~BS_BITMAP);
        SendMessageW(c->hwnd, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)pic);
    }
    if (old)
        DeleteObject(old);
    repaint(c);
}

// A new template place; a resized dialog shows it scaled as the others.
void move_control(DlgState* s, DlgControl* c, int x, int y, int w, int h)
{
    // The template coordinates are stored first because layout works from them. A resizable dialog
    // uses its current client size; otherwise the template size is converted to pixels.
    c->x = x, c->y = y, c->w = w, c->h = h;
    if (s->d->resizable)
        dlg_layout_control(s->d, c, s->client_w, s->client_h);
    else
        dlg_layout_control(s->d, c, dlg_px_x(s->d->w), dlg_px_y(s->d->h));
}

}  // namespace

void dlg_do_get(DlgState* s, CallDesc* c)
{
    // A refused request returns empty text with the error left pending for record_error.
    const int request = arg_int(c, 3);
    DlgControl* ctl = target(c, s, request, false);
    if (!ctl) {
        ret_text(c, "");
        return;
    }
    HWND w = ctl->hwnd;
    // The drop list box uses the CB_ messages; the other list types use the LB_ ones.
    const bool combo = ctl->type == DT_DROPLISTBOX;
    switch (request) {
    // Only BST_CHECKED gives "1", so an indeterminate checkbox reads "0".
    case 1:
    case 2:
        ret_text(c, SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
        return;
    case 3:
        ret_string(c, s, dlg_window_text(w));
        return;
    // Menu items have no window, so their text comes from the menu bar.
    case 4:
        ret_string(c, s, ctl->type == DT_MENUITEM ? menu_text(ctl, s) : dlg_window_text(w));
        return;
    // All items are returned as one text, separated by tabs.
    case 5: {
        std::wstring all;
        LRESULT n = SendMessageW(w, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < n; ++i) {
            if (!all.empty())
                all += L'\t';
            all += list_item(w, combo, i);
        }
        ret_string(c, s, all);
        return;
    }
    // A drop list box answers with its shown text; list boxes answer with whatever
    // dlg_list_selection builds.
    case 6:
        ret_string(c, s, combo ? dlg_window_text(w) : dlg_list_selection(ctl));
        return;
    // Only the calendar's date is returned: a four-digit year, two-digit month and day, then
    // ":00:00:00" for the time.
    case 7: {
        SYSTEMTIME st{};
        SendMessageW(w, MCM_GETCURSEL, 0, (LPARAM)&st);
        char t[64];
        snprintf(t, sizeof t, "%04d:%02d:%02d:00:00:00", st.wYear, st.wMonth, st.wDay);
        ret_text(c, t);
        return;
    }
    // UDM_GETPOS32 sets failed when the position is invalid, and empty text is returned then.
    case 8: {
        BOOL failed = FALSE;
        int pos = (int)SendMessageW(w, UDM_GETPOS32, 0, (LPARAM)&failed);
        ret_text(c, failed ? "" : std::to_string(pos).c_str());
        return;
    }
    // Positions are 1-based. A multiline box gives the selection start plus 1, so a caret at the
    // start reads 1. A list gives the caret index plus 1, e.g. index 2 reads "3", and gives 0 when
    // the list is empty or has no caret.
    case 10: {
        LRESULT pos;
        if (ctl->type == DT_MULTILINEBOX) {
            DWORD start = 0;
            SendMessageW(w, EM_GETSEL, (WPARAM)&start, 0);
            pos = (LRESULT)start + 1;
        } else {
            pos = SendMessageW(w, LB_GETCARETINDEX, 0, 0);
            pos = pos < 0 || SendMessageW(w, LB_GETCOUNT, 0, 0) == 0 ? 0 : pos + 1;
        }
        ret_text(c, std::to_string(pos).c_str());
        return;
    }
    case 11:
        ret_string(c, s, color_text(ctl->back_color));
        return;
    // The stored name is returned only while a picture is actually loaded.
    case 12:
        ret_string(c, s, ctl->picture && !ctl->bitmap.empty() ? ctl->bitmap : L"DEFAULT");
        return;
    case 13:
        ret_string(c, s, color_text(ctl->text_color));
        return;
    case 16: {
        // The selected button of the radio group (the buttons of its variable).
        for (const DlgControl& o : s->d->controls)
            if (o.type == DT_RADIOBUTTON && _stricmp(o.var.c_str(), ctl->var.c_str()) == 0 &&
                SendMessageW(o.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                // Version 62 dialogs return the checked button's name; others return its number
                // padded to three digits, e.g. 7 gives "007".
                if (s->d->version == 62) {
                    ret_string(c, s, o.name);
                } else {
                    char t[8];
                    snprintf(t, sizeof t, "%3.3d", o.number);
                    ret_text(c, t);
                }
                return;
            }
        ret_text(c, "");
        return;
    }
    case 17:
        ret_string(c, s, place_text(s, ctl));
        return;
    case 18:
        ret_string(c, s, ctl->text);
        return;
    // The window handle is returned truncated to a 32-bit integer.
    case 19:
        ret_int(c, (int32_t)(intptr_t)w);
        return;
    }
}

void dlg_do_set(DlgState* s, CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    // A refused request returns with no result and the error pending.
    const int request = arg_int(c, 3);
    DlgControl* ctl = target(c, s, request, true);
    if (!ctl)
        return;
    HWND w = ctl->hwnd;
    // The value is read as text for every request; if reading it stored an error, nothing is
    // changed.
    const std::wstring value = arg_wide(c, 4);
    if (ctx->error)
        return;
    int32_t n = 0;
    // Whether the value is a number is worked out once; need_number enforces it only for the
    // requests that require one.
    const bool numeric = arg_number(c, 4, &n);
    auto need_number = [&]() {
        if (!numeric)
            ctx->error = MSG_DLG_NOT_NUMERIC;
        return numeric;
    };
    const bool combo = ctl->type == DT_DROPLISTBOX;
    switch (request) {
    // Any nonzero value checks the button. For a radio button, the other radio buttons on the same
    // variable (compared without case) are unchecked so only one stays selected.
    case 1:
    case 2:
        if (!need_number())
            return;
        SendMessageW(w, BM_SETCHECK, n ? BST_CHECKED : BST_UNCHECKED, 0);
        if (n && request == 2)  // one button of a group is selected
            for (const DlgControl& o : s->d->controls)
                if (&o != ctl && o.type == DT_RADIOBUTTON && _stricmp(o.var.c_str(), ctl->var.c_str()) == 0)
                    SendMessageW(o.hwnd, BM_SETCHECK, BST_UNCHECKED, 0);
        break;
    case 3:
    case 4:
        // A menu item keeps its text in the control record and in the menu bar, then the bar is
        // redrawn to show it.
        if (ctl->type == DT_MENUITEM) {
            ctl->text = value;
            HMENU bar = GetMenu(s->hwnd);
            if (bar)
                ModifyMenuW(bar, ctl->id, MF_BYCOMMAND | MF_STRING, ctl->id, value.c_str());
            DrawMenuBar(s->hwnd);
        } else {
            SetWindowTextW(w, value.c_str());
        }
        break;
    case 5:
        dlg_list_files(ctl, value);
        break;
    case 6:
        dlg_fill_list(ctl, value);
        break;
    case 7: {
        // Each UTF-16 unit is narrowed to one char for time_parse.
        std::string t(value.begin(), value.end());
        YmdHms ymd;
        // A parse failure, a year outside 1601 to 9999, or a date the calendar rejects all give
        // MSG_DLG_BAD_TIME.
        if (!time_parse(t.c_str(), &ymd, YMD_HOUR24, true) || ymd.year < 1601 || ymd.year > 9999) {
            ctx->error = MSG_DLG_BAD_TIME;
            return;
        }
        // Only year, month and day are used; day of week and time stay zero.
        SYSTEMTIME st{(WORD)ymd.year, (WORD)ymd.month, 0, (WORD)ymd.day, 0, 0, 0, 0};
        if (!SendMessageW(w, MCM_SETCURSEL, 0, (LPARAM)&st)) {
            ctx->error = MSG_DLG_BAD_TIME;
            return;
        }
        break;
    }
    case 8:
        if (!need_number())
            return;
        SendMessageW(w, UDM_SETPOS32, 0, n);
        break;
    // Positions are 1-based: n = 1 is index 0. A multiline box places an empty selection at n - 1,
    // or at the start for n <= 0, and scrolls to it. An extended-selection list moves only its
    // caret; any other list selects item n - 1.
    case 10:
        if (!need_number())
            return;
        if (ctl->type == DT_MULTILINEBOX) {
            SendMessageW(w, EM_SETSEL, n > 0 ? n - 1 : 0, n > 0 ? n - 1 : 0);
            SendMessageW(w, EM_SCROLLCARET, 0, 0);
        } else if (GetWindowLongW(w, GWL_STYLE) & LBS_EXTENDEDSEL) {
            SendMessageW(w, LB_SETCARETINDEX, n - 1, FALSE);
        } else {
            SendMessageW(w, LB_SETCURSEL, n - 1, 0);
        }
        break;
    // "DEFAULT" leaves col unset, which returns the control to its default color.
    case 11:
    case 13: {
        DlgColor col;
        if (!dlg_is_default(value)) {
            col.set = dlg_parse_color(value, &col.rgb);
            if (!col.set) {
                ctx->error = MSG_DLG_BAD_COLOR;
                return;
            }
        }
        if (request == 13) {
            ctl->text_color = col;
        } else {
            // The background brush is replaced, with the old one deleted first, so a brush exists
            // only while a background color is set.
            if (ctl->brush)
                DeleteObject(ctl->brush);
            ctl->brush = col.set ? CreateSolidBrush(col.rgb) : nullptr;
            ctl->back_color = col;
        }
        repaint(ctl);
        break;
    }
    // The bitmap is loaded at the control's size in pixels. On a load failure the current picture
    // is kept and MSG_DLG_BAD_BITMAP is stored.
    case 12: {
        HBITMAP pic = nullptr;
        if (!dlg_is_default(value)) {
            pic = dlg_load_bitmap(ctx, value, dlg_px_x(ctl->w), dlg_px_y(ctl->h));
            if (!pic) {
                ctx->error = MSG_DLG_BAD_BITMAP;
                return;
            }
        }
        ctl->bitmap = pic ? value : std::wstring();
        set_picture(ctl, pic);
        break;
    }
    case 14:
        SendMessageW(w, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, (LPARAM)value.c_str());
        break;
    // The search for the exact text starts from the beginning of the list. An extended-selection
    // list adds the found item to its selection, while a single-selection list or drop list
    // replaces its selection.
    case 15: {
        LRESULT i = SendMessageW(w, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, (WPARAM)-1,
                                 (LPARAM)value.c_str());
        if (combo)
            SendMessageW(w, CB_SETCURSEL, i, 0);
        else if (GetWindowLongW(w, GWL_STYLE) & LBS_EXTENDEDSEL)
            SendMessageW(w, LB_SETSEL, TRUE, i);
        else
            SendMessageW(w, LB_SETCURSEL, i, 0);
        break;
    }
    // Expects four integers x, y, width and height. Runs of spaces are allowed because the rest is
    // trimmed after each part. Width and height must not be negative, and anything after the
    // fourth number is refused, so "10 20 30 40 5" fails.
    case 17: {
        int32_t v[4];
        std::wstring rest = dlg_trim(value);
        for (int i = 0; i < 4; ++i) {
            size_t end = rest.find(L' ');
            std::wstring part = rest.substr(0, end);
            if (!dlg_parse_int(part, &v[i]) || (i >= 2 && v[i] < 0)) {
                ctx->error = MSG_DLG_NOT_NUMERIC;
                return;
            }
            rest = end == std::wstring::npos ? std::wstring() : dlg_trim(rest.substr(end));
        }
        if (!rest.empty()) {
            ctx->error = MSG_DLG_NOT_NUMERIC;
            return;
        }
        move_control(s, ctl, v[0], v[1], v[2], v[3]);
        break;
    }
    }
    // Every successful set returns 1.
    ret_int(c, 1);
}

void dlg_do_state(DlgState* s, CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const int request = arg_int(c, 3);
    // No type table is used here; only the window check below limits the types.
    DlgControl* ctl = dlg_find_control(ctx, s, &c->args[2]);
    if (!ctl)
        return;
    if (request < 1 || request > 6) {
        ctx->error = MSG_DLG_BAD_REQUEST;
        return;
    }
    const bool menu = ctl->type == DT_MENUBAR || ctl->type == DT_MENUITEM;
    // Menu items and the menu bar may have no window and still take requests 2 to 5; focus (1) and
    // the pointer (6) need a window.
    if (!ctl->hwnd && (!menu || request == 1 || request == 6)) {
        ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
        return;
    }
    switch (request) {
    case 1: {
        // Focus goes to the partner when there is one. The result is 1 only if focus really landed
        // there.
        HWND focus = ctl->partner ? ctl->partner : ctl->hwnd;
        SetFocus(focus);
        ret_int(c, GetFocus() == focus);
        return;
    }
    case 2:
        ret_int(c, ctl->style);
        return;
    // Request 3 adds the given bits and 4 removes them: style 5 with request 4 and bits 1 becomes
    // 4. A menu item is grayed or enabled from STY_DISABLED; other controls get dlg_apply_style
    // with the old style so changes can be compared.
    case 3:
    case 4: {
        int32_t bits;
        if (!arg_number(c, 4, &bits)) {
            ctx->error = MSG_DLG_NOT_NUMERIC;
            return;
        }
        const int32_t old = ctl->style;
        ctl->style = request == 3 ? old | bits : old & ~bits;
        if (menu) {
            HMENU bar = GetMenu(s->hwnd);
            if (bar && ctl->type == DT_MENUITEM)
                EnableMenuItem(bar, ctl->id,
                               MF_BYCOMMAND | ((ctl->style & STY_DISABLED) ? MF_GRAYED : MF_ENABLED));
            DrawMenuBar(s->hwnd);
        } else {
            dlg_apply_style(ctl, old);
        }
        ret_int(c, ctl->style);
        return;
    }
    // Always answers 0.
    case 5:
        ret_int(c, 0);
        return;
    // Moves the mouse pointer to the control's center unless the dialog is minimized. SendInput
    // takes absolute positions scaled to 0..65535 over the virtual desktop, e.g. x 960 on a
    // 1920-wide desktop at origin 0 gives MulDiv(960, 65535, 1919) = 32785.
    case 6:
        if (!IsIconic(s->hwnd)) {
            RECT r;
            GetWindowRect(ctl->hwnd, &r);
            const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
            const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
            INPUT in{};
            in.type = INPUT_MOUSE;
            in.mi.dx = MulDiv((r.left + r.right) / 2 - vx, 65535, vw - 1);
            in.mi.dy = MulDiv((r.top + r.bottom) / 2 - vy, 65535, vh - 1);
            in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
            SendInput(1, &in, sizeof in);
        }
        ret_int(c, 0);
        return;
    }
}

void dlg_do_options(DlgState* s, CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    DlgRecord* d = s->d;
    // The option comes from argument 2 and its value from argument 3.
    const int option = arg_int(c, 2);
    int32_t n = 0;
    const bool numeric = arg_number(c, 3, &n);
    if (ctx->error)
        return;
    const bool v62 = d->version == 62;
    // Options 0 to 17 except 14 are event switches kept in s->events. Options 15 to 17 exist only
    // in version 62 dialogs, and 17 only in resizable ones. A value of -1 reads without changing,
    // and the previous value is always returned.
    if (option >= 0 && option <= 17 && option != 14) {
        if ((option >= 15 && !v62) || (option == 17 && !d->resizable)) {
            ctx->error = MSG_DLG_BAD_REQUEST;
            return;
        }
        if (!numeric) {
            ctx->error = MSG_DLG_NOT_NUMERIC;
            return;
        }
        const int32_t old = s->events[option];
        if (n != -1) {
            // Option 1 is the timer: a positive value is the interval in milliseconds for timer 1,
            // and zero or less stops it. If SetTimer refuses, the stored value stays unchanged.
            if (option == 1) {
                if (n > 0 && !SetTimer(s->hwnd, 1, (UINT)n, nullptr)) {
                    ctx->error = MSG_DLG_TIMER_REFUSED;
                    return;
                }
                if (n <= 0)
                    KillTimer(s->hwnd, 1);
            }
            // Negative values other than -1 are stored as 0.
            s->events[option] = n < 0 ? 0 : n;
        }
        ret_int(c, old);
        return;
    }
    switch (option) {
    case 1000: {
        if (!numeric) {
            ctx->error = MSG_DLG_NOT_NUMERIC;
            return;
        }
        const int32_t old = s->disabled;
        if (n != -1) {
            // Any nonzero value becomes 1. A control is enabled only while the dialog is enabled
            // and its own style lacks STY_DISABLED, so re-enabling the dialog keeps individually
            // disabled controls disabled.
            s->disabled = n ? 1 : 0;
            for (const DlgControl& ctl : d->controls)
                for (HWND w : {ctl.hwnd, ctl.partner})
                    if (w)
                        EnableWindow(w, !s->disabled && !(ctl.style & STY_DISABLED));
        }
        ret_int(c, old);
        return;
    }
    case 1001: {
        // The previous background is returned: the bitmap name while a picture is shown, else the
        // color text.
        std::wstring old = d->back_picture ? d->back_bitmap : color_text(d->back_color);
        std::wstring v = dlg_trim(arg_wide(c, 3));
        if (!(numeric && n == -1)) {
            // "DEFAULT" clears both brush and picture. Text containing '|' is a color, which
            // replaces the brush and drops any picture. Any other text is a bitmap, loaded at its
            // own size, which keeps the brush.
            if (dlg_is_default(v)) {
                if (d->back_brush)
                    DeleteObject(d->back_brush);
                if (d->back_picture)
                    DeleteObject(d->back_picture);
                d->back_brush = nullptr, d->back_picture = nullptr;
                d->back_color = DlgColor{};
            } else if (v.find(L'|') != std::wstring::npos) {
                COLORREF rgb;
                if (!dlg_parse_color(v, &rgb)) {
                    ctx->error = MSG_DLG_BAD_COLOR;
                    return;
                }
                if (d->back_brush)
                    DeleteObject(d->back_brush);
                d->back_brush = CreateSolidBrush(rgb);
                d->back_color = DlgColor{true, rgb};
                if (d->back_picture)
                    DeleteObject(d->back_picture);
                d->back_picture = nullptr;
            } else {
                HBITMAP pic = dlg_load_bitmap(ctx, v, 0, 0);
                if (!pic) {
                    ctx->error = MSG_DLG_BAD_BITMAP;
                    return;
                }
                if (d->back_picture)
                    DeleteObject(d->back_picture);
                d->back_picture = pic;
                d->back_bitmap = v;
            }
            InvalidateRect(s->hwnd, nullptr, TRUE);
        }
        ret_string(c, s, old);
        return;
    }
    case 1002: {
        // 1: a taskbar button of its own; 2: stays on top of other windows.
        if (!numeric) {
            ctx->error = MSG_DLG_NOT_NUMERIC;
            return;
        }
        const int32_t old = s->window_opts;
        if (n != -1) {
            // Only bits 1 and 2 are kept.
            s->window_opts = n & 3;
            LONG ex = GetWindowLongW(s->hwnd, GWL_EXSTYLE);
            ex = (n & 1) ? ex | WS_EX_APPWINDOW : ex & ~WS_EX_APPWINDOW;
            SetWindowLongW(s->hwnd, GWL_EXSTYLE, ex);
            // SWP_FRAMECHANGED makes the changed extended style take effect, and the same call
            // sets or clears topmost.
            SetWindowPos(s->hwnd, (n & 2) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        }
        ret_int(c, old);
        return;
    }
    // Option 1003 reads or sets the dialog's title and returns the previous one.
    case 1003: {
        std::wstring old = dlg_window_text(s->hwnd);
        if (!(numeric && n == -1))
            SetWindowTextW(s->hwnd, arg_wide(c, 3).c_str());
        ret_string(c, s, old);
        return;
    }
    case 1004: {
        // The prefix is widened one char per character.
        std::wstring name(d->prefix.begin(), d->prefix.end());
        ret_string(c, s, name);
        return;
    }
    case 1005:
    case 1006:
    case 1007:
        // Options 1005 to 1007 exist only in version 62 dialogs; other versions fall through to
        // MSG_DLG_BAD_REQUEST.
        if (!v62)
            break;
        if (option == 1007) {
            // Option 1007 only reads: the value must be -1, and the client size is returned in
            // dialog units as "width height".
            if (!numeric || n != -1) {
                ctx->error = MSG_BAD_VALUE;
                return;
            }
            RECT r;
            GetClientRect(s->hwnd, &r);
            char t[32];
            snprintf(t, sizeof t, "%d %d", dlg_units_x(r.right), dlg_units_y(r.bottom));
            ret_text(c, t);
            return;
        }
        {
            // The control is named by argument 3. Option 1005 returns its number and 1006 its
            // window handle, which needs a window.
            DlgControl* ctl = dlg_find_control(ctx, s, &c->args[3]);
            if (!ctl)
                return;
            if (option == 1005) {
                ret_int(c, ctl->number);
            } else if (!ctl->hwnd) {
                ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
            } else {
                ret_int(c, (int32_t)(intptr_t)ctl->hwnd);
            }
            return;
        }
    }
    // Unknown options end here, including 14.
    ctx->error = MSG_DLG_BAD_REQUEST;
}

// DialogObject(handle, control, request [, value, value]): passed on to the
// window of the COMCONTROL's object (com/comwin.cpp), which answers it.
// Requests 1 and 2 (the object's events) are of 6.2 dialogs only, as the
// event they report (16); adding an event turns that on.
void dlg_do_object(DlgState* s, CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    DlgControl* ctl = dlg_find_control(ctx, s, &c->args[2]);
    if (!ctl)
        return;
    const int request = arg_int(c, 3);
    // Only requests 1 to 5 exist.
    if (request < 1 || request > 5 || (request <= 2 && s->d->version != 62)) {
        ctx->error = MSG_DLG_BAD_REQUEST;
        return;
    }
    ComWinRequest req{sizeof(ComWinRequest), c};
    // The object's window answers by handling the call itself. If the control isn't a COMCONTROL,
    // has no window, or the object answers 0, MSG_DLG_REQUEST_UNSUPPORTED is stored unless the
    // object already stored its own error.
    if (ctl->type != DT_COMCONTROL || !ctl->hwnd ||
        !SendMessageW(ctl->hwnd, COMWIN_REQUEST, 0, (LPARAM)&req)) {
        if (!ctx->error)
            ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
        return;
    }
    if (request == 1 && !ctx->error && !s->events[16])
        s->events[16] = 1;
}

namespace {

// The script variable the argument was read from, or "".
std::string source_variable(CallDesc* c, int i)
{
    EngineContext* ctx = c->ctx;
    const ValueRecord& v = c->args[i];
    // A name is given only for an argument read from a used slot of the current variable table.
    if (!arg_given(c, i) || v.slot <= 0 || v.table != ctx->vars.level ||
        (uint16_t)v.slot >= ctx->vars.used)
        return std::string();
    char name[VARKEYSIZE];
    // Copies at most VARNAMESIZE characters and a terminator.
    lstrcpynA(name, ctx->vars.slots[v.slot].key, VARNAMESIZE + 1);
    return name;
}

// A refused request is also the template's LastError: the code and what it
// was refused for, "--> 20": the control asked for when there is no such
// control, else the request (or option) number. A value the request could
// not use is named by the variable that held it, as a template's fault is
// ("3978 (size=`big`)", the extra error information too).
void record_error(CallDesc* c, UINT message)
{
    EngineContext* ctx = c->ctx;
    // Value errors on an argument taken from a variable are reported through dlg_fail with that
    // variable's name and value.
    const int code = ctx->error;
    const bool bad_value = code == MSG_DLG_NOT_NUMERIC || code == MSG_DLG_BAD_TIME ||
                           code == MSG_DLG_BAD_COLOR || code == MSG_DLG_BAD_BITMAP;
    // DialogProcOptions takes its value from argument 3; the other functions use argument 4.
    const int value_arg = message == DLGM_PROCOPTIONS ? 3 : 4;
    const std::string var = bad_value ? source_variable(c, value_arg) : std::string();
    if (!var.empty()) {
        ctx->error = 0;
        const std::wstring value = arg_wide(c, value_arg);
        dlg_fail(ctx, code, var, &value);
        return;
    }
    const bool control = code == MSG_DLG_BAD_CONTROL_NUMBER || code == MSG_DLG_BAD_CONTROL_NAME;
    // For DialogProcOptions, the option (argument 2) is shown, or the control (argument 3) for a
    // bad control name. Other functions show the control (argument 2) for control errors and the
    // request (argument 3) otherwise. For example, DialogControlGet with request 25 gives "-->
    // 25".
    const int arg = message == DLGM_PROCOPTIONS ? (code == MSG_DLG_BAD_CONTROL_NAME ? 3 : 2)
                                                : control ? 2 : 3;
    std::wstring what;
    int32_t n;
    if (arg_number(c, arg, &n))
        what = std::to_wstring(n);
    else
        what = arg_wide(c, arg);
    ctx->error = 0;  // the record's text is read with no error pending
    dlg_fail_text(ctx, code, "--> " + dlg_narrow(what));
}

// Sends the call to the dialog window; a handle that is no dialog of this
// engine answers 0 (the window of another program is never sent the call).
void send(CallDesc* c, UINT message)
{
    // The handle is taken from argument 1 as an integer. When dlg_state does not know the window,
    // nothing is sent and no result is set.
    HWND w = (HWND)(intptr_t)arg_int(c, 1);
    if (!dlg_state(w))
        return;
    // The message carries a pointer to this request, so the worker fills in the call's result
    // during SendMessageW.
    DlgRequest req{sizeof(DlgRequest), c, {0, 0}};
    SendMessageW(w, message, 0, (LPARAM)&req);
    if (c->ctx->error)
        record_error(c, message);
}

// Each script function differs only in the message it sends.
void fn_get(CallDesc* c) { send(c, DLGM_GET); }
void fn_set(CallDesc* c) { send(c, DLGM_SET); }
void fn_state(CallDesc* c) { send(c, DLGM_STATE); }
void fn_options(CallDesc* c) { send(c, DLGM_PROCOPTIONS); }
void fn_object(CallDesc* c) { send(c, DLGM_OBJECT); }

// Script names are listed in lowercase, each mapped to its function.
const BuiltinEntry entries[] = {
    {"dialogcontrolget", fn_get},
    {"dialogcontrolset", fn_set},
    {"dialogcontrolstate", fn_state},
    {"dialogprocoptions", fn_options},
    {"dialogobject", fn_object},
};

}  // namespace

// Registers the five functions under the family name "dialogcontrol".
extern const BuiltinFamily family_dialogcontrol = {"dialogcontrol", entries, std::size(entries)};
