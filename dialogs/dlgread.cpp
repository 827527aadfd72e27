// The dialog template reader: the dialog's keys and its control variables,
// checked item by item. The first fault stops the reading with its code; the
// record is then dropped whole, before any window exists.
#include "dlgtemplate.h"
#include "eval.h"
#include "heap.h"
#include "msgids.h"
#include "msgtext.h"
#include "scratch.h"
#include "settings.h"
#include "vars.h"
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>

// Type names, window classes and attribute masks, by type code.
const DlgTypeInfo dlg_types[19] = {
    {"", nullptr, 0},
    {"STATICTEXT", L"Static", 0x3E1},
    {"EDITBOX", L"Edit", 0x3E5},
    {"RADIOBUTTON", L"Button", 0x3ED},
    {"CHECKBOX", L"Button", 0x3ED},
    {"VARYTEXT", L"Static", 0x3E5},
    {"FILELISTBOX", L"ListBox", 0x3F4},
    {"PUSHBUTTON", L"Button", 0x3E9},
    {"ITEMBOX", L"ListBox", 0x3F4},
    {"PICTUREBUTTON", L"Button", 0x30B},
    {"PICTURE", L"Static", 0x303},
    {"DROPLISTBOX", L"ComboBox", 0x3F4},
    {"MULTILINEBOX", L"Edit", 0x3E5},
    {"GROUPBOX", L"Button", 0x3E1},
    {"CALENDAR", L"SysMonthCal32", 0x325},
    {"SPINNER", L"msctls_updown32", 0x3F4},
    {"COMCONTROL", L"KorComWin", 0x7E1},
    {"MENUBAR", nullptr, 0},
    {"MENUITEM", nullptr, 0x1A01},
};

namespace {

constexpr int MAX_CONTROLS = 300;
// The longest name dlg_valid_var_name and the control-name check accept; the Procedure key is cut
// to this length instead of being refused.
constexpr int NAME_MAX = 30;
// The value number() stores for a key that does not exist; a key that really holds -9999 therefore
// reads the same as an absent one.
constexpr int NUMBER_MISSING = -9999;

// The items of a control variable in order; what each one clears.
enum Field { F_NAME, F_VAR, F_TEXT, F_VALUE, F_TAB, F_STYLE, F_FONT, F_TCOLOR, F_BACK };
// For each Field, the attribute bits of a type's mask that the item answers for. read_control
// tests them to decide whether the type takes the item, then clears them from its copy of the
// mask. F_NAME's entry is 0, so the name is never tested against the mask.
constexpr uint32_t field_clears[] = {0, 0xC04, 0x011, 0x008, 0x1100, 0x200, 0x020, 0x040, 0x082};
// The error of a value other than DEFAULT for an attribute the type lacks.
constexpr int field_unsupported[] = {0, MSG_DLG_BAD_VARIABLE_ATTR, MSG_DLG_NO_TEXT_ATTR,
                                     MSG_DLG_NO_VALUE_ATTR, MSG_DLG_BAD_TABORDER,
                                     MSG_DLG_BAD_STYLE, MSG_DLG_NO_FONT_ATTR,
                                     MSG_DLG_NO_TEXTCOLOR_ATTR, MSG_DLG_NO_BACKCOLOR_ATTR};

// Takes a copy and upper-cases it, for case-insensitive comparison of the format string, type
// names and menu parent names; an empty string is returned untouched so &s[0] is never taken on
// it.
std::wstring upper(std::wstring s)
{
    if (!s.empty())
        CharUpperBuffW(&s[0], (DWORD)s.size());
    return s;
}

}  // namespace

std::string dlg_narrow(const std::wstring& s)
{
    std::string out;
    // The first call only measures the converted length and the second fills the buffer; an empty
    // or unconvertible input leaves n at 0 and yields an empty string.
    int n = WideCharToMultiByte(CP_ACP, 0, s.c_str(), (int)s.size(), nullptr, 0, nullptr, nullptr);
    out.resize(n > 0 ? n : 0);
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, s.c_str(), (int)s.size(), &out[0], n, nullptr, nullptr);
    return out;
}

