// Facts about the machine and the system: ComputerNameGet,
// ComputerNameSet, Version, VersionDll, DosVersion, WinVersion, NetInfo.
// docs/sysinfo.md describes the functions.
#include "engine_module.h"
#include "platform.h"
#include "syserr.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

// ComputerNameGet(kind): 0 the NetBIOS name, 1 the DNS host name, 2 the DNS
// domain, 3 the fully qualified DNS name; 4 to 7 the same names as they
// will be after a restart.
void fn_computernameget(CallDesc* c)
{
    int32_t kind = arg_int(c, 1);
    if (kind < 0 || kind > 7) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    wchar_t name[256];
    DWORD n = std::size(name);
    if (!GetComputerNameExW((COMPUTER_NAME_FORMAT)kind, name, &n))
        n = 0;  // a name the machine does not have (no DNS domain) is ""
    ret_wide_as_call(c, name, n, true);
}

// A computer name the system accepts: 1 to 15 characters (63 for DNS
// names) of letters, digits and `-` (and `.` in a domain).
bool good_computer_name(const wchar_t* s, size_t n, int32_t kind)
{
    if (!n || n > (kind == 0 ? 15u : 63u))
        return false;
    for (size_t i = 0; i < n; ++i) {
        wchar_t ch = s[i];
        bool ok = (ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') ||
                  (ch >= L'0' && ch <= L'9') || ch == L'-' || (kind == 2 && ch == L'.');
        if (!ok)
            return false;
    }
    return true;
}

// ComputerNameSet(name, kind): 0 the NetBIOS name, 1 the DNS host name,
// 2 the DNS domain. The new name takes effect at the next restart.
void fn_computernameset(CallDesc* c)
{
    int32_t kind = arg_int(c, 2);
    static constexpr COMPUTER_NAME_FORMAT format_of[] = {
        ComputerNamePhysicalNetBIOS, ComputerNamePhysicalDnsHostname,
        ComputerNamePhysicalDnsDomain};
    if (kind < 0 || kind > 2) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    WideArg name(c, 1);
    if (!name.ok())
        return;
    if (!good_computer_name(name.get(), name.size(), kind)) {
        c->ctx->error = MSG_COMPNAME_BAD_NAME;
        return;
    }
    if (!SetComputerNameExW(format_of[kind], name.get())) {
        DWORD error = GetLastError();
        c->ctx->error = error == ERROR_INVALID_PARAMETER ? MSG_COMPNAME_BAD_NAME
                                                          : MSG_COMPNAME_DENIED;
        err_append_system(c->ctx, "SetComputerNameEx", error);
        return;
    }
    ret_int(c, 1);
}

// The file version of a module as "a.b.c.d", "" when it has none.
void ret_module_version(CallDesc* c, HMODULE module)
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH + 1);
    DWORD ignored = 0, size = n && n <= MAX_PATH ? GetFileVersionInfoSizeW(path, &ignored) : 0;
    Scratch info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (!size || !info || !GetFileVersionInfoW(path, 0, size, info.as<void>()) ||
        !VerQueryValueW(info.as<void>(), L"\\", (void**)&fixed, &len) || len < sizeof *fixed)
        return ret_text(c, "");
    char text[64];
    snprintf(text, sizeof text, "%u.%u.%u.%u", (unsigned)HIWORD(fixed->dwFileVersionMS),
             (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
             (unsigned)LOWORD(fixed->dwFileVersionLS));
    ret_text(c, text);
}

// Version(): the version of the program that runs the engine.
void fn_version(CallDesc* c) { ret_module_version(c, nullptr); }
// VersionDll(): the version of the engine itself.
void fn_versiondll(CallDesc* c) { ret_module_version(c, engine_module()); }

// The system's own version, as the kernel knows it (GetVersionEx answers
// an older version to programs that don't declare the newer ones).
RTL_OSVERSIONINFOEXW os_version()
{
    RTL_OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    typedef LONG(WINAPI * RtlGetVersionFn)(RTL_OSVERSIONINFOEXW*);
    auto get = (RtlGetVersionFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                      "RtlGetVersion");
    if (!get || get(&v) != 0) {
        v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
        GetVersionExW((OSVERSIONINFOW*)&v);
    }
    return v;
}

