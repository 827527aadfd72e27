// Answers the prompts as a user would: kor.exe (without --batch) runs a
// small script that asks something; the test finds the prompt's window by
// its caption, reads what it shows, types into it, selects with the mouse
// and the keyboard, presses OK, Cancel, Yes or No or closes it, and then
// checks the script's output and exit status.
//   prompts_test.exe KOR_EXE
#include "korrun.h"
#include <functional>
#include <vector>

namespace {

using namespace korrun;

// --- input, as real key strokes and mouse clicks

void send(std::vector<INPUT>& in)
{
    // A single SendInput call queues all the events together, so no other input is mixed in
    // between them. The pause gives the target time to take them.
    SendInput((UINT)in.size(), in.data(), sizeof(INPUT));
    Sleep(100);
}

// Given a unit, the event has no virtual key: KEYEVENTF_UNICODE sends the UTF-16 unit as the scan
// code, so any character can be typed whatever the keyboard layout.
INPUT key(WORD vk, bool up, wchar_t unit = 0)
{
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = unit ? 0 : vk;
    i.ki.wScan = unit;
    i.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (unit ? KEYEVENTF_UNICODE : 0);
    return i;
}

void front(HWND w)
{
    // Key strokes go to the foreground window, and the 300 ms wait lets the switch complete before
    // any are sent.
    SetForegroundWindow(w);
    Sleep(300);
}

// A modifier goes down before the key and up after it. press(box, 'G', VK_MENU) sends Alt down, G
// down, G up, Alt up.
void press(HWND w, WORD vk, WORD with = 0)
{
    front(w);
    std::vector<INPUT> in;
    if (with)
        in.push_back(key(with, false));
    in.push_back(key(vk, false));
    in.push_back(key(vk, true));
    if (with)
        in.push_back(key(with, true));
    send(in);
}

// Text typed character by character (any character: Unicode key strokes).
void type(HWND w, const wchar_t* text)
{
    // Each UTF-16 unit becomes one down and one up event, all sent in a single batch.
    front(w);
    std::vector<INPUT> in;
    for (const wchar_t* p = text; *p; ++p) {
        in.push_back(key(0, false, *p));
        in.push_back(key(0, true, *p));
    }
    send(in);
}

std::wstring text_of(HWND w)
{
    // The buffer starts empty, so a window that does not answer gives "". Longer text is cut to
    // 4095 characters.
    wchar_t buf[4096] = L"";
    SendMessageW(w, WM_GETTEXT, 4096, (LPARAM)buf);
    return buf;
}

// Text typed into an edit box, waiting (up to 5 s) until the box shows it:
// a button clicked by a posted message could otherwise overtake the last
// keys still on their way through the input queue.
void type_in(HWND edit, const wchar_t* text)
{
    type(edit, text);
    std::wstring tail = text;
    // The box only has to end with the text, so text already in it before the typing does not
    // matter. After 100 tries of 50 ms (5 s) the function returns without failing the case.
    for (int i = 0; i < 100; i++) {
        std::wstring now = text_of(edit);
        if (now.size() >= tail.size() && now.compare(now.size() - tail.size(), tail.size(), tail) == 0)
            return;
        Sleep(50);
    }
}

std::string utf8(const std::wstring& s)
{
    // The first call measures the result, and the count includes the terminator. The string is
    // therefore sized n - 1, and it stays empty when the conversion fails or the input is empty.
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The mouse events carry no coordinates, so they act where SetCursorPos put the pointer. With
// twice, the two down-up pairs go out in one batch, close enough together to count as a double
// click.
void click_at(int x, int y, bool twice = false, WORD with = 0)
{
    SetCursorPos(x, y);
    Sleep(50);
    std::vector<INPUT> in;
    if (with)
        in.push_back(key(with, false));
    for (int i = 0; i < (twice ? 2 : 1); ++i)
        for (DWORD flag : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
            INPUT m{};
            m.type = INPUT_MOUSE;
            m.mi.dwFlags = flag;
            in.push_back(m);
        }
    if (with)
        in.push_back(key(with, true));
    send(in);
}

// A click on the list box's item `index` (scrolled into view first).
void click_item(HWND list, int index, bool twice = false, WORD with = 0)
{
    front(GetParent(list));
    Sleep(GetDoubleClickTime() + 100);  // two clicks are not taken for a double-click
    // A list box does not scroll past its last page, so the item may not reach the top. The top
    // index is read back, and the row is found from it: with 100,000 items and ten rows showing,
    // item 99999 lands in row 9 of top 99990.
    SendMessageW(list, LB_SETTOPINDEX, index, 0);
    int top = (int)SendMessageW(list, LB_GETTOPINDEX, 0, 0);
    int h = (int)SendMessageW(list, LB_GETITEMHEIGHT, 0, 0);
    // The point is 10 pixels in from the left edge, in the middle of the item's row.
    POINT p{10, (index - top) * h + h / 2};
    ClientToScreen(list, &p);
    click_at(p.x, p.y, twice, with);
}

// Posted, so this returns before the dialog acts. That is why type_in waits for the typed text to
// show first.
void click_button(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// At most the first 50 items are read, joined by "|" and returned as UTF-8.
std::string list_items(HWND list)
{
    std::wstring all;
    int n = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < n && i < 50; ++i) {
        wchar_t item[4096] = L"";
        SendMessageW(list, LB_GETTEXT, i, (LPARAM)item);
        all += (i ? L"|" : L"") + std::wstring(item);
    }
    return utf8(all);
}

// Texts of Static windows are appended without any separator, in the order EnumChildWindows visits
// them. Returning TRUE keeps the enumeration going.
BOOL CALLBACK add_static(HWND w, LPARAM l)
{
    wchar_t cls[32];
    GetClassNameW(w, cls, 32);
    std::wstring t = text_of(w);
    if (lstrcmpiW(cls, L"Static") == 0 && !t.empty())
        *reinterpret_cast<std::wstring*>(l) += t;
    return TRUE;
}

// The text of the static children (a message box's text).
std::string static_text(HWND dialog)
{
    std::wstring found;
    EnumChildWindows(dialog, add_static, (LPARAM)&found);
    return utf8(found);
}

HWND find_w(DWORD pid, const wchar_t* title, DWORD ms = WAIT_MS)
{
    for (DWORD waited = 0; waited < ms; waited += 100) {
        HWND w = FindWindowW(nullptr, title);
        DWORD owner = 0;
        if (w && IsWindowVisible(w) && GetWindowThreadProcessId(w, &owner) && owner == pid)
            return w;
        Sleep(100);
    }
    return nullptr;
}

bool gone(HWND w, DWORD ms = WAIT_MS)
{
    for (DWORD waited = 0; IsWindow(w) && waited < ms; waited += 50)
        Sleep(50);
    return !IsWindow(w);
}

// --- the cases

// Checks made while the prompt is up go through `ok`.
using Check = std::function<void(bool, const std::string&)>;

// answer receives the prompt's window and a Check that reports under the case's name. status and
// output are the expected exit status and script output.
struct Case {
    const char* name;
    const wchar_t* script;  // lines joined by \n
    const wchar_t* caption; // the prompt to answer, null: none
    std::function<void(HWND, const Check&)> answer;
    int status;
    std::string output;     // UTF-8
    std::wstring text{};    // the script when built at run time (then script is null)
};

// Exit ends the script normally, so the :CANCEL label is reached only on a cancel, and then it
// echoes LastError.
constexpr wchar_t cancel_handler[] =
    L"Exit\n:CANCEL\nEcho(\"cancelled \" : LastError())\n";

std::wstring with_handler(const wchar_t* body)
{
    // Each body is wrapped between the IntControl(72, 1, 0, 0, 0) line and the handler.
    return std::wstring(L"IntControl(72, 1, 0, 0, 0)\n") + body + L"\n" + cancel_handler;
}

// These strings live for the whole run and are never changed, so the cases can keep their c_str()
// pointers.
const std::wstring cancel_askline =
    with_handler(L"a = AskLine(\"Kor line\", \"Name?\", \"x\")\nEcho(\"not reached\")");
const std::wstring cancel_list =
    with_handler(L"a = AskItemList(\"Kor list\", \"a,b\", \",\", @SORTED, @SINGLE)\nEcho(\"not reached\")");
const std::wstring cancel_pause =
    with_handler(L"Pause(\"Kor pause\", \"Wait\")\nEcho(\"not reached\")");

std::vector<Case> cases()
{
    std::vector<Case> all = {
        {"Message shows its text and answers 1", L"Echo(Message(\"Kor note\", \"Hello there\"))\nEcho(\"after\")",
         L"Kor note",
         [](HWND box, const Check& ok) {
             ok(static_text(box).find("Hello there") != std::string::npos, "text '" + static_text(box) + "'");
             click_button(box, IDOK);
         },
         0, "1\nafter\n"},
        {"Pause: OK goes on", L"Echo(Pause(\"Kor pause\", \"Wait\"))", L"Kor pause",
         [](HWND box, const Check&) { click_button(box, IDOK); }, 0, "1\n"},
        {"Pause: Cancel runs the cancel handler", cancel_pause.c_str(), L"Kor pause",
         [](HWND box, const Check&) { click_button(box, IDCANCEL); }, 0, "cancelled 9999\n"},
        {"AskYesNo: Yes is 1", L"Echo(AskYesNo(\"Kor question\", \"Well?\"))", L"Kor question",
         [](HWND box, const Check&) { click_button(box, IDYES); }, 0, "1\n"},
        {"AskYesNo: No is 0 and the script goes on",
         L"Echo(AskYesNo(\"Kor question\", \"Well?\"))\nEcho(\"went on\")", L"Kor question",
         [](HWND box, const Check&) { press(box, 'N'); }, 0, "0\nwent on\n"},
        {"AskYesNo: Cancel without a handler ends the script",
         L"Echo(AskYesNo(\"Kor question\", \"Well?\"))\nEcho(\"not reached\")", L"Kor question",
         [](HWND box, const Check&) { click_button(box, IDCANCEL); }, 1, ""},
        {"AskLine shows the prompt and default; typed non-ASCII text comes back",
         L"a = AskLine(\"Kor line\", \"Your name?\", \"Anonymous\")\nEcho(a)\nEcho(StrLen(a))",
         L"Kor line",
         [](HWND box, const Check& ok) {
             ok(utf8(text_of(GetDlgItem(box, 11))) == "Your name?", "prompt");
             ok(utf8(text_of(GetDlgItem(box, 12))) == "Anonymous", "default");
             // The result must be only the typed text, so typing has to replace the selected
             // default; the check below confirms it. The text is seven UTF-16 units, which is what
             // StrLen is expected to echo.
             type(GetDlgItem(box, 12), L"Zo\u00eb \u0416\u0443\u043a");
             ok(text_of(GetDlgItem(box, 12)) == L"Zo\u00eb \u0416\u0443\u043a",
                "typed '" + utf8(text_of(GetDlgItem(box, 12))) + "'");
             press(box, VK_RETURN);
         },
         0, "Zo\u00eb \u0416\u0443\u043a\n7\n"},
        {"AskLine format 1 is a Unicode string",
         L"a = AskLine(\"Kor line\", \"Name?\", \"\", 1)\nEcho(VarType(a))\nEcho(a)", L"Kor line",
         [](HWND box, const Check&) {
             // type_in waits for the text before OK is posted, so the click cannot overtake keys
             // still in the input queue.
             type_in(GetDlgItem(box, 12), L"\u00e9t\u00e9");
             click_button(box, IDOK);
         },
         0, "128\n\u00e9t\u00e9\n"},
        {"AskLine format 2 gives hex digits of UTF-16, low byte first",
         L"Echo(AskLine(\"Kor line\", \"Name?\", \"AB\", 2))", L"Kor line",
         [](HWND box, const Check&) { click_button(box, IDOK); }, 0, "41004200\n"},
        {"AskLine: Cancel runs the cancel handler", cancel_askline.c_str(), L"Kor line",
         [](HWND box, const Check&) { click_button(box, IDCANCEL); }, 0, "cancelled 9999\n"},
        {"AskLine: closing the window is Cancel", cancel_askline.c_str(), L"Kor line",
         [](HWND box, const Check&) { PostMessageW(box, WM_CLOSE, 0, 0); }, 0, "cancelled 9999\n"},
        {"AskLine under a non-ASCII title",
         L"Echo(AskLine(ChrHexToUnicode(\"12043E043F0440043E044104\"), \"?\", \"ok\"))",
         L"\u0412\u043e\u043f\u0440\u043e\u0441",
         [](HWND box, const Check&) { click_button(box, IDOK); }, 0, "ok\n"},
        {"AskPassword hides what is typed and answers it",
         L"Echo(AskPassword(\"Kor secret\", \"Password?\"))", L"Kor secret",
         [](HWND box, const Check& ok) {
             HWND edit = GetDlgItem(box, 12);
             ok((GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD) != 0, "password style");
             type(edit, L"s3cr\u00eat");
             press(box, VK_RETURN);
         },
         0, "s3cr\u00eat\n"},
        {"AskTextBox: Enter starts a line; the lines come back joined by CR LF",
         L"r = AskTextBox(\"Kor text\", \"Lines?\", \"first\", 2, 0)\nEcho(StrReplace(r, @CRLF, \"/\"))",
         L"Kor text",
         [](HWND box, const Check& ok) {
             HWND edit = GetDlgItem(box, 12);
             ok((GetWindowLongW(edit, GWL_STYLE) & ES_MULTILINE) != 0, "multi-line");
             // In the multi-line box Enter adds a line instead of pressing OK. The new line
             // "second" follows "first", and the script turns the CR LF between them into "/".
             press(box, VK_RETURN);
             type_in(edit, L"second");
             click_button(box, IDOK);
         },
         0, "first/second\n"},
        {"ButtonNames relabels OK and Cancel",
         L"ButtonNames(\"&Go\", \"&Stop\")\nEcho(AskLine(\"Kor line\", \"Name?\", \"x\"))", L"Kor line",
         [](HWND box, const Check& ok) {
             ok(utf8(text_of(GetDlgItem(box, IDOK))) == "&Go", "OK caption");
             ok(utf8(text_of(GetDlgItem(box, IDCANCEL))) == "&Stop", "Cancel caption");
             // The captions keep their "&", so Alt+G works the relabelled OK through its
             // accelerator.
             press(box, 'G', VK_MENU);
         },
         0, "x\n"},
        {"ButtonNames names the error box's one button too",
         L"ButtonNames(\"&Fine\", \"\")\nx = 1 / 0\nEcho(\"not reached\")", L"Error:  KOR",
         [](HWND box, const Check& ok) {
             ok(utf8(text_of(GetDlgItem(box, IDOK))) == "&Fine", "button '" + utf8(text_of(GetDlgItem(box, IDOK))) + "'");
             click_button(box, IDOK);
         },
         1, ""},
        {"Display closes by itself after its time: 0",
         L"Echo(Display(1, \"Kor display\", \"Shown|with a tab\"))", L"Kor display",
         [](HWND box, const Check& ok) { ok(gone(box, 5000), "gone within 5 s"); }, 0, "0\n"},
        {"Display(0) stays about 2 seconds",
         L"Echo(Display(0, \"Kor display\", \"Two seconds\"))", L"Kor display",
         [](HWND box, const Check& ok) {
             // The check expects Display(0) to still be up at 1.2 s and gone within 5 s.
             Sleep(1200);
             ok(IsWindow(box), "still there after 1.2 s");
             ok(gone(box, 5000), "gone within 5 s");
         },
         0, "0\n"},
        {"Display: a key dismisses it: 1", L"Echo(Display(30, \"Kor display\", \"Press a key\"))",
         L"Kor display",
         [](HWND box, const Check&) { press(box, 'X'); }, 0, "1\n"},
        {"Display: a click dismisses it: 1", L"Echo(Display(30, \"Kor display\", \"Click me\"))",
         L"Kor display",
         [](HWND box, const Check&) {
             front(box);
             RECT r;
             GetClientRect(box, &r);
             POINT p{r.right / 2, r.bottom / 2};
             ClientToScreen(box, &p);
             click_at(p.x, p.y);
         },
         0, "1\n"},
    };
    return all;
}

// List prompts: lists as the box shows them, and selections by the mouse
// and the keyboard.
std::vector<Case> list_cases()
{
    return {
        {"AskItemList sorted single: shows a, b, c; a double-click answers",
         L"Echo(AskItemList(\"Kor list\", \"b,a,c\", \",\", @SORTED, @SINGLE))", L"Kor list",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             ok(list_items(list) == "a|b|c", "items '" + list_items(list) + "'");
             // In the sorted list, index 1 is "b". A double-click answers without OK.
             click_item(list, 1, true);
         },
         0, "b\n"},
        {"AskItemList unsorted: shows b, a, c",
         L"Echo(AskItemList(\"Kor list\", \"b,a,c\", \",\", @UNSORTED, @SINGLE))", L"Kor list",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             ok(list_items(list) == "b|a|c", "items '" + list_items(list) + "'");
             // Unsorted keeps the given order, so index 1 is "a".
             click_item(list, 1);
             click_button(box, IDOK);
         },
         0, "a\n"},
        {"Single selection with nothing selected answers \"\"",
         L"Echo(\"[\" : ItemSelect(\"Kor list\", \"x y\", \" \") : \"]\")", L"Kor list",
         [](HWND box, const Check&) { click_button(box, IDOK); }, 0, "[]\n"},
        {"Extended: a, then Ctrl+click c answers a,c",
         L"Echo(AskItemList(\"Kor list\", \"b,a,c\", \",\", @SORTED, @EXTENDED))", L"Kor list",
         [](HWND box, const Check&) {
             HWND list = GetDlgItem(box, 101);
             click_item(list, 0);
             // Ctrl+click adds "c" to the "a" already selected.
             click_item(list, 2, false, VK_CONTROL);
             click_button(box, IDOK);
         },
         0, "a,c\n"},
        {"Multiple: clicks toggle; the answer is in list order, joined by the delimiter",
         L"Echo(AskItemList(\"Kor list\", \"one|two|three|four\", \"|\", @UNSORTED, @MULTIPLE))",
         L"Kor list",
         [](HWND box, const Check&) {
             HWND list = GetDlgItem(box, 101);
             // The items are clicked in the order four, one, three, three. The answer still lists
             // them in list order, and the second click on three deselects it.
             click_item(list, 3);
             click_item(list, 0);
             click_item(list, 2);
             click_item(list, 2);  // and off again
             click_button(box, IDOK);
         },
         0, "one|four\n"},
        {"Selection required: OK waits for a selection",
         L"Echo(AskItemList(\"Kor list\", \"p,q\", \",\", @SORTED, @SINGLE, 1))", L"Kor list",
         [](HWND box, const Check& ok) {
             // The Sleep gives the dialog time to enable OK once it sees the selection.
             ok(!IsWindowEnabled(GetDlgItem(box, IDOK)), "OK starts disabled");
             click_item(GetDlgItem(box, 101), 1);
             Sleep(200);
             ok(IsWindowEnabled(GetDlgItem(box, IDOK)), "a selection enables OK");
             click_button(box, IDOK);
         },
         0, "q\n"},
        {"An empty list answers \"\" on OK",
         L"Echo(\"[\" : AskItemList(\"Kor list\", \"\", \",\", @SORTED, @MULTIPLE) : \"]\")", L"Kor list",
         [](HWND box, const Check& ok) {
             ok(SendMessageW(GetDlgItem(box, 101), LB_GETCOUNT, 0, 0) == 0, "no items");
             click_button(box, IDOK);
         },
         0, "[]\n"},
        {"100,000 items: a double-click on the last answers it",
         L"Echo(AskItemList(\"Kor list\", StrFill(\"item,\", 499995) : \"last\", \",\", @UNSORTED, @SINGLE))",
         L"Kor list",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
             ok(n == 100000, "items " + std::to_string(n));
             click_item(list, 99999, true);
         },
         0, "last\n"},
        {"An item longer than the box shows comes back whole",
         L"long = StrFill(\"x\", 3000) : \"end\"\nr = AskItemList(\"Kor list\", \"a,\" : long, \",\", @SORTED, @SINGLE)\nEcho(StrLen(r))\nEcho(r == long)",
         L"Kor list",
         [](HWND box, const Check&) { click_item(GetDlgItem(box, 101), 1, true); }, 0, "3003\n1\n"},
        {"Non-ASCII items and delimiter",
         L"Echo(AskItemList(\"Kor list\", ChrHexToUnicode(\"3104A7003004A7003204\"), \"\u00a7\", @SORTED, @EXTENDED))",
         L"Kor list",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             ok(list_items(list) == "\u0430|\u0431|\u0432", "items '" + list_items(list) + "'");
             click_item(list, 0);
             // Shift+click extends the selection from index 0 to index 1. The two items are
             // answered joined by the given delimiter.
             click_item(list, 1, false, VK_SHIFT);
             click_button(box, IDOK);
         },
         0, "\u0430\u00a7\u0431\n"},
        {"Cancel in a list runs the cancel handler", cancel_list.c_str(), L"Kor list",
         [](HWND box, const Check&) { press(box, VK_ESCAPE); }, 0, "cancelled 9999\n"},
        {"TextBoxSort shows a file's lines sorted",
         L"FilePut(\"kor_lines.txt\", \"one\" : @CRLF : \"two\" : @LF : \"three\")\nr = TextBoxSort(\"Kor file\", \"kor_lines.txt\")\nFileDelete(\"kor_lines.txt\")\nEcho(r)",
         L"Kor file",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             ok(list_items(list) == "one|three|two", "items '" + list_items(list) + "'");
             click_item(list, 2, true);
         },
         0, "two\n"},
        {"TextSelect: several lines, joined by tabs",
         L"FilePut(\"kor_lines.txt\", \"one\" : @CRLF : \"two\" : @CRLF : \"three\" : @CRLF)\nr = TextSelect(\"Kor file\", \"kor_lines.txt\")\nFileDelete(\"kor_lines.txt\")\nEcho(StrReplace(r, @TAB, \"+\"))",
         L"Kor file",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             ok(list_items(list) == "one|two|three", "items '" + list_items(list) + "'");
             // Plain clicks on two items are expected to select both, and the answer gives them in
             // list order, tab-joined (shown with "+").
             click_item(list, 2);
             click_item(list, 0);
             click_button(box, IDOK);
         },
         0, "one+three\n"},
        {"TextBox of a missing file says so",
         L"Echo(TextBox(\"Kor file\", \"no_such_file.txt\"))", L"Kor file",
         [](HWND box, const Check& ok) {
             HWND list = GetDlgItem(box, 101);
             ok(list_items(list) == "Error opening/finding file:|no_such_file.txt",
                "items '" + list_items(list) + "'");
             // The second line of the error listing is the file name, and a double-click answers
             // it.
             click_item(list, 1, true);
         },
         0, "no_such_file.txt\n"},
        {"A list dialog resized keeps its list and buttons inside",
         L"Echo(AskItemList(\"Kor list\", \"a,b\", \",\", @SORTED, @SINGLE))", L"Kor list",
         [](HWND box, const Check& ok) {
             // Only the outer size changes, to 600 by 500. The list must then fill the client area
             // less 18 pixels across and 70 down, and the buttons must sit 42 pixels above the
             // bottom.
             SetWindowPos(box, nullptr, 0, 0, 600, 500, SWP_NOMOVE | SWP_NOZORDER);
             Sleep(300);
             RECT client, list, button;
             GetClientRect(box, &client);
             GetWindowRect(GetDlgItem(box, 101), &list);
             GetWindowRect(GetDlgItem(box, IDOK), &button);
             // Both corners of each screen rectangle are turned into the dialog's client
             // coordinates.
             MapWindowPoints(nullptr, box, (POINT*)&list, 2);
             MapWindowPoints(nullptr, box, (POINT*)&button, 2);
             ok(list.right - list.left == client.right - 18, "list width");
             ok(list.bottom - list.top == client.bottom - 70, "list height");
             ok(button.top == client.bottom - 42, "buttons 42 above the bottom");
             click_button(box, IDOK);
         },
         0, "\n"},
    };
}

