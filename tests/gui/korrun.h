// Helpers of the GUI tests: start kor.exe on a script as a user would (its
// output into a file), find its windows, wait for it with a bound, and read
// and write files through the plain Win32 calls.
#pragma once
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

namespace korrun {

constexpr DWORD WAIT_MS = 30000;
inline int failures = 0;

inline void check(bool ok, const char* name, const std::string& detail = "")
{
    printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    if (!ok)
        failures++;
}

inline std::string temp_dir()
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return dir;
}

inline void write_file(const std::string& path, const char* text)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, text, (DWORD)strlen(text), &done, nullptr);
    CloseHandle(f);
}

// The file's text without carriage returns ("" when it can't be read).
inline std::string read_file(const std::string& path)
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

inline std::string item_text(HWND dialog, int id)
{
    char text[1024] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// A path from the build (a Unix path under Wine) as a drive path.
inline std::string drive_path(std::string path)
{
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    for (char& ch : path)
        if (ch == '/')
            ch = '\\';
    return path;
}

struct Run {
    PROCESS_INFORMATION pi{};
    std::string out_path;
};

// kor.exe (without --batch, unless `batch`) on the script; standard output
// and error go to SCRIPT.stdout.
inline bool start(const std::string& kor, const std::string& script, Run& run, bool batch = false)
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
    std::string cmd = "\"" + kor + "\" " + (batch ? "--batch " : "") + "\"" + script + "\"";
    BOOL ok = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                             &run.pi);
    CloseHandle(out);
    CloseHandle(in);
    return ok;
}

// A visible window of the process with this title, waited for up to `ms`.
inline HWND find_window(DWORD pid, const char* title, DWORD ms = WAIT_MS)
{
    for (DWORD waited = 0; waited < ms; waited += 100) {
        HWND w = FindWindowA(nullptr, title);
        DWORD owner = 0;
        if (w && IsWindowVisible(w) && GetWindowThreadProcessId(w, &owner) && owner == pid)
            return w;
        Sleep(100);
    }
    return nullptr;
}

// Exit status of the run, or -1 when it had to be killed.
inline int finish(Run& run)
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

// One case of a table: `text` written to `script` and kor.exe started on
// it; false (a failure counted) when it does not start.
inline bool start_case(const std::string& kor, const std::string& script, const char* text,
                       const char* name, Run& run)
{
    write_file(script, text);
    if (start(kor, script, run))
        return true;
    check(false, name, "kor.exe did not start");
    return false;
}

// Removes a file, trying again for up to 2 s while another process still
// holds it open (a run's output file can stay open a moment after the run
// has ended on a busy machine).
inline void remove_file(const std::string& path)
{
    for (int i = 0; i < 40 && !DeleteFileA(path.c_str()); i++) {
        DWORD e = GetLastError();
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED)
            return;
        Sleep(50);
    }
}

// Waits for the case's run to end, checks its exit status and standard
// output, and removes its files.
inline void finish_case(Run& run, const char* name, const std::string& script, int status,
                        const std::string& output)
{
    int got = finish(run);
    std::string out = read_file(run.out_path);
    check(got == status, name, "exit status " + std::to_string(got));
    check(out == output, name, "output '" + out + "'");
    remove_file(script);
    remove_file(run.out_path);
}

}  // namespace korrun
