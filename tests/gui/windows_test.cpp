// The window functions on windows of this test, checked through the plain
// Win32 calls: placement on the virtual screen (GetWindowRect), child
// windows, messages, menu commands (the WM_COMMAND the window receives),
// activation of a window disabled by its modal dialog and the foreground
// strategies, Snapshot (the bitmap on the clipboard), WinParmSet (the
// system's setting), WinArrange and WinCloseNot. The test pumps its windows' messages
// while each kor.exe script runs; every wait is bounded.
//   windows_test.exe KOR_EXE
#include "pumprun.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using korrun::check;
using pumprun::pump_for;
using pumprun::run_script;

std::string kor;
std::vector<int> commands;  // the WM_COMMAND ids the main window received

// Records the id of each WM_COMMAND whose lParam is 0, which is how a menu command arrives,
// whereas a child control's notification carries the control's handle there. Every message then
// goes to DefWindowProcW. Every window of class kwin_test uses this procedure, so the owner,
// dialog, other, second and keep windows record into the same list.
LRESULT CALLBACK main_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_COMMAND && lp == 0)
        commands.push_back(LOWORD(wp));
    return DefWindowProcW(w, msg, wp, lp);
}

// Makes a kwin_test window at 50,50, 400 by 300. main must register the class first, or
// CreateWindowExW fails and answers null.
HWND make_window(const wchar_t* title, DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                 HWND owner = nullptr, HMENU menu = nullptr)
{
    return CreateWindowExW(0, L"kwin_test", title, style, 50, 50, 400, 300, owner, menu,
                           GetModuleHandleW(nullptr), nullptr);
}

HWND make_child(HWND parent, const wchar_t* cls, const wchar_t* text, int id)
{
    // The id is both the control id and the row: id 1 sits at y 40, id 2 at y 70, id 3 at y 100.
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10 + 30 * id,
                           120, 24, parent, (HMENU)(INT_PTR)id, GetModuleHandleW(nullptr),
                           nullptr);
}

// Runs the lines under --batch; answers the output without carriage returns.
std::string run(const std::string& lines, int* rc = nullptr)
{
    int status;
    // Each script is prefixed with the IntControl(46, 0) line. The caller's lines must end in \r\n
    // themselves.
    std::string out = run_script(kor, "IntControl(46, 0)\r\n" + lines, true, &status);
    // With rc given, the caller judges the exit status. Otherwise a nonzero status is only printed
    // with the output and fails no check by itself.
    if (rc)
        *rc = status;
    else if (status != 0)
        printf("  (exit %d: %s)\n", status, out.c_str());
    // Carriage returns are dropped so each expected answer can be written with "\n" alone.
    std::string clean;
    for (char ch : out)
        if (ch != '\r')
            clean += ch;
    return clean;
}

