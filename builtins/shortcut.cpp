// Shell shortcuts (.lnk files) through the shell's link object, and the
// shell's special folders.
#include "filelist.h"
#include "msgids.h"
#include "syserr.h"
#include "vars.h"
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <cwchar>
#include <iterator>

namespace {

// COM for the length of one call, on the script's thread.
struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComScope()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref()
    {
        if (p)
            p->Release();
    }
};

// The show command as the link file's header stores it (a 76-byte header
// starting with its size, the command at offset 60): some link objects do
// not load it back. `fallback` when the header can't be read.
int stored_show(const wchar_t* path, int fallback)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return fallback;
    DWORD header[19] = {}, got = 0;
    BOOL ok = ReadFile(f, header, sizeof header, &got, nullptr);
    CloseHandle(f);
    return ok && got == sizeof header && header[0] == sizeof header ? (int)header[15] : fallback;
}

// The link object of `path`: loaded when `load`, else new.
struct Link {
    ComScope com;
    Ref<IShellLinkW> link;
    Ref<IPersistFile> file;
    bool open(const wchar_t* path, bool load)
    {
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    (void**)&link.p)) ||
            FAILED(link.p->QueryInterface(IID_IPersistFile, (void**)&file.p)))
            return false;
        if (!load)
            return true;
        if (FAILED(file.p->Load(path, STGM_READ)))
            return false;
        int show = SW_SHOWNORMAL;
        link.p->GetShowCmd(&show);
        link.p->SetShowCmd(stored_show(path, show));  // kept when the link is saved again
        return true;
    }
};

// The link's full name; a name without extension gets ".lnk".
bool link_name(CallDesc* c, WPath* out)
{
    const wchar_t* name = arg_wpath(c, 1);
    if (!name || !files_full_path(c->ctx, name, out))
        return false;
    if (!wcschr(files_name_part(out->s), '.')) {
        if (wcslen(out->s) + 4 >= PATH_UNITS) {
            c->ctx->error = MSG_UNRECOGNIZED_ITEM;
            return false;
        }
        wcscat(out->s, L".lnk");
    }
    return true;
}

// The language's window states and the show commands a link stores.
struct Show {
    int32_t state;
    int command;
};
constexpr Show shows[] = {{1, SW_SHOWMINNOACTIVE}, {2, SW_SHOWNORMAL}, {3, SW_SHOWMAXIMIZED}};

int show_command(int32_t state)
{
    for (const Show& s : shows)
        if (s.state == state)
            return s.command;
    return SW_SHOWNORMAL;
}

int32_t show_state(int command)
{
    if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE)
        command = SW_SHOWMINNOACTIVE;
    for (const Show& s : shows)
        if (s.command == command)
            return s.state;
    return 2;
}

// Hot keys as text: modifiers ^ (Ctrl), ! (Alt), + (Shift), then one
// character or {F1}..{F24}. Answers 0 for text it can't read.
WORD hotkey_from(const wchar_t* s)
{
    BYTE mods = 0;
    for (;; ++s) {
        if (*s == '^')
            mods |= HOTKEYF_CONTROL;
        else if (*s == '!')
            mods |= HOTKEYF_ALT;
        else if (*s == '+')
            mods |= HOTKEYF_SHIFT;
        else
            break;
    }
    UINT vk = 0;
    if ((s[0] == '{') && towupper(s[1]) == 'F') {
        int n = _wtoi(s + 2);
        const wchar_t* close = wcschr(s, '}');
        if (n >= 1 && n <= 24 && close && !close[1])
            vk = VK_F1 + n - 1;
    } else if (s[0] && !s[1]) {
        SHORT k = VkKeyScanW(s[0]);
        vk = k == -1 ? 0 : LOBYTE(k);
    }
    return vk ? MAKEWORD(vk, mods) : 0;
}

void hotkey_text(WORD key, wchar_t* out, size_t size)
{
    out[0] = 0;
    if (!key)
        return;
    wchar_t mods[4] = L"";
    int n = 0;
    if (HIBYTE(key) & HOTKEYF_CONTROL)
        mods[n++] = '^';
    if (HIBYTE(key) & HOTKEYF_ALT)
        mods[n++] = '!';
    if (HIBYTE(key) & HOTKEYF_SHIFT)
        mods[n++] = '+';
    mods[n] = 0;
    UINT vk = LOBYTE(key);
    if (vk >= VK_F1 && vk <= VK_F24)
        _snwprintf(out, size, L"%ls{F%u}", mods, vk - VK_F1 + 1);
    else
        _snwprintf(out, size, L"%ls%lc", mods, (wchar_t)towlower((wchar_t)MapVirtualKeyW(vk, MAPVK_VK_TO_CHAR)));
    out[size - 1] = 0;
}

