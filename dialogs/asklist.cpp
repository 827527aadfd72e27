// The list prompts: AskItemList and ItemSelect choose from the items of a
// list, AskFileText, TextBox, TextBoxSort and TextSelect from the lines of
// a file, in the templates BOXITEM (single selection), BOXITEMM (multiple)
// and BOXITEMME (extended). docs/prompts.md describes them.
#include "promptkit.h"
#include "filetext.h"
#include "msgids.h"
#include "msgtext.h"
#include "widetext.h"
#include <algorithm>
#include <iterator>
#include <vector>

namespace {

enum : int32_t { UNSORTED = 0, SORTED = 1, SINGLE = 2, MULTIPLE = 3, EXTENDED = 4 };
enum : int { ID_LIST = 101 };
constexpr size_t ITEM_SHOWN_MAX = 2047;  // characters of an item the list box shows

// One item: where it is in the text the prompt chooses from.
struct Item {
    size_t start, length;
};

struct ListAsk {
    EngineContext* ctx;
    const wchar_t* title;
    const wchar_t* text;  // the items, at the places `items` gives
    std::vector<Item> items;
    bool sorted;
    int32_t select;
    bool required;       // OK only while something is selected
    SIZE min_size{};     // the dialog as first shown
    // The answer: item numbers in list order.
    std::vector<int> chosen;
    int failure = 0;     // an error code met while filling or reading the box
};

bool is_single(const ListAsk* a) { return a->select == SINGLE; }

// Splits [s, s + n) at each delimiter; an empty text holds no item.
void cut_items(const wchar_t* s, size_t n, const wchar_t* delim, size_t dn, std::vector<Item>* out)
{
    if (n == 0)
        return;
    size_t start = 0;
    for (size_t i = 0; i + dn <= n;) {
        if (wmemcmp(s + i, delim, dn) == 0) {
            out->push_back({start, i - start});
            i += dn;
            start = i;
        } else {
            ++i;
        }
    }
    out->push_back({start, n - start});
}

void fill(HWND list, ListAsk* a)
{
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_INITSTORAGE, a->items.size(), a->items.size() * 32);
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, (HFONT)SendMessageW(list, WM_GETFONT, 0, 0));
    LONG widest = 0;
    wchar_t shown[ITEM_SHOWN_MAX + 1];
    for (size_t k = 0; k < a->items.size(); ++k) {
        const Item& it = a->items[k];
        const wchar_t* s = a->text + it.start;
        size_t n = std::min(it.length, ITEM_SHOWN_MAX);
        if (n < it.length && n > 0 && is_surrogate_pair(s[n - 1], s[n]))
            --n;  // a character is never cut in two
        wmemcpy(shown, s, n);
        shown[n] = 0;
        LRESULT at = a->sorted ? SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)shown)
                               : SendMessageW(list, LB_INSERTSTRING, (WPARAM)-1, (LPARAM)shown);
        if (at == LB_ERR || at == LB_ERRSPACE) {
            a->failure = MSG_NO_MEMORY;
            break;
        }
        // The answer is taken from the item itself, never from the box's
        // (possibly shortened) copy.
        SendMessageW(list, LB_SETITEMDATA, (WPARAM)at, (LPARAM)k);
        SIZE size;
        if (GetTextExtentPoint32W(dc, shown, (int)n, &size))
            widest = std::max(widest, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    SendMessageW(list, LB_SETHORIZONTALEXTENT, (WPARAM)(widest + 8), 0);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

bool has_selection(HWND list, const ListAsk* a)
{
    if (is_single(a))
        return SendMessageW(list, LB_GETCURSEL, 0, 0) != LB_ERR;
    LRESULT n = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    return n != LB_ERR && n > 0;
}

// Reads the selection into a->chosen (list order); false when the box
// cannot tell it.
bool read_selection(HWND list, ListAsk* a)
{
    auto item_of = [&](LRESULT index) {
        a->chosen.push_back((int)SendMessageW(list, LB_GETITEMDATA, (WPARAM)index, 0));
    };
    if (is_single(a)) {
        LRESULT cur = SendMessageW(list, LB_GETCURSEL, 0, 0);
        if (cur != LB_ERR)
            item_of(cur);
        return true;
    }
    LRESULT n = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    if (n == LB_ERR || n < 0)
        return false;
    std::vector<int> indexes((size_t)n);
    if (n && SendMessageW(list, LB_GETSELITEMS, (WPARAM)n, (LPARAM)indexes.data()) != n)
        return false;
    std::sort(indexes.begin(), indexes.end());
    for (int i : indexes)
        item_of(i);
    return true;
}

// The list fills the client area less 18 pixels across and 70 down; the
// buttons stand side by side, centred, 42 pixels above the bottom.
void layout(HWND dialog)
{
    HWND list = GetDlgItem(dialog, ID_LIST), ok = GetDlgItem(dialog, IDOK),
         cancel = GetDlgItem(dialog, IDCANCEL);
    RECT client, b;
    GetClientRect(dialog, &client);
    GetWindowRect(ok, &b);
    int bw = b.right - b.left, bh = b.bottom - b.top, gap = bw / 5;
    MoveWindow(list, 9, 6, std::max<int>(client.right - 18, 1), std::max<int>(client.bottom - 70, 1),
               TRUE);
    int left = (client.right - 2 * bw - gap) / 2, top = client.bottom - 42;
    MoveWindow(ok, left, top, bw, bh, TRUE);
    MoveWindow(cancel, left + bw + gap, top, bw, bh, TRUE);
}

void finish(HWND dialog, ListAsk* a)
{
    HWND list = GetDlgItem(dialog, ID_LIST);
    if (a->required && !has_selection(list, a))
        return;  // OK is not available yet
    if (!read_selection(list, a))
        a->failure = MSG_ASK_SELECTION_ERROR;
    EndDialog(dialog, IDOK);
}

INT_PTR CALLBACK list_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    ListAsk* a = prompt_data<ListAsk>(dialog, message, lparam);
    switch (message) {
    case WM_INITDIALOG: {
        prompt_show(a->ctx, dialog, a->title);
        HWND list = GetDlgItem(dialog, ID_LIST);
        fill(list, a);
        if (a->failure) {
            EndDialog(dialog, IDABORT);
            return TRUE;
        }
        EnableWindow(GetDlgItem(dialog, IDOK), !a->required);
        RECT r;
        GetWindowRect(dialog, &r);
        a->min_size = {r.right - r.left, r.bottom - r.top};
        layout(dialog);
        SetFocus(list);
        return FALSE;
    }
    case WM_GETMINMAXINFO:
        if (a && a->min_size.cx) {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
            mm->ptMinTrackSize = {a->min_size.cx * 2 / 3, a->min_size.cy * 2 / 3};
        }
        return TRUE;
    case WM_SIZE:
        layout(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case ID_LIST:
            if (HIWORD(wparam) == LBN_SELCHANGE && a->required)
                EnableWindow(GetDlgItem(dialog, IDOK), has_selection((HWND)lparam, a));
            else if (HIWORD(wparam) == LBN_DBLCLK)
                finish(dialog, a);
            return TRUE;
        case IDOK:
            finish(dialog, a);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// Checks the sort and select arguments (in that order).
bool check_modes(CallDesc* c, int32_t sort, int32_t select)
{
    if (sort != UNSORTED && sort != SORTED)
        c->ctx->error = MSG_ASK_BAD_SORT;
    else if (select < SINGLE || select > EXTENDED)
        c->ctx->error = MSG_ASK_BAD_SELECT;
    return !c->ctx->error;
}

// Runs the prompt and answers the chosen items joined by the delimiter.
void ask(CallDesc* c, ListAsk* a, const wchar_t* delim, size_t dn)
{
    EngineContext* ctx = c->ctx;
    prompt_sound(ctx, SOUND_QUESTION);
    const wchar_t* name = a->select == SINGLE ? L"BOXITEM" : a->select == MULTIPLE ? L"BOXITEMM"
                                                                                   : L"BOXITEMME";
    INT_PTR r = prompt_run(ctx, name, list_proc, (LPARAM)a);
    if (a->failure) {
        ctx->error = a->failure;
        return;
    }
    if (r == IDCANCEL)
        ctx->error = MSG_USER_CANCEL;
    if (r != IDOK)
        return;
    uint64_t units = 0;  // sized before anything is allocated
    for (size_t i = 0; i < a->chosen.size(); ++i)
        units += a->items[(size_t)a->chosen[i]].length + (i ? dn : 0);
    Scratch out;
    if (!out.reset((units + 1) * sizeof(wchar_t))) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    wchar_t* p = out.as<wchar_t>();
    for (size_t i = 0; i < a->chosen.size(); ++i) {
        if (i) {
            wmemcpy(p, delim, dn);
            p += dn;
        }
        const Item& it = a->items[(size_t)a->chosen[i]];
        wmemcpy(p, a->text + it.start, it.length);
        p += it.length;
    }
    ret_wide_as_call(c, out.as<wchar_t>(), (size_t)units, true);
}

// The item-list form: (title, list, delimiter, sort, select [, required]).
void ask_list(CallDesc* c, int32_t sort, int32_t select, bool required)
{
    if (!check_modes(c, sort, select))
        return;
    const wchar_t* title = warg(c, 1);
    const wchar_t* list = title ? warg(c, 2) : nullptr;
    const wchar_t* delim = list ? warg(c, 3) : nullptr;
    if (!delim)
        return;
    size_t dn = wcslen(delim);
    if (dn == 0) {
        delim = L"\t";
        dn = 1;
    } else if (dn > 2 || (dn == 2 && !is_surrogate_pair(delim[0], delim[1]))) {
        c->ctx->error = MSG_BAD_DELIMITER;
        return;
    }
    if (prompt_nobody(c->ctx))
        return;
    ListAsk a{c->ctx, title, list, {}, sort == SORTED, select, required, {}, {}, 0};
    cut_items(list, wcslen(list), delim, dn, &a.items);
    ask(c, &a, delim, dn);
}

// A file's lines: they end at a line feed, carriage returns are dropped,
// and a last line without a line feed counts too. When the file can't be
// read the lines say so and name it.
bool file_lines(EngineContext* ctx, const wchar_t* name, Scratch& store, std::vector<Item>* items)
{
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    Scratch raw, wide;
    size_t size = 0, n = 0;
    const wchar_t* text = nullptr;
    FileText t;
    bool read = h != INVALID_HANDLE_VALUE && file_read_all(ctx, h, 65536, raw, &size);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    if (read && file_text(raw.as<uint8_t>(), size, MARK_UTF16LE | MARK_UTF16BE | MARK_UTF8, &t)) {
        if (t.wide) {
            text = t.wide;
            n = t.len;
        } else if (multibyte_to_wide(ctx, t.narrow, t.len, wide, &n)) {
            text = wide.as<wchar_t>();
        }
    }
    if (!text) {
        if (ctx->error == MSG_NO_MEMORY)
            return false;
        ctx->error = 0;
        wchar_t head[128];
        msg_load_w(ctx, MSG_TEXT_FILE_NOT_OPENED, head, (int)std::size(head));
        size_t hn = wcslen(head), nn = wcslen(name);
        if (!store.reset((hn + nn + 1) * sizeof(wchar_t))) {
            ctx->error = MSG_NO_MEMORY;
            return false;
        }
        wmemcpy(store.as<wchar_t>(), head, hn);
        wmemcpy(store.as<wchar_t>() + hn, name, nn);
        items->push_back({0, hn});
        items->push_back({hn, nn});
        return true;
    }
    if (!store.reset(((uint64_t)n + 1) * sizeof(wchar_t))) {
        ctx->error = MSG_NO_MEMORY;
        return false;
    }
    wchar_t* out = store.as<wchar_t>();
    size_t m = 0, start = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '\r')
            continue;
        if (text[i] == '\n') {
            items->push_back({start, m - start});
            start = m;
            continue;
        }
        out[m++] = text[i];
    }
    if (m > start)
        items->push_back({start, m - start});
    return true;
}

// The file form: (title, file, sort, select [, required]); several lines
// chosen are joined by tabs.
void ask_file(CallDesc* c, int32_t sort, int32_t select, bool required)
{
    if (!check_modes(c, sort, select))
        return;
    const wchar_t* title = warg(c, 1);
    const wchar_t* name = title ? warg(c, 2) : nullptr;
    if (!name || prompt_nobody(c->ctx))
        return;
    Scratch store;
    ListAsk a{c->ctx, title, nullptr, {}, sort == SORTED, select, required, {}, {}, 0};
    if (!file_lines(c->ctx, name, store, &a.items))
        return;
    a.text = store.as<wchar_t>();
    ask(c, &a, L"\t", 1);
}

void fn_askitemlist(CallDesc* c)
{
    ask_list(c, arg_int(c, 4), arg_int(c, 5), arg_given(c, 6) && arg_int(c, 6) != 0);
}
void fn_itemselect(CallDesc* c) { ask_list(c, SORTED, SINGLE, false); }
void fn_askfiletext(CallDesc* c)
{
    ask_file(c, arg_int(c, 3), arg_int(c, 4), arg_given(c, 5) && arg_int(c, 5) != 0);
}
void fn_textbox(CallDesc* c) { ask_file(c, UNSORTED, SINGLE, false); }
void fn_textboxsort(CallDesc* c) { ask_file(c, SORTED, SINGLE, false); }
void fn_textselect(CallDesc* c) { ask_file(c, UNSORTED, MULTIPLE, false); }

constexpr BuiltinEntry entries[] = {
    {"askitemlist", fn_askitemlist},
    {"itemselect", fn_itemselect},
    {"askfiletext", fn_askfiletext},
    {"textbox", fn_textbox},
    {"textboxsort", fn_textboxsort},
    {"textselect", fn_textselect},
};

}  // namespace

extern const BuiltinFamily family_asklist = {"asklist", entries, std::size(entries)};
