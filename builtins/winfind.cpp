// Window lookup by partial name and window ID (winfind.h).
#include "winfind.h"
#include "msgids.h"
#include "pump.h"
#include "textkit.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

// Every window ID begins with these 8 units and ends with 8 hex digits, making WIN_ID_CHARS units
// in all.
constexpr wchar_t ID_PREFIX[] = L"#WIN$ID#";
constexpr size_t ID_PREFIX_LEN = 8;
constexpr DWORD RETRY_WAIT_MS = 1000;

// Exact unit-by-unit comparison, used only by the "~" forms.
bool equal_units(const wchar_t* a, const wchar_t* b, size_t n)
{
    return wmemcmp(a, b, n) == 0;
}

bool locale_equal(const wchar_t* a, size_t na, const wchar_t* b, size_t nb)
{
    // The system's locale comparison, case-sensitive (as lstrcmp).
    if (!na || !nb)
        return na == nb;
    return locale_compare(a, na, b, nb, 0) == CSTR_EQUAL;
}

// State shared with look_at through the enumeration's LPARAM; callers keep it in a Scratch, title
// buffer included.
struct Search {
    const wchar_t* name;
    size_t name_len;
    bool top_level;  // skip "WinOldAp" as well as untitled windows
    HWND found;
    wchar_t title[WIN_TITLE_BUF];
};

BOOL CALLBACK look_at(HWND w, LPARAM p)
{
    Search* s = reinterpret_cast<Search*>(p);
    size_t n = win_title(w, s->title);
    if (!n || (s->top_level && !wcscmp(s->title, L"WinOldAp")))
        return TRUE;
    if (!win_title_matches(s->title, n, s->name, s->name_len))
        return TRUE;
    s->found = w;
    // FALSE stops the enumeration at the first match, so the earliest window in enumeration order
    // wins.
    return FALSE;
}

// One enumeration: the first match, or null. `parent` null: top level.
HWND search_once(HWND parent, const wchar_t* name, Search* s)
{
    s->name = name;
    s->name_len = wcslen(name);
    s->top_level = parent == nullptr;
    s->found = nullptr;
    if (parent)
        EnumChildWindows(parent, look_at, (LPARAM)s);
    else
        EnumWindows(look_at, (LPARAM)s);
    return s->found;
}

}  // namespace

bool win_title_matches(const wchar_t* title, size_t tn, const wchar_t* name, size_t nn)
{
    // With "~pad~" (nn 5), sub is "pad" and sn is 3, so against "Notepad" (tn 7) only title + 4 is
    // compared. With "~pad", every start from 0 to tn - sn is tried. A one-unit name, even "~",
    // falls through to the prefix test.
    if (nn >= 2 && name[0] == L'~') {
        bool at_end = name[nn - 1] == L'~';
        const wchar_t* sub = name + 1;
        size_t sn = nn - 1 - (at_end ? 1 : 0);
        if (sn > tn)
            return false;
        if (at_end)
            return equal_units(title + tn - sn, sub, sn);
        for (size_t i = 0; i + sn <= tn; ++i)
            if (equal_units(title + i, sub, sn))
                return true;
        return false;
    }
    // "Notepad~" needs the whole title to equal the first nn - 1 units. Otherwise only the first
    // nn units of a title at least nn long are compared.
    if (nn >= 2 && name[nn - 1] == L'~')
        return locale_equal(title, tn, name, nn - 1);
    return tn >= nn && locale_equal(title, nn, name, nn);
}

bool win_is_shell(HWND w)
{
    wchar_t cls[32] = L"";
    GetClassNameW(w, cls, std::size(cls));
    return !wcscmp(cls, L"Shell_TrayWnd") || !wcscmp(cls, L"Progman");
}

size_t win_title(HWND w, wchar_t out[WIN_TITLE_BUF])
{
    out[0] = 0;
    int n = GetWindowTextW(w, out, WIN_TITLE_BUF);
    if (n < 0)
        n = 0;
    out[n] = 0;
    return (size_t)n;
}

