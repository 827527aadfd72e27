// The window system's facts and settings: WinMetrics, WinParmGet,
// WinParmSet, WinResources, WinSysInfo, WinConfig and WinHelp.
// docs/windows.md describes them.
#include "winfind.h"
#include "msgids.h"
#include "eval.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <shellapi.h>

namespace {

// --- WinMetrics

// The screen's device facts, by the negative request numbers.
constexpr int device_caps[] = {0, BITSPIXEL, LOGPIXELSX, LOGPIXELSY, VREFRESH};

// WinMetrics(request): a system metric (GetSystemMetrics numbers from 0),
// or -1 the colour depth in bits, -2 and -3 the horizontal and vertical
// dots per inch, -4 the refresh rate in hertz.
void fn_winmetrics(CallDesc* c)
{
    int32_t n = arg_int(c, 1);
    if (n >= 0) {
        ret_int(c, GetSystemMetrics(n));
        return;
    }
    if (n < -(int32_t)(std::size(device_caps) - 1)) {
        c->ctx->error = MSG_WINMETRICS_BAD_REQUEST;
        return;
    }
    HDC dc = GetDC(nullptr);
    int v = dc ? GetDeviceCaps(dc, device_caps[-n]) : 0;
    if (dc && n == -1)
        v *= GetDeviceCaps(dc, PLANES);
    if (dc)
        ReleaseDC(nullptr, dc);
    ret_int(c, v);
}

// --- WinParmGet and WinParmSet

enum ParmKind : uint8_t {
    PARM_BOOL,     // read into a BOOL, set through uiParam
    PARM_INT,      // read into an int, set through uiParam
    PARM_INT_PV,   // read into an int, set through pvParam
    PARM_RECT,     // read as a rectangle "x1 y1 x2 y2" in pixels; not set
    PARM_TEXT,     // read as text; not set
};

struct Parm {
    UINT get, set;  // the system's request numbers (set 0: read only)
    ParmKind kind;
};

constexpr Parm parms[] = {
    {SPI_GETBEEP, SPI_SETBEEP, PARM_BOOL},
    {SPI_GETBORDER, SPI_SETBORDER, PARM_INT},
    {SPI_GETKEYBOARDSPEED, SPI_SETKEYBOARDSPEED, PARM_INT},
    {SPI_GETSCREENSAVETIMEOUT, SPI_SETSCREENSAVETIMEOUT, PARM_INT},
    {SPI_GETSCREENSAVEACTIVE, SPI_SETSCREENSAVEACTIVE, PARM_BOOL},
    {SPI_GETKEYBOARDDELAY, SPI_SETKEYBOARDDELAY, PARM_INT},
    {SPI_GETICONTITLEWRAP, SPI_SETICONTITLEWRAP, PARM_BOOL},
    {SPI_GETMENUDROPALIGNMENT, SPI_SETMENUDROPALIGNMENT, PARM_BOOL},
    {SPI_GETDRAGFULLWINDOWS, SPI_SETDRAGFULLWINDOWS, PARM_BOOL},
    {SPI_GETWORKAREA, 0, PARM_RECT},
    {SPI_GETSHOWSOUNDS, SPI_SETSHOWSOUNDS, PARM_BOOL},
    {SPI_GETFONTSMOOTHING, SPI_SETFONTSMOOTHING, PARM_BOOL},
    {SPI_GETWHEELSCROLLLINES, SPI_SETWHEELSCROLLLINES, PARM_INT},
    {SPI_GETMENUSHOWDELAY, SPI_SETMENUSHOWDELAY, PARM_INT},
    {SPI_GETMOUSESPEED, SPI_SETMOUSESPEED, PARM_INT_PV},
    {SPI_GETDESKWALLPAPER, 0, PARM_TEXT},
    {SPI_GETFOREGROUNDLOCKTIMEOUT, SPI_SETFOREGROUNDLOCKTIMEOUT, PARM_INT_PV},
    {SPI_GETCARETWIDTH, SPI_SETCARETWIDTH, PARM_INT_PV},
};

// The setting a request names: by its reading number, or (for setting) by
// its setting number too.
const Parm* find_parm(int32_t request, bool setting)
{
    for (const Parm& p : parms)
        if ((UINT)request == p.get || (setting && p.set && (UINT)request == p.set))
            return &p;
    return nullptr;
}

// WinParmGet(request): the setting, a number or (work area, wallpaper) text.
void fn_winparmget(CallDesc* c)
{
    const Parm* p = find_parm(arg_int(c, 1), false);
    if (!p) {
        c->ctx->error = MSG_WINPARM_BAD_REQUEST;
        return;
    }
    bool ok;
    switch (p->kind) {
    case PARM_RECT: {
        RECT r = {};
        if ((ok = SystemParametersInfoW(p->get, 0, &r, 0))) {
            char text[64];
            snprintf(text, sizeof text, "%ld %ld %ld %ld", r.left, r.top, r.right, r.bottom);
            ret_text(c, text);
        }
        break;
    }
    case PARM_TEXT: {
        wchar_t text[MAX_PATH + 1] = L"";
        if ((ok = SystemParametersInfoW(p->get, MAX_PATH, text, 0)))
            ret_wide_as_call(c, text, wcslen(text), true);
        break;
    }
    default: {
        int v = 0;  // a BOOL is an int
        if ((ok = SystemParametersInfoW(p->get, 0, &v, 0)))
            ret_int(c, v);
        break;
    }
    }
    if (!ok)
        c->ctx->error = MSG_WINPARM_FAILED;
}

// WinParmSet(request, value, flags): flags 1 keeps the setting for later
// sessions, 2 tells the running programs; answers the previous value.
void fn_winparmset(CallDesc* c)
{
    const Parm* p = find_parm(arg_int(c, 1), true);
    int32_t flags = arg_int(c, 3);
    if (!p || !p->set || flags < 0 || flags > 3) {
        c->ctx->error = MSG_WINPARM_BAD_REQUEST;
        return;
    }
    ValueRecord* value = &c->args[2];
    if (!(value->type & VT_KINT) && !val_make_int(c->ctx, value)) {
        if (!c->ctx->error)
            c->ctx->error = MSG_WINPARM_FAILED;
        return;
    }
    int old = 0;
    UINT fwin = (flags & 1 ? SPIF_UPDATEINIFILE : 0) | (flags & 2 ? SPIF_SENDCHANGE : 0);
    bool ok = SystemParametersInfoW(p->get, 0, &old, 0);
    UINT ui = p->kind == PARM_INT_PV ? 0 : (UINT)value->integer;
    void* pv = p->kind == PARM_INT_PV ? (void*)(uintptr_t)(UINT)value->integer : nullptr;
    if (!ok || !SystemParametersInfoW(p->set, ui, pv, fwin)) {
        c->ctx->error = MSG_WINPARM_FAILED;
        return;
    }
    ret_int(c, old);
}

// --- WinResources

// WinResources(request [, name]): 0 the percentage of memory in use, 1 the
// graphics objects and 2 the window-system objects of the window's program
// (this program when the name is left out), 3 its open handles, 4 the
// physical memory and 5 the free physical memory in megabytes.
void fn_winresources(CallDesc* c)
{
    int32_t request = arg_int(c, 1);
    if (request < 0 || request > 5) {
        c->ctx->error = MSG_WINRESOURCES_BAD_REQUEST;
        return;
    }
    MEMORYSTATUSEX mem = {};
    mem.dwLength = sizeof mem;
    if (request == 0 || request >= 4) {
        GlobalMemoryStatusEx(&mem);
        ret_int(c, request == 0 ? (int32_t)mem.dwMemoryLoad
                   : (int32_t)((request == 4 ? mem.ullTotalPhys : mem.ullAvailPhys) >> 20));
        return;
    }
    DWORD pid = GetCurrentProcessId();
    if (arg_given(c, 2)) {
        HWND w = win_lookup(c, 2, MSG_WINRESOURCES_NOT_FOUND);
        if (!w)
            return;
        GetWindowThreadProcessId(w, &pid);
    }
    HANDLE h = pid == GetCurrentProcessId() ? GetCurrentProcess()
                                            : OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    DWORD v = 0;
    if (h) {
        if (request == 3)
            GetProcessHandleCount(h, &v);
        else
            v = GetGuiResources(h, request == 1 ? GR_GDIOBJECTS : GR_USEROBJECTS);
        if (h != GetCurrentProcess())
            CloseHandle(h);
    }
    ret_int(c, (int32_t)v);
}

// --- WinSysInfo and WinConfig

// WinSysInfo(): "screen width,screen height,colour bits,monitors,virtual
// screen left,top,width,height" in pixels.
void fn_winsysinfo(CallDesc* c)
{
    HDC dc = GetDC(nullptr);
    int bits = dc ? GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES) : 0;
    if (dc)
        ReleaseDC(nullptr, dc);
    char text[128];
    snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", GetSystemMetrics(SM_CXSCREEN),
             GetSystemMetrics(SM_CYSCREEN), bits, GetSystemMetrics(SM_CMONITORS),
             GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
             GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    ret_text(c, text);
}

