// The mouse functions on a window of this test: a frame with a button and a
// pad that records the mouse messages it receives. kor.exe scripts move the
// pointer, click and drag; the test reads the pointer back with
// GetCursorPos and checks what the pad and the button saw. The screen is
// the test display's 1024 by 768, so a virtual-screen unit is 1.024 pixels
// across and 0.768 down. Every wait is time-limited.
//   mouse_test.exe KOR_EXE
#include "pumprun.h"
#include <cstdio>
#include <string>

using namespace korrun;
using namespace pumprun;

namespace {

// The pad's child-window id, passed as its HMENU when it is created.
constexpr int PAD_ID = 2;

// Shared by pad_proc and frame_proc, which write it while messages are handled, and by the case
// functions, which read it after a script has run. Each case resets it with Seen{} so that the
// counts and points start from zero.
struct Seen {
    UINT msg = 0;      // the last button message
    WPARAM keys = 0;   // its MK_* flags
    POINT at = {};     // where (the pad's client coordinates)
    POINT down = {};   // where the left button last went down
    POINT up = {};     // and up
    int clicks = 0;    // BN_CLICKED of the button
    int downs = 0;     // left-button downs on the pad
};
Seen seen;
// Set once by make_windows. frame_proc compares the sender of WM_COMMAND with button, and the
// cases read the window rectangles of all three.
HWND frame, button, pad;

// The range runs from WM_LBUTTONDOWN to WM_MBUTTONDBLCLK. It takes in the down, up and
// double-click messages of the left, right and middle buttons, and no wheel message.
bool is_button_message(UINT m) { return m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK; }

LRESULT CALLBACK pad_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (is_button_message(msg) && msg != WM_MOUSEMOVE) {
        // The casts to short keep points left of or above the client area negative while the pad
        // holds the capture. A low word of 0xFFF6 gives -10 rather than 65526.
        POINT p = {(short)LOWORD(lp), (short)HIWORD(lp)};
        // Up messages do not overwrite msg, keys or at. After a click the record therefore holds
        // the down or double-click message, with the MK_* flags as they were when the button went
        // down, and that is what click_cases compares.
        if (msg != WM_LBUTTONUP && msg != WM_RBUTTONUP && msg != WM_MBUTTONUP) {
            seen.msg = msg;
            seen.keys = wp;
            seen.at = p;
        }
        // The pad class has CS_DBLCLKS, so a quick second left press arrives as WM_LBUTTONDBLCLK.
        // downs therefore counts only plain presses, and play_cases expects exactly one.
        if (msg == WM_LBUTTONDOWN) {
            seen.down = p;
            ++seen.downs;
            SetCapture(w);  // the release counts wherever it happens
        }
        if (msg == WM_LBUTTONUP) {
            seen.up = p;
            ReleaseCapture();
        }
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// Counts only BN_CLICKED notifications that come from the push button. Every message, counted or
// not, still goes on to DefWindowProcW.
LRESULT CALLBACK frame_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED && (HWND)lp == button)
        ++seen.clicks;
    return DefWindowProcW(w, msg, wp, lp);
}

// One WNDCLASSW serves both registrations. The pad class keeps the instance, arrow cursor and
// window-colour brush of the frame class, and only the pad class gets CS_DBLCLKS, so only the pad
// receives double-click messages.
void make_windows()
{
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"KorMouseFrame";
    RegisterClassW(&wc);
    wc.lpfnWndProc = pad_proc;
    wc.style = CS_DBLCLKS;
    wc.lpszClassName = L"KorMousePad";
    RegisterClassW(&wc);
    // The cases read the windows' places back with GetWindowRect, so the 200,150 origin and 500 by
    // 400 size matter only in keeping the frame on the screen.
    frame = CreateWindowW(L"KorMouseFrame", L"Kor mouse target", WS_OVERLAPPEDWINDOW, 200, 150, 500,
                          400, nullptr, nullptr, inst, nullptr);
    button = CreateWindowW(L"BUTTON", L"Press me", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20, 120,
                           40, frame, (HMENU)1, inst, nullptr);
    // The pad's WS_BORDER is one pixel wide. That is why click_cases and play_cases subtract one
    // more pixel from its window rectangle to reach client coordinates.
    pad = CreateWindowW(L"KorMousePad", L"Pad", WS_CHILD | WS_VISIBLE | WS_BORDER, 20, 100, 400, 200,
                        frame, (HMENU)PAD_ID, inst, nullptr);
    ShowWindow(frame, SW_SHOW);
    UpdateWindow(frame);
    focus_on(frame, nullptr);
}

