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
    pump_for(300);
    typing_cases(kor);
    capslock_case(kor);
    held_keys_case(kor);
    wait_cases(kor);
    notepad_case(kor);
    DestroyWindow(target.frame);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
