// Reads what kor.exe sends to the system debugger output as a debugger of
// it would: starts kor.exe --batch as a debugged process, collects its
// OUTPUT_DEBUG_STRING events until it exits (every wait bounded), and checks
// the text of DebugData and of a trace sent to "*DEBUGDATA*".
//   debugdata_test.exe KOR_EXE

#include "korrun.h"

namespace {

using namespace korrun;

// Runs kor.exe on the script under the debugger; answers the debugger
// output it wrote, or "" with `ok` false when the run could not be watched.
std::string debug_output(const std::string& kor, const std::string& script, bool* ok,
                         int* status)
{
    *ok = false;
    std::string cmd = "\"" + kor + "\" --batch \"" + script + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &si, &pi))
        return "";
    std::string text;
    DWORD start = GetTickCount();
    bool exited = false;
    while (!exited && GetTickCount() - start < WAIT_MS) {
        DEBUG_EVENT ev{};
        if (!WaitForDebugEvent(&ev, 1000))
            continue;
        DWORD cont = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: {
            const OUTPUT_DEBUG_STRING_INFO& o = ev.u.DebugString;
            if (!o.fUnicode && o.nDebugStringLength) {
                std::string piece(o.nDebugStringLength, '\0');
                SIZE_T got = 0;
                if (ReadProcessMemory(pi.hProcess, o.lpDebugStringData, &piece[0], piece.size(),
                                      &got)) {
                    piece.resize(got);
                    if (!piece.empty() && piece.back() == 0)
                        piece.pop_back();
                    text += piece;
                }
            }
            break;
        }
        case EXCEPTION_DEBUG_EVENT:
            // First-chance exceptions belong to the program; a breakpoint is
            // the loader's, passed over.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                cont = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            exited = true;
            *status = (int)ev.u.ExitProcess.dwExitCode;
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, cont);
    }
    if (!exited)
        TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    *ok = exited;
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: debugdata_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string script = temp_dir() + "debugdata_case.kor";
    write_file(script,
               "DebugData(\"alpha\", 42)\r\n"
               "DebugTrace(104, \"\", 1)\r\n"
               "DebugTrace(1, \"*DEBUGDATA*\")\r\n"
               "x = 6 * 7\r\n"
               "DebugTrace(0)\r\n");
    bool ok = false;
    int status = -1;
    std::string text = debug_output(kor, script, &ok, &status);
    check(ok, "the debugged run ends", "status " + std::to_string(status));
    check(status == 0, "kor.exe ends normally", std::to_string(status));
    check(text.find("DebugData:alpha 42\r\n") != std::string::npos, "DebugData's line",
          text.substr(0, 200));
    check(text.find("*** Debug Initialized ***") != std::string::npos,
          "the trace's banner goes to the debugger output");
    check(text.find("\r\nx = 6 * 7\r\nVALUE INT => 42\r\n") != std::string::npos,
          "a statement's record goes to the debugger output");
    DeleteFileA(script.c_str());
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
