// Failure injection over the script tests: runs one script again and again
// in a fresh context, the N-th of the engine's system blocks refused in run
// N (N = 1, 2, 3, ...) until a run completes without reaching its N; then
// the same with the M-th growth of a string heap that starts small. Each
// run must end in a clean error (a reported code), or complete with the
// script's expected output; the string heap's consistency walk runs after
// every run.
//
//   failinject.exe [--verbose] [--from N] [--grow-from M] [--max RUNS] [--seconds S]
//                  PRISTINE WORK SCRIPT
//
// PRISTINE is a copy of the script's folder, copied afresh into WORK before
// each run (WORK\SCRIPT is what runs; NAME.out beside it is the expected
// output, and a first line "; expect-error: NNNN" the expected stop).
// --from 0 skips the system blocks (a restart in the growth phase).
// Prints one line per notable run ("RUN kind N class detail") and a closing
// "SUMMARY" line of counts per outcome class. A crash or a run longer than
// --seconds (default 60) prints "CRASH"/"HANG" with its N and ends the
// process with status 3 or 4: run.sh then starts again after that N.
// Status 0: every run was clean; 1: some run was not; 2: usage.
#include "../gui/korrun.h"
#include "../resources/inproc.h"
#include "msgids.h"
#include "sysmem.h"
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cwchar>
#include <map>
#include <vector>

