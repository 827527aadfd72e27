// System settings: SysParamInfo (the system's parameters, read and set)
// and Wallpaper. docs/sysparams.md lists the parameters.
#include "syserr.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

// How a parameter travels through SystemParametersInfo.
enum SpiKind : uint8_t {
    GET_INT,   // read into an integer
    GET_BOOL,  // read into a BOOL
    GET_TEXT,  // read into a text buffer
    GET_RECT,  // read into a RECT, answered as "left top right bottom"
    SET_UI,    // the value in uiParam
    SET_PV,    // the value itself as pvParam
    SET_TEXT,  // a text as pvParam
};

struct Spi {
    UINT action;
    SpiKind kind;
};

constexpr Spi parameters[] = {
    {SPI_GETBEEP, GET_BOOL},
    {SPI_SETBEEP, SET_UI},
    {SPI_GETKEYBOARDSPEED, GET_INT},
    {SPI_SETKEYBOARDSPEED, SET_UI},
    {SPI_GETSCREENSAVETIMEOUT, GET_INT},
    {SPI_SETSCREENSAVETIMEOUT, SET_UI},
    {SPI_GETSCREENSAVEACTIVE, GET_BOOL},
    {SPI_SETSCREENSAVEACTIVE, SET_UI},
    {SPI_SETDESKWALLPAPER, SET_TEXT},
    {SPI_GETKEYBOARDDELAY, GET_INT},
    {SPI_SETKEYBOARDDELAY, SET_UI},
    {SPI_GETICONTITLEWRAP, GET_BOOL},
    {SPI_SETICONTITLEWRAP, SET_UI},
    {SPI_GETMENUDROPALIGNMENT, GET_BOOL},
    {SPI_SETMENUDROPALIGNMENT, SET_UI},
    {SPI_SETDOUBLECLKWIDTH, SET_UI},
    {SPI_SETDOUBLECLKHEIGHT, SET_UI},
    {SPI_SETDOUBLECLICKTIME, SET_UI},
    {SPI_SETMOUSEBUTTONSWAP, SET_UI},
    {SPI_SETDRAGFULLWINDOWS, SET_UI},
    {SPI_GETDRAGFULLWINDOWS, GET_BOOL},
    {SPI_GETWORKAREA, GET_RECT},
    {SPI_GETSHOWSOUNDS, GET_BOOL},
    {SPI_SETSHOWSOUNDS, SET_UI},
    {SPI_GETMOUSEHOVERTIME, GET_INT},
    {SPI_SETMOUSEHOVERTIME, SET_UI},
    {SPI_GETWHEELSCROLLLINES, GET_INT},
    {SPI_SETWHEELSCROLLLINES, SET_UI},
    {SPI_GETMOUSESPEED, GET_INT},
    {SPI_SETMOUSESPEED, SET_PV},
    {SPI_GETDESKWALLPAPER, GET_TEXT},
    {SPI_GETFOREGROUNDLOCKTIMEOUT, GET_INT},
    {SPI_SETFOREGROUNDLOCKTIMEOUT, SET_PV},
};

constexpr DWORD BROADCAST_WAIT = 2000;  // ms that a busy window may hold up the notice

// Tells the programs that a setting changed. The system's own notice waits
// for every window without a bound; this one gives up on a hung window.
void notify_change(UINT action)
{
    DWORD_PTR ignored;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, action, (LPARAM)L"",
                        SMTO_ABORTIFHUNG | SMTO_NORMAL, BROADCAST_WAIT, &ignored);
}

// Runs SystemParametersInfo with the "update the profile" and "tell the
// programs" flags of `winini` (bits 0 and 1).
bool spi(UINT action, UINT ui, void* pv, int32_t winini)
{
    if (!SystemParametersInfoW(action, ui, pv, (winini & SPIF_UPDATEINIFILE)))
        return false;
    if (winini & SPIF_SENDCHANGE)
        notify_change(action);
    return true;
}

int32_t int_of(CallDesc* c, int i)
{
    const ValueRecord& v = c->args[i];
    int32_t n = 0;
    if (v.type & VT_KINT)
        return v.integer;
    if (v.type & VT_KFLOAT)
        return (int32_t)v.real;
    if ((v.type & VT_KSTR) && v.text)
        text_int_valued(arg_text(c, i), &n);
    return n;
}