void win_id_text(HWND w, wchar_t out[WIN_ID_CHARS + 1])
{
    wcscpy(out, ID_PREFIX);
    // Only the low 32 bits of the handle are kept, written most significant digit first: 0x1002A
    // gives "#WIN$ID#0001002A".
    uint32_t v = (uint32_t)(uintptr_t)w;
    for (int i = 0; i < 8; ++i)
        out[ID_PREFIX_LEN + i] = (wchar_t)hex_digits[(v >> (28 - 4 * i)) & 15];
    out[WIN_ID_CHARS] = 0;
}

void win_id_text(HWND w, char out[WIN_ID_CHARS + 1])
{
    wchar_t wide[WIN_ID_CHARS + 1];
    win_id_text(w, wide);
    for (int i = 0; i <= WIN_ID_CHARS; ++i)
        out[i] = (char)wide[i];
}

bool win_is_id(const wchar_t* name)
{
    return !wcsncmp(name, ID_PREFIX, ID_PREFIX_LEN);
}

HWND win_from_id(const wchar_t* name)
{
    // Exactly WIN_ID_CHARS units are required. A bad digit, a zero value or a handle that IsWindow
    // rejects answers null.
    if (!win_is_id(name) || wcslen(name) != WIN_ID_CHARS)
        return nullptr;
    uint32_t v = 0;
    for (size_t i = ID_PREFIX_LEN; i < WIN_ID_CHARS; ++i) {
        int d = hex_value(name[i]);
        if (d < 0)
            return nullptr;
        v = v << 4 | (uint32_t)d;
    }
    HWND w = (HWND)(uintptr_t)v;
    return v && IsWindow(w) ? w : nullptr;
}

HWND win_find(EngineContext* ctx, const wchar_t* name, int retries)
{
    if (!*name)
        return ctx->main_window;
    if (win_is_id(name))
        return win_from_id(name);
    // A negative count takes the context's count, and a context count of zero or less means a
    // single enumeration.
    if (retries < 0)
        retries = ctx->window_retries > 0 ? ctx->window_retries : 0;
    Scratch store(sizeof(Search));
    if (!store) {
        ctx->error = MSG_NO_MEMORY;
        return nullptr;
    }
    Search* s = store.as<Search>();
    // There are retries + 1 enumerations: with retries 2, tries 0, 1 and 2 run with two one-second
    // waits. Cancellation is checked before and after each wait.
    for (int tries = 0;; ++tries) {
        if (HWND w = search_once(nullptr, name, s))
            return w;
        if (tries >= retries || ctx->cancel_request)
            return nullptr;
        pump_timed(ctx, RETRY_WAIT_MS);
        if (ctx->cancel_request)
            return nullptr;
    }
}

HWND win_find_child(EngineContext* ctx, HWND parent, const wchar_t* name)
{
    if (!parent || !*name)
        return nullptr;
    // An ID counts only when IsChild finds that window below the parent; an empty name finds
    // nothing, unlike in win_find.
    if (win_is_id(name)) {
        HWND w = win_from_id(name);
        return w && IsChild(parent, w) ? w : nullptr;
    }
    Scratch store(sizeof(Search));
    if (!store) {
        ctx->error = MSG_NO_MEMORY;
        return nullptr;
    }
    return search_once(parent, name, store.as<Search>());
}

HWND win_lookup(CallDesc* c, int i, int32_t not_found, int retries)
{
    const wchar_t* name = warg(c, i);
    if (!name)
        return nullptr;
    HWND w = win_find(c->ctx, name, retries);
    // A null name from warg already carries its error. not_found is stored only when win_find left
    // no error, such as MSG_NO_MEMORY.
    if (!w && !c->ctx->error)
        c->ctx->error = not_found;
    return w;
}

HWND win_lookup_child(CallDesc* c, HWND parent, int i, int32_t not_found)
{
    const wchar_t* name = warg(c, i);
    if (!name)
        return nullptr;
    HWND w = win_find_child(c->ctx, parent, name);
    if (!w && !c->ctx->error)
        c->ctx->error = not_found;
    return w;
}
