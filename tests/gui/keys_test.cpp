// Keystrokes on real windows: kor.exe scripts type key sequences into an
// edit window of this test and into notepad, and the text is read back
// through WM_GETTEXT. The edit window lives on this thread, so the test
// pumps its messages while a script runs. Every wait is time-limited.
//   keys_test.exe KOR_EXE
#include "pumprun.h"
#include <string>

using namespace korrun;
using namespace pumprun;

namespace {

struct Target {
    HWND frame = nullptr;
    HWND edit = nullptr;
};
Target target;

LRESULT CALLBACK frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_SIZE && target.edit)
        MoveWindow(target.edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
    return DefWindowProcW(w, msg, wp, lp);
}

void make_target()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KorKeysTarget";
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    target.frame = CreateWindowW(L"KorKeysTarget", L"Kor keys target", WS_OVERLAPPEDWINDOW, 100, 100,
                                 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    target.edit = CreateWindowW(L"EDIT", L"",
                                WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN,
                                0, 0, 400, 300, target.frame, (HMENU)1, wc.hInstance, nullptr);
    ShowWindow(target.frame, SW_SHOW);
    UpdateWindow(target.frame);
}

// Two more windows: another one to have the focus meanwhile, and a form
// of two fields named by their text.
struct Others {
    HWND frame = nullptr, edit = nullptr;
    HWND form = nullptr, first = nullptr, second = nullptr;
};
Others others;

void make_others()
{
    HINSTANCE inst = GetModuleHandleW(nullptr);
    others.frame = CreateWindowW(L"KorKeysTarget", L"Kor keys other", WS_OVERLAPPEDWINDOW, 520, 100,
                                 300, 200, nullptr, nullptr, inst, nullptr);
    others.edit = CreateWindowW(L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 280, 150,
                                others.frame, (HMENU)1, inst, nullptr);
    others.form = CreateWindowW(L"KorKeysTarget", L"Kor keys form", WS_OVERLAPPEDWINDOW, 100, 420,
                                400, 160, nullptr, nullptr, inst, nullptr);
    others.first = CreateWindowW(L"EDIT", L"first field", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 10,
                                 300, 24, others.form, (HMENU)1, inst, nullptr);
    others.second = CreateWindowW(L"EDIT", L"second field", WS_CHILD | WS_VISIBLE | WS_BORDER, 10,
                                  50, 300, 24, others.form, (HMENU)2, inst, nullptr);
    // Other programs see a window's own name, which this system's edit
    // controls leave empty (Windows keeps the text they were made with):
    // the fields get theirs, so that they can be named.
    DefWindowProcW(others.first, WM_SETTEXT, 0, (LPARAM)L"first field");
    DefWindowProcW(others.second, WM_SETTEXT, 0, (LPARAM)L"second field");
    ShowWindow(others.frame, SW_SHOW);
    ShowWindow(others.form, SW_SHOW);
}

int capslock_presses = 0;  // seen by this thread's windows

void count_capslock(const MSG& m)
{
    if (m.message == WM_KEYDOWN && m.wParam == VK_CAPITAL)
        ++capslock_presses;
}

// --- typing into our own edit window

struct TypeCase {
    const char* setup;  // script lines before SendKey ("" none)
    const char* keys;   // the sequence as written in the script
    const wchar_t* text;
    const char* result;
};

const TypeCase type_cases[] = {
    {"", "abc", L"abc", "0"},
    {"", "Hello, World{!}", L"Hello, World!", "0"},  // capitals and ! through the layout's Shift
    {"", "a{ENTER 2}b", L"a\r\n\r\nb", "0"},
    {"", "x~y", L"x\r\ny", "0"},
    {"", "x{NUMPAD~}y", L"x\r\ny", "0"},
    {"", "{a 3}{b 0}c", L"aaac", "0"},
    {"", "{+}{~}{{}{}}{!}{^}", L"+~{}!^", "0"},
    {"", "a{TAB}b{SPACE}c{SP}d", L"a\tb c d", "0"},
    {"", "abc{BS}{BACKSPACE}", L"a", "0"},
    {"", "abcd{LEFT 2}X{RIGHT}Y", L"abXcYd", "0"},
    {"", "abcd+{LEFT 2}Z", L"abZ", "0"},
    {"", "abcd{HOME}{DEL}X{END}Y", L"XbcdY", "0"},
    {"", "one{ENTER}two^{HOME}X", L"Xone\r\ntwo", "0"},
    {"", "+abc", L"Abc", "0"},
    {"", "{*LSHIFT}a{*RSHIFT}b", L"AB", "0"},
    {"", "ab!xc", L"abc", "0"},  // Alt+x types nothing into an edit control
    {"", "caf\xe9 na\xefve", L"caf\u00e9 na\u00efve", "0"},
    {"", "abc{NOSUCHKEY}def", L"abc", "-1"},
    {"", "ab{ENTER", L"ab", "-1"},
    {"", "ab{TAB 40000}cd", L"ab", "-1"},
    {"IntControl(88, 1, 0, 0, 0)\r\n", "Via SendInput~", L"Via SendInput\r\n", "0"},
    {"IntControl(35, 0, 0, 0, 0)\r\n", "{z 20}", L"zzzzzzzzzzzzzzzzzzzz", "0"},
};