// Splits a control variable at commas outside double quotes.
std::vector<std::wstring> dlg_split_items(const std::wstring& s)
{
    std::vector<std::wstring> items;
    std::wstring cur;
    bool quoted = false;
    // A quote toggles the quoted state and is kept in the item, so a comma between quotes stays
    // text: `10, 20 ,"a,b"` splits into `10`, `20 ` and `"a,b"` before trimming.
    for (wchar_t ch : s) {
        if (ch == L'"')
            quoted = !quoted;
        if (ch == L',' && !quoted) {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    // The last item is pushed even when empty, so an empty string gives one empty item and a
    // trailing comma gives an extra empty item.
    items.push_back(cur);
    for (std::wstring& item : items) {
        // Leading spaces and tabs are stripped but only trailing spaces, so `20 ` becomes `20`;
        // dlg_trim later strips trailing tabs where numbers are parsed.
        size_t a = item.find_first_not_of(L" \t");
        item = a == std::wstring::npos ? std::wstring() : item.substr(a);
        size_t b = item.find_last_not_of(L' ');
        item.resize(b == std::wstring::npos ? 0 : b + 1);
    }
    return items;
}

// A quoted item without its quotes; in an ITEMBOX's text two quotes stand
// for one.
std::wstring dlg_unquote(const std::wstring& item, bool doubled)
{
    // Only an item that starts and ends with a quote and has at least two characters is unquoted;
    // a lone `"` or `abc` comes back as it was.
    if (item.size() < 2 || item.front() != L'"' || item.back() != L'"')
        return item;
    std::wstring s = item.substr(1, item.size() - 2);
    // After each erase, ++i steps past the quote that was kept, so `say ""hi""` becomes `say "hi"`
    // and four quotes become two rather than one.
    if (doubled)
        for (size_t i = 0; (i = s.find(L"\"\"", i)) != std::wstring::npos; ++i)
            s.erase(i, 1);
    return s;
}

bool dlg_valid_var_name(const std::wstring& s)
{
    // Accepts 1 to NAME_MAX characters, a letter or underscore first and letters, digits or
    // underscores after; the letter tests follow the C runtime's current locale.
    if (s.empty() || s.size() > NAME_MAX)
        return false;
    if (!iswalpha(s[0]) && s[0] != L'_')
        return false;
    for (wchar_t ch : s)
        if (!iswalnum(ch) && ch != L'_')
            return false;
    return true;
}

namespace {

// State for one template read. prefix is the template name that every variable key starts with;
// when keys is set, lookups go to that key list by suffix alone and prefix serves only to name the
// key in error reports.
struct Reader {
    EngineContext* ctx;
    DlgRecord* d;
    std::string prefix;
    const DlgKeys* keys = nullptr;  // a template read from a file, not variables

    std::string key(const char* suffix) const { return prefix + suffix; }

    bool text(const char* suffix, std::wstring* out)
    {
        // Key-list lookup compares suffixes case-insensitively and takes the first match; out is
        // cleared first so a miss leaves it empty.
        if (keys) {
            out->clear();
            for (const auto& [k, v] : *keys)
                if (_stricmp(k.c_str(), suffix) == 0) {
                    *out = v;
                    return true;
                }
            return false;
        }
        bool wide = false;
        bool found = dlg_var_text(ctx, key(suffix), out, &wide);
        // A single wide-string variable anywhere in the template marks the whole dialog as
        // Unicode.
        if (wide)
            d->unicode = true;
        return found;
    }

    // A numeric key: NUMBER_MISSING when the variable does not exist; false
    // when it exists and is not a number.
    bool number(const char* suffix, int32_t* out, std::wstring* raw)
    {
        *out = NUMBER_MISSING;
        // An absent key returns true with NUMBER_MISSING in out, so callers can tell absent
        // (allowed for x, y and the minimum sizes) from malformed (false).
        if (!text(suffix, raw))
            return true;
        return dlg_parse_int(*raw, out);
    }

    // Always returns false so that callers can report and stop in one statement with return
    // fail(...).
    bool fail(int code, const char* suffix, const std::wstring* value)
    {
        dlg_fail(ctx, code, key(suffix), value);
        return false;
    }

    bool read_keys();
    bool read_background();
    bool read_control(int number, const std::wstring& def);
};

bool Reader::read_keys()
{
    std::wstring raw;
    int32_t n;
    if (!number("x", &n, &raw))
        return fail(MSG_DLG_BAD_SIZE, "x", &raw);
    // -1 marks "no position given"; it is then replaced by the engine's stored dialog position
    // when one has been set.
    d->x = n == NUMBER_MISSING ? -1 : n;
    if (!number("y", &n, &raw))
        return fail(MSG_DLG_BAD_SIZE, "y", &raw);
    d->y = n == NUMBER_MISSING ? -1 : n;
    if (d->x == -1 && ctx->dlg_pos_set)
        d->x = ctx->dlg_pos_x;
    if (d->y == -1 && ctx->dlg_pos_set)
        d->y = ctx->dlg_pos_y;
    // An absent Width is caught by n < 0 because the missing sentinel is negative; passing nullptr
    // makes the error record show <NOT FOUND> instead of an empty value.
    if (!number("Width", &n, &raw) || n < 0)
        return fail(MSG_DLG_BAD_SIZE, "Width", n == NUMBER_MISSING ? nullptr : &raw);
    d->w = n;
    if (!number("Height", &n, &raw) || n < 0)
        return fail(MSG_DLG_BAD_SIZE, "Height", n == NUMBER_MISSING ? nullptr : &raw);
    d->h = n;
    // NumControls is required and must be non-negative; 0 gives a dialog with no controls.
    if (!number("NumControls", &n, &raw) || n == NUMBER_MISSING || n < 0)
        return fail(MSG_DLG_NO_CONTROL_COUNT, "NumControls", n == NUMBER_MISSING ? nullptr : &raw);
    int count = n >= MAX_CONTROLS ? MAX_CONTROLS : n;
    if (text("Caption", &raw))
        d->title = raw.substr(0, 255);
    if (text("Procedure", &raw)) {
        raw = dlg_trim(raw);
        if (!raw.empty() && !dlg_is_default(raw))
            d->procedure = dlg_narrow(raw.substr(0, NAME_MAX));
    }
    // A Font of DEFAULT leaves the dialog font unset; any other value must parse as
    // face|size|style|pitch.
    if (text("Font", &raw) && !dlg_is_default(dlg_trim(raw)) && !dlg_parse_font(raw, &d->font))
        return fail(MSG_DLG_BAD_FONT, "Font", &raw);
    if (text("TextColor", &raw) && !dlg_is_default(dlg_trim(raw))) {
        d->text_color.set = dlg_parse_color(raw, &d->text_color.rgb);
        if (!d->text_color.set)
            return fail(MSG_DLG_BAD_TEXT_COLOR, "TextColor", &raw);
    }
    // Background is read after the colours; a bitmap it loads stays in d and is released by
    // dlg_free_resources if a later step fails.
    if (!read_background())
        return false;
    for (const char* suffix : {"MinWidth", "MinHeight"}) {
        if (!number(suffix, &n, &raw))
            return fail(MSG_DLG_BAD_MIN_SIZE, suffix, &raw);
        if (n == NUMBER_MISSING)
            continue;
        // suffix[3] is the fourth letter, 'W' in MinWidth and 'H' in MinHeight. Each minimum
        // present must lie from 0 to the dialog's own size (MinWidth 250 with Width 200 fails),
        // and either one present makes the dialog resizable.
        bool width = suffix[3] == 'W';
        if (n < 0 || n > (width ? d->w : d->h))
            return fail(MSG_DLG_BAD_MIN_SIZE, suffix, &raw);
        (width ? d->min_w : d->min_h) = n;
        d->resizable = true;
    }
    d->controls.reserve(count);
    for (int i = 1; i <= count; ++i) {
        char suffix[8];
        // "%3.3d" zero-pads to three digits, so control 12 is read from the key named by the
        // prefix followed by 012.
        snprintf(suffix, sizeof suffix, "%3.3d", i);
        if (!text(suffix, &raw)) {
            std::wstring missing = L"<NOT FOUND>";
            return fail(MSG_DLG_NO_CONTROL_VAR, suffix, &missing);
        }
        // read_control appends the control on success; the first failing control stops the whole
        // read.
        if (!read_control(i, raw))
            return false;
    }
    // Tab order: the menu bar first, the menu items after it in the order
    // read, then the controls by their tab order (equal keys keep their order).
    auto sort_key = [](const DlgControl& c) {
        // The menu bar sorts below everything and menu items just after it, ahead of any tab
        // value; because the sort is stable, two controls both with tab 5 keep their numbering
        // order, and the menu items keep the order they were read.
        return c.type == DT_MENUBAR ? INT_MIN : c.type == DT_MENUITEM ? INT_MIN + 1 : c.tab;
    };
    std::stable_sort(d->controls.begin(), d->controls.end(),
                     [&](const DlgControl& a, const DlgControl& b) { return sort_key(a) < sort_key(b); });
    return true;
}

// Background: a bitmap file and/or a colour, separated by a comma.
bool Reader::read_background()
{
    std::wstring raw;
    if (!text("Background", &raw))
        return true;
    bool have_file = false;
    // Each non-empty, non-DEFAULT item holding '|' is a colour and any other is a bitmap file
    // name; a second colour or a second file fails as BAD_BACKGROUND, e.g.
    // `"back.bmp",255|255|255` gives one of each.
    for (const std::wstring& item : dlg_split_items(raw)) {
        std::wstring s = dlg_unquote(item, false);
        if (s.empty() || dlg_is_default(s))
            continue;
        if (s.find(L'|') != std::wstring::npos) {
            if (d->back_color.set)
                return fail(MSG_DLG_BAD_BACKGROUND, "Background", &raw);
            if (!dlg_parse_color(s, &d->back_color.rgb))
                return fail(MSG_DLG_BAD_BACKCOLOR, "Background", &raw);
            d->back_color.set = true;
        } else {
            if (have_file)
                return fail(MSG_DLG_BAD_BACKGROUND, "Background", &raw);
            have_file = true;
            d->back_bitmap = s;
        }
    }
    // The file is loaded only after every item has been checked, so a malformed item fails before
    // any bitmap exists.
    if (have_file) {
        d->back_picture = dlg_load_bitmap(ctx, d->back_bitmap, 0, 0);
        if (!d->back_picture)
            return fail(MSG_DLG_BAD_IMAGE, "Background", &raw);
    }
    return true;
}

bool Reader::read_control(int number, const std::wstring& def)
{
    char suffix[8];
    snprintf(suffix, sizeof suffix, "%3.3d", number);
    DlgControl c;
    // Releases a bitmap already loaded for this control before reporting, since a failed control
    // is never appended and nothing else would hold the handle.
    auto bad = [&](int code) {
        if (c.picture)
            DeleteObject(c.picture);
        c.picture = nullptr;
        return fail(code, suffix, &def);
    };
    std::vector<std::wstring> items = dlg_split_items(def);
    // Position, size and type (five items) are needed on either path; the older generations check
    // their own count of 8 to 10 items.
    if (items.size() < 5)
        return bad(MSG_DLG_TOO_FEW_ITEMS);
    if (d->version < 60) {
        // The 4.0 and 5.0 reader appends the control itself; its nonzero code is reported here
        // under this control's key and its raw text.
        int code = dlg_old_control(ctx, d, number, items);
        return code ? bad(code) : true;
    }
    c.number = number;
    c.name = std::to_wstring(number);
    static constexpr int defaults[4] = {8, 16, 44, 32};
    int* place[4] = {&c.x, &c.y, &c.w, &c.h};
    for (int i = 0; i < 4; ++i) {
        int32_t v = defaults[i];
        // An empty or negative size item fails; DEFAULT keeps the built-in value, so
        // `DEFAULT,DEFAULT,100,20` gives x 8 and y 16.
        if (items[i].empty() || (!dlg_is_default(items[i]) && (!dlg_parse_int(items[i], &v) || v < 0)))
            return bad(MSG_DLG_BAD_CONTROL_SIZE);
        *place[i] = v;
    }
    std::wstring type = upper(items[4]);
    if (type == L"CALENDER")
        type = L"CALENDAR";
    // The match is case-insensitive through upper(); the loop does not stop at a match, and
    // because the names in the table differ at most one entry can match.
    for (int t = 1; t < (int)std::size(dlg_types); ++t)
        if (type == std::wstring(dlg_types[t].name, dlg_types[t].name + strlen(dlg_types[t].name)))
            c.type = t;
    // Menu types are accepted only in format 6.2.
    if (!c.type || ((c.type == DT_MENUBAR || c.type == DT_MENUITEM) && d->version != 62))
        return bad(MSG_DLG_BAD_CONTROL_TYPE);
    const bool menu = c.type == DT_MENUBAR || c.type == DT_MENUITEM;
    // A control must lie (at least in part) inside the dialog.
    if (!menu && (c.x >= d->w || c.y >= d->h))
        return bad(MSG_DLG_BAD_CONTROL_SIZE);
    uint32_t mask = dlg_types[c.type].mask;
    // The tab order defaults to the control number, so without TAB items the controls keep their
    // numbering order after sorting.
    c.tab = number;
    size_t pos = 5;
    // Only 6.2 has a name item after the type; 6.1 starts at the variable. pos 5 is the first item
    // after the type.
    for (int f = d->version == 62 ? F_NAME : F_VAR; f <= F_BACK; ++f) {
        // Once every attribute bit has been cleared, no further items are taken; a type with a
        // zero mask, such as MENUBAR in the table, reads only its name.
        if (mask == 0 && f != F_NAME)
            break;
        // Items may run out only after all the type's attribute bits are used up; stopping earlier
        // reports too few items.
        if (pos >= items.size()) {
            if (mask)
                return bad(MSG_DLG_TOO_FEW_ITEMS);
            break;
        }
        const std::wstring& item = items[pos++];
        const bool deflt = dlg_is_default(item);
        const bool has = (mask & field_clears[f]) != 0;
        // An item for an attribute the type lacks must still be present and must be DEFAULT; it is
        // skipped but still uses its position.
        if (f != F_NAME && !has) {
            if (!deflt)
                return bad(field_unsupported[f]);
            continue;
        }
        mask &= ~field_clears[f];
        switch (f) {
        case F_NAME: {
            std::wstring name = dlg_unquote(item, false);
            // An empty name is refused before the DEFAULT test; DEFAULT keeps the control number
            // as its name.
            if (name.empty())
                return bad(MSG_DLG_NO_CONTROL_NAME);
            if (name.size() > NAME_MAX)
                return bad(MSG_DLG_CONTROL_NAME_TOO_LONG);
            if (!deflt)
                c.name = name;
            break;
        }
        case F_VAR: {
            std::wstring v = dlg_unquote(item, false);
            // A COMCONTROL's item is free text with no name rules. A MENUITEM's item names its
            // parent and, compared case-insensitively with the name read just before, may not name
            // the item itself.
            if (c.type == DT_COMCONTROL) {
                c.var_text = deflt ? std::wstring() : v;
            } else if (c.type == DT_MENUITEM) {
                if (v.empty() || deflt || upper(v) == upper(c.name))
                    return bad(MSG_DLG_BAD_MENU_PARENT);
                c.var = dlg_narrow(v);
            } else {
                if (v.empty() || deflt)
                    return bad(MSG_DLG_NO_VARIABLE_ATTR);
                if (!dlg_valid_var_name(v))
                    return bad(MSG_DLG_BAD_VARIABLE_ATTR);
                c.var = dlg_narrow(v);
            }
            break;
        }
        case F_TEXT:
            if (!deflt)
                c.text = dlg_unquote(item, c.type == DT_ITEMBOX);
            break;
        case F_VALUE: {
            const bool button = c.type == DT_PUSHBUTTON || c.type == DT_PICTUREBUTTON;
            // Value is required and may not be DEFAULT; other types may not use 0, while buttons
            // may, and dlg_check_unique then allows only one button with value 0 and one with
            // value 1.
            if (deflt || item.empty() || !dlg_parse_int(item, &c.value))
                return bad(button ? MSG_DLG_BAD_VALUE_ATTR : MSG_DLG_BAD_BUTTON_VALUE);
            if (c.value == 0 && !button)
                return bad(MSG_DLG_BAD_BUTTON_VALUE);
            break;
        }
        case F_TAB:
            if (!deflt && !dlg_parse_int(item, &c.tab))
                return bad(MSG_DLG_BAD_TABORDER);
            break;
        case F_STYLE:
            if (!deflt && !dlg_parse_int(item, &c.style))
                return bad(MSG_DLG_BAD_STYLE);
            break;
        case F_FONT:
            if (!deflt && !dlg_parse_font(dlg_unquote(item, false), &c.font))
                return bad(MSG_DLG_BAD_FONT_ATTR);
            break;
        case F_TCOLOR:
            if (!deflt) {
                c.text_color.set = dlg_parse_color(dlg_unquote(item, false), &c.text_color.rgb);
                if (!c.text_color.set)
                    return bad(MSG_DLG_BAD_TEXTCOLOR_ATTR);
            }
            break;
        case F_BACK:
            if (deflt)
                break;
            // Types whose mask includes the bitmap bit take a file, loaded at the control's size
            // in pixels; the others take a red|green|blue colour.
            if (dlg_types[c.type].mask & DA_BITMAP) {
                c.bitmap = dlg_unquote(item, false);
                c.picture = dlg_load_bitmap(ctx, c.bitmap, dlg_px_x(c.w), dlg_px_y(c.h));
                if (!c.picture)
                    return bad(MSG_DLG_BAD_IMAGE);
            } else {
                c.back_color.set = dlg_parse_color(dlg_unquote(item, false), &c.back_color.rgb);
                if (!c.back_color.set)
                    return bad(MSG_DLG_BAD_BACKCOLOR_ATTR);
            }
            break;
        }
    }
    // Items left over after the fields the type takes are an error, so one extra DEFAULT at the
    // end fails too.
    if (pos < items.size())
        return bad(MSG_DLG_TOO_MANY_ITEMS);
    // The control is compared only with those already appended, so the second of a clashing pair
    // is the one reported.
    if (int code = dlg_check_unique(d, c))
        return bad(code);
    if (c.type == DT_MENUBAR)
        d->menubar = true;
    d->controls.push_back(std::move(c));
    return true;
}

}  // namespace

bool dlg_var_text(EngineContext* ctx, const std::string& name, std::wstring* out, bool* wide)
{
    out->clear();
    if (wide)
        *wide = false;
    // Returns false when the variable is absent or holds no value kind. A wide string is preferred
    // over a narrow one, which is converted with the engine's code page.
    uint16_t slot = vars_search(ctx, name.c_str());
    if (slot == VAR_NONE)
        return false;
    const VarSlot& s = ctx->vars.slots[slot];
    if (!(s.type & VT_KVALUE_MASK))
        return false;
    if ((s.type & VT_KWSTR) && s.wtext) {
        *out = heap_wtext(ctx, s.wtext);
        if (wide)
            *wide = true;
        return true;
    }
    if ((s.type & VT_KSTR) && s.text) {
        const char* t = heap_text(ctx, s.text);
        // The length -1 makes the count include the terminator, so n - 1 characters are kept; n of
        // 1 or less leaves out empty but still reports found.
        int n = MultiByteToWideChar(engine_code_page(ctx), 0, t, -1, nullptr, 0);
        if (n > 1) {
            out->resize(n - 1);
            MultiByteToWideChar(engine_code_page(ctx), 0, t, -1, &(*out)[0], n);
        }
        return true;
    }
    if (s.type & VT_KINT) {
        *out = std::to_wstring(s.integer);
        return true;
    }
    // A float is turned into text through a temporary value that is cleared afterwards, whether or
    // not the conversion worked.
    if (s.type & VT_KFLOAT) {
        ValueRecord v;
        vars_init_value(&v);
        v.type = VT_KFLOAT;
        v.real = s.real;
        if (val_make_wtext(ctx, &v) && v.wtext)
            *out = heap_wtext(ctx, v.wtext);
        val_clear(ctx, &v);
        return true;
    }
    return true;  // an array or an object: no text
}

// One file list and one menu bar per dialog; one default and one cancel
// button.
int dlg_check_unique(const DlgRecord* d, const DlgControl& c)
{
    // Only values 0 and 1 must be unique across push and picture buttons together; two PUSHBUTTONs
    // with value 1 give DUP_BUTTON_1, while two with value 5 are allowed.
    const auto button = [](int type) { return type == DT_PUSHBUTTON || type == DT_PICTUREBUTTON; };
    for (const DlgControl& o : d->controls) {
        if (o.type == c.type && c.type == DT_FILELISTBOX)
            return MSG_DLG_SECOND_FILELISTBOX;
        if (o.type == c.type && c.type == DT_MENUBAR)
            return MSG_DLG_SECOND_MENUBAR;
        if (button(o.type) && button(c.type) && o.value == c.value && (c.value == 0 || c.value == 1))
            return c.value ? MSG_DLG_DUP_BUTTON_1 : MSG_DLG_DUP_BUTTON_0;
    }
    return 0;
}

// An absent or non-numeric variable gives 0, since dlg_parse_int leaves n untouched on failure.
int32_t dlg_var_int(EngineContext* ctx, const std::string& name)
{
    std::wstring v;
    int32_t n = 0;
    if (dlg_var_text(ctx, name, &v))
        dlg_parse_int(v, &n);
    return n;
}

std::wstring dlg_trim(const std::wstring& s)
{
    // Strips spaces and tabs at both ends; an all-blank string gives an empty one.
    size_t a = s.find_first_not_of(L" \t");
    if (a == std::wstring::npos)
        return std::wstring();
    size_t b = s.find_last_not_of(L" \t");
    return s.substr(a, b - a + 1);
}

bool dlg_is_default(const std::wstring& s)
{
    // Case-insensitive after trimming, so ` default ` counts too.
    return _wcsicmp(dlg_trim(s).c_str(), L"DEFAULT") == 0;
}

// Accepts an optional sign and decimal digits only, with a magnitude up to 0x7FFFFFFF, so
// -2147483648 is refused. An empty item or a lone sign fails, and out is written only on success,
// which lets callers keep a preset default.
bool dlg_parse_int(const std::wstring& raw, int32_t* out)
{
    std::wstring s = dlg_trim(raw);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == L'-' || s[i] == L'+'))
        neg = s[i++] == L'-';
    if (i >= s.size())
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < L'0' || s[i] > L'9')
            return false;
        v = v * 10 + (s[i] - L'0');
        if (v > 0x7FFFFFFF)
            return false;
    }
    *out = (int32_t)(neg ? -v : v);
    return true;
}

