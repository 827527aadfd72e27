/*
 * Fills the process-wide platform facts on the first call. It reads the OS version into family and
 * version flags, and detects WOW64 and double-byte support. It also looks up optional system
 * functions by name, so callers test a pointer for null instead of linking the function.
 * platform_done makes every later call return at once.
 */
#include "platform.h"

PlatformFacts platform;
static bool platform_done;

// GetModuleHandleA finds only modules already loaded. This is why USER32 and ADVAPI32 are loaded
// with LoadLibraryA before their functions are looked up. A missing module or function leaves the
// pointer null.
template <typename F>
static void find(F& fn, const char* module, const char* name)
{
    HMODULE m = GetModuleHandleA(module);
    fn = m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

void platform_init()
{
    if (platform_done)
        return;
    OSVERSIONINFOA v = {};
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GetVersionExA(&v);
#pragma GCC diagnostic pop
    PlatformFacts& p = platform;
    p.nt = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
    if (!p.nt) {
        p.win95 = v.dwMajorVersion == 4 && v.dwMinorVersion == 0;
        // On the 9x family only the low word of the build number is compared.
        p.win95_early = p.win95 && (v.dwBuildNumber & 0xFFFF) <= 1000;
        p.win98 = v.dwMajorVersion == 4 && v.dwMinorVersion == 10;
        p.winme = v.dwMajorVersion == 4 && v.dwMinorVersion == 90;
        p.win98_or_me = p.win98 || p.winme;
        // Every 9x version counts as nt4_or_9x_later.
        p.nt4_or_9x_later = true;
    } else {
        p.nt4_or_9x_later = v.dwMajorVersion >= 4;
        p.nt5 = v.dwMajorVersion >= 5;
        // True for 5.1 and 5.2, not for 5.0.
        p.nt5_minor = v.dwMajorVersion == 5 && v.dwMinorVersion > 0;
        p.nt6 = v.dwMajorVersion >= 6;
        p.nt6_minor = v.dwMajorVersion == 6 && v.dwMinorVersion > 0;
    }
    if (p.nt5) {
        BOOL(WINAPI * is_wow64)(HANDLE, PBOOL);
        find(is_wow64, "KERNEL32.DLL", "IsWow64Process");
        BOOL w = FALSE;
        // Stays false when IsWow64Process is missing or fails.
        p.wow64 = is_wow64 && is_wow64(GetCurrentProcess(), &w) && w;
    }
    p.dbcs = GetSystemMetrics(SM_DBCSENABLED) != 0;

    if (!p.nt) {
        static const char* names[5] = {"CreateToolhelp32Snapshot", "Process32First",
                                       "Process32Next", "Module32First", "Module32Next"};
        int found = 0;
        for (int i = 0; i < 5; i++) {
            find(p.toolhelp[i], "KERNEL32.DLL", names[i]);
            found += p.toolhelp[i] != nullptr;
        }
        // With fewer than five found, all five are cleared, so testing one pointer is enough for
        // callers.
        if (found != 5)  // all of them or none
            for (auto& f : p.toolhelp)
                f = nullptr;
    }
    // BlockInput is looked up only on 98, Me and NT 5 and later, and stays null elsewhere.
    if (p.win98_or_me || p.nt5) {
        LoadLibraryA("USER32.DLL");
        find(p.block_input, "USER32.DLL", "BlockInput");
    }
    if (p.nt5) {
        LoadLibraryA("ADVAPI32.DLL");
        find(p.reg_delete_key_ex_w, "ADVAPI32.DLL", "RegDeleteKeyExW");
        find(p.cancel_waitable_timer, "KERNEL32.DLL", "CancelWaitableTimer");
        find(p.create_waitable_timer_w, "KERNEL32.DLL", "CreateWaitableTimerW");
        find(p.set_waitable_timer, "KERNEL32.DLL", "SetWaitableTimer");
    }
    platform_done = true;
}