void typing_cases(const std::string& kor)
{
    for (const TypeCase& c : type_cases) {
        SetWindowTextW(target.edit, L"");
        focus_on(target.frame, target.edit);
        std::string text = std::string(c.setup) + "Echo(SendKey(\"" + c.keys + "\"))\r\n";
        int rc;
        std::string out = run_script(kor, text, true, &rc);
        std::wstring got = text_of(target.edit);
        check(rc == 0 && out == std::string(c.result) + "\n" && got == c.text,
              (std::string("SendKey ") + c.keys).c_str(),
              "rc " + std::to_string(rc) + ", output [" + out + "], text [" + narrow(got) + "]");
    }
}

// CapsLock is off while a sequence is typed and switched on again
// afterwards. The engine switches it on itself first, as a thread knows
// only the toggles it made (or saw) itself: the window sees CapsLock pressed
// four times (on, off for the sequence, on again, off), and the text comes
// out as typed.
void capslock_case(const std::string& kor)
{
    SetWindowTextW(target.edit, L"");
    focus_on(target.frame, target.edit);
    capslock_presses = 0;
    int rc;
    std::string out = run_script(kor,
                                 "Echo(KeyToggleSet(@CAPSLOCK, @ON))\r\n"
                                 "Echo(KeyToggleGet(@CAPSLOCK))\r\n"
                                 "Echo(SendKey(\"abC\"))\r\n"
                                 "Echo(KeyToggleGet(@CAPSLOCK))\r\n"
                                 "Echo(KeyToggleSet(@CAPSLOCK, @OFF))\r\n"
                                 "Echo(KeyToggleGet(@CAPSLOCK))\r\n"
                                 "Echo(KeyToggleSet(@CAPSLOCK, @OFF))\r\n",
                                 true, &rc);
    std::wstring got = text_of(target.edit);
    check(rc == 0 && out == "0\n1\n0\n1\n1\n0\n0\n" && got == L"abC" && capslock_presses == 4,
          "KeyToggleSet, KeyToggleGet and SendKey with CapsLock on",
          "output [" + out + "], text [" + narrow(got) + "], CapsLock pressed " +
              std::to_string(capslock_presses) + " times");
}

void press(BYTE vk, bool up)
{
    keybd_event(vk, (BYTE)MapVirtualKeyA(vk, MAPVK_VK_TO_VSC), up ? KEYEVENTF_KEYUP : 0, 0);
}

// IsKeyDown sees keys held by another program.
void held_keys_case(const std::string& kor)
{
    focus_on(target.frame, target.edit);
    const char* script = "Echo(IsKeyDown(@SHIFT) : IsKeyDown(@CTRL) : IsKeyDown(@SHIFT | @CTRL))\r\n";
    int rc;
    std::string none = run_script(kor, script, true, &rc);
    press(VK_SHIFT, false);
    std::string shift = run_script(kor, script, true, &rc);
    press(VK_CONTROL, false);
    std::string both = run_script(kor, script, true, &rc);
    press(VK_CONTROL, true);
    press(VK_SHIFT, true);
    pump_for(100);
    check(none == "000\n" && shift == "100\n" && both == "111\n", "IsKeyDown",
          "none [" + none + "], Shift [" + shift + "], both [" + both + "]");
}

