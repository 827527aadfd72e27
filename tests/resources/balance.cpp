// Resource balance: each family script of tests/resources runs in one
// context, first twice as a warm-up (the first use of a family may open what
// it keeps for the context's life: a key table, a loaded library, COM), then
// once with its full count of iterations. Before and after that run the
// test reads the process's handle count, its GDI and USER object counts and
// the string heap's free total: they must be equal, within a small constant.
// Each script ends by echoing "ok" when every iteration did what it should.
//
//   balance.exe [--percent P] SCRIPT...
//
// A script names its count on a line "; iterations: N" among its first
// lines (default 10000) and receives it as param1; --percent runs P per
// cent of every count (at least 10). A line "; display: yes" runs the
// script outside batch mode (dialogs shown; errors logged, never boxed). Prints one table row per script; exit status 0
// when every row balances.
#include "inproc.h"
#include <cwchar>
#include <vector>

namespace {

// How far the counts may move: Wine and the system libraries keep a few
// things of their own on first use, which the warm-up can't always reach.
constexpr long HANDLE_SLACK = 4;
constexpr long GUI_SLACK = 2;
constexpr long HEAP_SLACK = 64;

struct Counts {
    long handles, gdi, user, heap;
};

// The kernel handles of this process. GetProcessHandleCount answers 0
// under Wine, which lists every process's handles instead
// (SystemHandleInformation): count the entries that are ours.
long handle_count()
{
    DWORD n = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &n) && n)
        return (long)n;
    struct Entry {
        ULONG pid;
        UCHAR type, flags;
        USHORT value;
        void* object;
        ULONG access;
    };
    using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    static auto query = (QueryFn)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                                        "NtQuerySystemInformation");
    if (!query)
        return -1;
    static std::vector<char> buf(1 << 20);
    ULONG need = 0;
    LONG status;
    while ((status = query(16, buf.data(), (ULONG)buf.size(), &need)) == (LONG)0xC0000004)
        buf.resize(buf.size() * 2);
    if (status != 0)
        return -1;
    ULONG count = *reinterpret_cast<ULONG*>(buf.data());
    auto* e = reinterpret_cast<Entry*>(buf.data() + sizeof(void*));
    long mine = 0;
    for (ULONG i = 0; i < count; i++)
        mine += e[i].pid == GetCurrentProcessId();
    return mine;
}

// GDI objects: GetGuiResources, or where it answers 0 (Wine) the entries
// in use of the GDI handle table the system shares with the process
// (PEB->GdiSharedHandleTable: 65536 entries of 24 bytes, type at byte 14).
long gdi_count()
{
    if (DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS))
        return (long)n;
    auto* teb = reinterpret_cast<const uint8_t*>(NtCurrentTeb());
    auto* peb = *reinterpret_cast<const uint8_t* const*>(teb + 0x30);
    auto* table = *reinterpret_cast<const uint8_t* const*>(peb + 0x94);
    if (!table)
        return -1;
    long used = 0;
    for (int i = 0; i < 0x10000; i++)
        used += table[i * 24 + 14] != 0;
    return used;
}

BOOL CALLBACK count_window(HWND w, LPARAM counter)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == GetCurrentProcessId()) {
        ++*reinterpret_cast<long*>(counter);
        EnumChildWindows(w, count_window, counter);
    }
    return TRUE;
}

// USER objects: GetGuiResources, or where it answers 0 (Wine) the windows
// of this process, top-level, message-only and children.
long user_count()
{
    if (DWORD n = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS))
        return (long)n;
    long windows = 0;
    EnumWindows(count_window, (LPARAM)&windows);
    for (HWND w = nullptr; (w = FindWindowExA(HWND_MESSAGE, w, nullptr, nullptr));)
        count_window(w, (LPARAM)&windows);
    return windows;
}

Counts measure(InprocHost& host)
{
    return {handle_count(), gdi_count(), user_count(), (long)host.heap_free()};
}

// What the script's first lines declare: "; iterations: N" its count,
// "; display: yes" a run outside batch mode.
struct Header {
    long iterations = 10000;
    bool display = false;
};

