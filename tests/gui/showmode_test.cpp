// The display modes of the Run family, seen on a real window: kor.exe starts
// notepad with Run, RunIcon, RunZoom, RunHide and RunShell, and this test
// finds the new notepad window and reads its state (shown, minimised,
// maximised, hidden). Every notepad it finds is ended; every wait is
// time-limited.
//   showmode_test.exe KOR_EXE
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr DWORD WAIT_MS = 30000;
constexpr DWORD WINDOW_MS = 15000;
int failures = 0;

BOOL CALLBACK add_notepad(HWND w, LPARAM p)
{
    char cls[64] = "";
    GetClassNameA(w, cls, sizeof cls);
    if (!_stricmp(cls, "Notepad"))
        reinterpret_cast<std::set<HWND>*>(p)->insert(w);
    return TRUE;
}

std::set<HWND> notepads()
{
    std::set<HWND> found;
    EnumWindows(add_notepad, (LPARAM)&found);
    return found;
}

void end_process_of(HWND w)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE h = pid ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid) : nullptr;
    if (h) {
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
    }
}

const char* state_of(HWND w)
{
    if (!IsWindowVisible(w))
        return "hidden";
    if (IsIconic(w))
        return "minimized";
    if (IsZoomed(w))
        return "maximized";
    return "normal";
}

// Runs `line` in a script of kor.exe and answers the state of the notepad
// window it made.
std::string run_case(const char* kor, const char* line, bool expect_hidden)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    std::string script = std::string(dir) + "kor_showmode.kor";
    HANDLE f = CreateFileA(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, line, (DWORD)strlen(line), &done, nullptr);
    CloseHandle(f);

    std::set<HWND> before = notepads();
    std::string cmd = std::string("\"") + kor + "\" --batch \"" + script + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return "kor.exe did not start";
    bool ended = WaitForSingleObject(pi.hProcess, WAIT_MS) == WAIT_OBJECT_0;
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (!ended)
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    if (!ended || code != 0)
        return "kor.exe failed";

    // The new window, once it has taken its state (a hidden one is watched
    // a little longer, in case it appears late).
    HWND w = nullptr;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < WINDOW_MS) {
        for (HWND n : notepads())
            if (!before.count(n))
                w = n;
        if (w && (IsWindowVisible(w) || (expect_hidden && GetTickCount() - start > 2000)))
            break;
        Sleep(100);
    }
    if (!w)
        return "no notepad window";
    Sleep(300);
    std::string state = state_of(w);
    for (HWND n : notepads())
        if (!before.count(n))
            end_process_of(n);
    return state;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: showmode_test KOR_EXE\n");
        return 2;
    }
    struct Case {
        const char* line;
        const char* want;
    };
    const Case cases[] = {
        {"Run(\"notepad.exe\", \"\")", "normal"},
        {"RunIcon(\"notepad.exe\", \"\")", "minimized"},
        {"RunZoom(\"notepad.exe\", \"\")", "maximized"},
        {"RunHide(\"notepad.exe\", \"\")", "hidden"},
        {"RunShell(\"notepad.exe\", \"\", \"\", @ZOOMED, @GETPROCID)", "maximized"},
        {"RunShell(\"notepad.exe\", \"\", \"\", @ICON, @NOWAIT)", "minimized"},
    };
    for (const Case& c : cases) {
        std::string got = run_case(argv[1], c.line, !strcmp(c.want, "hidden"));
        bool ok = got == c.want;
        printf("%s %s: %s\n", ok ? "ok  " : "FAIL", c.line, got.c_str());
        if (!ok)
            failures++;
    }
    return failures ? 1 : 0;
}