void failed(EngineContext* ctx, HRESULT hr)
{
    ctx->error = MSG_SHORTCUT_FAILED;
    err_append_system(ctx, "IShellLink", (DWORD)hr);
}

// ShortcutMake and ShortcutEdit: (link, target, parameters, start folder,
// window state [, flags]).
void make_or_edit(CallDesc* c, bool edit)
{
    EngineContext* ctx = c->ctx;
    WPath path;
    if (!link_name(c, &path))
        return;
    const wchar_t* target = arg_wpath(c, 2);
    const wchar_t* params = target ? arg_wpath(c, 3) : nullptr;
    const wchar_t* start = params ? arg_wpath(c, 4) : nullptr;
    if (!start)
        return;
    int32_t flags = arg_given(c, 6) ? arg_int(c, 6) : 0;
    bool exists = files_facts(path.s).exists;
    if (edit && !exists) {
        ctx->error = MSG_INVALID_SHORTCUT;
        return;
    }
    if (!edit && exists && (flags & 1)) {  // flag 1: an existing link stays
        ctx->error = MSG_SHORTCUT_FAILED;
        err_append_info(ctx, "the shortcut exists");
        return;
    }
    Link l;
    if (!l.open(path.s, edit)) {
        ctx->error = edit ? MSG_INVALID_SHORTCUT : MSG_SHORTCUT_FAILED;
        return;
    }
    // Editing keeps what an empty argument leaves open, unless flag 1 asks
    // to clear it.
    bool clear = !edit || (flags & 1);
    if (target[0] || clear)
        l.link.p->SetPath(target);
    if (params[0] || clear)
        l.link.p->SetArguments(params);
    if (start[0] || clear)
        l.link.p->SetWorkingDirectory(start);
    l.link.p->SetShowCmd(show_command(arg_int(c, 5)));
    HRESULT hr = l.file.p->Save(path.s, TRUE);
    if (FAILED(hr))
        return failed(ctx, hr);
    ret_int(c, 1);
}

void fn_shortcutmake(CallDesc* c) { make_or_edit(c, false); }
void fn_shortcutedit(CallDesc* c) { make_or_edit(c, true); }

// ShortcutExtra(link, description, hot key, icon file, icon index [, flags]):
// empty texts keep what the link has, unless flag 1 asks to clear them.
void fn_shortcutextra(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    WPath path;
    if (!link_name(c, &path))
        return;
    const wchar_t* desc = arg_wpath(c, 2);
    const wchar_t* key = desc ? arg_wpath(c, 3) : nullptr;
    const wchar_t* icon = key ? arg_wpath(c, 4) : nullptr;
    if (!icon)
        return;
    bool clear = arg_given(c, 6) && (arg_int(c, 6) & 1);
    WORD hot = hotkey_from(key);
    if (key[0] && !hot) {
        ctx->error = MSG_SHORTCUT_FAILED;
        err_append_info(ctx, "the hot key can't be read");
        return;
    }
    Link l;
    if (!files_facts(path.s).exists || !l.open(path.s, true)) {
        ctx->error = MSG_INVALID_SHORTCUT;
        return;
    }
    if (desc[0] || clear)
        l.link.p->SetDescription(desc);
    if (key[0] || clear)
        l.link.p->SetHotkey(hot);
    if (icon[0] || clear)
        l.link.p->SetIconLocation(icon, arg_int(c, 5));
    HRESULT hr = l.file.p->Save(path.s, TRUE);
    if (FAILED(hr))
        return failed(ctx, hr);
    ret_int(c, 1);
}

// ShortcutInfo(link [, item]): item 1 target, 2 parameters, 3 start folder,
// 4 window state, 5 description, 6 hot key, 7 icon file, 8 icon index; 0 or
// none: all eight joined by tabs.
void fn_shortcutinfo(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    WPath path;
    if (!link_name(c, &path))
        return;
    int32_t item = arg_given(c, 2) ? arg_int(c, 2) : 0;
    if (item < 0 || item > 8) {
        ctx->error = MSG_BAD_MODE;
        return;
    }
    Link l;
    if (!files_facts(path.s).exists || !l.open(path.s, true)) {
        ctx->error = MSG_INVALID_SHORTCUT;
        return;
    }
    constexpr int N = 8, UNITS = MAX_PATH + 1;
    static wchar_t parts[N][UNITS];  // the call runs on the script's one thread
    for (auto& p : parts)
        p[0] = 0;
    int show = SW_SHOWNORMAL, index = 0;
    WORD hot = 0;
    l.link.p->GetPath(parts[0], UNITS, nullptr, SLGP_RAWPATH);
    l.link.p->GetArguments(parts[1], UNITS);
    l.link.p->GetWorkingDirectory(parts[2], UNITS);
    l.link.p->GetShowCmd(&show);
    _snwprintf(parts[3], UNITS, L"%d", show_state(show));
    l.link.p->GetDescription(parts[4], UNITS);
    l.link.p->GetHotkey(&hot);
    hotkey_text(hot, parts[5], UNITS);
    l.link.p->GetIconLocation(parts[6], UNITS, &index);
    _snwprintf(parts[7], UNITS, L"%d", index);
    if (item)
        return ret_wtext(c, parts[item - 1]);
    Grow all;
    for (int i = 0; i < N; i++) {
        if ((i && !all.add(L"\t", sizeof(wchar_t))) ||
            !all.add(parts[i], wcslen(parts[i]) * sizeof(wchar_t))) {
            ctx->error = MSG_NO_MEMORY;
            return;
        }
    }
    ret_wtext(c, reinterpret_cast<const wchar_t*>(all.data()), all.size() / sizeof(wchar_t));
}

