// The dialog builder: the initial state the controls take from their script
// variables, checked before any window exists; then the controls themselves
// in tab order, their fonts, colours, pictures and the menu bar.
#include "dlgtemplate.h"
#include "datetime.h"
#include "keyseq.h"
#include "msgids.h"
#include "scratch.h"
#include "settings.h"
#include "wndclass.h"
#include <algorithm>
#include <commctrl.h>
#include <cstdio>

namespace {

// dlg_prepare rejects a spinner whose ends are this far apart or more, in either direction:
// 0|32767 passes, while 0|32768 and 32768|0 both fail.
constexpr int SPIN_SPAN = 32768;
constexpr int LIST_DROP_MIN = 60;  // a drop list opens at least this high (px)

// When the control has a variable that dlg_var_text can read, its text is used even if that text
// is empty. Only an unnamed or unreadable variable falls back to the template text.
std::wstring var_or_text(EngineContext* ctx, const DlgControl& c)
{
    std::wstring v;
    if (!c.var.empty() && dlg_var_text(ctx, c.var, &v))
        return v;
    return c.text;
}

// Every tab splits, and empty pieces are kept: "a\t\tb" gives "a", "", "b", and "a\t" gives "a",
// "". An empty string gives no pieces at all.
std::vector<std::wstring> split_tabs(const std::wstring& s)
{
    std::vector<std::wstring> out;
    if (s.empty())
        return out;
    size_t start = 0;
    for (;;) {
        size_t tab = s.find(L'\t', start);
        out.push_back(s.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start));
        if (tab == std::wstring::npos)
            break;
        start = tab + 1;
    }
    return out;
}

// The window style and extended style of a control from its type and style bits.
void window_style(const DlgControl& c, DWORD* style, DWORD* ex)
{
    // The extended style stays 0 for every type here. Edit boxes get their client edge in
    // dlg_create_controls.
    DWORD s = WS_CHILD;
    DWORD x = 0;
    // Radio buttons get no tab stop here; dlg_create_controls gives one only to the first button
    // of each group.
    const bool tab = !(c.style & STY_NOTAB);
    switch (c.type) {
    case DT_STATICTEXT:
    case DT_VARYTEXT:
        // When both bits are set, centre wins over right.
        s |= (c.style & STY_CENTER) ? SS_CENTER : (c.style & STY_RIGHT) ? SS_RIGHT : SS_LEFT;
        break;
    case DT_COMCONTROL:
        s |= WS_BORDER | WS_CLIPCHILDREN | (tab ? WS_TABSTOP : 0);
        break;
    case DT_PICTURE:
        // A picture with no bitmap becomes a left-aligned text static, and dlg_create_controls
        // also switches its class to Static.
        s |= c.picture ? SS_BITMAP : SS_LEFT;
        break;
    case DT_EDITBOX:
    case DT_MULTILINEBOX:
        s |= WS_BORDER | ES_AUTOHSCROLL | (tab ? WS_TABSTOP : 0);
        if (c.type == DT_MULTILINEBOX)
            s |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL;
        if (c.style & STY_READONLY)
            s |= ES_READONLY;
        if ((c.style & STY_PASSWORD) && c.type == DT_EDITBOX)
            s |= ES_PASSWORD;
        break;
    case DT_RADIOBUTTON:
        s |= BS_AUTORADIOBUTTON;
        break;
    case DT_CHECKBOX:
        s |= BS_AUTOCHECKBOX | (tab ? WS_TABSTOP : 0);
        break;
    case DT_PUSHBUTTON:
    case DT_PICTUREBUTTON:
        s |= BS_PUSHBUTTON | BS_NOTIFY | (tab ? WS_TABSTOP : 0);
        if (c.type == DT_PICTUREBUTTON && c.picture)
            s |= BS_BITMAP;
        break;
    case DT_GROUPBOX:
        s |= BS_GROUPBOX;
        break;
    case DT_ITEMBOX:
    case DT_FILELISTBOX:
        s |= WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | (tab ? WS_TABSTOP : 0);
        if (c.style & STY_MULTISEL)
            s |= LBS_EXTENDEDSEL;
        // File lists are sorted whether or not STY_SORTED is set.
        if ((c.style & STY_SORTED) || c.type == DT_FILELISTBOX)
            s |= LBS_SORT;
        break;
    case DT_DROPLISTBOX:
        s |= WS_VSCROLL | CBS_AUTOHSCROLL | (tab ? WS_TABSTOP : 0);
        // STY_LISTONLY makes the combo box non-editable; without it the user can also type a
        // value.
        s |= (c.style & STY_LISTONLY) ? CBS_DROPDOWNLIST : CBS_DROPDOWN;
        if (c.style & STY_SORTED)
            s |= CBS_SORT;
        break;
    case DT_CALENDAR:
        s |= WS_BORDER | (tab ? WS_TABSTOP : 0);
        break;
    case DT_SPINNER:
        // UDS_SETBUDDYINT makes the arrows write their position as an integer into the edit field
        // attached by UDM_SETBUDDY.
        s |= UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_ALIGNRIGHT;
        break;
    }
    if (!(c.style & STY_HIDDEN))
        s |= WS_VISIBLE;
    if (c.style & STY_DISABLED)
        s |= WS_DISABLED;
    *style = s;
    *ex = x;
}

