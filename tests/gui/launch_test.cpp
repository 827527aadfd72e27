// The Run family seen on real windows. The display modes: kor.exe starts
// notepad with Run, RunIcon, RunZoom, RunHide, RunShell and RunExit, and this test
// finds the new notepad window and reads its state (shown, minimised,
// maximised, hidden); every notepad it finds is ended. The report of a
// failed launch: without --batch kor.exe shows the system's reason in a
// box before its error box, and under ErrorMode(@OFF) neither. Every wait
// is time-limited.
//   launch_test.exe KOR_EXE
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

void write_script(const std::string& path, const char* text)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, text, (DWORD)strlen(text), &done, nullptr);
    CloseHandle(f);
}

std::string temp_script(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

struct FindDialog {
    DWORD pid;
    HWND not_this;
    HWND found;
};

BOOL CALLBACK match_dialog(HWND w, LPARAM p)
{
    FindDialog* f = reinterpret_cast<FindDialog*>(p);
    char cls[16] = "";
    DWORD owner = 0;
    GetClassNameA(w, cls, sizeof cls);
    GetWindowThreadProcessId(w, &owner);
    if (owner == f->pid && w != f->not_this && IsWindowVisible(w) && !strcmp(cls, "#32770"))
        f->found = w;
    return f->found == nullptr;
}

// A visible dialog window of the process other than `not_this`, waited for.
HWND find_dialog(DWORD pid, HWND not_this, DWORD wait_ms)
{
    FindDialog f = {pid, not_this, nullptr};
    for (DWORD waited = 0; waited < wait_ms && !f.found; waited += 100) {
        EnumWindows(match_dialog, (LPARAM)&f);
        if (!f.found)
            Sleep(100);
    }
    return f.found;
}

std::string item_text(HWND w, int id)
{
    char text[1024] = "";
    GetDlgItemTextA(w, id, text, sizeof text);
    return text;
}

void check(bool ok, const char* name, const std::string& detail)
{
    printf("%s %s: %s\n", ok ? "ok  " : "FAIL", name, detail.c_str());
    if (!ok)
        failures++;
}

// Starts kor.exe on a script written from `text` (with --batch or without).
bool start_kor(const char* kor, const char* script_name, const char* text, bool batch,
               PROCESS_INFORMATION* pi)
{
    std::string script = temp_script(script_name);
    write_script(script, text);
    std::string cmd = std::string("\"") + kor + "\"" + (batch ? " --batch" : "") + " \"" + script + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    *pi = {};
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, pi);
}

// A launch that fails, without --batch: first the box with the system's
// reason, then the error box; OK on each ends the run with status 1.
void failed_launch_boxes(const char* kor)
{
    const char* name = "failed launch";
    PROCESS_INFORMATION pi;
    if (!start_kor(kor, "kor_winexec.kor", "Run(\"kor_no_such_program.exe\", \"\")\r\nEcho(\"after\")\r\n",
                   false, &pi)) {
        check(false, name, "kor.exe did not start");
        return;
    }
    HWND reason = find_dialog(pi.dwProcessId, nullptr, WAIT_MS);
    std::string text = reason ? item_text(reason, 0xFFFF) : "";
    check(text.rfind("WinExec Error:\n\n    ", 0) == 0 && text.size() > 20, name,
          "reason box '" + text + "'");
    if (reason)
        PostMessageA(reason, WM_COMMAND, IDOK, 0);
    HWND box = reason ? find_dialog(pi.dwProcessId, reason, WAIT_MS) : nullptr;
    std::string message = box ? item_text(box, 102) : "";
    check(message.rfind("1932:", 0) == 0, name, "error box '" + message + "'");
    if (box)
        PostMessageA(GetDlgItem(box, 1), BM_CLICK, 0, 0);
    DWORD status = 99;
    if (WaitForSingleObject(pi.hProcess, WAIT_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &status);
    else
        TerminateProcess(pi.hProcess, 99);
    check(status == 1, name, "exit status " + std::to_string(status));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// Under ErrorMode(@OFF) the failure shows nothing and the script goes on.
void failed_launch_quiet(const char* kor)
{
    const char* name = "failed launch under @OFF";
    PROCESS_INFORMATION pi;
    if (!start_kor(kor, "kor_winexec_off.kor", "ErrorMode(@OFF)\r\nRun(\"kor_no_such_program.exe\", \"\")\r\n",
                   false, &pi)) {
        check(false, name, "kor.exe did not start");
        return;
    }
    bool ended = WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0;
    HWND stray = ended ? nullptr : find_dialog(pi.dwProcessId, nullptr, 100);
    DWORD status = 99;
    if (ended)
        GetExitCodeProcess(pi.hProcess, &status);
    else
        TerminateProcess(pi.hProcess, 99);
    check(ended && status == 0, name,
          ended ? "exit status " + std::to_string(status) : stray ? "a box stayed open" : "no end");
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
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
    std::set<HWND> before = notepads();
    PROCESS_INFORMATION pi;
    if (!start_kor(kor, "kor_showmode.kor", line, true, &pi))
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
        fprintf(stderr, "usage: launch_test KOR_EXE\n");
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
        // The script ends after RunExit: the failing Run below it would
        // make kor.exe end with an error.
        {"RunExit(\"notepad.exe\", \"\")\r\nRun(\"kor_no_such_program.exe\", \"\")", "normal"},
    };
    for (const Case& c : cases) {
        std::string got = run_case(argv[1], c.line, !strcmp(c.want, "hidden"));
        check(got == c.want, c.line, got);
    }
    failed_launch_boxes(argv[1]);
    failed_launch_quiet(argv[1]);
    return failures ? 1 : 0;
}