std::string rect_text(const RECT& r)
{
    char t[64];
    snprintf(t, sizeof t, "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
    return t;
}

bool got(int id) { return std::find(commands.begin(), commands.end(), id) != commands.end(); }

void placement(HWND main)
{
    std::string out = run("Echo(WinPlace(125, 125, 500, 625, \"kwin gui main~\"))\r\n"
                          "Echo(WinPosition(\"kwin gui main~\"))\r\n");
    // WinPlace takes thousandths of the screen. For example, on 1920x1080, 125,125,500,625 gives
    // 240,135,960,675; MulDiv rounds to the nearest pixel.
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    RECT want = {MulDiv(125, cx, 1000), MulDiv(125, cy, 1000), MulDiv(500, cx, 1000),
                 MulDiv(625, cy, 1000)};
    RECT r;
    GetWindowRect(main, &r);
    // rfind at position 0 is a prefix test: the first echoed line must be "1".
    check(out.rfind("1\n", 0) == 0, "WinPlace answers @TRUE", out);
    check(EqualRect(&r, &want), "WinPlace: the window's rectangle", rect_text(r) + " want " + rect_text(want));
    // The window's actual rectangle is converted back to thousandths. WinPosition is then compared
    // with that, not with 125,125,500,625, so rounding in either direction still matches.
    RECT back = {MulDiv(r.left, 1000, cx), MulDiv(r.top, 1000, cy), MulDiv(r.right, 1000, cx),
                 MulDiv(r.bottom, 1000, cy)};
    check(out == "1\n" + rect_text(back) + "\n", "WinPosition reads the rectangle back", out);
}

void children(HWND main, HWND button)
{
    std::string out = run(
        "p = \"kwin gui main~\"\r\n"
        "Echo(WinExistChild(p, \"kwin button\") : WinExistChild(p, \"~button\") : WinExistChild(p, \"kwin none\") : WinExistChild(\"kwin no parent\", \"kwin button\"))\r\n"
        "Echo(WinItemChild(p))\r\n"
        "Echo(WinPlaceChild(0, 0, 500, 500, p, \"kwin button\"))\r\n"
        "Echo(WinPositionChild(p, \"kwin button\"))\r\n"
        "Echo(WinActivChild(p, \"kwin button\"))\r\n"
        "Echo(WinWaitChild(p, \"kwin label\", 5))\r\n");
    RECT client, r;
    GetClientRect(main, &client);
    GetWindowRect(button, &r);
    // A null source maps the button's screen rectangle, as its two POINTs, into main's client
    // coordinates, where WinPlaceChild works.
    MapWindowPoints(nullptr, main, (POINT*)&r, 2);
    // WinPlaceChild uses thousandths of the parent's client area, so 0,0,500,500 is the upper-left
    // quarter. For example, a 384x261 client gives 0,0,192,131.
    RECT want = {0, 0, MulDiv(500, client.right, 1000), MulDiv(500, client.bottom, 1000)};
    // The four WinExistChild results are expected as "1100": found by full name and by "~button",
    // not found for a missing child or a missing parent. WinPositionChild must read 0,0,500,500
    // back exactly.
    check(out.rfind("1100\nkwin button\tkwin label\n1\n0,0,500,500\n1\n1\n", 0) == 0,
          "WinExistChild, WinItemChild, WinPlaceChild, WinPositionChild, WinActivChild, WinWaitChild",
          out);
    check(EqualRect(&r, &want), "WinPlaceChild: the child's rectangle in the client area",
          rect_text(r) + " want " + rect_text(want));
    // GetFocus sees the button because it belongs to this thread, whose messages run_script pumps.
    check(GetFocus() == button, "WinActivChild: the child has the focus");
}

void messages(HWND edit)
{
    char h[32];
    // The handle is written into the script as a decimal number.
    snprintf(h, sizeof h, "%u", (unsigned)(uintptr_t)edit);
    std::string out = run(std::string("h = ") + h + "\r\n"
                          "Echo(SendMessageA(h, 12, 0, \"set by message\"))\r\n"
                          "Echo(SendMessageA(h, 14, 0, \"\"))\r\n");
    wchar_t text[64] = L"";
    GetWindowTextW(edit, text, 64);
    // WM_SETTEXT answers 1, and WM_GETTEXTLENGTH answers 14, the length of "set by message".
    check(out == "1\n14\n", "SendMessageA: WM_SETTEXT and WM_GETTEXTLENGTH answers", out);
    check(!wcscmp(text, L"set by message"), "SendMessageA: the edit's text");
    out = run(std::string("h = ") + h + "\r\n"
              "Echo(SendMessageW(h, 12, 0, ChrHexToUnicode(\"77006900640065002000A903\")))\r\n");
    GetWindowTextW(edit, text, 64);
    // The hex text must reach the edit as exactly the wide string it is compared with.
    check(out == "1\n" && !wcscmp(text, L"wide \x3a9"), "SendMessageW: a Unicode text", out);
    int rc;
    // With window 0 the script is expected to stop with exit status 1 and error number 1889 in its
    // output.
    out = run("SendMessageA(0, 12, 0, \"x\")\r\n", &rc);
    check(rc == 1 && out.find("1889") != std::string::npos, "SendMessageA: no such window", out);
}

void menus()
{
    // Cleared so that commands from earlier scripts cannot satisfy the checks below.
    commands.clear();
    std::string out = run("p = \"kwin gui main~\"\r\n"
                          "Echo(SendMenusTo(p, \"File Save As\"))\r\n"
                          "Echo(SendMenusTo(p, \"file open\"))\r\n"
                          "Echo(SendMenusToEx(p, \"Edit More Deep item\", 1))\r\n"
                          "Echo(SendMenusTo(p, \"Edit Greyed\"))\r\n"
                          "ErrorMode(@OFF)\r\n"
                          "r = SendMenusTo(p, \"File Nothing\")\r\n"
                          "Echo(LastError())\r\n"
                          "r = SendMenusToEx(p, \"File Save\", 4)\r\n"
                          "Echo(LastError())\r\n");
    // Extra pumping so commands still queued for main reach main_proc before the list is read.
    pump_for(200);
    // Three found items answer 1 and the greyed one answers 0. Under ErrorMode(@OFF) the two
    // failing calls do not end the script, and LastError gives 1891 and 1896.
    check(out == "1\n1\n1\n0\n1891\n1896\n", "SendMenusTo: answers and errors", out);
    std::string ids;
    for (int id : commands)
        ids += std::to_string(id) + " ";
    // The ids come from menu resource 1 loaded in main. 101, 102 and 301 must arrive, and 103 and
    // 201 must not.
    check(got(102) && got(101) && got(301), "SendMenusTo: the commands arrived", ids);
    check(!got(103) && !got(201), "SendMenusTo: Save is not Save As; a greyed item is not sent", ids);
}

void activation(HWND main)
{
    HWND owner = make_window(L"kwin gui owner");
    // A visible owned popup over a disabled owner is the state a modal dialog leaves.
    HWND dialog = make_window(L"kwin gui dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE, owner);
    EnableWindow(owner, FALSE);
    // main is put in front first, so the dialog being foreground afterwards is the script's doing.
    SetForegroundWindow(main);
    pump_for(200);
    std::string out = run("Echo(WinActivate(\"kwin gui owner~\"))\r\n");
    check(out == "1\n" && GetForegroundWindow() == dialog,
          "WinActivate: a window disabled by its dialog brings up the dialog", out);
    DestroyWindow(dialog);
    DestroyWindow(owner);

    HWND other = make_window(L"kwin gui other");
    // Strategies 0 to 5 go through IntControl(61, s). Each round first returns the foreground to
    // main, so every strategy must move it on its own.
    for (int s = 0; s <= 5; ++s) {
        SetForegroundWindow(main);
        pump_for(100);
        out = run("IntControl(61, " + std::to_string(s) + ")\r\nEcho(WinActivate(\"kwin gui other~\"))\r\n");
        check(out == "1\n" && GetForegroundWindow() == other,
              ("WinActivate with foreground strategy " + std::to_string(s)).c_str(), out);
    }
    DestroyWindow(other);
}

void snapshot()
{
    // Emptied first so a bitmap left from earlier cannot pass. If the clipboard cannot be opened,
    // this step is skipped.
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    std::string out = run("Echo(Snapshot(0))\r\n");
    BITMAP bm = {};
    if (OpenClipboard(nullptr)) {
        HBITMAP b = (HBITMAP)GetClipboardData(CF_BITMAP);
        if (b)
            GetObjectW(b, sizeof bm, &bm);
        CloseClipboard();
    }
    // The bitmap must span the virtual screen, all monitors together, not just the primary one.
    check(out == "1\n" && bm.bmWidth == GetSystemMetrics(SM_CXVIRTUALSCREEN) &&
              bm.bmHeight == GetSystemMetrics(SM_CYVIRTUALSCREEN),
          "Snapshot(0): a bitmap of the whole screen on the clipboard",
          out + std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight));
}

// Under some systems each program keeps its own copy of the settings, so
// the change is read back where it is kept for later sessions.
int registry_keyboard_delay()
{
    wchar_t v[16] = L"";
    DWORD size = sizeof v;
    // The value is stored as a string. size is in bytes, and a failed read answers -1, which never
    // equals a delay.
    if (RegGetValueW(HKEY_CURRENT_USER, L"Control Panel\\Keyboard", L"KeyboardDelay",
                     RRF_RT_REG_SZ, nullptr, v, &size) != ERROR_SUCCESS)
        return -1;
    return _wtoi(v);
}

void parameters()
{
    int old = 0;
    SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &old, 0);
    // The delay ranges 0 to 3. (old + 1) % 4 is always a different valid value: 3 becomes 0.
    int want = (old + 1) % 4;
    // The first echo is expected to be the previous value and the second the new one.
    std::string out = run("Echo(WinParmSet(22, " + std::to_string(want) + ", 1))\r\nEcho(WinParmGet(22))\r\n");
    int now = registry_keyboard_delay();
    // The restore runs before any check, so the setting is put back even when the first check
    // fails. It is expected to answer the value it replaces, want.
    std::string back = run("Echo(WinParmSet(23, " + std::to_string(old) + ", 1))\r\n");
    check(now == want && out == std::to_string(old) + "\n" + std::to_string(want) + "\n",
          "WinParmSet: the system's keyboard delay", out + " kept: " + std::to_string(now));
    check(back == std::to_string(want) + "\n" && registry_keyboard_delay() == old,
          "WinParmSet by the setting's number: set back", back);
}