namespace {

struct Tally {
    int runs = 0, right = 0, absorbed = 0, differs = 0, heap = 0, not_taken = 0;
    int wrong_final = 0, capped = 0, handled = 0, other_code = 0, contained = 0;
    std::map<int, int> codes;  // clean errors by code
};

Tally tally;
volatile LONG current_n = 0;
volatile LONG current_phase = 0;  // 0 blocks, 1 growth
volatile DWORD run_start = 0;
DWORD limit_ms = 60000;
bool verbose = false;  // every clean error too

// The codes that say memory was refused: every message whose text speaks of
// allocating or of memory (not 1843, a bad address given to a function).
std::vector<int> memory_codes;

void find_memory_codes()
{
    for (int id = 100; id < 10000; id++) {
        char text[512];
        if (id == 1843 || !LoadStringA(GetModuleHandleA(nullptr), id, text, sizeof text))
            continue;
        CharLowerA(text);
        if (strstr(text, "alloc") || strstr(text, "memory") || strstr(text, "work buffer"))
            memory_codes.push_back(id);
    }
}

bool is_memory_code(int code)
{
    return std::find(memory_codes.begin(), memory_codes.end(), code) != memory_codes.end();
}

// Does the line show one of those codes (as a number of its own)?
bool shows_memory_code(const std::string& line)
{
    for (size_t i = 0; i < line.size();) {
        if (!isdigit((unsigned char)line[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < line.size() && isdigit((unsigned char)line[j]))
            j++;
        if (j - i <= 4 && is_memory_code(atoi(line.substr(i, j - i).c_str())))
            return true;
        i = j;
    }
    return false;
}

const char* phase_name(LONG p) { return p ? "grow" : "alloc"; }

LONG WINAPI on_crash(EXCEPTION_POINTERS* e)
{
    printf("CRASH %s %ld exception %08lx at %p\n", phase_name(current_phase), current_n,
           e->ExceptionRecord->ExceptionCode, e->ExceptionRecord->ExceptionAddress);
    fflush(stdout);
    ExitProcess(3);
}

DWORD WINAPI watchdog(void*)
{
    for (;;) {
        Sleep(500);
        DWORD start = run_start;
        if (start && GetTickCount() - start > limit_ms) {
            printf("HANG %s %ld after %lu s\n", phase_name(current_phase), current_n,
                   limit_ms / 1000);
            fflush(stdout);
            ExitProcess(4);
        }
    }
}

// Calls `fn(path, is_folder)` for every entry of the folder `dir`.
template <typename Fn>
void each_entry(const std::wstring& dir, Fn fn)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..")
            fn(name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// Empties `dir` (recursively).
void remove_tree(const std::wstring& dir)
{
    each_entry(dir, [&](const std::wstring& name, bool folder) {
        std::wstring path = dir + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (folder) {
            remove_tree(path);
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    });
}

// Copies the folder `from` into `to`.
void copy_tree(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    each_entry(from, [&](const std::wstring& name, bool folder) {
        if (folder)
            copy_tree(from + L"\\" + name, to + L"\\" + name);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    });
}

// The environment is the process's: a run that sets a variable would hand
// it to the next run. Kept as it was before the first run and put back
// after each.
std::vector<std::wstring> saved_environment;

std::vector<std::wstring> environment_now()
{
    std::vector<std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* p = block; p && *p; p += wcslen(p) + 1)
        vars.push_back(p);
    FreeEnvironmentStringsW(block);
    return vars;
}

void restore_environment()
{
    auto name_of = [](const std::wstring& v) { return v.substr(0, v.find(L'=', 1)); };
    for (const std::wstring& v : environment_now())
        if (std::find(saved_environment.begin(), saved_environment.end(), v) ==
            saved_environment.end())
            SetEnvironmentVariableW(name_of(v).c_str(), nullptr);
    for (const std::wstring& v : saved_environment) {
        size_t eq = v.find(L'=', 1);
        if (eq != std::wstring::npos)
            SetEnvironmentVariableW(v.substr(0, eq).c_str(), v.c_str() + eq + 1);
    }
}

// Keys the scripts make below HKEY_CURRENT_USER\Software (and its Classes):
// a run stopped half-way leaves its key behind, and the next run would find
// the values it expects missing. The subkeys there before the first run are
// kept; any other is removed after each run.
const wchar_t* const registry_parents[] = {L"Software", L"Software\\Classes"};
std::vector<std::wstring> saved_keys[std::size(registry_parents)];

std::vector<std::wstring> subkeys(const wchar_t* parent)
{
    std::vector<std::wstring> names;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, parent, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; i++) {
        DWORD n = std::size(name);
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

// The scripts' fixed folders and files in the system's temporary folder
// (C:\windows\temp\kor_...), left by a run stopped half-way, are removed
// the same way.
std::wstring system_temp;
std::vector<std::wstring> saved_temp;

std::vector<std::wstring> temp_entries()
{
    std::vector<std::wstring> names;
    each_entry(system_temp, [&](const std::wstring& name, bool) { names.push_back(name); });
    return names;
}

void restore_temp()
{
    for (const std::wstring& name : temp_entries()) {
        if (std::find(saved_temp.begin(), saved_temp.end(), name) != saved_temp.end())
            continue;
        std::wstring path = system_temp + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
            remove_tree(path);
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    }
}

void save_registry()
{
    for (size_t i = 0; i < std::size(registry_parents); i++)
        saved_keys[i] = subkeys(registry_parents[i]);
}

void restore_registry()
{
    for (size_t i = 0; i < std::size(registry_parents); i++)
        for (const std::wstring& name : subkeys(registry_parents[i]))
            if (std::find(saved_keys[i].begin(), saved_keys[i].end(), name) ==
                saved_keys[i].end())
                RegDeleteTreeW(HKEY_CURRENT_USER,
                               (std::wstring(registry_parents[i]) + L"\\" + name).c_str());
}

// The programs a run starts (the notepad windows of the window tests) are
// ended after it: a run stopped half-way never closes them, and a few
// hundred of them use up the display's clients, after which every new
// window waits for one. The driver is in a job of its own, which every
// program it starts joins.
HANDLE children = nullptr;

void end_children()
{
    // The list's ids follow its two counts; read through a plain array (the
    // header declares room for one id only).
    ULONG_PTR buf[512] = {};
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf);
    const ULONG_PTR* ids = buf + offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) /
                                     sizeof(ULONG_PTR);
    if (!children ||
        !QueryInformationJobObject(children, JobObjectBasicProcessIdList, list, sizeof buf,
                                   nullptr))
        return;
    DWORD n = std::min<DWORD>(list->NumberOfProcessIdsInList, std::size(buf) - 2);
    for (DWORD i = 0; i < n; i++) {
        DWORD pid = (DWORD)ids[i];
        if (pid == GetCurrentProcessId())
            continue;
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 5000);
            CloseHandle(h);
        }
    }
}

// The file's text without carriage returns (test paths are plain ASCII).
std::string read_text(const std::wstring& path)
{
    return korrun::read_file(std::string(path.begin(), path.end()));
}

std::string utf8(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), out.data(), n, nullptr, nullptr);
    std::string clean;
    for (char c : out)
        if (c != '\r')
            clean += c;
    return clean;
}