// The special folders by the names users know them by: the user's and,
// where there is one, the common (all users) folder.
struct Special {
    const wchar_t* name;
    int user, common;
};
constexpr Special specials[] = {
    {L"Desktop", CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY},
    {L"Start Menu", CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU},
    {L"Programs", CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS},
    {L"Startup", CSIDL_STARTUP, CSIDL_COMMON_STARTUP},
    {L"Personal", CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS},
    {L"My Documents", CSIDL_PERSONAL, CSIDL_COMMON_DOCUMENTS},
    {L"Favorites", CSIDL_FAVORITES, CSIDL_COMMON_FAVORITES},
    {L"AppData", CSIDL_APPDATA, CSIDL_COMMON_APPDATA},
    {L"Local AppData", CSIDL_LOCAL_APPDATA, CSIDL_COMMON_APPDATA},
    {L"Templates", CSIDL_TEMPLATES, CSIDL_COMMON_TEMPLATES},
    {L"My Music", CSIDL_MYMUSIC, CSIDL_COMMON_MUSIC},
    {L"My Pictures", CSIDL_MYPICTURES, CSIDL_COMMON_PICTURES},
    {L"My Video", CSIDL_MYVIDEO, CSIDL_COMMON_VIDEO},
    {L"Administrative Tools", CSIDL_ADMINTOOLS, CSIDL_COMMON_ADMINTOOLS},
    {L"SendTo", CSIDL_SENDTO, CSIDL_SENDTO},
    {L"Recent", CSIDL_RECENT, CSIDL_RECENT},
    {L"NetHood", CSIDL_NETHOOD, CSIDL_NETHOOD},
    {L"PrintHood", CSIDL_PRINTHOOD, CSIDL_PRINTHOOD},
    {L"Cookies", CSIDL_COOKIES, CSIDL_COOKIES},
    {L"History", CSIDL_HISTORY, CSIDL_HISTORY},
    {L"Cache", CSIDL_INTERNET_CACHE, CSIDL_INTERNET_CACHE},
    {L"Fonts", CSIDL_FONTS, CSIDL_FONTS},
    {L"Program Files", CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILES},
    {L"Windows", CSIDL_WINDOWS, CSIDL_WINDOWS},
    {L"System", CSIDL_SYSTEM, CSIDL_SYSTEM},
};

// ShortcutDir(name [, common (0) [, final backslash (0)]]).
void fn_shortcutdir(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* name = arg_wpath(c, 1);
    if (!name)
        return;
    bool common = arg_given(c, 2) && arg_int(c, 2);
    bool slash = arg_given(c, 3) && arg_int(c, 3);
    for (const Special& s : specials) {
        if (_wcsicmp(s.name, name) != 0)
            continue;
        WPath out;
        HRESULT hr = SHGetFolderPathW(nullptr, (common ? s.common : s.user) | CSIDL_FLAG_CREATE,
                                      nullptr, SHGFP_TYPE_CURRENT, out.s);
        if (FAILED(hr)) {
            ctx->error = MSG_SHORTCUTDIR_UNKNOWN;
            err_append_system(ctx, "SHGetFolderPath", (DWORD)hr);
            return;
        }
        size_t n = wcslen(out.s);
        if (slash && n && out.s[n - 1] != '\\')
            wcscat(out.s, L"\\");
        return ret_wtext(c, out.s);
    }
    ctx->error = MSG_SHORTCUTDIR_UNKNOWN;
}

const BuiltinEntry entries[] = {
    {"shortcutdir", fn_shortcutdir},
    {"shortcutedit", fn_shortcutedit},
    {"shortcutextra", fn_shortcutextra},
    {"shortcutinfo", fn_shortcutinfo},
    {"shortcutmake", fn_shortcutmake},
};

}  // namespace

extern const BuiltinFamily family_shortcut = {"shortcut", entries, std::size(entries)};