// "red|green|blue", each 0 to 255.
bool dlg_parse_color(const std::wstring& s, COLORREF* out)
{
    int32_t rgb[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t bar = s.find(L'|', start);
        // The first two parts must end at a bar and the third must not: `255|128|0` passes, while
        // `1|2` and `1|2|3|4` fail. Spaces around parts are allowed because dlg_parse_int trims.
        if ((i < 2) != (bar != std::wstring::npos))
            return false;
        std::wstring part = s.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
        if (!dlg_parse_int(part, &rgb[i]) || rgb[i] < 0 || rgb[i] > 255)
            return false;
        start = bar + 1;
    }
    *out = RGB(rgb[0], rgb[1], rgb[2]);
    return true;
}

// "face|size|style|pitch-and-family": the size in 1024ths of a vertical
// dialog unit; the style's digits above 100, 1000 and 10000 mark italic,
// underline and strike-out, the rest is the weight in tens.
bool dlg_parse_font(const std::wstring& s, DlgFont* out)
{
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = s.find(L'|', start);
        parts.push_back(s.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos)
            break;
        start = bar + 1;
    }
    // Exactly four parts are required; the face is trimmed and may not exceed 31 characters, and
    // an empty face falls back to MS Shell Dlg.
    if (parts.size() != 4)
        return false;
    std::wstring face = dlg_trim(parts[0]);
    if (face.size() > 31)
        return false;
    int32_t size, style, pitch;
    if (!dlg_parse_int(parts[1], &size) || !dlg_parse_int(parts[2], &style) ||
        !dlg_parse_int(parts[3], &pitch) || style < 0)
        return false;
    LOGFONTW lf{};
    const int vbu = HIWORD(GetDialogBaseUnits());
    // The height is computed from the magnitude of the size: with a vertical base unit of 16 and a
    // size of 8192, 8192*16/8 = 16384 and /1024 = 16, giving -16. The 64-bit product keeps large
    // sizes from overflowing.
    lf.lfHeight = -(int)(((int64_t)(size < 0 ? -(int64_t)size : size) * vbu / 8) / 1024);
    // Flags are peeled off from the largest down: style 1140 is not above 10000, is above 1000
    // (underline, leaving 140) and above 100 (italic, leaving 40), giving weight 400.
    if (style > 10000) {
        lf.lfStrikeOut = TRUE;
        style -= 10000;
    }
    if (style > 1000) {
        lf.lfUnderline = TRUE;
        style -= 1000;
    }
    if (style > 100) {
        lf.lfItalic = TRUE;
        style -= 100;
    }
    lf.lfWeight = style * 10;
    // The low byte of the pitch item is the pitch and family and the next byte is the character
    // set.
    lf.lfPitchAndFamily = (BYTE)(pitch & 0xFF);
    lf.lfCharSet = (BYTE)((pitch >> 8) & 0xFF);
    // The structure was zeroed and the copy is bounded to LF_FACESIZE - 1, so the last character
    // of the face buffer stays a terminator.
    wcsncpy(lf.lfFaceName, face.empty() ? L"MS Shell Dlg" : face.c_str(), LF_FACESIZE - 1);
    out->set = true;
    out->lf = lf;
    return true;
}

