// Window lists: WinItemize, WinItemizeEx, WinItemNameId, WinItemProcId and
// WinItemChild. docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

enum ListType { LIST_TITLES = 0, LIST_IDS = 1, LIST_PAIRS = 2 };

struct ListQuery {
    const wchar_t* name = L"";  // partial name; "" takes every window
    bool multiple = true;       // false: the first window only
    bool hidden = false;        // hidden windows too
    int type = LIST_TITLES;
    DWORD pid = 0;              // only windows of this process (0: any)
    HWND parent = nullptr;      // the descendants of this window (null: top level)
};

// One pass over the windows: measures (out null) or writes the entries.
struct Pass {
    const ListQuery* query;
    wchar_t* out;       // null while measuring
    uint64_t size;      // units measured, or the room of `out`
    uint64_t used;      // units written or measured
    size_t name_len;
    HWND by_id;  // the name is a window ID: this window (null: none)
    wchar_t title[WIN_TITLE_BUF];
};

bool included(Pass* p, HWND w, size_t n)
{
    const ListQuery& s = *p->query;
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
    uint64_t need = p->query->type == LIST_IDS ? WIN_ID_CHARS + 1
                    : p->query->type == LIST_PAIRS ? n + WIN_ID_CHARS + 2 : n + 1;
    if (p->out && p->used + need > p->size)
        return TRUE;
    switch (p->query->type) {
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
    return p->query->multiple;
}

void run_pass(Pass* p)
{
    p->name_len = wcslen(p->query->name);
    p->by_id = nullptr;
    if (win_is_id(p->query->name) && !(p->by_id = win_from_id(p->query->name)))
        return;
    if (p->query->parent)
        EnumChildWindows(p->query->parent, list_one, (LPARAM)p);
    else
        EnumWindows(list_one, (LPARAM)p);
}

// Answers the list: measured, then written into a buffer of that size and
// 101 more units; the trailing delimiter is dropped.
void answer_list(CallDesc* c, const ListQuery& query)
{
    Scratch pass_store(sizeof(Pass));
    if (!pass_store) {
        c->ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return;
    }
    Pass* p = pass_store.as<Pass>();
    p->query = &query;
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
    ListQuery query;
    answer_list(c, query);
}

void fn_winitemnameid(CallDesc* c)
{
    ListQuery query;
    query.type = LIST_PAIRS;
    answer_list(c, query);
}

bool list_type(CallDesc* c, int i, ListQuery* query, int32_t bad)
{
    int32_t t = arg_given(c, i) ? arg_int(c, i) : LIST_TITLES;
    if (t < LIST_TITLES || t > LIST_PAIRS) {
        c->ctx->error = bad;
        return false;
    }
    query->type = t;
    return true;
}

// WinItemizeEx(partial-winname, multiple, hidden [, return-type])
void fn_winitemizeex(CallDesc* c)
{
    ListQuery query;
    int32_t multiple = arg_int(c, 2), hidden = arg_int(c, 3);
    if (multiple != 0 && multiple != 1) {
        c->ctx->error = MSG_WINITEMIZE_BAD_MULTIPLE;
        return;
    }
    if (hidden != 0 && hidden != 1) {
        c->ctx->error = MSG_WINITEMIZE_BAD_HIDDEN;
        return;
    }
    if (!list_type(c, 4, &query, MSG_WINITEMIZE_BAD_TYPE))
        return;
    query.name = warg(c, 1);
    if (!query.name)
        return;
    query.multiple = multiple == 1;
    query.hidden = hidden == 1;
    answer_list(c, query);
}

// WinItemProcId(process-id, flags, format): the top-level windows of one
// process; flags 1 takes hidden windows too.
void fn_winitemprocid(CallDesc* c)
{
    ListQuery query;
    int32_t pid = arg_int(c, 1), flags = arg_int(c, 2);
    if (pid <= 0) {
        c->ctx->error = MSG_WINITEMPROCID_BAD_PROCESS;
        return;
    }
    if (flags != 0 && flags != 1) {
        c->ctx->error = MSG_WINITEMPROCID_BAD_FLAGS;
        return;
    }
    if (!list_type(c, 3, &query, MSG_WINITEMPROCID_BAD_FORMAT))
        return;
    query.pid = (DWORD)pid;
    query.hidden = flags == 1;
    answer_list(c, query);
}

// WinItemChild(parent-name): the titled windows inside the parent.
void fn_winitemchild(CallDesc* c)
{
    HWND parent = win_lookup(c, 1, MSG_WINITEMCHILD_NOT_FOUND);
    if (!parent)
        return;
    ListQuery query;
    query.parent = parent;
    answer_list(c, query);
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