// WaitForKey and WaitForKeyEx answer the key pressed; keys not awaited
// (and an awaited letter without its Ctrl) do not end the wait. The keys are
// pressed every half second until the script ends, as the test can't know
// when its wait has begun.
void wait_cases(const std::string& kor)
{
    focus_on(target.frame, target.edit);
    int rc;
    auto ctrl_c = [] {
        press('Y', false), press('Y', true);
        press('C', false), press('C', true);
        press(VK_CONTROL, false), press('C', false), press('C', true), press(VK_CONTROL, true);
    };
    std::string out = run_script(kor, "Echo(WaitForKey(\"{F2}\", \"x\", \"\", \"^c\", \"{ESC}\"))\r\n",
                                 false, &rc, ctrl_c);
    check(rc == 0 && out == "4\n", "WaitForKey: the fourth key", "rc " + std::to_string(rc) + ", output [" + out + "]");
    auto f2 = [] { press(VK_F2, false), press(VK_F2, true); };
    out = run_script(kor, "Echo(WaitForKeyEx(\"{F1}q{F2}\", 30))\r\n", false, &rc, f2);
    check(rc == 0 && out == "3\n", "WaitForKeyEx: the third key", "rc " + std::to_string(rc) + ", output [" + out + "]");
    auto shift = [] { press(VK_RSHIFT, false), press(VK_RSHIFT, true); };
    out = run_script(kor, "Echo(WaitForKeyEx(\"a{SHIFT}\", 30))\r\n", false, &rc, shift);
    check(rc == 0 && out == "2\n", "WaitForKeyEx: Shift as a key", "rc " + std::to_string(rc) + ", output [" + out + "]");
    DWORD start = GetTickCount();
    out = run_script(kor, "Echo(WaitForKeyEx(\"{F1}\", 2))\r\n", true, &rc, f2);
    DWORD spent = GetTickCount() - start;
    check(rc == 0 && out == "0\n" && spent >= 2000, "WaitForKeyEx: the time runs out",
          "rc " + std::to_string(rc) + ", output [" + out + "], " + std::to_string(spent) + " ms");
}

// --- typing into a window found by name

std::string id_of(HWND w)
{
    char id[32];
    snprintf(id, sizeof id, "#WIN$ID#%08lX", (unsigned long)(uintptr_t)w);
    return id;
}

// SendKeysTo brings the named window to the front first; its edit gets the
// keys though another window had the focus. An empty name types into the
// window that has the focus.
void sendkeysto_cases(const std::string& kor)
{
    SetWindowTextW(target.edit, L"");
    SetWindowTextW(others.edit, L"");
    const struct {
        std::string call;
        const wchar_t* target_text;
        const wchar_t* other_text;
    } cases[] = {
        {"SendKeysTo(\"Kor keys target\", \"abc\")", L"abc", L""},
        {"SendKeysTo(\"~keys targ\", \"{END}d\")", L"abcd", L""},
        {"SendKeysTo(\"Kor keys target~\", \"{END}e\")", L"abcde", L""},
        {"SendKeysTo(\"" + id_of(target.frame) + "\", \"{END}f\")", L"abcdef", L""},
        {"SendKeysTo(\"\", \"xyz\")", L"abcdef", L"xyz"},
        {"SendKeysTo(\"Kor keys target\", \"{END}{NOPE}\")", L"abcdef", L"xyz"},
    };
    const char* results[] = {"0", "0", "0", "0", "0", "-1"};
    int i = 0;
    for (const auto& c : cases) {
        focus_on(others.frame, others.edit);
        int rc;
        std::string out = run_script(kor, "Echo(" + c.call + ")\r\n", true, &rc);
        std::wstring got = text_of(target.edit), other = text_of(others.edit);
        check(rc == 0 && out == std::string(results[i++]) + "\n" && got == c.target_text &&
                  other == c.other_text,
              c.call.c_str(),
              "output [" + out + "], target [" + narrow(got) + "], other [" + narrow(other) + "]");
    }
}

// SendKeysChild gives the focus to the named field of the named window.
void sendkeyschild_cases(const std::string& kor)
{
    focus_on(others.frame, others.edit);
    int rc;
    std::string out = run_script(kor,
                                 "Echo(SendKeysChild(\"Kor keys form\", \"second field\", \"{END} two\"))\r\n"
                                 "Echo(SendKeysChild(\"~keys form\", \"first\", \"{HOME}the \"))\r\n"
                                 "Echo(SendKeysChild(\"Kor keys form\", \"" + id_of(others.second) + "\", \"{END}{!}\"))\r\n",
                                 true, &rc);
    std::wstring first = text_of(others.first), second = text_of(others.second);
    check(rc == 0 && out == "0\n0\n0\n" && first == L"the first field" && second == L"second field two!",
          "SendKeysChild", "output [" + out + "], fields [" + narrow(first) + "] [" + narrow(second) + "]");
}