std::wstring wide(const std::string& s)
{
    // Each byte becomes one wchar_t of the same value. ASCII comes through unchanged, and bytes
    // above 0x7F become the Latin-1 code points of those values.
    std::wstring w;
    for (char ch : s)
        w += (wchar_t)(unsigned char)ch;
    return w;
}

bool settings_value_exists(const wchar_t* key, const wchar_t* value, DWORD* size)
{
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    // size receives the value's length in bytes. A missing key or value gives false.
    bool there = RegQueryValueExW(k, value, nullptr, nullptr, nullptr, size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return there;
}

int CALLBACK first_truetype(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM l)
{
    auto* face = reinterpret_cast<std::wstring*>(l);
    // Faces starting with '@' are vertical-writing variants and are skipped. Once a face is kept,
    // later families cannot replace it, and returning 1 only lets the enumeration run to its end.
    if ((type & TRUETYPE_FONTTYPE) && lf->lfFaceName[0] != '@' && face->empty())
        *face = lf->lfFaceName;
    return 1;
}

// A TrueType font the system has (Wine's fonts differ from one machine to
// the next).
std::wstring a_font()
{
    std::wstring face;
    HDC dc = GetDC(nullptr);
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &lf, first_truetype, (LPARAM)&face, 0);
    ReleaseDC(nullptr, dc);
    return face;
}

