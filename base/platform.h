// Facts about the platform, computed once per process at the first
// initialisation, and the optional system functions found by name.
#pragma once
#include <windows.h>

struct PlatformFacts {
    bool nt;             // NT family (else 9x)
    bool win95, win95_early, win98, winme, win98_or_me;
    bool nt4_or_9x_later;  // 9x or NT 4 and later
    bool nt5, nt5_minor;   // NT 5 and later; NT 5.x with minor above 0
    bool nt6, nt6_minor;
    bool wow64;          // 32-bit process on 64-bit Windows
    bool dbcs;           // double-byte character sets enabled

    BOOL(WINAPI* block_input)(BOOL);
    LONG(WINAPI* reg_delete_key_ex_w)(HKEY, LPCWSTR, REGSAM, DWORD);
    HANDLE(WINAPI* create_waitable_timer_w)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
    BOOL(WINAPI* set_waitable_timer)(HANDLE, const LARGE_INTEGER*, LONG,
                                     PTIMERAPCROUTINE, LPVOID, BOOL);
    BOOL(WINAPI* cancel_waitable_timer)(HANDLE);
    FARPROC toolhelp[5];  // snapshot, process and module walkers (9x only)
};

extern PlatformFacts platform;

// Fills `platform` the first time; later calls do nothing.
void platform_init();