// A window that is not there: the error, and no key typed anywhere.
void not_found_cases(const std::string& kor)
{
    SetWindowTextW(target.edit, L"");
    SetWindowTextW(others.edit, L"");
    focus_on(others.frame, others.edit);
    HWND gone = CreateWindowW(L"KorKeysTarget", L"Kor keys gone", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    std::string gone_id = id_of(gone);
    DestroyWindow(gone);
    int rc;
    std::string out = run_script(kor,
                                 "IntControl(46, 0, 0, 0, 0)\r\nErrorMode(@OFF)\r\n"
                                 "SendKeysTo(\"Kor no such window~\", \"abc\")\r\nEcho(LastError())\r\n"
                                 "SendKeysTo(\"" + gone_id + "\", \"abc\")\r\nEcho(LastError())\r\n"
                                 "SendKeysTo(\"#WIN$ID#123\", \"abc\")\r\nEcho(LastError())\r\n"
                                 "SendKeysChild(\"Kor no such window~\", \"first field\", \"abc\")\r\nEcho(LastError())\r\n"
                                 "SendKeysChild(\"Kor keys form\", \"no such field\", \"abc\")\r\nEcho(LastError())\r\n",
                                 true, &rc);
    std::wstring got = text_of(target.edit), other = text_of(others.edit);
    std::wstring first = text_of(others.first), second = text_of(others.second);
    check(rc == 0 && out == "1045\n1045\n1045\n1877\n1878\n" && got.empty() && other.empty() &&
              first == L"the first field" && second == L"second field two!",
          "SendKeysTo and SendKeysChild: windows not found",
          "output [" + out + "], typed [" + narrow(got) + "] [" + narrow(other) + "]");
}

// --- typing into notepad

BOOL CALLBACK find_notepad(HWND w, LPARAM p)
{
    auto* want = reinterpret_cast<std::pair<DWORD, HWND>*>(p);
    char cls[32] = "";
    DWORD pid = 0;
    GetClassNameA(w, cls, sizeof cls);
    GetWindowThreadProcessId(w, &pid);
    if (pid == want->first && !_stricmp(cls, "Notepad") && IsWindowVisible(w))
        want->second = w;
    return want->second == nullptr;
}

void notepad_case(const std::string& kor)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char cmd[] = "notepad.exe";
    if (!CreateProcessA(nullptr, cmd, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        check(false, "notepad starts");
        return;
    }
    std::pair<DWORD, HWND> found{pi.dwProcessId, nullptr};
    for (int i = 0; i < 150 && !found.second; ++i) {
        Sleep(100);
        EnumWindows(find_notepad, (LPARAM)&found);
    }
    HWND edit = found.second ? FindWindowExA(found.second, nullptr, "Edit", nullptr) : nullptr;
    if (edit) {
        SetForegroundWindow(found.second);
        pump_for(300);
        int rc;
        std::string out = run_script(
            kor, "Echo(SendKey(\"Typed into notepad{ENTER}+second line{TAB}~{{}end{}}\"))\r\n", true,
            &rc);
        std::wstring got = text_of(edit);
        check(rc == 0 && out == "0\n" && got == L"Typed into notepad\r\nSecond line\t\r\n{end}",
              "SendKey into notepad", "output [" + out + "], text [" + narrow(got) + "]");
        // Found by a part of its title while another window has the focus.
        focus_on(others.frame, others.edit);
        out = run_script(kor, "Echo(SendKeysTo(\"~Notepad\", \"^{END} and more\"))\r\n", true, &rc);
        got = text_of(edit);
        check(rc == 0 && out == "0\n" && got == L"Typed into notepad\r\nSecond line\t\r\n{end} and more",
              "SendKeysTo notepad", "output [" + out + "], text [" + narrow(got) + "]");
    } else {
        check(false, "notepad's window and edit control");
    }
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: keys_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    on_message = count_capslock;
    make_target();
    make_others();
    pump_for(300);
    typing_cases(kor);
    capslock_case(kor);
    held_keys_case(kor);
    wait_cases(kor);
    sendkeysto_cases(kor);
    sendkeyschild_cases(kor);
    not_found_cases(kor);
    notepad_case(kor);
    DestroyWindow(target.frame);
    DestroyWindow(others.frame);
    DestroyWindow(others.form);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