void dlg_fail(EngineContext* ctx, int code, const std::string& var, const std::wstring* value)
{
    // Records the code in the engine and writes "code (key=`value`)", or <NOT FOUND> for a null
    // value, to the LastError setting. Only when a value is given is the loaded message text with
    // that pair added to the error info.
    ctx->error = code;
    std::string shown = var + "=" + (value ? "`" + dlg_narrow(*value) + "`" : std::string("<NOT FOUND>"));
    char record[1200];
    snprintf(record, sizeof record, "%d (%s)", code, shown.c_str());
    settings_write("Dialog Template", "LastError", record);
    if (value) {
        char msg[512];
        if (!msg_load(ctx, code, msg, sizeof msg))
            msg[0] = 0;
        std::string info = std::string(msg) + ":\n\n    " + shown;
        err_append_info(ctx, info.c_str());
    }
}

// Like dlg_fail but with free text and no error info, for a failure that has no key to show.
void dlg_fail_text(EngineContext* ctx, int code, const std::string& what)
{
    ctx->error = code;
    char record[600];
    snprintf(record, sizeof record, "%d (%s)", code, what.c_str());
    settings_write("Dialog Template", "LastError", record);
}

int dlg_px_x(int units)
{
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height; with a base of 8 by 16, 44 units make 88 pixels across. MulDiv rounds the
    // result.
    return MulDiv(units, LOWORD(GetDialogBaseUnits()), 4);
}
int dlg_px_y(int units)
{
    return MulDiv(units, HIWORD(GetDialogBaseUnits()), 8);
}
int dlg_units_x(int px)
{
    return MulDiv(px, 4, LOWORD(GetDialogBaseUnits()));
}
int dlg_units_y(int px)
{
    return MulDiv(px, 8, HIWORD(GetDialogBaseUnits()));
}