// Returns null when no font is set, so callers fall back to the dialog's font. A created font
// belongs to the record and is deleted by dlg_free_resources.
HFONT make_font(const DlgFont& f)
{
    return f.set ? CreateFontIndirectW(&f.lf) : nullptr;
}

// Appends the items whose parent is `parent` (a menu bar or menu item name)
// to `menu`, by their position; an item with items of its own is a popup.
void build_menu(DlgRecord* d, HMENU menu, const std::wstring& parent, int depth)
{
    // The depth limit stops items that name each other as parents from recursing forever. Levels
    // deeper than 16 are left out without an error.
    if (depth > 16)
        return;
    std::vector<DlgControl*> items;
    for (DlgControl& c : d->controls)
        if (c.type == DT_MENUITEM && _wcsicmp(std::wstring(c.var.begin(), c.var.end()).c_str(),
                                              parent.c_str()) == 0)
            items.push_back(&c);
    // stable_sort keeps items with equal tab values in template order.
    std::stable_sort(items.begin(), items.end(),
                     [](const DlgControl* a, const DlgControl* b) { return a->tab < b->tab; });
    for (DlgControl* c : items) {
        bool has_children = false;
        for (const DlgControl& o : d->controls)
            if (o.type == DT_MENUITEM &&
                _wcsicmp(std::wstring(o.var.begin(), o.var.end()).c_str(), c->name.c_str()) == 0)
                has_children = true;
        UINT flags = (c->style & STY_DISABLED) ? MF_GRAYED : 0;
        // A "-" text makes a separator even if other items name it as their parent.
        if (c->text == L"-") {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else if (has_children) {
            // The popup's handle is kept on the item. Once appended, it belongs to the parent menu
            // and is destroyed with it.
            c->menu = CreatePopupMenu();
            build_menu(d, c->menu, c->name, depth + 1);
            AppendMenuW(menu, flags | MF_POPUP, (UINT_PTR)c->menu, c->text.c_str());
        } else {
            // A leaf's command is the item's id. Ids are assigned in dlg_create_controls before
            // build_menu is called, so this order must stay.
            AppendMenuW(menu, flags | MF_STRING, c->id, c->text.c_str());
        }
    }
}

struct Modifier {
    const wchar_t* name;
    BYTE flag;
};
// The prefix loop in parse_accelerator repeats until nothing matches, so prefixes may come in any
// order.
constexpr Modifier modifiers[] = {{L"Ctrl+", FCONTROL}, {L"Alt+", FALT}, {L"Shift+", FSHIFT}};

// Shift, Ctrl, Alt and the Windows keys cannot be the accelerator key itself.
bool is_modifier_key(uint8_t vk)
{
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LWIN || vk == VK_RWIN ||
           (vk >= VK_LSHIFT && vk <= VK_RMENU);
}

// The accelerator a menu item's text names after its tab ("&Open<tab>Ctrl+O"):
// true with `out` filled (fVirt 0 when there is none), false when it names
// no key. The key is a letter or a digit, which needs Ctrl or Alt (so that
// typing into the dialog still types), or a key name of the keystroke
// language ("Del", "F5", "PgUp").
bool parse_accelerator(const std::wstring& text, ACCEL* out)
{
    *out = ACCEL{};
    // The last tab counts, so "A\tB\tCtrl+O" uses "Ctrl+O".
    size_t tab = text.rfind(L'\t');
    // No tab, or nothing after it, means success with no key (fVirt 0).
    if (tab == std::wstring::npos)
        return true;
    std::wstring rest = dlg_trim(text.substr(tab + 1));
    if (rest.empty())
        return true;
    BYTE flags = FVIRTKEY;
    // "Shift+Ctrl+O" and "Ctrl+Shift+O" both give FCONTROL|FSHIFT with "O" left over.
    // "Ctrl+Ctrl+O" fails. A prefix with nothing after it is not stripped, so "Ctrl+" stays as the
    // key name.
    for (bool more = true; more;) {
        more = false;
        for (const Modifier& m : modifiers) {
            const size_t n = wcslen(m.name);
            if (rest.size() > n && _wcsnicmp(rest.c_str(), m.name, n) == 0) {
                if (flags & m.flag)
                    return false;
                flags |= m.flag;
                rest.erase(0, n);
                more = true;
            }
        }
    }
    WORD vk = 0;
    // For A–Z and 0–9 the uppercase character equals the virtual-key code, so "Ctrl+o" gives 'O'.
    // "Shift+A" fails because it lacks Ctrl or Alt.
    if (rest.size() == 1 && iswascii(rest[0]) && iswalnum(rest[0])) {
        if (!(flags & (FCONTROL | FALT)))
            return false;
        vk = (WORD)towupper(rest[0]);
    } else if (rest.find_first_of(L"{} ") == std::wstring::npos) {
        const std::wstring braced = L"{" + rest + L"}";
        size_t pos = 0;
        KeyItem item;
        if (keyseq_next(braced.c_str(), braced.size(), &pos, true, &item) == KP_ITEM &&
            pos == braced.size() && item.is_vk && item.count == 1 && !item.mods &&
            !is_modifier_key(item.vk))
            vk = item.vk;
    }
    if (!vk)
        return false;
    out->fVirt = flags;
    out->key = vk;
    return true;
}

}  // namespace