// The system's dialogs, answered by key strokes: what Wine's dialogs take
// from the keyboard (Enter for OK, Escape for Cancel, typing a name).
std::vector<Case> system_cases(const std::string& dir)
{
    // The folder holds a.txt and b.txt for the file dialogs. The settings key is deleted first, so
    // that the check in main sees only what this run's AskColor wrote there.
    std::string folder = dir + "kor_prompt_dir\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    write_file(folder + "a.txt", "a");
    write_file(folder + "b.txt", "b");
    std::wstring f = wide(folder);
    std::wstring face = a_font();
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Ostrand\\Settings\\kortest");
    const std::wstring cancel_color =
        with_handler(L"c = AskColor(\"1,2,3\", \"\", 0)\nEcho(\"not reached\")");
    // Cases with a script built at run time leave script null and carry it in the last field,
    // text. Each Case holds its own copy, so none of them depends on locals such as cancel_color.
    std::vector<Case> all = {
        {"AskColor: Enter takes the colour given", L"Echo(AskColor(\"10,20,30\", \"\", 0))", L"Color",
         [](HWND box, const Check&) { press(box, VK_RETURN); }, 0, "10,20,30\n"},
        {"AskColor: format 2 is a number; the custom colours are kept under the settings key",
         L"Echo(AskColor(\"10|20|30\", \"kortest\", 2))",
         L"Color", [](HWND box, const Check&) { press(box, VK_RETURN); }, 0, "1971210\n"},
        {"AskColor: Escape runs the cancel handler", nullptr, L"Color",
         [](HWND box, const Check&) { press(box, VK_ESCAPE); }, 0, "cancelled 9999\n", cancel_color},
        {"AskFont: Enter takes the font given", nullptr, L"Font",
         [](HWND box, const Check&) { press(box, VK_RETURN); }, 0, utf8(face) + "\n",
         L"Echo(AskFont(0, 0, \"" + face + L"|12|40|0\", 1))"},
        {"AskFileName: open, Enter takes the name given", nullptr, L"Kor open",
         [](HWND box, const Check&) { press(box, VK_RETURN); }, 0, folder + "a.txt\n",
         L"Echo(AskFileName(\"Kor open\", \"" + f + L"\", \"Text|*.txt|All|*.*|\", \"a.txt\", 0))"},
        {"AskFileName: save a new name typed", nullptr, L"Kor save",
         [](HWND box, const Check&) {
             // The keys go to whichever control has the focus in the brought-forward dialog, which
             // is its file-name field.
             type(box, L"fresh.txt");
             press(box, VK_RETURN);
         },
         0, folder + "fresh.txt\n",
         L"Echo(AskFileName(\"Kor save\", \"" + f + L"\", \"\", \"\", 1))"},
        {"AskFileName: several files, joined by the file-list delimiter", nullptr, L"Kor open",
         [](HWND box, const Check&) {
             // Quoted names, separated by a blank, select several files at once.
             type(box, L"\"a.txt\" \"b.txt\"");
             press(box, VK_RETURN);
         },
         0, folder + "a.txt|" + folder + "b.txt\n",
         L"r = AskFileName(\"Kor open\", \"" + f + L"\", \"\", \"\", 2)\nEcho(StrReplace(r, @TAB, \"|\"))"},
        {"AskDirectory: Enter answers an existing folder, ending in a backslash", nullptr, L"Browse for Folder",
         [](HWND box, const Check&) {
             // Wine's browser answers its Desktop here whatever the root or
             // start folder: the folder itself is not checked.
             Sleep(1500);
             press(box, VK_RETURN);
         },
         0, "\\ 1\n",
         L"r = AskDirectory(\"Kor folder\", \"" + f + L"\", \"\", \"\", 0)\nEcho(StrSub(r, StrLen(r), 1) : \" \" : DirExist(r))"},
        {"AskDirectory: the confirmation's Yes takes the folder", nullptr, L"Browse for Folder",
         [](HWND box, const Check& ok) {
             Sleep(1500);
             press(box, VK_RETURN);
             HWND sure = nullptr;
             DWORD pid = 0;
             GetWindowThreadProcessId(box, &pid);
             // The confirmation carries the title that AskDirectory was given. The search waits up
             // to 10 s for it.
             sure = find_w(pid, L"Kor folder", 10000);
             ok(sure != nullptr, "confirmation shown");
             if (sure) {
                 ok(static_text(sure).find("Sure?") != std::string::npos, "its text");
                 click_button(sure, IDYES);
             }
         },
         0, "\\ 1\n",
         L"r = AskDirectory(\"Kor folder\", \"" + f + L"\", \"\", \"Sure?\", 0)\nEcho(StrSub(r, StrLen(r), 1) : \" \" : DirExist(r))"},
    };
    return all;
}

