// The environment header at the top of a new trace: the engine, the
// platform, the error mode, the performance counters, the engine's code
// signature and the host's elevation.
#include "trace_internal.h"
#include "engine_module.h"
#include "msgids.h"
#include "uacinfo.h"
#include <softpub.h>
#include <wintrust.h>

namespace {

// Whether the system's performance counters are switched off (the setting
// that makes process lists by counters fail).
bool perf_counters_disabled()
{
    // A key that cannot be opened, for example because it does not exist, reads as counters
    // switched on, so the header then says No.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\PerfProc\\Performance",
                      0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // The value starts at 0, so a failed read cannot leave stale bytes behind the answer.
    DWORD value = 0, size = sizeof value, type = 0;
    LONG r = RegQueryValueExA(key, "Disable Performance Counters", nullptr, &type,
                              reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // This gives Yes only when the read succeeded, the value is a REG_DWORD and it is nonzero. A
    // string value, or any other type, gives No.
    return r == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

// Whether the engine's own file carries a valid signature (WinVerifyTrust,
// found by name: a system without it answers "No").
bool engine_signed()
{
    // A zero length means the engine's path could not be read, so the answer is No without loading
    // anything.
    wchar_t path[MAX_PATH];
    if (!GetModuleFileNameW(engine_module(), path, MAX_PATH))
        return false;
    HMODULE trust = LoadLibraryA("wintrust.dll");
    if (!trust)
        return false;
    typedef LONG(WINAPI * VerifyFn)(HWND, GUID*, LPVOID);
    auto verify = reinterpret_cast<VerifyFn>(reinterpret_cast<void*>(GetProcAddress(trust, "WinVerifyTrust")));
    // If WinVerifyTrust is not exported, r stays -1 and the answer is No. Only 0 counts as a valid
    // signature.
    LONG r = -1;
    if (verify) {
        WINTRUST_FILE_INFO file{};
        file.cbStruct = sizeof file;
        file.pcwszFilePath = path;
        WINTRUST_DATA data{};
        data.cbStruct = sizeof data;
        // No dialog is shown and revocation is not checked, so a revoked certificate can still
        // answer Yes.
        data.dwUIChoice = WTD_UI_NONE;
        data.fdwRevocationChecks = WTD_REVOKE_NONE;
        data.dwUnionChoice = WTD_CHOICE_FILE;
        data.pFile = &file;
        data.dwStateAction = WTD_STATEACTION_VERIFY;
        GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
        // The first call verifies and keeps state in data. The second call, with
        // WTD_STATEACTION_CLOSE on the same data, frees that state. Its result is ignored, because
        // r already holds the verification.
        r = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
        data.dwStateAction = WTD_STATEACTION_CLOSE;
        verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    }
    FreeLibrary(trust);
    return r == 0;
}

const char* level_name(UacLevel level)
{
    switch (level) {
    case UAC_UNSUPPORTED: return "Unsupported Platform";
    case UAC_STANDARD: return "Standard User or Disabled";
    case UAC_ELEVATED: return "Elevated";
    case UAC_ADMIN_NOT_ELEVATED: return "Admin Not Elevated";
    }
    return "???";
}

}  // namespace

void trace_header(EngineContext* ctx, const char* error_mode)
{
    char text[256];
    trace_writef(ctx, "%s\r\n", equals30);
    // trace_msg formats the engine's version message into text, which holds 256 bytes.
    trace_writef(ctx, "%s\r\n", trace_msg(ctx, MSG_ENGINE_VERSION, text, sizeof text));
    OSVERSIONINFOA os{};
    os.dwOSVersionInfoSize = sizeof os;
    // The result is not checked. Because os is zero-filled, a failed call shows platform id 0,
    // which is "Win32s", with version 0.0 and build 0.
    GetVersionExA(&os);
    const char* family = os.dwPlatformId == VER_PLATFORM_WIN32_NT ? "Windows NT"
                         : os.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? "Windows 9x"
                                                                          : "Win32s";
    // Only the low 16 bits of the build number are printed. For example, 0x040A0457 prints as
    // build 1111.
    trace_writef(ctx, "Windows platform: %s, version: %lu.%lu, build: %lu\r\n", family,
                 (unsigned long)os.dwMajorVersion, (unsigned long)os.dwMinorVersion,
                 (unsigned long)(os.dwBuildNumber & 0xFFFF));
    trace_writef(ctx, "ErrorMode: %s\r\n", error_mode);
    trace_writef(ctx, "Performance counters disabled: %s\r\n", perf_counters_disabled() ? "Yes" : "No");
    trace_writef(ctx, "Valid Code Signature: %s\r\n", engine_signed() ? "Yes" : "No");
    // The manifest is read from the process's own executable, not from the engine module.
    UacManifest m = uac_read_manifest(GetModuleHandleA(nullptr));
    trace_writef(ctx, "UAC Manifest Settings:\r\n");
    trace_writef(ctx, "   requestedExecutionLevel: level=\"%s\" uiAccess=\"%s\"\r\n",
                 m.found && m.level[0] ? m.level : "<none>", m.ui_access ? "true" : "false");
    trace_writef(ctx, "UAC Elevation Level: %s\r\n", level_name(uac_elevation_level()));
    trace_writef(ctx, "%s\r\n", equals30);
}