// WinConfig(): the configuration flags older programs know: 0x1 protected
// mode, 0x4 a 386, 0x8 a 486 or later processor, 0x20 enhanced mode, 0x400
// a floating-point unit, 0x4000 the NT family.
void fn_winconfig(CallDesc* c)
{
    SYSTEM_INFO si = {};
    GetSystemInfo(&si);
    int32_t flags = 0x1 | 0x20;
    flags |= si.dwProcessorType == PROCESSOR_INTEL_386 ? 0x4 : 0x8;
    if (!IsProcessorFeaturePresent(PF_FLOATING_POINT_EMULATED))
        flags |= 0x400;
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    if (GetVersionExW(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT)
        flags |= 0x4000;
    ret_int(c, flags);
}

// --- WinHelp

struct HelpCommand {
    const wchar_t* name;
    UINT command;
    uint8_t topic;  // 0 none, 1 a number, 2 a text
};

constexpr HelpCommand help_commands[] = {
    {L"CONTENTS", HELP_FINDER, 0},   {L"CONTEXT", HELP_CONTEXT, 1},
    {L"KEY", HELP_KEY, 2},           {L"PARTIALKEY", HELP_PARTIALKEY, 2},
    {L"HELPONHELP", HELP_HELPONHELP, 0}, {L"COMMAND", HELP_COMMAND, 2},
    {L"QUIT", HELP_QUIT, 0},
};

// WinHelp(file, command, topic): opens a help file at its contents, a
// context number, a keyword (or the start of one) or runs a help macro;
// "QUIT" closes it. A compiled HTML help file (.chm) opens in the system's
// HTML help viewer, at its contents.
void fn_winhelp(CallDesc* c)
{
    const wchar_t* file = warg(c, 1);
    const wchar_t* command = file ? warg(c, 2) : nullptr;
    const wchar_t* topic = command ? warg(c, 3) : nullptr;
    if (!topic)
        return;
    const HelpCommand* hc = nullptr;
    for (const HelpCommand& h : help_commands)
        if (!_wcsicmp(h.name, command))
            hc = &h;
    if (!hc) {
        c->ctx->error = MSG_WINHELP_BAD_COMMAND;
        return;
    }
    size_t n = wcslen(file);
    bool html = n > 4 && !_wcsicmp(file + n - 4, L".chm");
    bool ok;
    if (html) {
        ok = hc->command == HELP_QUIT ||
             (uintptr_t)ShellExecuteW(c->ctx->main_window, L"open", L"hh.exe", file, nullptr,
                                      SW_SHOWNORMAL) > 32;
    } else {
        ULONG_PTR data = hc->topic == 1 ? (ULONG_PTR)wcstoul(topic, nullptr, 10)
                         : hc->topic == 2 ? (ULONG_PTR)topic : 0;
        ok = WinHelpW(c->ctx->main_window, file, hc->command, data);
    }
    if (!ok) {
        c->ctx->error = MSG_WINHELP_FAILED;
        return;
    }
    ret_int(c, 1);
}

constexpr BuiltinEntry entries[] = {
    {"winconfig", fn_winconfig},
    {"winhelp", fn_winhelp},
    {"winmetrics", fn_winmetrics},
    {"winparmget", fn_winparmget},
    {"winparmset", fn_winparmset},
    {"winresources", fn_winresources},
    {"winsysinfo", fn_winsysinfo},
};

}  // namespace

extern const BuiltinFamily family_winsys = {"window system", entries, std::size(entries)};