// Returns null when the file is not found or cannot be loaded; the caller owns the returned
// bitmap. SearchPathW with no path uses the system's search order.
HBITMAP dlg_load_bitmap(EngineContext* ctx, const std::wstring& file, int cx, int cy)
{
    // The current folder first, then the script's.
    wchar_t found[MAX_PATH];
    DWORD n = SearchPathW(nullptr, file.c_str(), nullptr, MAX_PATH, found, nullptr);
    // A length of MAX_PATH or more means the buffer was too small, which is treated as not found.
    if (!n || n >= MAX_PATH) {
        wchar_t dir[MAX_PATH];
        // The script's name is converted with the ANSI code page, and its folder is everything
        // before the last backslash.
        int len = MultiByteToWideChar(CP_ACP, 0, ctx->script_name, -1, dir, MAX_PATH);
        wchar_t* slash = len > 0 ? wcsrchr(dir, L'\\') : nullptr;
        // A name that already has a folder, drive or slash is not looked up beside the script.
        if (!slash || file.find_first_of(L"\\/:") != std::wstring::npos)
            return nullptr;
        *slash = 0;
        n = SearchPathW(dir, file.c_str(), nullptr, MAX_PATH, found, nullptr);
        if (!n || n >= MAX_PATH)
            return nullptr;
    }
    return (HBITMAP)LoadImageW(nullptr, found, IMAGE_BITMAP, cx, cy,
                               LR_LOADFROMFILE | LR_CREATEDIBSECTION);
}

