// Window lists: WinItemize, WinItemizeEx, WinItemNameId, WinItemProcId and
// WinItemChild. docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

enum ListType { LIST_TITLES = 0, LIST_IDS = 1, LIST_PAIRS = 2 };

struct ListSpec {
    const wchar_t* name = L"";  // partial name; "" takes every window
    bool multiple = true;       // false: the first window only
    bool hidden = false;        // hidden windows too
    int type = LIST_TITLES;
    DWORD pid = 0;              // only windows of this process (0: any)
    HWND parent = nullptr;      // the descendants of this window (null: top level)
};

// One pass over the windows: measures (out null) or writes the entries.
struct Pass {
    const ListSpec* spec;
    wchar_t* out;       // null while measuring
    uint64_t size;      // units measured, or the room of `out`
    uint64_t used;      // units written or measured
    size_t name_len;
    HWND by_id;  // the name is a window ID: this window (null: none)
    wchar_t title[WIN_TITLE_BUF];
};

bool included(Pass* p, HWND w, size_t n)
{
    const ListSpec& s = *p->spec;
    if (!n || (!s.parent && !wcscmp(p->title, L"WinOldAp")))
        return false;
    if (!s.parent && !s.hidden && !IsWindowVisible(w))
        return false;
    if (s.pid) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner != s.pid)
            return false;
    }
    if (p->by_id)
        return w == p->by_id;
    return !p->name_len || win_title_matches(p->title, n, s.name, p->name_len);
}

void put(Pass* p, const wchar_t* s, size_t n)
{
    if (p->out && p->used + n <= p->size)
        wmemcpy(p->out + p->used, s, n);
    p->used += n;
}

BOOL CALLBACK list_one(HWND w, LPARAM lp)
{
    Pass* p = reinterpret_cast<Pass*>(lp);
    size_t n = win_title(w, p->title);
    if (!included(p, w, n))
        return TRUE;
    wchar_t id[WIN_ID_CHARS + 1];
    win_id_text(w, id);
    // A window that appeared between the two passes is left out.
    uint64_t need = p->spec->type == LIST_IDS ? WIN_ID_CHARS + 1
                    : p->spec->type == LIST_PAIRS ? n + WIN_ID_CHARS + 2 : n + 1;
    if (p->out && p->used + need > p->size)
        return TRUE;
    switch (p->spec->type) {
    case LIST_IDS:
        put(p, id, WIN_ID_CHARS);
        put(p, L"\t", 1);
        break;
    case LIST_PAIRS:
        put(p, p->title, n);
        put(p, L"|", 1);
        put(p, id, WIN_ID_CHARS);
        put(p, L"|", 1);
        break;
    default:
        put(p, p->title, n);
        put(p, L"\t", 1);
        break;
    }
    return p->spec->multiple;
}

void run_pass(Pass* p)
{
    p->name_len = wcslen(p->spec->name);
    p->by_id = nullptr;
    if (win_is_id(p->spec->name) && !(p->by_id = win_from_id(p->spec->name)))
        return;
    if (p->spec->parent)
        EnumChildWindows(p->spec->parent, list_one, (LPARAM)p);
    else
        EnumWindows(list_one, (LPARAM)p);
}

// Answers the list: measured, then written into a buffer of that size and
// 101 more units; the trailing delimiter is dropped.
void answer_list(CallDesc* c, const ListSpec& spec)
{
    Scratch pass_store(sizeof(Pass));
    if (!pass_store) {
        c->ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return;
    }
    Pass* p = pass_store.as<Pass>();
    p->spec = &spec;
    p->out = nullptr;
    p->size = p->used = 0;
    run_pass(p);
    uint64_t room = p->used + 101;
    Scratch out(room * sizeof(wchar_t));
    if (!out) {
        c->ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return;
    }
    p->out = out.as<wchar_t>();
    p->size = room;
    p->used = 0;
    run_pass(p);
    size_t n = (size_t)p->used;
    if (n)
        --n;  // the tab or "|" after the last entry
    ret_wide_as_call(c, out.as<wchar_t>(), n, true);
}

void fn_winitemize(CallDesc* c)
{
    ListSpec spec;
    answer_list(c, spec);
}

void fn_winitemnameid(CallDesc* c)
{
    ListSpec spec;
    spec.type = LIST_PAIRS;
    answer_list(c, spec);
}

bool list_type(CallDesc* c, int i, ListSpec* spec, int32_t bad)
{
    int32_t t = arg_given(c, i) ? arg_int(c, i) : LIST_TITLES;
    if (t < LIST_TITLES || t > LIST_PAIRS) {
        c->ctx->error = bad;
        return false;
    }
    spec->type = t;
    return true;
}

// WinItemizeEx(partial-winname, multiple, hidden [, return-type])
void fn_winitemizeex(CallDesc* c)
{
    ListSpec spec;
    int32_t multiple = arg_int(c, 2), hidden = arg_int(c, 3);
    if (multiple != 0 && multiple != 1) {
        c->ctx->error = MSG_WINITEMIZE_BAD_MULTIPLE;
        return;
    }
    if (hidden != 0 && hidden != 1) {
        c->ctx->error = MSG_WINITEMIZE_BAD_HIDDEN;
        return;
    }
    if (!list_type(c, 4, &spec, MSG_WINITEMIZE_BAD_TYPE))
        return;
    spec.name = warg(c, 1);
    if (!spec.name)
        return;
    spec.multiple = multiple == 1;
    spec.hidden = hidden == 1;
    answer_list(c, spec);
}

// WinItemProcId(process-id, flags, format): the top-level windows of one
// process; flags 1 takes hidden windows too.
void fn_winitemprocid(CallDesc* c)
{
    ListSpec spec;
    int32_t pid = arg_int(c, 1), flags = arg_int(c, 2);
    if (pid <= 0) {
        c->ctx->error = MSG_WINITEMPROCID_BAD_PROCESS;
        return;
    }
    if (flags != 0 && flags != 1) {
        c->ctx->error = MSG_WINITEMPROCID_BAD_FLAGS;
        return;
    }
    if (!list_type(c, 3, &spec, MSG_WINITEMPROCID_BAD_FORMAT))
        return;
    spec.pid = (DWORD)pid;
    spec.hidden = flags == 1;
    answer_list(c, spec);
}

// WinItemChild(parent-name): the titled windows inside the parent.
void fn_winitemchild(CallDesc* c)
{
    HWND parent = win_lookup(c, 1, MSG_WINITEMCHILD_NOT_FOUND);
    if (!parent)
        return;
    ListSpec spec;
    spec.parent = parent;
    answer_list(c, spec);
}

constexpr BuiltinEntry entries[] = {
    {"winitemchild", fn_winitemchild},
    {"winitemize", fn_winitemize},
    {"winitemizeex", fn_winitemizeex},
    {"winitemnameid", fn_winitemnameid},
    {"winitemprocid", fn_winitemprocid},
};

}  // namespace

extern const BuiltinFamily family_winlists = {"window lists", entries, std::size(entries)};