// SysParamInfo(parameter, value, winini): reads a parameter (the answer)
// or sets one to `value` (answers 1). winini: 1 keep the new setting in
// the user's profile, 2 tell the running programs, 3 both.
void fn_sysparaminfo(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const UINT action = (UINT)arg_int(c, 1);
    const int32_t winini = arg_int(c, 3);
    const Spi* p = nullptr;
    for (const Spi& s : parameters)
        if (s.action == action)
            p = &s;
    if (!p || (winini & ~3)) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    bool ok = false;
    int32_t value = 0;
    BOOL flag = FALSE;
    RECT rect = {};
    wchar_t text[MAX_PATH + 1] = L"";
    switch (p->kind) {
    case GET_INT: ok = spi(action, 0, &value, 0); break;
    case GET_BOOL: ok = spi(action, 0, &flag, 0); value = flag != 0; break;
    case GET_TEXT: ok = spi(action, MAX_PATH, text, 0); break;
    case GET_RECT: ok = spi(action, 0, &rect, 0); break;
    case SET_UI: ok = spi(action, (UINT)int_of(c, 2), nullptr, winini); value = 1; break;
    case SET_PV: ok = spi(action, 0, (void*)(intptr_t)int_of(c, 2), winini); value = 1; break;
    case SET_TEXT: {
        WideArg v(c, 2);
        if (!v.ok())
            return;
        ok = spi(action, 0, (void*)v.get(), winini);
        value = 1;
        break;
    }
    }
    if (!ok) {
        ctx->error = MSG_SYSPARAM_REFUSED;
        err_append_system(ctx, "SystemParametersInfo", GetLastError());
        return;
    }
    if (p->kind == GET_TEXT)
        return ret_wide_as_call(c, text, wcsnlen(text, MAX_PATH), true);
    if (p->kind == GET_RECT) {
        char out[64];
        snprintf(out, sizeof out, "%ld %ld %ld %ld", rect.left, rect.top, rect.right, rect.bottom);
        return ret_text(c, out);
    }
    ret_int(c, value);
}

struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
};

// Wallpaper(file, style): makes the bitmap the desktop's wallpaper, kept
// in the user's profile; "" removes the wallpaper. style 0 centred, 1
// tiled, 2 stretched.
void fn_wallpaper(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const int32_t style = arg_int(c, 2);
    if (style < 0 || style > 2) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    WideArg file(c, 1);
    if (!file.ok())
        return;
    wchar_t path[MAX_PATH + 1] = L"";
    if (file.size()) {
        DWORD n = GetFullPathNameW(file.get(), MAX_PATH + 1, path, nullptr);
        DWORD attributes = n && n <= MAX_PATH ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ctx->error = MSG_WALLPAPER_NOT_FOUND;
            return;
        }
    }
    // The style is read by the system when the wallpaper is set.
    Key key;
    wchar_t old_tile[8] = L"0", old_style[8] = L"0";
    DWORD size = sizeof old_tile - sizeof(wchar_t);
    bool have_key = RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                                  KEY_QUERY_VALUE | KEY_SET_VALUE, &key.h) == ERROR_SUCCESS;
    if (have_key) {
        RegQueryValueExW(key.h, L"TileWallpaper", nullptr, nullptr, (BYTE*)old_tile, &size);
        size = sizeof old_style - sizeof(wchar_t);
        RegQueryValueExW(key.h, L"WallpaperStyle", nullptr, nullptr, (BYTE*)old_style, &size);
        const wchar_t* tile = style == 1 ? L"1" : L"0";
        const wchar_t* stretch = style == 2 ? L"2" : L"0";
        RegSetValueExW(key.h, L"TileWallpaper", 0, REG_SZ, (const BYTE*)tile, 4);
        RegSetValueExW(key.h, L"WallpaperStyle", 0, REG_SZ, (const BYTE*)stretch, 4);
    }
    if (!SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, path, SPIF_UPDATEINIFILE)) {
        DWORD error = GetLastError();
        if (have_key) {  // the style goes back with the wallpaper that stays
            RegSetValueExW(key.h, L"TileWallpaper", 0, REG_SZ, (const BYTE*)old_tile,
                           (DWORD)(wcslen(old_tile) + 1) * sizeof(wchar_t));
            RegSetValueExW(key.h, L"WallpaperStyle", 0, REG_SZ, (const BYTE*)old_style,
                           (DWORD)(wcslen(old_style) + 1) * sizeof(wchar_t));
        }
        ctx->error = MSG_WALLPAPER_FAILED;
        err_append_system(ctx, "SystemParametersInfo", error);
        return;
    }
    notify_change(SPI_SETDESKWALLPAPER);
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"sysparaminfo", fn_sysparaminfo},
    {"wallpaper", fn_wallpaper},
};

}  // namespace

extern const BuiltinFamily family_sysparams = {"system settings", entries, std::size(entries)};