// The first bad control stops the check, with the error set by dlg_fail, and later controls are
// not checked. It fills the spinner ranges and calendar dates that dlg_create_controls reads, so
// it must run first.
bool dlg_prepare(EngineContext* ctx, DlgRecord* d)
{
    for (DlgControl& c : d->controls) {
        std::wstring v;
        char suffix[8];
        // "%3.3d" pads to three digits: control 7 of the prefix "Ask" is reported as "Ask007".
        snprintf(suffix, sizeof suffix, "%3.3d", c.number);
        const std::string where = d->prefix + suffix;
        if (c.type == DT_SPINNER) {
            // "low|high|step" in the variable; the text is the first value.
            int32_t parts[3] = {0, 100, 1};
            if (dlg_var_text(ctx, c.var, &v) && !dlg_trim(v).empty()) {
                size_t start = 0;
                // Missing parts keep their defaults: "5" gives 5|100|1, and "1|10" gives 1|10|1. A
                // fourth part, as in "1|2|3|4", fails at i == 2.
                for (int i = 0; i < 3; ++i) {
                    size_t bar = v.find(L'|', start);
                    std::wstring p = v.substr(start, bar == std::wstring::npos ? std::wstring::npos
                                                                               : bar - start);
                    if (!dlg_parse_int(p, &parts[i])) {
                        dlg_fail(ctx, MSG_DLG_SPINNER_NOT_NUMERIC, c.var, &v);
                        return false;
                    }
                    if (bar == std::wstring::npos)
                        break;
                    start = bar + 1;
                    if (i == 2) {
                        dlg_fail(ctx, MSG_DLG_SPINNER_NOT_NUMERIC, c.var, &v);
                        return false;
                    }
                }
            }
            // The differences are taken in 64 bits so that extreme values cannot overflow. The low
            // end may be above the high end.
            if ((int64_t)parts[1] - parts[0] >= SPIN_SPAN || (int64_t)parts[0] - parts[1] >= SPIN_SPAN) {
                dlg_fail(ctx, MSG_DLG_SPINNER_RANGE, c.var, &v);
                return false;
            }
            // A step of 0 becomes 1.
            c.spin_lo = parts[0], c.spin_hi = parts[1], c.spin_step = parts[2] ? parts[2] : 1;
            c.spin_pos = c.spin_lo;
            // The template text, when present, is the starting position; otherwise the start is
            // the low end. The start is not checked against the range.
            if (!c.text.empty() && !dlg_parse_int(c.text, &c.spin_pos)) {
                dlg_fail(ctx, MSG_DLG_SPINNER_BAD_VALUE, where, &c.text);
                return false;
            }
        } else if (c.type == DT_CALENDAR) {
            // Without a value the calendar shows today. A parsed date replaces it, with the time
            // dropped and the year limited to 1601–9999.
            GetLocalTime(&c.date);
            if (dlg_var_text(ctx, c.var, &v) && !dlg_trim(v).empty()) {
                std::string t(v.begin(), v.end());
                YmdHms ymd;
                if (!time_parse(t.c_str(), &ymd, YMD_HOUR24, true) || ymd.year < 1601 ||
                    ymd.year > 9999) {
                    dlg_fail(ctx, MSG_DLG_BAD_CALENDAR, c.var, &v);
                    return false;
                }
                c.date = SYSTEMTIME{(WORD)ymd.year, (WORD)ymd.month, 0, (WORD)ymd.day, 0, 0, 0, 0};
            }
        } else if (c.type == DT_MENUITEM) {
            // A menu item's variable names its parent, which must be another menu bar or menu item
            // (compared case-insensitively, and never the item itself). Its accelerator text is
            // also checked here, so a bad key fails before any window exists.
            bool found = false;
            for (const DlgControl& o : d->controls)
                if ((o.type == DT_MENUBAR || o.type == DT_MENUITEM) && &o != &c &&
                    _wcsicmp(o.name.c_str(), std::wstring(c.var.begin(), c.var.end()).c_str()) == 0)
                    found = true;
            if (!found) {
                std::wstring parent(c.var.begin(), c.var.end());
                dlg_fail(ctx, MSG_DLG_NO_MENU_PARENT, where, &parent);
                return false;
            }
            ACCEL a;
            if (!parse_accelerator(c.text, &a)) {
                dlg_fail(ctx, MSG_DLG_BAD_ACCELERATOR, where, &c.text);
                return false;
            }
        }
    }
    return true;
}

