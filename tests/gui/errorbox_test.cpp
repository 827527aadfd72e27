// Drives the error box of kor.exe as a user would: starts kor.exe (without
// --batch) on a failing script, finds the box by its title, reads its
// message line, its "Near line" text and its headline, presses a button and
// checks whether the script went on or stopped. Every wait is time-limited.
//   errorbox_test.exe KOR_EXE
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD WAIT_MS = 30000;
int failures = 0;

void check(bool ok, const char* name, const std::string& detail = "")
{
    printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    if (!ok)
        failures++;
}

std::string temp_dir()
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return dir;
}

void write_file(const std::string& path, const char* text)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, text, (DWORD)strlen(text), &done, nullptr);
    CloseHandle(f);
}

std::string read_file(const std::string& path)
{
    std::string out;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return out;
    char buf[4096];
    DWORD got;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got)
        out.append(buf, got);
    CloseHandle(f);
    std::string clean;
    for (char c : out)
        if (c != '\r')
            clean += c;
    return clean;
}

std::string item_text(HWND dialog, int id)
{
    char text[1024] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

struct Run {
    PROCESS_INFORMATION pi{};
    std::string out_path;
};

bool start(const std::string& kor, const std::string& script, Run& run)
{
    run.out_path = script + ".stdout";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(run.out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, 0, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    std::string cmd = "\"" + kor + "\" \"" + script + "\"";
    BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &run.pi);
    CloseHandle(out);
    CloseHandle(in);
    return ok;
}

// The error box, found by its title as a user sees it.
HWND find_box(DWORD pid)
{
    for (DWORD waited = 0; waited < WAIT_MS; waited += 100) {
        HWND w = FindWindowA(nullptr, "Error:  KOR");
        DWORD owner = 0;
        if (w && IsWindowVisible(w) && GetWindowThreadProcessId(w, &owner) && owner == pid)
            return w;
        Sleep(100);
    }
    return nullptr;
}

// Exit status of the run, or -1 when it had to be killed.
int finish(Run& run)
{
    DWORD status = (DWORD)-1;
    if (WaitForSingleObject(run.pi.hProcess, WAIT_MS) != WAIT_OBJECT_0)
        TerminateProcess(run.pi.hProcess, 99);
    else
        GetExitCodeProcess(run.pi.hProcess, &status);
    CloseHandle(run.pi.hProcess);
    CloseHandle(run.pi.hThread);
    return (int)status;
}

struct Case {
    const char* name;
    const char* script;
    int button;              // pressed: 1 Continue/Ok, 2 Exit
    const char* message;     // start of item 102
    const char* where;       // item 110
    const char* headline;    // start of item 120
    const char* output;      // standard output afterwards
    int status;
};

constexpr Case cases[] = {
    {"severe error, one button stops", "Echo(\"start\")\r\nx = 1 / 0\r\nEcho(\"after\")\r\n", 1,
     "3062:  Attempt to divide by zero", "Near line 2", "x = 1 / 0", "start\n", 1},
    {"moderate user error, Continue goes on",
     "ErrorMode(@NOTIFY)\r\n\r\nErrorEvent(-2, 7002, \"moderate\")\r\nEcho(\"continued\")\r\n", 1,
     "User-Defined Error:", "Near line 3", "moderate", "continued\n", 0},
    {"moderate user error, Exit stops",
     "ErrorMode(@NOTIFY)\r\nErrorEvent(-2, 7002, \"moderate\")\r\nEcho(\"continued\")\r\n", 2,
     "User-Defined Error:", "Near line 2", "moderate", "", 1},
    {"error inside a function names the routine",
     "#DefineFunction f()\r\n  Return 1 / 0\r\n#EndFunction\r\nx = f()\r\nEcho(\"after\")\r\n", 1,
     "3062:", "Near line 2 of Routine \"f\"", "Return 1 / 0", "", 1},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: errorbox_test KOR_EXE\n");
        return 2;
    }
    // A path from the build (a Unix path under Wine) becomes a drive path.
    std::string kor = argv[1];
    if (kor[0] == '/')
        kor = "Z:" + kor;
    for (char& ch : kor)
        if (ch == '/')
            ch = '\\';
    std::string dir = temp_dir();
    int n = 0;
    for (const Case& c : cases) {
        std::string script = dir + "errorbox_case" + std::to_string(n++) + ".kor";
        write_file(script, c.script);
        Run run;
        if (!start(kor, script, run)) {
            check(false, c.name, "kor.exe did not start");
            continue;
        }
        HWND box = find_box(run.pi.dwProcessId);
        check(box != nullptr, c.name, "error box appears");
        if (box) {
            std::string message = item_text(box, 102);
            std::string where = item_text(box, 110);
            std::string headline = item_text(box, 120);
            check(message.rfind(c.message, 0) == 0, c.name, "message line '" + message + "'");
            check(where == c.where, c.name, "where '" + where + "'");
            check(headline.rfind(c.headline, 0) == 0, c.name, "headline '" + headline + "'");
            check((GetDlgItem(box, 2) != nullptr) == (c.status == 0 || c.button == 2), c.name,
                  "button count");
            // The buttons' labels, from the message table.
            const bool two = GetDlgItem(box, 2) != nullptr;
            const struct { int id; const char* label; } labels[] = {
                {1, two ? "&Continue" : "&Ok"}, {2, two ? "&Exit" : ""},
                {131, "&More Error Info"}, {132, "&Traceback"}};
            for (const auto& l : labels)
                check(item_text(box, l.id) == l.label, c.name,
                      "button " + std::to_string(l.id) + " '" + item_text(box, l.id) + "'");
            PostMessageA(GetDlgItem(box, c.button), BM_CLICK, 0, 0);
        }
        int status = finish(run);
        std::string out = read_file(run.out_path);
        check(status == c.status, c.name, "exit status " + std::to_string(status));
        check(out == c.output, c.name, "output '" + out + "'");
        DeleteFileA(script.c_str());
        DeleteFileA(run.out_path.c_str());
    }
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