// DosVersion(part): @MAJOR (1) or @MINOR (0) of the system's version.
void fn_dosversion(CallDesc* c)
{
    int32_t part = arg_int(c, 1);
    if (part != 0 && part != 1) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    RTL_OSVERSIONINFOEXW v = os_version();
    ret_int(c, (int32_t)(part ? v.dwMajorVersion : v.dwMinorVersion));
}

// WinVersion(part): 0 minor, 1 major, 2 build, 3 platform (1 the 9x
// family, 2 the NT family), 4 "major.minor.build", 5 the service pack.
void fn_winversion(CallDesc* c)
{
    RTL_OSVERSIONINFOEXW v = os_version();
    char text[64];
    switch (arg_int(c, 1)) {
    case 0: return ret_int(c, (int32_t)v.dwMinorVersion);
    case 1: return ret_int(c, (int32_t)v.dwMajorVersion);
    case 2: return ret_int(c, (int32_t)(v.dwBuildNumber & 0xFFFF));
    case 3: return ret_int(c, platform.nt ? 2 : 1);
    case 4:
        snprintf(text, sizeof text, "%lu.%lu.%lu", (unsigned long)v.dwMajorVersion,
                 (unsigned long)v.dwMinorVersion, (unsigned long)(v.dwBuildNumber & 0xFFFF));
        return ret_text(c, text);
    case 5: return ret_wide_as_call(c, v.szCSDVersion, wcslen(v.szCSDVersion), true);
    default: c->ctx->error = MSG_BAD_REQUEST;
    }
}

// Closes a registry key with the guard.
struct Key {
    HKEY h = nullptr;
    ~Key()
    {
        if (h)
            RegCloseKey(h);
    }
};

// NetInfo(request): 0 the kind of network the system runs ("WINNT" on the
// NT family, "WIN95" on the 9x family); 1 the names of the installed
// network providers in the order the system asks them, tab-delimited.
void fn_netinfo(CallDesc* c)
{
    int32_t request = arg_int(c, 1);
    if (request == 0)
        return ret_text(c, platform.nt ? "WINNT" : "WIN95");
    if (request != 1) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    wchar_t order[1024] = L"", list[4096] = L"";
    DWORD size = sizeof order - sizeof(wchar_t);
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SYSTEM\\CurrentControlSet\\Control\\NetworkProvider\\Order", 0,
                      KEY_READ, &key.h) != ERROR_SUCCESS ||
        RegQueryValueExW(key.h, L"ProviderOrder", nullptr, nullptr, (BYTE*)order, &size) !=
            ERROR_SUCCESS)
        return ret_text(c, "");
    size_t n = 0;
    wchar_t* rest = nullptr;
    for (wchar_t* p = wcstok_s(order, L",", &rest); p; p = wcstok_s(nullptr, L",", &rest)) {
        wchar_t path[300], name[256] = L"";
        DWORD bytes = sizeof name - sizeof(wchar_t);
        swprintf(path, std::size(path), L"SYSTEM\\CurrentControlSet\\Services\\%ls\\NetworkProvider",
                 p);
        Key provider;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &provider.h) != ERROR_SUCCESS ||
            RegQueryValueExW(provider.h, L"Name", nullptr, nullptr, (BYTE*)name, &bytes) !=
                ERROR_SUCCESS)
            continue;
        size_t len = wcslen(name);
        if (n + len + 2 >= std::size(list))
            break;
        if (n)
            list[n++] = L'\t';
        wmemcpy(list + n, name, len);
        n += len;
    }
    ret_wide_as_call(c, list, n, true);
}

const BuiltinEntry entries[] = {
    {"computernameget", fn_computernameget},
    {"computernameset", fn_computernameset},
    {"dosversion", fn_dosversion},
    {"netinfo", fn_netinfo},
    {"version", fn_version},
    {"versiondll", fn_versiondll},
    {"winversion", fn_winversion},
};

}  // namespace

extern const BuiltinFamily family_sysinfo = {"system information", entries, std::size(entries)};
