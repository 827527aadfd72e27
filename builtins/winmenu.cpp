// Menu commands sent to windows: SendMenusTo and SendMenusToEx. A menu
// path such as "File Save As" is resolved through the window's menu: each
// item's text, without its "&" marks, its shortcut after a tab, its dots and
// blanks, and without regard to case, must continue the path (also without
// blanks), until a command item ends it exactly. docs/windows.md describes
// both.
#include "winfind.h"
#include "msgids.h"
#include "pump.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr UINT SEND_TIMEOUT_MS = 5000;
constexpr int MENU_DEPTH = 8;  // deeper menus are not followed
constexpr int TEXT_MAX = 256;

enum : int32_t { FLAG_WAIT = 1, FLAG_ACTIVATE = 2 };

// The letters that count: no "&", nothing from a tab on, no dots or blanks,
// upper case. Answers the length.
size_t comparable(const wchar_t* s, wchar_t* out, size_t room)
{
    size_t n = 0;
    for (; *s && *s != L'\t' && n + 1 < room; ++s)
        if (*s != L'&' && *s != L'.' && *s != L' ' && *s != 0x2026)  // 0x2026: an ellipsis
            out[n++] = *s;
    out[n] = 0;
    CharUpperBuffW(out, (DWORD)n);
    return n;
}

struct Found {
    UINT id;
    bool enabled;
};

// Resolves the rest of the path in `menu`; true with the command's id.
bool resolve(HMENU menu, const wchar_t* rest, int depth, Found* f)
{
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count && depth < MENU_DEPTH; ++i) {
        wchar_t text[TEXT_MAX] = L"", key[TEXT_MAX];
        GetMenuStringW(menu, (UINT)i, text, TEXT_MAX, MF_BYPOSITION);
        size_t n = comparable(text, key, TEXT_MAX);
        if (!n || wcsncmp(rest, key, n))
            continue;
        UINT state = GetMenuState(menu, (UINT)i, MF_BYPOSITION);
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (rest[n] && resolve(sub, rest + n, depth + 1, f))
                return true;
        } else if (!rest[n] && !(state & MF_SEPARATOR)) {
            f->id = GetMenuItemID(menu, i);
            f->enabled = !(state & (MF_GRAYED | MF_DISABLED));
            return true;
        }
    }
    return false;
}

struct ResourceSearch {
    const wchar_t* path;
    Found* found;
    bool any;  // the program carries a menu at all
    bool hit;
};

BOOL CALLBACK try_menu_resource(HMODULE mod, LPCWSTR, LPWSTR name, LONG_PTR lp)
{
    ResourceSearch* s = reinterpret_cast<ResourceSearch*>(lp);
    HMENU m = LoadMenuW(mod, name);
    if (!m)
        return TRUE;
    s->any = true;
    s->hit = resolve(m, s->path, 0, s->found);
    DestroyMenu(m);
    return !s->hit;
}

// Where the system does not let one program read another's menu, the
// menus the window's program carries in its file stand for it.
bool resolve_in_program(HWND w, const wchar_t* path, Found* f, bool* any)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    wchar_t exe[MAX_PATH * 2];
    DWORD n = std::size(exe);
    HANDLE h = pid ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr;
    bool named = h && QueryFullProcessImageNameW(h, 0, exe, &n);
    if (h)
        CloseHandle(h);
    HMODULE mod = named ? LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr;
    if (!mod)
        return false;
    ResourceSearch s = {path, f, false, false};
    EnumResourceNamesW(mod, (LPCWSTR)RT_MENU, try_menu_resource, (LONG_PTR)&s);
    FreeLibrary(mod);
    *any = s.any;
    return s.hit;
}

// SendMenusToEx(name, path [, flags]): flags 1 waits (at most five
// seconds) until the window has carried out the command, 2 activates the
// window first. @TRUE when the command was sent, @FALSE for a greyed item.
void send_menu(CallDesc* c, int32_t flags)
{
    if (flags < 0 || flags > (FLAG_WAIT | FLAG_ACTIVATE)) {
        c->ctx->error = MSG_SENDMENUS_BAD_FLAGS;
        return;
    }
    HWND w = win_lookup(c, 1, MSG_SENDMENUS_NOT_FOUND);
    const wchar_t* path = w ? warg(c, 2) : nullptr;
    if (!path)
        return;
    Scratch key_store((wcslen(path) + 1) * sizeof(wchar_t));
    if (!key_store) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    wchar_t* key = key_store.as<wchar_t>();
    comparable(path, key, wcslen(path) + 1);
    Found f = {};
    HMENU menu = GetMenu(w);
    bool readable = menu && GetMenuItemCount(menu) >= 0;
    bool any = readable;
    bool hit = *key && (readable ? resolve(menu, key, 0, &f)
                                 : resolve_in_program(w, key, &f, &any));
    if (!hit) {
        c->ctx->error = any || menu ? MSG_SENDMENUS_NO_ITEM : MSG_SENDMENUS_NO_MENU;
        return;
    }
    if (!f.enabled)
        return;  // as the user can't choose it
    if (flags & FLAG_ACTIVATE)
        win_activate(c->ctx, w);
    WPARAM wp = MAKEWPARAM(f.id, 0);
    DWORD_PTR answer;
    bool sent = flags & FLAG_WAIT ? SendMessageTimeoutW(w, WM_COMMAND, wp, 0, SMTO_ABORTIFHUNG,
                                                        SEND_TIMEOUT_MS, &answer) != 0
                                  : PostMessageW(w, WM_COMMAND, wp, 0) != 0;
    pump_timed(c->ctx, win_delay(c->ctx));
    ret_int(c, sent ? 1 : 0);
}

void fn_sendmenusto(CallDesc* c) { send_menu(c, 0); }
void fn_sendmenustoex(CallDesc* c) { send_menu(c, arg_given(c, 3) ? arg_int(c, 3) : 0); }

constexpr BuiltinEntry entries[] = {
    {"sendmenusto", fn_sendmenusto},
    {"sendmenustoex", fn_sendmenustoex},
};

}  // namespace

extern const BuiltinFamily family_winmenu = {"window menus", entries, std::size(entries)};