// Replaces the list's contents with the non-empty pieces; a sorted list reorders them.
void dlg_fill_list(DlgControl* c, const std::wstring& items)
{
    const bool combo = c->type == DT_DROPLISTBOX;
    SendMessageW(c->hwnd, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
    for (const std::wstring& item : split_tabs(items))
        if (!item.empty())
            SendMessageW(c->hwnd, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, (LPARAM)item.c_str());
}

// Only files are listed, not folders. An empty mask means "*.*", and no match leaves the list
// empty.
void dlg_list_files(DlgControl* c, const std::wstring& mask)
{
    SendMessageW(c->hwnd, LB_RESETCONTENT, 0, 0);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(mask.empty() ? L"*.*" : mask.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            SendMessageW(c->hwnd, LB_ADDSTRING, 0, (LPARAM)fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// Selects the items named in tab-separated text (a single-selection list
// takes the first that is found).
static void select_items(DlgControl* c, const std::wstring& text)
{
    const bool multi = (GetWindowLongW(c->hwnd, GWL_STYLE) & LBS_EXTENDEDSEL) != 0;
    for (const std::wstring& item : split_tabs(text)) {
        // Each search covers the whole list and ignores case. A name that is not found is skipped.
        LRESULT i = SendMessageW(c->hwnd, LB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)item.c_str());
        if (i == LB_ERR)
            continue;
        if (!multi) {
            SendMessageW(c->hwnd, LB_SETCURSEL, i, 0);
            return;
        }
        SendMessageW(c->hwnd, LB_SETSEL, TRUE, i);
    }
}

bool dlg_create_controls(EngineContext* ctx, DlgRecord* d, HWND dialog)
{
    HINSTANCE inst = (HINSTANCE)GetWindowLongPtrW(dialog, GWLP_HINSTANCE);
    // The stock GUI font used as the fallback is not created here, so it is never deleted.
    if (d->font.set)
        d->hfont = make_font(d->font);
    HFONT base_font = d->hfont ? d->hfont : (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    if (d->back_color.set)
        d->back_brush = CreateSolidBrush(d->back_color.rgb);
    HMENU bar = nullptr;
    const DlgControl* prev = nullptr;
    for (size_t i = 0; i < d->controls.size(); ++i) {
        DlgControl& c = d->controls[i];
        // Every control gets the id 100 plus its index, menu entries included, so menu commands
        // and control ids never clash. A spinner's edit field uses this id plus 1000.
        c.id = 100 + (int)i;
        if (c.type == DT_MENUBAR || c.type == DT_MENUITEM)
            continue;
        DWORD style, ex;
        window_style(c, &style, &ex);
        // Radio buttons sharing a variable form one group; every other
        // control starts a group of its own.
        const bool same_group = c.type == DT_RADIOBUTTON && prev && prev->type == DT_RADIOBUTTON &&
                                _stricmp(prev->var.c_str(), c.var.c_str()) == 0;
        if (!same_group) {
            style |= WS_GROUP;
            if (c.type == DT_RADIOBUTTON && !(c.style & STY_NOTAB))
                style |= WS_TABSTOP;
        }
        prev = &c;
        int x = dlg_px_x(c.x), y = dlg_px_y(c.y), w = dlg_px_x(c.w), h = dlg_px_y(c.h);
        std::wstring text = c.type == DT_VARYTEXT ? var_or_text(ctx, c) : c.text;
        if (c.type == DT_EDITBOX || c.type == DT_MULTILINEBOX)
            text = var_or_text(ctx, c);
        if (c.type == DT_COMCONTROL)
            text = c.text;
        const wchar_t* cls = dlg_types[c.type].window_class;
        if (c.type == DT_PICTURE && !c.picture)
            cls = L"Static";
        // A drop list's window height includes the open list, so template heights under 60 pixels
        // are raised.
        int create_h = c.type == DT_DROPLISTBOX && h < LIST_DROP_MIN ? LIST_DROP_MIN : h;
        if (c.type == DT_SPINNER) {
            // The edit field takes two thirds, the arrows the rest.
            int ew = w * 2 / 3;
            c.partner = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"",
                                        WS_CHILD | WS_BORDER | ES_AUTOHSCROLL | WS_GROUP |
                                            ((style & WS_VISIBLE) ? WS_VISIBLE : 0) |
                                            ((style & WS_DISABLED) ? WS_DISABLED : 0) |
                                            ((c.style & STY_NOTAB) ? 0 : WS_TABSTOP),
                                        x, y, ew, h, dialog, (HMENU)(INT_PTR)(c.id + 1000), inst,
                                        nullptr);
            x += ew;
            w -= ew;
            // The edit field carries the group and tab stop, so Tab lands there and not on the
            // arrows.
            style &= ~(WS_GROUP | WS_TABSTOP);
        }
        if (c.type == DT_EDITBOX || c.type == DT_MULTILINEBOX)
            ex |= WS_EX_CLIENTEDGE;
        // An embedded object's window makes the object its text names; the
        // variable item is the licence key of a licensed class.
        ComWinCreate object{sizeof(ComWinCreate), ctx,
                            c.var_text.empty() ? nullptr : c.var_text.c_str()};
        c.hwnd = CreateWindowExW(ex, cls, text.c_str(), style, x, y, w, create_h, dialog,
                                 (HMENU)(INT_PTR)c.id, inst,
                                 c.type == DT_COMCONTROL ? &object : nullptr);
        // Returns false at the first control that fails. Controls made before it keep their
        // windows and handles in the record.
        if (!c.hwnd || (c.type == DT_SPINNER && !c.partner)) {
            // An object that could not be made has told why.
            if (!(c.type == DT_COMCONTROL && ctx->error))
                dlg_fail_text(ctx, MSG_DIALOG_CREATE_FAILED, d->prefix);
            return false;
        }
        // A created font is owned by the record and freed by dlg_free_resources.
        c.hfont = make_font(c.font);
        HFONT f = c.hfont ? c.hfont : base_font;
        SendMessageW(c.hwnd, WM_SETFONT, (WPARAM)f, FALSE);
        if (c.partner)
            SendMessageW(c.partner, WM_SETFONT, (WPARAM)f, FALSE);
        if (c.back_color.set)
            c.brush = CreateSolidBrush(c.back_color.rgb);
        switch (c.type) {
        case DT_RADIOBUTTON:
            // A radio button is checked when the variable equals its value. A check box is checked
            // when the variable and the value share any bit: variable 5 with value 4 is checked.
            if (dlg_var_int(ctx, c.var) == c.value)
                SendMessageW(c.hwnd, BM_SETCHECK, BST_CHECKED, 0);
            break;
        case DT_CHECKBOX:
            if (dlg_var_int(ctx, c.var) & c.value)
                SendMessageW(c.hwnd, BM_SETCHECK, BST_CHECKED, 0);
            break;
        case DT_PICTUREBUTTON:
            if (c.picture)
                SendMessageW(c.hwnd, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)c.picture);
            break;
        case DT_PICTURE:
            if (c.picture)
                SendMessageW(c.hwnd, STM_SETIMAGE, IMAGE_BITMAP, (LPARAM)c.picture);
            break;
        case DT_ITEMBOX:
        case DT_FILELISTBOX: {
            std::wstring v;
            dlg_var_text(ctx, c.var, &v);
            if (c.type == DT_ITEMBOX)
                dlg_fill_list(&c, v);
            else
                dlg_list_files(&c, v);
            // The template text names the items to select at the start.
            select_items(&c, c.text);
            break;
        }
        case DT_DROPLISTBOX: {
            std::wstring items;
            if (dlg_var_text(ctx, c.var, &items))
                dlg_fill_list(&c, items);
            // The template text is selected if it is an item. Otherwise an editable drop list
            // shows it as typed text, and a list-only one shows no selection.
            LRESULT k = SendMessageW(c.hwnd, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)c.text.c_str());
            if (k != CB_ERR)
                SendMessageW(c.hwnd, CB_SETCURSEL, k, 0);
            else if (!(c.style & STY_LISTONLY))
                SetWindowTextW(c.hwnd, c.text.c_str());
            break;
        }
        case DT_CALENDAR:
            SendMessageW(c.hwnd, MCM_SETCURSEL, 0, (LPARAM)&c.date);
            break;
        case DT_SPINNER:
            SendMessageW(c.hwnd, UDM_SETBUDDY, (WPARAM)c.partner, 0);
            // UDM_SETRANGE32 takes the low end in wparam and the high end in lparam.
            SendMessageW(c.hwnd, UDM_SETRANGE32, c.spin_lo, c.spin_hi);
            {
                // A zero-second acceleration with the step's magnitude makes every click move by
                // the step; a negative step counts by its size.
                UDACCEL accel{0, (UINT)(c.spin_step < 0 ? -c.spin_step : c.spin_step)};
                SendMessageW(c.hwnd, UDM_SETACCEL, 1, (LPARAM)&accel);
            }
            SendMessageW(c.hwnd, UDM_SETPOS32, 0, c.spin_pos);
            break;
        }
    }
    if (d->menubar) {
        // Made last, so that a control that fails leaves no menu behind.
        bar = CreateMenu();
        for (DlgControl& c : d->controls)
            if (c.type == DT_MENUBAR) {
                c.menu = bar;
                build_menu(d, bar, c.name, 0);
            }
        // The menu takes room from the window, not from the controls.
        RECT before;
        // The client area is measured before and after SetMenu, and the window grows by the
        // difference. Example: a 300-pixel client area reduced to 280 by the menu makes the window
        // 20 pixels taller.
        GetClientRect(dialog, &before);
        if (!bar || !SetMenu(dialog, bar)) {
            // Destroying the bar also destroys its popups, so every stored menu handle is cleared.
            if (bar)
                DestroyMenu(bar);
            for (DlgControl& c : d->controls)
                c.menu = nullptr;
            dlg_fail_text(ctx, MSG_DLG_MENU_FAILED, d->prefix);
            return false;
        }
        RECT after, win;
        GetClientRect(dialog, &after);
        GetWindowRect(dialog, &win);
        SetWindowPos(dialog, nullptr, 0, 0, win.right - win.left,
                     win.bottom - win.top + (before.bottom - after.bottom),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // The keys the items name after a tab ("&Open<tab>Ctrl+O").
        std::vector<ACCEL> keys;
        for (const DlgControl& c : d->controls) {
            ACCEL a;
            // Only items whose text names a key go into the table. Each key sends the item's id,
            // the same command as the menu item.
            if (c.type == DT_MENUITEM && parse_accelerator(c.text, &a) && a.fVirt) {
                a.cmd = (WORD)c.id;
                keys.push_back(a);
            }
        }
        if (!keys.empty() && !(d->accel = CreateAcceleratorTableW(keys.data(), (int)keys.size()))) {
            dlg_fail_text(ctx, MSG_DLG_MENU_FAILED, d->prefix);
            return false;
        }
    }
    return true;
}

// A control (and a spinner's edit field beside it) at a place in pixels.
void dlg_place(DlgControl* c, int x, int y, int w, int h)
{
    // The height rule from creation is repeated here, so moving a drop list never shrinks its open
    // list.
    if (c->type == DT_DROPLISTBOX && h < LIST_DROP_MIN)
        h = LIST_DROP_MIN;  // the height of the list when open
    if (c->partner) {
        int ew = w * 2 / 3;
        MoveWindow(c->partner, x, y, ew, h, TRUE);
        x += ew;
        w -= ew;
    }
    if (c->hwnd)
        MoveWindow(c->hwnd, x, y, w, h, TRUE);
}

// Places a control by its template place, scaled from the template's client
// size to `cw` x `ch` pixels (edges scaled, so neighbours stay neighbours).
void dlg_layout_control(const DlgRecord* d, DlgControl* c, int cw, int ch)
{
    // Edges are scaled, not sizes. With a template 200 pixels wide shown at 300, a control
    // spanning 50–100 moves to 75–150. A zero template size leaves that axis unscaled.
    const int bw = dlg_px_x(d->w), bh = dlg_px_y(d->h);
    int x0 = dlg_px_x(c->x), y0 = dlg_px_y(c->y);
    int x1 = x0 + dlg_px_x(c->w), y1 = y0 + dlg_px_y(c->h);
    if (bw > 0)
        x0 = MulDiv(x0, cw, bw), x1 = MulDiv(x1, cw, bw);
    if (bh > 0)
        y0 = MulDiv(y0, ch, bh), y1 = MulDiv(y1, ch, bh);
    dlg_place(c, x0, y0, x1 - x0, y1 - y0);
}

void dlg_layout(DlgRecord* d, int cw, int ch)
{
    // Menu entries have no window and are skipped.
    for (DlgControl& c : d->controls)
        if (c.hwnd)
            dlg_layout_control(d, &c, cw, ch);
}

// Deletes the fonts, brushes, bitmaps and accelerator table held by the record and clears their
// handles, so a second call does nothing. Windows and menus are not destroyed here.
void dlg_free_resources(DlgRecord* d)
{
    for (DlgControl& c : d->controls) {
        if (c.hfont)
            DeleteObject(c.hfont);
        if (c.brush)
            DeleteObject(c.brush);
        if (c.picture)
            DeleteObject(c.picture);
        c.hfont = nullptr, c.brush = nullptr, c.picture = nullptr;
    }
    if (d->hfont)
        DeleteObject(d->hfont);
    if (d->back_brush)
        DeleteObject(d->back_brush);
    if (d->back_picture)
        DeleteObject(d->back_picture);
    if (d->accel)
        DestroyAcceleratorTable(d->accel);
    d->hfont = nullptr, d->back_brush = nullptr, d->back_picture = nullptr, d->accel = nullptr;
}

// The control is matched by its window or its spinner edit field. The text colour comes from the
// control, or else from the dialog. The brush is chosen in order: the control's own brush, then
// the dialog's brush for the types listed below, then a system colour when only a text colour is
// set.
HBRUSH dlg_control_colors(DlgRecord* d, HWND control, HDC dc)
{
    const DlgControl* c = nullptr;
    for (const DlgControl& o : d->controls)
        if (o.hwnd == control || (o.partner && o.partner == control))
            c = &o;
    if (!c)
        return nullptr;
    const DlgColor& tc = c->text_color.set ? c->text_color : d->text_color;
    if (tc.set)
        SetTextColor(dc, tc.rgb);
    if (c->brush) {
        SetBkColor(dc, c->back_color.rgb);
        return c->brush;
    }
    // Controls that show the dialog's own background.
    const bool on_dialog = c->type == DT_STATICTEXT || c->type == DT_VARYTEXT ||
                           c->type == DT_RADIOBUTTON || c->type == DT_CHECKBOX ||
                           c->type == DT_GROUPBOX || c->type == DT_PICTURE;
    if (on_dialog && d->back_brush) {
        SetBkColor(dc, d->back_color.rgb);
        return d->back_brush;
    }
    // A brush is returned whenever a text colour is set, because returning null leaves default
    // handling, which sets its own colours.
    if (tc.set) {
        SetBkColor(dc, GetSysColor(on_dialog ? COLOR_BTNFACE : COLOR_WINDOW));
        return GetSysColorBrush(on_dialog ? COLOR_BTNFACE : COLOR_WINDOW);
    }
    return nullptr;
}

// Only bits that differ from old_style are applied. Visibility, enabling and tab stop go to both
// the control and its edit field; alignment goes only to text statics.
void dlg_apply_style(DlgControl* c, int32_t old_style)
{
    if (!c->hwnd)
        return;
    const int32_t changed = c->style ^ old_style;
    HWND parts[2] = {c->hwnd, c->partner};
    for (HWND w : parts) {
        if (!w)
            continue;
        if (changed & STY_HIDDEN)
            ShowWindow(w, (c->style & STY_HIDDEN) ? SW_HIDE : SW_SHOWNA);
        if (changed & STY_DISABLED)
            EnableWindow(w, !(c->style & STY_DISABLED));
        LONG ws = GetWindowLongW(w, GWL_STYLE);
        if (changed & STY_NOTAB)
            ws = (c->style & STY_NOTAB) ? ws & ~WS_TABSTOP : ws | WS_TABSTOP;
        if ((changed & (STY_CENTER | STY_RIGHT)) &&
            (c->type == DT_STATICTEXT || c->type == DT_VARYTEXT))
            ws = (ws & ~(SS_CENTER | SS_RIGHT)) |
                 ((c->style & STY_CENTER) ? SS_CENTER : (c->style & STY_RIGHT) ? SS_RIGHT : SS_LEFT);
        // Changing GWL_STYLE does not redraw, which is why both windows are invalidated at the
        // end.
        SetWindowLongW(w, GWL_STYLE, ws);
    }
    if ((changed & STY_READONLY) && (c->type == DT_EDITBOX || c->type == DT_MULTILINEBOX))
        SendMessageW(c->hwnd, EM_SETREADONLY, (c->style & STY_READONLY) != 0, 0);
    if ((changed & STY_PASSWORD) && c->type == DT_EDITBOX)
        SendMessageW(c->hwnd, EM_SETPASSWORDCHAR, (c->style & STY_PASSWORD) ? L'*' : 0, 0);
    if ((changed & STY_DEFAULT) && (c->type == DT_PUSHBUTTON || c->type == DT_PICTUREBUTTON))
        SendMessageW(c->hwnd, BM_SETSTYLE, (c->style & STY_DEFAULT) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                     TRUE);
    InvalidateRect(c->hwnd, nullptr, TRUE);
    if (c->partner)
        InvalidateRect(c->partner, nullptr, TRUE);
}