void arrange(HWND main)
{
    RECT work, r;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The work area leaves out the taskbar; every expectation below is measured against it.
    int cx = work.right - work.left, cy = work.bottom - work.top;
    // A second window makes sure there are at least two windows to arrange.
    HWND second = make_window(L"kwin gui second");
    pump_for(200);
    std::string out = run("Echo(WinArrange(@ROWS) >= 2)\r\n");
    GetWindowRect(main, &r);
    check(out == "1\n" && r.left == work.left && r.right == work.right && r.bottom - r.top <= cy / 2,
          "WinArrange(@ROWS): full width", out + rect_text(r));
    out = run("Echo(WinArrange(@COLUMNS) >= 2)\r\n");
    GetWindowRect(main, &r);
    check(out == "1\n" && r.top == work.top && r.bottom == work.bottom && r.right - r.left <= cx / 2,
          "WinArrange(@COLUMNS): full height", out + rect_text(r));
    out = run("Echo(WinArrange(@STACK) >= 1)\r\n");
    GetWindowRect(main, &r);
    // @STACK must give exactly three quarters in each direction, by integer division. For example,
    // 1920x1040 gives 1440x780.
    check(out == "1\n" && r.right - r.left == cx * 3 / 4 && r.bottom - r.top == cy * 3 / 4,
          "WinArrange(@STACK): three quarters of the work area", out + rect_text(r));
    DestroyWindow(second);
}