void run_case(const std::string& kor, const std::string& dir, const Case& c, int n)
{
    std::string script = dir + "kor_prompt_" + std::to_string(n) + ".kor";
    // The script as UTF-16 with its byte-order mark, lines ended by CR LF.
    // The engine runs it in the ANSI code page: other characters come from
    // ChrHexToUnicode in the scripts, or are typed.
    std::wstring text = L"\xFEFF";
    // Each "\n" gains a "\r" before it, and one more CR LF ends the script.
    for (const wchar_t* p = c.script ? c.script : c.text.c_str(); *p; ++p) {
        if (*p == '\n')
            text += L'\r';
        text += *p;
    }
    text += L"\r\n";
    HANDLE f = CreateFileA(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    // The UTF-16 units are written as they lie in memory, which is little-endian on Windows, so
    // the file starts FF FE.
    WriteFile(f, text.data(), (DWORD)(text.size() * sizeof(wchar_t)), &done, nullptr);
    CloseHandle(f);
    Run run;
    if (!start(kor, script, run)) {
        check(false, c.name, "kor.exe did not start");
        return;
    }
    if (c.caption) {
        HWND box = find_w(run.pi.dwProcessId, c.caption);
        check(box != nullptr, c.name, "prompt shown");
        if (box) {
            // The lambda sends the checks made during the answer to check under this case's name.
            c.answer(box, [&](bool ok, const std::string& what) { check(ok, c.name, what); });
            check(gone(box), c.name, "the answer closes the prompt");
        }
    }
    finish_case(run, c.name, script, c.status, c.output);
}

// In a batch run a report goes to standard error and the script goes on.
void batch_reports(const std::string& kor, const std::string& dir)
{
    std::string script = dir + "kor_prompt_batch.kor";
    write_file(script, "Echo(Message(\"Kor note\", \"Hello\"))\r\nEcho(Display(1, \"Kor display\", \"Shown\"))\r\n"
                       "Echo(About())\r\nTerminate(@TRUE, \"Kor end\", \"Bye\")\r\nEcho(\"not reached\")\r\n");
    Run run;
    // The last argument asks for the batch run described above, so no window is waited for.
    if (!start(kor, script, run, true)) {
        check(false, "batch reports", "kor.exe did not start");
        return;
    }
    int status = finish(run);
    std::string out = read_file(run.out_path);
    check(status == 0, "batch reports", "exit status " + std::to_string(status));
    // rfind from position 0 is a prefix test: the output must begin with the three reports,
    // contain the Terminate report, and stop before "not reached".
    check(out.rfind("Kor note\nHello\n1\nKor display\nShown\n0\nAbout KOR\nKOR script engine\nVersion 1.0.0.0\n"
                    "Copyright", 0) == 0 &&
              out.find("Kor end\nBye\n") != std::string::npos && out.find("not reached") == std::string::npos,
          "batch reports", "output '" + out + "'");
    DeleteFileA(script.c_str());
    DeleteFileA(run.out_path.c_str());
}

// The example script, answered: a name typed, a fruit double-clicked, the
// thank-you message confirmed.
void example(const std::string& kor, const std::string& path)
{
    // The three windows come one after another, and each is found by its title. A window that
    // never appears fails its check, and the steps after it still run.
    const char* name = "example ask_name";
    Run run;
    if (!start(kor, path, run)) {
        check(false, name, "kor.exe did not start");
        return;
    }
    DWORD pid = run.pi.dwProcessId;
    if (HWND ask = find_w(pid, L"Hello")) {
        type(GetDlgItem(ask, 12), L"Ann");
        press(ask, VK_RETURN);
        check(gone(ask), name, "the name prompt closes");
    }
    HWND list_box = find_w(pid, L"Hello Ann");
    check(list_box != nullptr, name, "the list is titled with the name");
    if (list_box) {
        HWND list = GetDlgItem(list_box, 101);
        check(list_items(list) == "apple|fig|pear|plum", name, "items '" + list_items(list) + "'");
        // In the shown list, index 1 is "fig".
        click_item(list, 1, true);
        check(gone(list_box), name, "a double-click chooses");
    }
    HWND thanks = find_w(pid, L"Thank you");
    check(thanks != nullptr, name, "the answers are reported");
    if (thanks) {
        check(static_text(thanks) == "Ann likes fig.", name, "text '" + static_text(thanks) + "'");
        click_button(thanks, IDOK);
    }
    int status = finish(run);
    check(status == 0, name, "exit status " + std::to_string(status));
    check(read_file(run.out_path) == "Ann likes fig.\n", name, "output '" + read_file(run.out_path) + "'");
    DeleteFileA(run.out_path.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: prompts_test KOR_EXE [EXAMPLE [NAME-PART]]\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string dir = temp_dir();
    // A third argument runs only the cases whose names contain it, and then also skips the colour
    // check, the batch run and the example. n counts only the cases run.
    const char* only = argc > 3 ? argv[3] : nullptr;
    int n = 0;
    // system_cases runs even when filtering, so its folder is created and the settings key deleted
    // on every run.
    for (const auto& table : {cases(), list_cases(), system_cases(dir)})
        for (const Case& c : table)
            if (!only || strstr(c.name, only))
                run_case(kor, dir, c, n++);
    if (!only) {
        DWORD size = 0;
        // The value is expected to hold sixteen 4-byte COLORREF custom colours, 64 bytes in all.
        check(settings_value_exists(L"Software\\Ostrand\\Settings\\kortest", L"CustomColors", &size) &&
                  size == 64,
              "AskColor keeps its custom colours", "size " + std::to_string(size));
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Ostrand\\Settings\\kortest");
        batch_reports(kor, dir);
    }
    if (!only && argc > 2)
        example(kor, drive_path(argv[2]));
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