bool dlg_read(EngineContext* ctx, const char* name, DlgRecord* d, const DlgKeys* keys)
{
    // The name becomes the prefix of every key, so it must be shorter than SHORT_NAME.
    if (strlen(name) >= SHORT_NAME) {
        dlg_fail_text(ctx, MSG_DLG_NAME_TOO_LONG, name);
        return false;
    }
    Reader r{ctx, d, name, keys};
    d->prefix = name;
    std::wstring format;
    if (!r.text("Format", &format)) {
        dlg_fail(ctx, MSG_DLG_NO_FORMAT, r.key("Format"), nullptr);
        return false;
    }
    // The Format value is trimmed and upper-cased before comparison, so `kordlged,6.1` is accepted
    // but `KORDLGED, 6.1` with an inner space is not.
    std::wstring f = upper(dlg_trim(format));
    if (f == L"KORDLGED,6.2")
        d->version = 62;
    else if (f == L"KORDLGED,6.1")
        d->version = 61;
    else if (f == L"KORDLGED,5.0")
        d->version = 50;
    else if (f == L"KORDLGED,4.0")
        d->version = 40;
    else {
        dlg_fail(ctx, MSG_DLG_BAD_FORMAT, r.key("Format"), &format);
        return false;
    }
    if (!r.read_keys()) {
        // Releases whatever read_keys had already loaded into d, such as a background bitmap or
        // earlier controls' pictures, so a failed read leaves nothing behind.
        dlg_free_resources(d);
        return false;
    }
    return true;
}