void close_not(HWND main)
{
    HWND keep = make_window(L"kwin gui keep");
    HWND go = make_window(L"kwin gui close me");
    pump_for(200);
    std::string out = run("Echo(WinCloseNot(\"kwin gui keep~\", \"kwin gui main~\") >= 1)\r\n");
    // Pumping lets the close reach "close me", so IsWindow turns false once it is destroyed.
    pump_for(300);
    check(out == "1\n" && IsWindow(keep) && IsWindow(main) && !IsWindow(go),
          "WinCloseNot: closes the others, keeps the named ones", out);
    int rc;
    // Two strings without a comma are expected to end the script with status 1 and error 1895.
    out = run("WinCloseNot(\"a\" \"b\")\r\n", &rc);
    check(rc == 1 && out.find("1895") != std::string::npos, "WinCloseNot: a syntax error", out);
    // go is already gone, so only keep is left to destroy.
    DestroyWindow(keep);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: windows_test KOR_EXE\n");
        return 2;
    }
    kor = argv[1];
    WNDCLASSW wc = {};
    wc.lpfnWndProc = main_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"kwin_test";
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    // Registered before any make_window, so every test window shares main_proc.
    RegisterClassW(&wc);
    // Menu resource 1 of this executable gives menus() the items it sends.
    HWND main = make_window(L"kwin gui main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr,
                            LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1)));
    HWND button = make_child(main, L"BUTTON", L"kwin button", 1);
    make_child(main, L"STATIC", L"kwin label", 2);
    HWND edit = make_child(main, L"EDIT", L"", 3);
    // Lets the windows be created and painted before the first script looks for them.
    pump_for(300);

    placement(main);
    children(main, button);
    messages(edit);
    menus();
    activation(main);
    snapshot();
    parameters();
    arrange(main);
    // Runs last, because its script closes every window but keep and main.
    close_not(main);

    DestroyWindow(main);
    printf("%d failure(s)\n", korrun::failures);
    // The exit status is 1 when any check failed.
    return korrun::failures ? 1 : 0;
}
