// Helpers of the GUI tests whose windows live on the test's own thread:
// the test pumps its messages while a kor.exe script runs and drives them.
#pragma once
#include "korrun.h"
#include <functional>
#include <string>

namespace pumprun {

using korrun::read_file;
using korrun::temp_dir;
using korrun::write_file;

constexpr DWORD SCRIPT_MS = 60000;

// Called with every message the pump takes, before it is dispatched.
inline void (*on_message)(const MSG&) = nullptr;

inline void pump()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (on_message)
            on_message(m);
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

inline void pump_for(DWORD ms)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        pump();
    }
}

// Brings the window to the front with the keyboard focus on `focus`.
inline void focus_on(HWND top, HWND focus)
{
    SetForegroundWindow(top);
    SetActiveWindow(top);
    if (focus)
        SetFocus(focus);
    pump_for(100);
}

inline std::wstring text_of(HWND w)
{
    wchar_t buf[4096] = L"";
    SendMessageW(w, WM_GETTEXT, 4096, (LPARAM)buf);
    return buf;
}

inline std::string narrow(const std::wstring& s)
{
    std::string out;
    for (wchar_t c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c < 128)
            out += (char)c;
        else {
            char hex[12];
            snprintf(hex, sizeof hex, "<%04X>", c);
            out += hex;
        }
    }
    return out;
}

// Runs the script text with kor.exe, pumping this thread's messages
// meanwhile; answers its output (standard output and error together) and
// its exit status (-1 when it had to be ended).
inline std::string run_script(const std::string& kor, const std::string& text, bool batch,
                              int* rc, const std::function<void()>& every_half_second = nullptr)
{
    static int serial = 0;
    std::string script = temp_dir() + "kor_input_" + std::to_string(++serial) + ".kor";
    write_file(script, text.c_str());
    korrun::Run run;
    *rc = -1;
    if (!korrun::start(kor, script, run, batch))
        return "(kor.exe did not start)";
    DWORD start = GetTickCount(), ticked = start;
    while (GetTickCount() - start < SCRIPT_MS) {
        DWORD r = MsgWaitForMultipleObjects(1, &run.pi.hProcess, FALSE, 100, QS_ALLINPUT);
        pump();
        if (r == WAIT_OBJECT_0)
            break;
        if (every_half_second && GetTickCount() - ticked >= 500) {
            ticked = GetTickCount();
            every_half_second();
        }
    }
    *rc = korrun::finish(run);
    pump_for(100);  // input still queued for this thread's windows
    return read_file(run.out_path);
}

}  // namespace pumprun