Header read_header(const wchar_t* path)
{
    Header h;
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return h;
    char line[512];
    for (int i = 0; i < 10 && fgets(line, sizeof line, f); i++) {
        if (const char* p = strstr(line, "; iterations:"))
            h.iterations = atol(p + 13);
        if (strstr(line, "; display: yes"))
            h.display = true;
    }
    fclose(f);
    return h;
}

std::string narrow(const std::wstring& w)
{
    std::string out;
    for (wchar_t c : w)
        out += c < 128 ? (char)c : '?';
    return out;
}

bool ends_ok(const std::wstring& echoed)
{
    return echoed.size() >= 3 && echoed.compare(echoed.size() - 3, 3, L"ok\n") == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    long percent = 100;
    int first = 1;
    if (argc > 2 && wcscmp(argv[1], L"--percent") == 0) {
        percent = wcstol(argv[2], nullptr, 10);
        first = 3;
    }
    if (first >= argc || percent <= 0) {
        fprintf(stderr, "usage: balance.exe [--percent P] SCRIPT...\n");
        return 2;
    }
    // The scripts work in a folder of their own.
    wchar_t work[MAX_PATH];
    GetTempPathW(MAX_PATH, work);
    wcscat(work, L"korbalance");
    CreateDirectoryW(work, nullptr);

    printf("%-14s %6s %15s %11s %11s %19s %6s  %s\n", "family", "iter", "handles", "GDI", "USER",
           "heap free", "sec", "result");
    int failures = 0;
    for (int i = first; i < argc; i++) {
        wchar_t path[MAX_PATH];
        GetFullPathNameW(argv[i], MAX_PATH, path, nullptr);
        std::wstring name = path;
        name = name.substr(name.find_last_of(L"\\/") + 1);
        name = name.substr(0, name.rfind(L'.'));
        Header header = read_header(path);
        long iterations = header.iterations * percent / 100;
        if (iterations < 10)
            iterations = 10;
        wchar_t count[16];
        swprintf(count, 16, L"%ld", iterations);

        SetCurrentDirectoryW(work);
        DWORD start = GetTickCount();
        InprocHost host;
        std::string problem;
        Counts before{}, after{};
        if (!host.open()) {
            problem = "the engine could not be set up";
        } else {
            host.batch(!header.display);
            for (int warm = 0; warm < 2 && problem.empty(); warm++) {
                RunResult r = host.run(path, L"2");
                if (!r.taken || r.stopped || !ends_ok(r.echoed))
                    problem = "warm-up run (taken " + std::to_string(r.taken) + ", stopped " + std::to_string(r.stopped) + "): " + r.report + narrow(r.echoed);
            }
            if (problem.empty()) {
                before = measure(host);
                RunResult r = host.run(path, count);
                after = measure(host);
                if (!r.taken || r.stopped || !ends_ok(r.echoed))
                    problem = "run: " + r.report + narrow(r.echoed);
                else if (uint32_t at = host.heap_damage())
                    problem = "string heap damaged at " + std::to_string(at);
                else if (labs(after.handles - before.handles) > HANDLE_SLACK ||
                         labs(after.gdi - before.gdi) > GUI_SLACK ||
                         labs(after.user - before.user) > GUI_SLACK ||
                         labs(after.heap - before.heap) > HEAP_SLACK)
                    problem = "unbalanced";
            }
        }
        host.close();
        printf("%-14s %6ld %7ld->%-7ld %5ld->%-5ld %5ld->%-5ld %9ld->%-9ld %6.1f  %s\n",
               narrow(name).c_str(), iterations, before.handles, after.handles, before.gdi,
               after.gdi, before.user, after.user, before.heap, after.heap,
               (GetTickCount() - start) / 1000.0, problem.empty() ? "balanced" : "FAIL");
        if (!problem.empty()) {
            printf("    %s\n", problem.c_str());
            failures++;
        }
        fflush(stdout);
    }
    printf("%d of %d families balanced\n", argc - first - failures, argc - first);
    return failures ? 1 : 0;
}