std::string first_line(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

// What the run echoed. This program stands in for kor.exe: where a script
// names the program it runs in (WinExeName("")), the expected output has
// kor.exe.
std::string echoed(const RunResult& r)
{
    std::string out = utf8(r.echoed);
    const std::string self = "kor_failinject.exe";
    for (size_t at = 0; (at = out.find(self, at)) != std::string::npos;)
        out.replace(at, self.size(), "kor.exe");
    return out;
}

struct Expect {
    std::string output;
    int error = 0;  // the stop the script must end with, 0 none
};

bool as_expected(const RunResult& r, const Expect& want)
{
    if (!r.taken && !r.stopped)
        return false;
    if (want.error ? !(r.stopped && r.code == want.error) : r.stopped)
        return false;
    return echoed(r) == want.output;
}

// One run with the switch armed; answers false when the switch was not
// reached (the run is the complete one).
bool one_run(const std::wstring& pristine, const std::wstring& work, const std::wstring& script,
             const Expect& want, int phase, uint32_t n)
{
    remove_tree(work);
    copy_tree(pristine, work);
    SetCurrentDirectoryW(work.c_str());
    InprocHost host;
    // A heap of 256 bytes in the growth phase, so that the first strings
    // make it grow (it grows by 32 KB and more at a time).
    if (!host.open(phase ? 256 : 256u << 10)) {
        printf("SETUP failed\n");
        ExitProcess(2);
    }
    current_phase = phase;
    current_n = (LONG)n;
    run_start = GetTickCount();
    fail_inject_arm(phase ? 0 : n, phase ? n : 0);
    RunResult r = host.run(script.c_str());
    FailInject seen = fail_inject_disarm();
    run_start = 0;
    uint32_t damage = host.heap_damage();
    host.close();
    SetCurrentDirectoryW(pristine.c_str());
    restore_environment();
    end_children();  // first: a program may hold a file of the folder below
    restore_registry();
    restore_temp();

    tally.runs++;
    bool fired = seen.fired & (phase ? 2 : 1);
    const char* kind = phase_name(phase);
    if (damage) {
        tally.heap++;
        printf("RUN %s %u heap-damaged at %u (%s) refused at %p\n", kind, n, damage,
               first_line(r.report).c_str(), seen.where);
    } else if (!fired) {
        if (as_expected(r, want)) {
            tally.right++;
        } else {
            tally.wrong_final++;
            printf("RUN %s %u final-run-differs stopped=%d %s\n", kind, n, r.stopped,
                   first_line(r.report).c_str());
        }
    } else if (r.stopped && r.code == MSG_FAULT && want.error != MSG_FAULT) {
        // A fault the engine contained: a crash all the same (unless the
        // script faults on purpose and expects it).
        tally.contained++;
        printf("RUN %s %u contained-fault (%s) refused at %p\n", kind, n,
               first_line(r.report).c_str(), seen.where);
    } else if (r.stopped && r.code) {
        tally.codes[r.code]++;
        if (!is_memory_code(r.code))
            tally.other_code++;
        if (verbose)
            printf("RUN %s %u clean %s refused at %p\n", kind, n, first_line(r.report).c_str(),
                   seen.where);
    } else if (!r.taken) {
        tally.not_taken++;
        printf("RUN %s %u not-taken (the engine refused the script without a report)\n", kind, n);
    } else if (as_expected(r, want)) {
        tally.absorbed++;
    } else {
        // Where the output parts from the expected one: a memory code shown
        // there is the script's own error handling (ErrorMode(@OFF), a
        // handler) reporting the refusal.
        std::string got = echoed(r);
        size_t at = 0;
        while (at < got.size() && at < want.output.size() && got[at] == want.output[at])
            at++;
        size_t line_start = got.rfind('\n', at ? at - 1 : 0);
        line_start = line_start == std::string::npos || !at ? 0 : line_start + 1;
        std::string line = first_line(got.substr(line_start));
        size_t want_start = want.output.rfind('\n', at ? at - 1 : 0);
        want_start = want_start == std::string::npos || !at ? 0 : want_start + 1;
        std::string wanted = first_line(want.output.substr(want_start));
        bool handled = !r.stopped && shows_memory_code(line);
        (handled ? tally.handled : tally.differs)++;
        if (!handled || verbose)
            printf("RUN %s %u %s stopped=%d code=%d got [%s] wanted [%s] refused at %p\n", kind,
                   n, handled ? "handled" : "completed-differs", r.stopped, r.code, line.c_str(),
                   wanted.c_str(), seen.where);
    }
    fflush(stdout);
    return fired;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    uint32_t from = 1, grow_from = 1, max_runs = 100000;
    int i = 1;
    if (i < argc && !wcscmp(argv[i], L"--verbose")) {
        verbose = true;
        i++;
    }
    for (; i + 1 < argc && argv[i][0] == L'-'; i += 2) {
        uint32_t v = wcstoul(argv[i + 1], nullptr, 10);
        if (!wcscmp(argv[i], L"--from"))
            from = v;
        else if (!wcscmp(argv[i], L"--grow-from"))
            grow_from = v;
        else if (!wcscmp(argv[i], L"--max"))
            max_runs = v;
        else if (!wcscmp(argv[i], L"--seconds"))
            limit_ms = v * 1000;
    }
    if (argc - i != 3) {
        fprintf(stderr, "usage: failinject.exe [--from N] [--grow-from M] [--max RUNS] "
                        "[--seconds S] PRISTINE WORK SCRIPT\n");
        return 2;
    }
    std::wstring pristine = argv[i], work = argv[i + 1], script = argv[i + 2];
    std::wstring base = script.substr(0, script.rfind(L'.'));
    Expect want;
    want.output = read_text(pristine + L"\\" + base + L".out");
    std::string head = first_line(read_text(pristine + L"\\" + script));
    if (const char* p = strstr(head.c_str(), "expect-error:"))
        want.error = atoi(p + 13);

    find_memory_codes();
    saved_environment = environment_now();
    save_registry();
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    system_temp = std::wstring(windows) + L"\\temp";
    saved_temp = temp_entries();
    children = CreateJobObjectW(nullptr, nullptr);
    if (children && !AssignProcessToJobObject(children, GetCurrentProcess())) {
        CloseHandle(children);
        children = nullptr;
    }
    SetUnhandledExceptionFilter(on_crash);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    CloseHandle(CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr));

    uint32_t n = from;  // 0: the blocks are done, only growth is left
    while (n && tally.runs < (int)max_runs && one_run(pristine, work, script, want, 0, n))
        n++;
    uint32_t m = grow_from;
    while (tally.runs < (int)max_runs && one_run(pristine, work, script, want, 1, m))
        m++;
    if (tally.runs >= (int)max_runs)
        tally.capped = 1;

    int clean = 0;
    std::string codes;
    for (auto& [code, count] : tally.codes) {
        clean += count;
        codes += "," + std::to_string(code) + ":" + std::to_string(count);
    }
    printf("SUMMARY runs=%d alloc_points=%u grow_points=%u right=%d clean=%d other_code=%d "
           "absorbed=%d handled=%d differs=%d heap=%d not_taken=%d final_differs=%d capped=%d "
           "contained=%d codes=%s\n",
           tally.runs, n ? n - 1 : 0, m - 1, tally.right, clean, tally.other_code, tally.absorbed,
           tally.handled, tally.differs,
           tally.heap, tally.not_taken, tally.wrong_final, tally.capped, tally.contained,
           codes.empty() ? "-" : codes.c_str() + 1);
    return tally.heap || tally.wrong_final || tally.differs || tally.not_taken || tally.contained
               ? 1
               : 0;
}