std::string pt_text(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Screen coordinates of the pointer. The result stays 0,0 if GetCursorPos fails.
POINT cursor()
{
    POINT p = {};
    GetCursorPos(&p);
    return p;
}

// The frame is brought to the front again before every script, so each case starts from the same
// foreground window.
std::string run(const std::string& kor, const std::string& script, int* rc)
{
    focus_on(frame, nullptr);
    return run_script(kor, script, true, rc);
}

// The pixel that virtual (x, y) names from the corner (left, top).
POINT pixel(int left, int top, int x, int y)
{
    // MulDiv rounds to the nearest pixel. On 1024 by 768, x 500 gives 512 and y 500 gives 384, and
    // 999,999 gives 1023,767. From a corner, -100,-100 gives -102,-77.
    return {left + MulDiv(x, GetSystemMetrics(SM_CXSCREEN), 1000),
            top + MulDiv(y, GetSystemMetrics(SM_CYSCREEN), 1000)};
}

// Each MouseMove must echo 1 and leave the pointer on exactly the pixel its units map to. Units
// count from the screen's corner, from the frame's corner, or from the button's corner when a
// child is named. The "~mouse tar" title is expected to reach the same frame as the full caption.
void move_cases(const std::string& kor)
{
    // The rectangles are read once. None of the moves shifts a window, so the expected pixels stay
    // valid for every case.
    RECT fr, br;
    GetWindowRect(frame, &fr);
    GetWindowRect(button, &br);
    const struct {
        const char* call;
        POINT want;
    } cases[] = {
        {"MouseMove(500, 500, \"\", \"\")", pixel(0, 0, 500, 500)},
        {"MouseMove(0, 0, \"\", \"\")", {0, 0}},
        {"MouseMove(999, 999, \"\", \"\")", pixel(0, 0, 999, 999)},
        {"MouseMove(10, 20, \"Kor mouse target\", \"\")", pixel(fr.left, fr.top, 10, 20)},
        {"MouseMove(10, 20, \"~mouse tar\", \"\")", pixel(fr.left, fr.top, 10, 20)},
        {"MouseMove(5, 5, \"Kor mouse target\", \"Press me\")", pixel(br.left, br.top, 5, 5)},
        {"MouseMove(-100, -100, \"Kor mouse target\", \"\")", pixel(fr.left, fr.top, -100, -100)},
    };
    for (const auto& c : cases) {
        int rc;
        std::string out = run(kor, std::string("Echo(") + c.call + ")\r\n", &rc);
        POINT at = cursor();
        check(rc == 0 && out == "1\n" && at.x == c.want.x && at.y == c.want.y, c.call,
              "output [" + out + "], pointer " + pt_text(at) + ", wanted " + pt_text(c.want));
    }
    // Off the screen: an error, and the pointer stays where it was.
    SetCursorPos(300, 300);
    pump_for(100);
    int rc;
    // With ErrorMode(@OFF) each failing call leaves its code for LastError, and the script goes
    // on. Take -300 units from a frame at x 200: that is 200 - 307 = -107, left of the screen. A
    // unit of 1000 is past the last on-screen unit, 999.
    std::string out = run(kor,
                          "ErrorMode(@OFF)\r\nMouseMove(1000, 500, \"\", \"\")\r\nEcho(LastError())\r\n"
                          "MouseMove(-300, 10, \"Kor mouse target\", \"\")\r\nEcho(LastError())\r\n"
                          "MouseMove(1, 1, \"Kor mouse target\", \"No such child\")\r\nEcho(LastError())\r\n",
                          &rc);
    POINT at = cursor();
    // The pointer must still be where SetCursorPos put it, so none of the failing calls may have
    // moved it.
    check(rc == 0 && out == "1922\n1922\n1921\n" && at.x == 300 && at.y == 300,
          "MouseMove off the screen, to a missing child", "output [" + out + "], pointer " + pt_text(at));
}

// The numbers of "x1 y1 x2 y2" name the rectangle's edges: each maps back
// to its pixel (or to the next one, where no unit maps to that very pixel).
bool names_rect(const std::string& line, const RECT& r)
{
    // Any line without four leading numbers fails. sscanf stops after the fourth number, so the
    // lines that follow in the substring are ignored.
    long v[4];
    if (sscanf(line.c_str(), "%ld %ld %ld %ld", &v[0], &v[1], &v[2], &v[3]) != 4)
        return false;
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    long edge[4] = {r.left, r.top, r.right, r.bottom};
    for (int i = 0; i < 4; ++i)
        if (labs(MulDiv(v[i], i % 2 ? cy : cx, 1000) - edge[i]) > 1)
            return false;
    return true;
}

void coords_cases(const std::string& kor)
{
    RECT fr, br;
    GetWindowRect(frame, &fr);
    GetWindowRect(button, &br);
    int rc;
    std::string out = run(kor,
                          "Echo(MouseCoords(\"\", \"\"))\r\n"
                          "Echo(MouseCoords(\"Kor mouse target\", \"\"))\r\n"
                          "Echo(MouseCoords(\"Kor mouse target\", \"Press me\"))\r\n",
                          &rc);
    size_t one = out.find('\n'), two = out.find('\n', one + 1);
    // Output line one must be the whole screen. Lines two and three are checked against the frame
    // rectangle and the button rectangle in turn.
    bool ok = rc == 0 && one != std::string::npos && two != std::string::npos &&
              out.substr(0, one) == "0 0 1000 1000" && names_rect(out.substr(one + 1), fr) &&
              names_rect(out.substr(two + 1), br);
    check(ok, "MouseCoords", "output [" + out + "], frame at " + std::to_string(fr.left) + "," +
                                 std::to_string(fr.top) + ", button at " + std::to_string(br.left) +
                                 "," + std::to_string(br.top));
}

void click_cases(const std::string& kor)
{
    RECT pr;
    GetWindowRect(pad, &pr);
    // A point well inside the pad, in virtual units from the frame's corner.
    const std::string onto_pad = "MouseMove(100, 200, \"Kor mouse target\", \"\")\r\n";
    // The value {0,0} is only a start. The block below replaces it with the pad-client point that
    // the MouseMove in onto_pad should reach.
    POINT pad_point = pixel(0, 0, 0, 0);
    {
        RECT fr;
        GetWindowRect(frame, &fr);
        pad_point = pixel(fr.left, fr.top, 100, 200);
        pad_point.x -= pr.left + 1;  // the pad's client area starts inside its border
        pad_point.y -= pr.top + 1;
    }
    const struct {
        const char* call;
        UINT msg;
        WPARAM keys;
    } cases[] = {
        {"MouseClick(@LCLICK, 0)", WM_LBUTTONDOWN, MK_LBUTTON},
        {"MouseClick(@RCLICK, 0)", WM_RBUTTONDOWN, MK_RBUTTON},
        {"MouseClick(@MCLICK, 0)", WM_MBUTTONDOWN, MK_MBUTTON},
        {"MouseClick(@LDBLCLICK, 0)", WM_LBUTTONDBLCLK, MK_LBUTTON},
        {"MouseClick(@RDBLCLICK, 0)", WM_RBUTTONDBLCLK, MK_RBUTTON},
        {"MouseClick(@MDBLCLICK, 0)", WM_MBUTTONDBLCLK, MK_MBUTTON},
        {"MouseClick(@LCLICK, @CTRL)", WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL},
        {"MouseClick(@LCLICK, @SHIFT | @CTRL)", WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL | MK_SHIFT},
        {"MouseClick(@RCLICK, @LBUTTON)", WM_RBUTTONDOWN, MK_RBUTTON | MK_LBUTTON},
    };
    // Each case moves onto the pad and then clicks. The pad must have received the listed message
    // with exactly the listed MK_* flags, at the same client point.
    for (const auto& c : cases) {
        seen = Seen{};
        Sleep(GetDoubleClickTime());  // no click is taken for the second of a double click
        int rc;
        std::string out = run(kor, onto_pad + "Echo(" + c.call + ")\r\n", &rc);
        bool at_point = seen.at.x == pad_point.x && seen.at.y == pad_point.y;
        char detail[160];
        snprintf(detail, sizeof detail, "output [%s], message %#x keys %#x at %ld,%ld (wanted %ld,%ld)",
                 out.c_str(), seen.msg, (unsigned)seen.keys, seen.at.x, seen.at.y, pad_point.x,
                 pad_point.y);
        check(rc == 0 && out == "1\n" && seen.msg == c.msg && seen.keys == c.keys && at_point, c.call,
              detail);
    }
    // Nothing is held afterwards.
    check(!(GetAsyncKeyState(VK_LBUTTON) & 0x8000) && !(GetAsyncKeyState(VK_CONTROL) & 0x8000) &&
              !(GetAsyncKeyState(VK_SHIFT) & 0x8000),
          "MouseClick lets go of what it held");
}

void click_button_cases(const std::string& kor)
{
    seen = Seen{};
    // With the pointer parked far from the button, the pointer ends in the button's middle only if
    // MouseClickBtn moves it there itself.
    SetCursorPos(5, 5);
    Sleep(GetDoubleClickTime());
    int rc;
    std::string out = run(kor, "Echo(MouseClickBtn(\"Kor mouse\", \"Press me\", @LCLICK))\r\n", &rc);
    RECT br;
    GetWindowRect(button, &br);
    POINT at = cursor();
    // The middle comes from integer halves of the window rectangle. A button spanning 228 to 348
    // gives x 288.
    POINT middle = {(br.left + br.right) / 2, (br.top + br.bottom) / 2};
    check(rc == 0 && out == "1\n" && seen.clicks == 1 && at.x == middle.x && at.y == middle.y,
          "MouseClickBtn on a button",
          "output [" + out + "], clicks " + std::to_string(seen.clicks) + ", pointer " + pt_text(at));
    // Not found: the errors, and no click anywhere.
    seen = Seen{};
    // Both lookups must fail with the codes shown. seen was reset just before, so any stray click
    // would make clicks non-zero.
    out = run(kor,
              "IntControl(46, 0, 0, 0, 0)\r\nErrorMode(@OFF)\r\n"
              "MouseClickBtn(\"Kor mouse target\", \"Press me not\", @LCLICK)\r\nEcho(LastError())\r\n"
              "MouseClickBtn(\"Kor no such window~\", \"Press me\", @LCLICK)\r\nEcho(LastError())\r\n",
              &rc);
    check(rc == 0 && out == "1921\n1920\n" && seen.clicks == 0, "MouseClickBtn: windows not found",
          "output [" + out + "]");
}

void info_cases(const std::string& kor)
{
    RECT fr;
    GetWindowRect(frame, &fr);
    char frame_id[32], button_id[32];
    // The handle is written as eight upper-case hex digits after the "#WIN$ID#" prefix. Converting
    // it to unsigned long keeps its low 32 bits.
    snprintf(frame_id, sizeof frame_id, "#WIN$ID#%08lX", (unsigned long)(uintptr_t)frame);
    snprintf(button_id, sizeof button_id, "#WIN$ID#%08lX", (unsigned long)(uintptr_t)button);
    int rc;
    std::string out = run(kor,
                          "MouseMove(500, 500, \"\", \"\")\r\n"
                          "Echo(MouseInfo(2))\r\n"
                          "Echo(MouseInfo(4))\r\n"
                          "MouseMove(5, 5, \"Kor mouse target\", \"Press me\")\r\n"
                          "Echo(MouseInfo(0))\r\n"
                          "Echo(MouseInfo(1))\r\n"
                          "Echo(MouseInfo(5) == MouseCoords(\"Kor mouse target\", \"\"))\r\n"
                          "Echo(MouseInfo(6))\r\n"
                          "Echo(MouseInfo(7))\r\n"
                          "Echo(MouseInfo(3))\r\n",
                          &rc);
    POINT mid = pixel(0, 0, 500, 500);
    // The lines are expected in script order. MouseInfo(2) gives units and MouseInfo(4) gives
    // pixels (512 384 on 1024 by 768). Then come the frame caption, the button text, 1 for the
    // comparison with MouseCoords, both window ids, and 0 for MouseInfo(3) while no button is
    // held.
    std::string want = "500 500\n" + std::to_string(mid.x) + " " + std::to_string(mid.y) +
                       "\nKor mouse target\nPress me\n1\n" + frame_id + "\n" + button_id + "\n0\n";
    check(rc == 0 && out == want, "MouseInfo", "output [" + out + "], wanted [" + want + "]");
    // A button held by another program.
    mouse_event(MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0);
    out = run(kor, "Echo(MouseInfo(3))\r\nEcho(IsKeyDown(8))\r\n", &rc);
    mouse_event(MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
    pump_for(100);
    check(rc == 0 && out == "8\n1\n", "MouseInfo(3) and IsKeyDown(@RBUTTON) with the right button held",
          "output [" + out + "]");
}

// MousePlay: a drag on the pad from one point to another, taking its time,
// and a right click at the end.
void play_cases(const std::string& kor)
{
    // in_pad turns units from the frame's corner into pad client coordinates, minus the one-pixel
    // border.
    RECT fr, pr;
    GetWindowRect(frame, &fr);
    GetWindowRect(pad, &pr);
    auto in_pad = [&](int x, int y) {
        POINT p = pixel(fr.left, fr.top, x, y);
        return POINT{p.x - pr.left - 1, p.y - pr.top - 1};
    };
    seen = Seen{};
    Sleep(GetDoubleClickTime());
    int rc;
    DWORD start = GetTickCount();
    std::string out = run(kor,
                          "MouseMove(50, 200, \"Kor mouse target\", \"\")\r\n"
                          "Echo(MousePlay(\"300 300\", \"Kor mouse target\", \"\", @MPLAYLBUTTON | "
                          "@MPLAYRCLK, 1.0))\r\n",
                          &rc);
    // The unsigned DWORD subtraction gives the right span even if the tick count wraps during the
    // run.
    DWORD spent = GetTickCount() - start;
    POINT from = in_pad(50, 200), to = in_pad(300, 300);
    POINT at = cursor(), want = pixel(fr.left, fr.top, 300, 300);
    char detail[200];
    snprintf(detail, sizeof detail,
             "output [%s], down %ld,%ld up %ld,%ld (wanted %ld,%ld and %ld,%ld), last %#x, %lu ms",
             out.c_str(), seen.down.x, seen.down.y, seen.up.x, seen.up.y, from.x, from.y, to.x, to.y,
             seen.msg, (unsigned long)spent);
    // One left press at the start point and its release at the end point make the drag.
    // WM_RBUTTONDOWN as the last recorded message shows that the right click came after it. The
    // run must also have taken at least 1000 ms.
    check(rc == 0 && out == "1\n" && seen.downs == 1 && seen.down.x == from.x && seen.down.y == from.y &&
              seen.up.x == to.x && seen.up.y == to.y && seen.msg == WM_RBUTTONDOWN && at.x == want.x &&
              at.y == want.y && spent >= 1000,
          "MousePlay: a drag and a click", detail);
}

}  // namespace

// The cases run in a fixed order on one set of windows. The exit code is 2 for a usage error, 1 if
// any check failed and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: mouse_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    make_windows();
    pump_for(300);
    move_cases(kor);
    coords_cases(kor);
    click_cases(kor);
    click_button_cases(kor);
    info_cases(kor);
    play_cases(kor);
    DestroyWindow(frame);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
