// Script-defined dialogs answered as a user would: kor.exe (without --batch)
// runs a script that defines a dialog; the test finds the dialog by its
// caption, reads and changes its controls through the system (the text of
// an edit box, a click on a check box, a radio button, a list item, a
// button, the close box) and checks what Dialog returned and what the
// script's variables hold afterwards, as the script prints them. The
// callback cases record the events in the order the script saw them.
//   dialogs_test.exe KOR_EXE [PART_OF_A_CASE_NAME]
#include "korrun.h"
#include <commctrl.h>
#include <functional>
#include <vector>

namespace {

using namespace korrun;

// The form most cases use: ids are 100 + the place in tab order.
enum : int {
    // The ten ids run from 100 to 109 in the order of F001 to F010, whose tenth field is the tab
    // order 1 to 10. A control added to FORM, or a changed tab order, shifts these ids, and every
    // case that reaches a control by id must follow.
    ID_LABEL = 100, ID_NAME, ID_BOLD, ID_ITALIC, ID_SMALL, ID_LARGE, ID_NOTES, ID_OK, ID_CANCEL,
    ID_LATER,
};

// Bold (value 1) and Italic (value 4) share opts, so opts = 4 starts with only Italic checked.
// Small (1) and Large (2) share size, so size = 2 selects Large. The values of OK (1), Cancel (0)
// and Later (5) are what the cases expect back: r=1 after OK, r=5 after Later, and the cancelled
// line printed after :CANCEL in REPORT after Cancel.
const char* const FORM =
    "FFormat = \"KORDLGED,6.2\"\r\n"
    "FCaption = \"Form Test\"\r\n"
    "FWidth = 200\r\n"
    "FHeight = 130\r\n"
    "FNumControls = 10\r\n"
    "F001 = '8,8,40,10,STATICTEXT,lbl,DEFAULT,\"Name:\",DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F002 = '50,8,100,12,EDITBOX,name,nm,DEFAULT,DEFAULT,2,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F003 = '8,24,60,10,CHECKBOX,bold,opts,Bold,1,3,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F004 = '70,24,60,10,CHECKBOX,italic,opts,Italic,4,4,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F005 = '8,40,60,10,RADIOBUTTON,small,size,Small,1,5,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F006 = '70,40,60,10,RADIOBUTTON,large,size,Large,2,6,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F007 = '8,56,150,30,MULTILINEBOX,notes,notes,DEFAULT,DEFAULT,7,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F008 = '8,100,40,14,PUSHBUTTON,ok,DEFAULT,OK,1,8,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F009 = '60,100,40,14,PUSHBUTTON,cancel,DEFAULT,Cancel,0,9,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "F010 = '110,100,40,14,PUSHBUTTON,later,DEFAULT,Later,5,10,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
    "nm = \"initial\"\r\n"
    "opts = 4\r\n"
    "size = 2\r\n"
    "notes = \"line1\"\r\n";

// After the dialog: what it returned and the variables, on one line.
const char* const REPORT =
    "IntControl(72, 1, 0, 0, 0)\r\n"
    "r = Dialog(\"F\")\r\n"
    "Echo(\"r=\" : r : \" nm=\" : nm : \" opts=\" : opts : \" size=\" : size : \" notes=\" : "
    "StrReplace(notes, @CRLF, \"|\"))\r\n"
    "Exit\r\n"
    ":CANCEL\r\n"
    "Echo(\"cancelled \" : LastError() : \" nm=\" : nm : \" opts=\" : opts)\r\n";

// The error handler the request cases set (IntControl 73): it prints the
// code and lets the script go on.
const char* const ON_ERROR =
    "#DefineFunction onerr(info)\r\n"
    "  Echo(\"  error \" : info[0])\r\n"
    "  Return 1\r\n"
    "#EndFunction\r\n";

// Shorthand the actions use to reach a control by its id in the dialog.
HWND item(HWND d, int id) { return GetDlgItem(d, id); }

// A 2 x 2 bitmap file (24 bits a pixel) for the PICTURE controls.
void write_bitmap(const std::string& path)
{
    // The array is 70 bytes. Its initializer lists the first 38, and bytes 38 to 53 start at zero.
    unsigned char bmp[70] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0,
                             2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0};
    // Fills the last 16 bytes with i * 7 cut to a byte, so the pixel bytes differ from one
    // another: byte 54 gets 378 - 256 = 122, and byte 69 gets 483 - 256 = 227.
    for (int i = 54; i < 70; ++i)
        bmp[i] = (unsigned char)(i * 7);
    // CREATE_ALWAYS truncates a file already at the path, so the bitmap holds exactly these 70
    // bytes each time the test starts.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    // One call writes the whole array; done receives the count of bytes written.
    WriteFile(f, bmp, sizeof bmp, &done, nullptr);
    CloseHandle(f);
}
// Sent, not posted: the call returns only after the dialog's thread has handled the click, so a
// check that follows sees its effect. Where a click opens something that waits for the user, such
// as an error box or an inner dialog, the cases post BM_CLICK instead. Otherwise the test would
// wait on a window it must itself close.
void click(HWND d, int id) { SendMessageA(item(d, id), BM_CLICK, 0, 0); }
// Sets the control's whole text at once, without key messages; this is what the cases mean by
// typing.
void type(HWND d, int id, const char* text) { SendMessageA(item(d, id), WM_SETTEXT, 0, (LPARAM)text); }
// True only for BST_CHECKED; an unchecked or indeterminate box counts as not checked.
bool checked(HWND d, int id) { return SendMessageA(item(d, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// One dialog scenario. main writes script to a file of its own, starts kor.exe on it, waits for a
// window titled caption and runs act on it. It then hands output and status to finish_case.
struct Case {
    const char* name;
    // The whole script: usually FORM followed by REPORT, sometimes with a callback function or a
    // template of its own.
    std::string script;
    const char* caption;  // null: the case needs no hand, the script closes its dialog
    // Runs after the dialog is found and a 200 ms pause. It checks the controls and ends by
    // closing the dialog, since the script goes on only when Dialog returns.
    std::function<void(HWND, const char*)> act;  // with the case's name for checks
    // What the script is expected to print, each Echo giving one line ending in a newline.
    std::string output;
    // The exit code kor.exe should end with: 0 for a script that runs to its end, and 1 in the
    // case whose callback fails.
    int status;
};

// Builds the cases afresh on each call; main calls it once and filters the result by name.
std::vector<Case> cases()
{
    std::vector<Case> list;
    // The controls first show the variables: nm in the edit box, opts = 4 as Italic only, size = 2
    // as Large, and notes in the multi-line box. The action then turns Bold on and Italic off
    // (opts 1 + 0 = 1) and picks Small (size 1). It also types a two-line note, which REPORT
    // prints with the line break as '|'.
    list.push_back({"OK writes every control back", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char* name) {
                        check(item_text(d, ID_NAME) == "initial", name, "edit box from nm");
                        check(!checked(d, ID_BOLD) && checked(d, ID_ITALIC), name,
                              "check boxes from the bits of opts");
                        check(!checked(d, ID_SMALL) && checked(d, ID_LARGE), name,
                              "radio button from size");
                        check(item_text(d, ID_NOTES) == "line1", name, "multi-line box from notes");
                        check(item_text(d, ID_LABEL) == "Name:", name, "static text");
                        type(d, ID_NAME, "Ann");
                        // Each click toggles its box, so Bold goes from off to on and Italic from
                        // on to off.
                        click(d, ID_BOLD);
                        click(d, ID_ITALIC);
                        // A click on Small clears Large, the other radio button on size.
                        click(d, ID_SMALL);
                        // CR LF inside the text: StrReplace in REPORT turns it into '|', giving
                        // notes=a|b on the single output line.
                        type(d, ID_NOTES, "a\r\nb");
                        click(d, ID_OK);
                    },
                    "r=1 nm=Ann opts=1 size=1 notes=a|b\n", 0});
    // Italic is already set by opts = 4, so a click on Bold gives 4 + 1 = 5. Later is a button
    // with value 5: Dialog returns 5 and still writes the controls back, as OK does.
    list.push_back({"check boxes sharing a variable combine their bits",
                    std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        click(d, ID_BOLD);
                        click(d, ID_LATER);
                    },
                    "r=5 nm=initial opts=5 size=2 notes=line1\n", 0});
    // Cancel's value 0 sends REPORT to :CANCEL. The typed name and the click on Bold are lost, so
    // nm and opts keep initial and 4; 9999 is what LastError() prints there.
    list.push_back({"Cancel writes nothing back", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        type(d, ID_NAME, "changed");
                        click(d, ID_BOLD);
                        click(d, ID_CANCEL);
                    },
                    "cancelled 9999 nm=initial opts=4\n", 0});
    // The close box, here a posted WM_CLOSE, ends the dialog as Cancel does. The expected output
    // is the Cancel case's, with the typed name not written back.
    list.push_back({"the close box cancels", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        type(d, ID_NAME, "changed");
                        PostMessageA(d, WM_CLOSE, 0, 0);
                    },
                    "cancelled 9999 nm=initial opts=4\n", 0});
    // The key is posted to the edit box's queue, as a real key press arrives, rather than sent to
    // its window procedure. OK, with value 1, answers it, and the typed name Bob is written back.
    list.push_back({"Enter presses the default button", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        type(d, ID_NAME, "Bob");
                        PostMessageA(item(d, ID_NAME), WM_KEYDOWN, VK_RETURN, 0);
                    },
                    "r=1 nm=Bob opts=4 size=2 notes=line1\n", 0});
    // Escape, posted the same way, gives the Cancel output: the dialog's variables keep their
    // first values.
    list.push_back({"Escape is the cancel button", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        PostMessageA(item(d, ID_NAME), WM_KEYDOWN, VK_ESCAPE, 0);
                    },
                    "cancelled 9999 nm=initial opts=4\n", 0});
    // The callback: the events it asked for, in order, with the control's
    // name; -2 keeps the dialog open, another value closes it.
    list.push_back({"callback receives the events it asked for, in order",
                    std::string("#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                                "  Echo(\"event \" : ev : \" \" : ctl : \" \" : a)\r\n"
                                "  If ev == 0\r\n"
                                "    For i = 2 To 5\r\n"
                                "      DialogProcOptions(h, i, 1)\r\n"
                                "    Next\r\n"
                                "    DialogProcOptions(h, 1003, \"Form Ready\")\r\n"
                                "  EndIf\r\n"
                                "  If ev == 2 && ctl == \"ok\" Then Return -2\r\n"
                                "  If ev == 2 && ctl == \"later\" Then Return 42\r\n"
                                "  Return -1\r\n"
                                "#EndFunction\r\n") +
                        FORM + "FProcedure = \"proc\"\r\n" + REPORT,
                    "Form Ready",
                    [](HWND d, const char* name) {
                        // The order of these actions sets the order of the expected events: 4 for
                        // the check box, 3 for the radio button, 5 for the edit box, then 2 for
                        // each push button. Event 0 comes before all of them, at start, with an
                        // empty control name.
                        click(d, ID_BOLD);
                        click(d, ID_SMALL);
                        type(d, ID_NAME, "Cy");
                        click(d, ID_OK);
                        // Gives the callback time to answer -2 for OK before the test looks at the
                        // window.
                        Sleep(300);
                        check(IsWindow(d) && IsWindowVisible(d), name, "-2 keeps the dialog open");
                        // Later's press reaches the callback as event 2 with a = 5. The answer 42
                        // closes the dialog and becomes Dialog's result. The controls are then
                        // written back: opts 4 + 1 = 5, size 1, nm Cy.
                        click(d, ID_LATER);
                    },
                    "event 0  0\nevent 4 bold 1\nevent 3 small 1\nevent 5 name 0\nevent 2 ok 1\n"
                    "event 2 later 5\nr=42 nm=Cy opts=5 size=1 notes=line1\n",
                    0});
    // The callback names four parameters, not five, so it is never called. No 'called' line
    // appears, and OK returns its own value 1 rather than the callback's 9.
    list.push_back({"a callback with four parameters is never called",
                    std::string("#DefineFunction proc(h, ev, ctl, a)\r\n"
                                "  Echo(\"called\")\r\n"
                                "  Return 9\r\n"
                                "#EndFunction\r\n") +
                        FORM + "FProcedure = \"proc\"\r\n" + REPORT,
                    "Form Test", [](HWND d, const char*) { click(d, ID_OK); },
                    "r=1 nm=initial opts=4 size=2 notes=line1\n", 0});
    // Division by zero in the callback at event 2 shows an error box. Once the box is dismissed,
    // the dialog closes and the script stops, so REPORT prints nothing and kor.exe ends with
    // status 1.
    list.push_back({"a callback that fails closes the dialog after its error box",
                    std::string("#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                                "  If ev == 0\r\n"
                                "    DialogProcOptions(h, 2, 1)\r\n"
                                "    DialogProcOptions(h, 1003, \"Fail Ready\")\r\n"
                                "  EndIf\r\n"
                                "  If ev == 2 Then x = 1 / 0\r\n"
                                "  Return -1\r\n"
                                "#EndFunction\r\n") +
                        FORM + "FProcedure = \"proc\"\r\n" + REPORT,
                    "Fail Ready",
                    [](HWND d, const char* name) {
                        // Posted: the click runs the callback, which stays in the error box until
                        // it is dismissed, so a sent click would not return before then.
                        PostMessageA(item(d, ID_OK), BM_CLICK, 0, 0);
                        // The action receives only the dialog, so the process id for find_window
                        // comes from the dialog's window.
                        DWORD pid = 0;
                        GetWindowThreadProcessId(d, &pid);
                        // The dialog is the callback's window: the box is its
                        // own, and named after it.
                        HWND box = find_window(pid, "Error:  Fail Ready");
                        check(box != nullptr, name, "the error box shows while the dialog is up");
                        // GW_OWNER gives the box's owner window, which must be the dialog itself
                        // rather than some other window of kor.exe.
                        check(box && GetWindow(box, GW_OWNER) == d, name, "the dialog owns the box");
                        if (box) {
                            // Item 102 of the box holds its message; rfind at position 0 checks
                            // that the message starts with the error number 3062.
                            check(item_text(box, 102).rfind("3062:", 0) == 0, name,
                                  "message '" + item_text(box, 102) + "'");
                            // Button 1 of the box dismisses it. It is posted like the first click,
                            // so the test does not wait on the box's thread.
                            PostMessageA(GetDlgItem(box, 1), BM_CLICK, 0, 0);
                        }
                    },
                    "", 1});

    // Lists, the drop list, the calendar and the spinner: set as a user
    // would (a click on a list item, text typed) and written back.
    list.push_back({"lists, drop list, calendar and spinner write back",
                    std::string(
                        "LFormat = \"KORDLGED,6.2\"\r\n"
                        "LCaption = \"Lists Test\"\r\n"
                        "LWidth = 300\r\nLHeight = 200\r\nLNumControls = 7\r\n"
                        "L001 = '4,4,80,60,ITEMBOX,one,pick,b,DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "L002 = '90,4,80,60,ITEMBOX,many,several,DEFAULT,DEFAULT,2,32,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "L003 = '180,4,80,60,DROPLISTBOX,drop,fruit,pear,DEFAULT,3,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "L004 = '4,70,140,100,CALENDAR,cal,day,DEFAULT,DEFAULT,4,0,DEFAULT'\r\n"
                        "L005 = '150,70,60,12,SPINNER,spin,count,3,DEFAULT,5,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "L006 = '150,90,100,60,FILELISTBOX,files,mask,DEFAULT,DEFAULT,6,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "L007 = '4,180,40,14,PUSHBUTTON,ok,DEFAULT,OK,1,7,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "pick = \"a\" : @TAB : \"b\" : @TAB : \"c\"\r\n"
                        "several = \"x\" : @TAB : \"y\" : @TAB : \"z\"\r\n"
                        "fruit = \"apple\" : @TAB : \"pear\" : @TAB : \"plum\"\r\n"
                        "day = \"2024:02:29\"\r\n"
                        "count = \"1|10|1\"\r\n"
                        "mask = \"C:\\windows\\temp\\kor_dlg_files\\*.txt\"\r\n"
                        "DirMake(\"C:\\windows\\temp\\kor_dlg_files\")\r\n"
                        "FilePut(\"C:\\windows\\temp\\kor_dlg_files\\f1.txt\", \"1\")\r\n"
                        "FilePut(\"C:\\windows\\temp\\kor_dlg_files\\f2.txt\", \"2\")\r\n"
                        "r = Dialog(\"L\")\r\n"
                        "FileDelete(\"C:\\windows\\temp\\kor_dlg_files\\*.txt\")\r\n"
                        "DirRemove(\"C:\\windows\\temp\\kor_dlg_files\")\r\n"
                        "Echo(r : \" \" : pick : \" \" : StrReplace(several, @TAB, \"+\") : \" \" : fruit : \" \" : day : \" \" : count : \" \" : mask)\r\n"),
                    "Lists Test",
                    [](HWND d, const char* name) {
                        // Item 100 is the single-choice list one, first in tab order.
                        HWND one = item(d, 100);
                        // Index 1 is b, the template's text field, chosen out of pick's three
                        // tab-separated items.
                        check(SendMessageA(one, LB_GETCURSEL, 0, 0) == 1, name,
                              "the text item selects b at first");
                        // A click on the third item, as the mouse gives it.
                        int h = (int)SendMessageA(one, LB_GETITEMHEIGHT, 0, 0);
                        // The middle of the third row from the top of the list's client area: with
                        // rows of 16 pixels, y = 32 + 8 = 40. It relies on the list not being
                        // scrolled.
                        LPARAM at = MAKELPARAM(5, 2 * h + h / 2);
                        // A press and a release are sent at the same point, so the list selects c
                        // as it would for the mouse, and Dialog writes c to pick.
                        SendMessageA(one, WM_LBUTTONDOWN, MK_LBUTTON, at);
                        SendMessageA(one, WM_LBUTTONUP, 0, at);
                        // The list many takes several items. LB_SETSEL adds x (index 0) and z
                        // (index 2), which come back tab-separated and print as x+z.
                        SendMessageA(item(d, 101), LB_SETSEL, TRUE, 0);
                        SendMessageA(item(d, 101), LB_SETSEL, TRUE, 2);
                        // Before the change, the drop list shows pear, its template text, out of
                        // fruit's three items.
                        check(item_text(d, 102) == "pear", name, "drop list shows its text item");
                        // Selects index 2, plum, which Dialog writes to fruit.
                        SendMessageA(item(d, 102), CB_SETCURSEL, 2, 0);
                        // The spinner's edit box has the spinner's id plus 1000, here 104 + 1000 =
                        // 1104. It first shows 3, the template's text field.
                        check(item_text(d, 104 + 1000) == "3", name,
                              "spinner shows its first value '" + item_text(d, 1104) + "'");
                        // The 7 typed into that edit box is what Dialog writes back to count.
                        type(d, 1104, "7");
                        // mask lists *.txt in the folder the script fills with f1.txt and f2.txt
                        // before Dialog, so the list has two entries.
                        check(SendMessageA(item(d, 105), LB_GETCOUNT, 0, 0) == 2, name,
                              "file list holds the two files");
                        // Selecting index 1, f2.txt, makes Dialog write that file name over mask.
                        SendMessageA(item(d, 105), LB_SETCURSEL, 1, 0);
                        // 106 is OK, seventh in tab order. The calendar is left alone, and its
                        // date comes back as 2024:02:29:00:00:00.
                        click(d, 106);
                    },
                    "1 c x+z plum 2024:02:29:00:00:00 7 f2.txt\n", 0});
    // A menu bar: a menu item's command reaches the callback (event 15),
    // whose answer closes the dialog.
    list.push_back({"a menu item closes the dialog through the callback",
                    std::string(
                        "#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                        "  If ev == 0\r\n"
                        "    DialogProcOptions(h, 15, 1)\r\n"
                        "    DialogProcOptions(h, 1003, \"Menu Ready\")\r\n"
                        "  EndIf\r\n"
                        "  If ev == 15\r\n"
                        "    Echo(\"menu \" : ctl : \" \" : DialogControlGet(h, ctl, 4))\r\n"
                        "    If ctl == \"open\" Then Return 77\r\n"
                        "  EndIf\r\n"
                        "  Return -1\r\n"
                        "#EndFunction\r\n"
                        "MFormat = \"KORDLGED,6.2\"\r\n"
                        "MCaption = \"Menu Test\"\r\n"
                        "MProcedure = \"proc\"\r\n"
                        "MWidth = 120\r\nMHeight = 60\r\nMNumControls = 6\r\n"
                        "M001 = '8,40,40,14,PUSHBUTTON,ok,DEFAULT,OK,1,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "M002 = '0,0,0,0,MENUBAR,bar'\r\n"
                        "M003 = '0,0,0,0,MENUITEM,file,bar,&File,DEFAULT,1,0'\r\n"
                        "M004 = '0,0,0,0,MENUITEM,open,file,&Open,DEFAULT,1,0'\r\n"
                        "M005 = '0,0,0,0,MENUITEM,sep,file,-,DEFAULT,2,0'\r\n"
                        "M006 = '0,0,0,0,MENUITEM,quit,file,&Quit,DEFAULT,3,0'\r\n"
                        "Echo(Dialog(\"M\"))\r\n"),
                    "Menu Ready",
                    [](HWND d, const char* name) {
                        // GetMenu answers the menu bar the MENUBAR line built; null would mean no
                        // bar was attached.
                        check(GetMenu(d) != nullptr, name, "the dialog has a menu bar");
                        RECT r;
                        GetClientRect(d, &r);
                        // The client area keeps the template's full 60 dialog units of height,
                        // converted by the vertical base unit over 8 (with a base unit of 16, 120
                        // pixels); the menu bar lies outside it.
                        check(r.bottom == MulDiv(60, HIWORD(GetDialogBaseUnits()), 8), name,
                              "the menu takes no room from the controls");
                        // The bar and its items come first in tab order: bar
                        // 100, file 101, open 102, sep 103, quit 104.
                        SendMessageA(d, WM_COMMAND, 104, 0);
                        SendMessageA(d, WM_COMMAND, 102, 0);
                    },
                    "menu quit &Quit\nmenu open &Open\n77\n", 0});
    // A dialog opened from a callback belongs to the dialog: it is its
    // owner and takes no input until the inner one has closed. (The inner
    // template is the callback's: a function sees its own variables.)
    list.push_back({"a dialog opened from a callback is owned by its dialog",
                    std::string(
                        "#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                        "  If ev == 0 Then DialogProcOptions(h, 2, 1)\r\n"
                        "  If ev == 2 && ctl == \"open\"\r\n"
                        "    IFormat = \"KORDLGED,6.1\"\r\nICaption = \"Inner Test\"\r\n"
                        "    IWidth = 80\r\nIHeight = 30\r\nINumControls = 1\r\n"
                        "    I001 = '8,8,40,14,PUSHBUTTON,DEFAULT,Seven,7,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "    Echo(\"inner \" : Dialog(\"I\"))\r\n"
                        "    DialogProcOptions(h, 1003, \"Outer Again\")\r\n"
                        "    Return -2\r\n"
                        "  EndIf\r\n"
                        "  Return -1\r\n"
                        "#EndFunction\r\n"
                        "OFormat = \"KORDLGED,6.2\"\r\nOCaption = \"Outer Test\"\r\nOProcedure = \"proc\"\r\n"
                        "OWidth = 120\r\nOHeight = 40\r\nONumControls = 2\r\n"
                        "O001 = '8,8,40,14,PUSHBUTTON,open,DEFAULT,Open,2,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "O002 = '60,8,40,14,PUSHBUTTON,ok,DEFAULT,OK,1,2,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "Echo(\"outer \" : Dialog(\"O\"))\r\n"),
                    "Outer Test",
                    [](HWND d, const char* name) {
                        // Posted: the press waits in the callback while the inner dialog is up.
                        PostMessageA(item(d, 100), BM_CLICK, 0, 0);
                        // The process id for find_window comes from the outer dialog's window.
                        DWORD pid = 0;
                        GetWindowThreadProcessId(d, &pid);
                        // The inner dialog is found by its caption while the outer callback is
                        // still inside Dialog("I").
                        HWND inner = find_window(pid, "Inner Test");
                        check(inner != nullptr, name, "the inner dialog appears");
                        if (!inner)
                            return;
                        // The inner dialog's owner must be the outer dialog, not the desktop or
                        // another window.
                        check(GetWindow(inner, GW_OWNER) == d, name, "the outer dialog owns it");
                        // While the inner dialog is up, the outer one is disabled, as a modal
                        // owner is.
                        check(!IsWindowEnabled(d), name, "the outer dialog takes no input meanwhile");
                        // Sent to the inner dialog, which waits on nothing. Its button Seven
                        // returns 7, printed as 'inner 7'.
                        click(inner, 100);
                        // (Under Wine without a window manager a window takes
                        // about two seconds to go.)
                        for (int i = 0; i < 100 && (!IsWindowEnabled(d) || IsWindow(inner)); ++i)
                            Sleep(100);
                        // Checked after the wait whichever way it ended, so a timeout shows up as
                        // a failure here.
                        check(IsWindowEnabled(d) && !IsWindow(inner), name,
                              "the outer dialog takes input again");
                        // Its callback ends after the inner dialog: it renames the
                        // dialog, then returns (a press meanwhile is not taken, so
                        // the user presses again).
                        char title[64] = "";
                        // Waits up to ten seconds. The title turns to Outer Again only once
                        // Dialog("I") has returned inside the callback.
                        for (int i = 0; i < 100 && strcmp(title, "Outer Again"); ++i) {
                            Sleep(100);
                            GetWindowTextA(d, title, sizeof title);
                        }
                        check(!strcmp(title, "Outer Again"), name, "the callback goes on");
                        // Presses OK (101) every half second, at most ten times, until the dialog
                        // is gone or hidden. The presses are posted, so one that arrives during
                        // the callback does not hold the test. OK's value 1 is printed as 'outer
                        // 1'.
                        for (int i = 0; i < 10 && IsWindow(d) && IsWindowVisible(d); ++i) {
                            PostMessageA(item(d, 101), BM_CLICK, 0, 0);
                            Sleep(500);
                        }
                    },
                    "inner 7\nouter 1\n", 0});
    // A resizable dialog scales its controls with its client area, unless
    // the callback answers -2 to the resize (event 17).
    list.push_back({"a resized dialog scales its controls",
                    std::string(
                        "#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                        "  If ev == 0 Then DialogProcOptions(h, 17, 1)\r\n"
                        "  If ev == 17\r\n"
                        "    Echo(\"resized \" : a : \" \" : b)\r\n"
                        "    If a > 300 Then Return -2\r\n"
                        "  EndIf\r\n"
                        "  Return -1\r\n"
                        "#EndFunction\r\n"
                        "ZFormat = \"KORDLGED,6.2\"\r\nZCaption = \"Resize Test\"\r\nZProcedure = \"proc\"\r\n"
                        "ZWidth = 100\r\nZHeight = 60\r\nZMinWidth = 50\r\nZMinHeight = 30\r\n"
                        "ZNumControls = 2\r\n"
                        "Z001 = '10,10,40,12,EDITBOX,ed,e,DEFAULT,DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "Z002 = '10,40,30,14,PUSHBUTTON,ok,DEFAULT,OK,1,2,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "e = \"\"\r\n"
                        "Echo(Dialog(\"Z\"))\r\n"),
                    "Resize Test",
                    [](HWND d, const char* name) {
                        // The dialog must have a sizing frame for the resizes below to reach it as
                        // a user's drag would.
                        check((GetWindowLongA(d, GWL_STYLE) & WS_THICKFRAME) != 0, name,
                              "a sizing frame");
                        // The low word is the horizontal base unit and the high word the vertical
                        // one. x dialog units are x * bx / 4 pixels, and y units are y * by / 8.
                        const LONG base = GetDialogBaseUnits();
                        const int bx = LOWORD(base), by = HIWORD(base);
                        // The control's rectangle in the dialog's client coordinates:
                        // MapWindowPoints converts its two corners from screen coordinates.
                        auto place = [&](int id) {
                            RECT r;
                            GetWindowRect(item(d, id), &r);
                            MapWindowPoints(nullptr, d, (POINT*)&r, 2);
                            return r;
                        };
                        // Sizes the window so its client area becomes cw by ch pixels, adding the
                        // frame (window size minus client size). With a window 220 wide around a
                        // 200-pixel client, a 400-pixel client needs 420. The pause lets the
                        // resize and its callback event run.
                        auto size_client = [&](int cw, int ch) {
                            RECT w, c;
                            GetWindowRect(d, &w);
                            GetClientRect(d, &c);
                            SetWindowPos(d, nullptr, 0, 0, w.right - w.left + cw - c.right,
                                         w.bottom - w.top + ch - c.bottom,
                                         SWP_NOMOVE | SWP_NOZORDER);
                            Sleep(300);
                        };
                        // The client size the template asks for, 100 by 60 dialog units: with base
                        // units 8 and 16, 200 by 120 pixels.
                        const int cw = MulDiv(100, bx, 4), ch = MulDiv(60, by, 8);
                        // Doubles the width and keeps the height. The callback prints 'resized 200
                        // 60', the new size in dialog units, and answers -1 since 200 is not above
                        // 300, so the controls scale.
                        size_client(2 * cw, ch);
                        RECT e = place(100);
                        // The edit box spans 10 to 50 units across and 10 to 22 down. Across, each
                        // edge is converted and then doubled with the width; down, the edges stay
                        // as they are. With bx = 8, left goes from 20 to 40 and right from 100 to
                        // 200.
                        const RECT want{MulDiv(MulDiv(10, bx, 4), 2 * cw, cw), MulDiv(10, by, 8),
                                        MulDiv(MulDiv(50, bx, 4), 2 * cw, cw),
                                        MulDiv(22, by, 8)};
                        check(EqualRect(&e, &want), name,
                              "edit box at " + std::to_string(e.left) + "," + std::to_string(e.top) +
                                  "-" + std::to_string(e.right) + "," + std::to_string(e.bottom) +
                                  " wanted " + std::to_string(want.left) + "," +
                                  std::to_string(want.top) + "-" + std::to_string(want.right) +
                                  "," + std::to_string(want.bottom));
                        // Four times the width gives 'resized 400 60'. Since 400 is above 300, the
                        // callback answers -2.
                        size_client(4 * cw, ch);
                        RECT kept = place(100);
                        check(EqualRect(&kept, &want), name, "-2 leaves the controls where they were");
                        // 101 is OK; Dialog returns its value 1, the last line expected.
                        click(d, 101);
                    },
                    "resized 200 60\nresized 400 60\n1\n", 0});
    // A menu item's accelerator (after a tab in its text) chooses it from
    // the keyboard.
    list.push_back({"a menu accelerator chooses its item",
                    std::string(
                        "#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                        "  If ev == 0 Then DialogProcOptions(h, 15, 1)\r\n"
                        "  If ev == 15\r\n"
                        "    Echo(\"menu \" : ctl)\r\n"
                        "    Return 6\r\n"
                        "  EndIf\r\n"
                        "  Return -1\r\n"
                        "#EndFunction\r\n"
                        "KFormat = \"KORDLGED,6.2\"\r\nKCaption = \"Keys Test\"\r\nKProcedure = \"proc\"\r\n"
                        "KWidth = 100\r\nKHeight = 40\r\nKNumControls = 5\r\n"
                        "K001 = '8,8,60,12,EDITBOX,ed,e,DEFAULT,DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "K002 = '0,0,0,0,MENUBAR,bar'\r\n"
                        "K003 = '0,0,0,0,MENUITEM,file,bar,&File,DEFAULT,1,0'\r\n"
                        "K004 = '0,0,0,0,MENUITEM,open,file,\"&Open\tCtrl+O\",DEFAULT,1,0'\r\n"
                        "K005 = '0,0,0,0,MENUITEM,save,file,\"&Save\tF5\",DEFAULT,2,0'\r\n"
                        "e = \"\"\r\n"
                        "Echo(Dialog(\"K\") : \" \" : e)\r\n"),
                    "Keys Test",
                    [](HWND d, const char* name) {
                        // keybd_event goes to the foreground window, so the dialog is brought
                        // forward and given time before the keys are sent.
                        SetForegroundWindow(d);
                        Sleep(200);
                        check(GetForegroundWindow() == d, name, "the dialog has the keyboard");
                        // Ctrl down, O down and up, then Ctrl up: the keys named after the tab in
                        // Open's text. The callback prints 'menu open' and answers 6. The edit box
                        // gets no O, so e prints empty after '6 '.
                        keybd_event(VK_CONTROL, 0, 0, 0);
                        keybd_event('O', 0, 0, 0);
                        keybd_event('O', 0, KEYEVENTF_KEYUP, 0);
                        keybd_event(VK_CONTROL, 0, KEYEVENTF_KEYUP, 0);
                    },
                    "menu open\n6 \n", 0});
    // An embedded object: the browser object the system ships, shown in the
    // control; its members called through DialogObject's object, its
    // events reported to the callback (event 16) with their parameters. The
    // navigation the callback starts raises BeforeNavigate2 while the
    // callback runs: the event comes when it has returned.
    list.push_back({"an embedded object's members and events",
                    std::string(ON_ERROR) + R"KOR(
#DefineFunction proc(h, ev, ctl, num, count)
  IntControl(73, 3, "onerr")
  If ev == 0
    Echo("add " : DialogObject(h, "web", 1, "BeforeNavigate2", 7))
    Echo("add again " : DialogObject(h, "web", 1, "NavigateError", 8))
    Echo("unknown event")
    DialogObject(h, "web", 1, "NoSuchEvent", 9)
    Echo("removed " : DialogObject(h, "web", 2, "NavigateError") : DialogObject(h, "web", 2, "NavigateError"))
    Echo("request 4 outside an event")
    DialogObject(h, "web", 4, 1)
    Echo("request 6")
    DialogObject(h, "web", 6)
    Echo("not an object's control")
    DialogObject(h, "ok", 3)
    web = DialogObject(h, "web", 3)
    Echo("url '" : web.LocationURL : "'")
    web.Navigate("about:blank")
    Echo("navigated")
    DialogProcOptions(h, 1003, "Object Ready")
    Return -1
  EndIf
  If ev == 16
    Echo("event 16 " : ctl : " " : num : " " : count : " " : DialogObject(h, "web", 4, 2))
    Echo("cancel " : DialogObject(h, "web", 4, 7) : " set " : DialogObject(h, "web", 5, 7, 1) : " now " : DialogObject(h, "web", 4, 7))
    Echo("by value")
    DialogObject(h, "web", 5, 1, 0)
    Echo("position 8")
    DialogObject(h, "web", 4, 8)
    Return -1
  EndIf
  Return -1
#EndFunction
WFormat = "KORDLGED,6.2"
WCaption = "Object Test"
WProcedure = "proc"
WWidth = 200
WHeight = 120
WNumControls = 2
W001 = '4,4,192,90,COMCONTROL,web,DEFAULT,"Shell.Explorer",DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'
W002 = '80,100,40,14,PUSHBUTTON,ok,DEFAULT,OK,1,2,0,DEFAULT,DEFAULT,DEFAULT'
Echo("result " : Dialog("W"))
)KOR",
                    "Object Ready",
                    [](HWND d, const char* name) {
                        // Item 100 is the COMCONTROL web, first in tab order.
                        HWND web = item(d, 100);
                        char cls[64] = "";
                        GetClassNameA(web, cls, sizeof cls);
                        // The control must have the window class KorComWin, which hosts the
                        // object.
                        check(std::string(cls) == "KorComWin", name, std::string("class ") + cls);
                        // The control shows the object: the host's window and the
                        // browser's own inside it, as large as the control.
                        HWND host = GetWindow(web, GW_CHILD);
                        RECT outer, inner;
                        GetClientRect(web, &outer);
                        // inner is filled only when there is a host. The check tests host first,
                        // so it never reads inner otherwise.
                        if (host)
                            GetClientRect(host, &inner);
                        check(host && EqualRect(&outer, &inner) && GetWindow(host, GW_CHILD), name,
                              "the object is shown in the control");
                        // Gives the navigation to about:blank started at event 0 time to raise
                        // BeforeNavigate2, event 16. The output expects its lines before OK (101)
                        // closes the dialog with result 1.
                        Sleep(500);
                        click(d, 101);
                    },
                    "add 1\nadd again 1\nunknown event\n  error 1255\nremoved 10\n"
                    "request 4 outside an event\n  error 3975\nrequest 6\n  error 3974\n"
                    "not an object's control\n  error 3975\nurl ''\nnavigated\n"
                    "event 16 web 7 7 about:blank\ncancel 0 set 1 now -1\nby value\n  error 3975\n"
                    "position 8\n  error 1256\nresult 1\n",
                    0});
    // What a COMCONTROL's text names: a URL is shown by the browser object;
    // an object that is no control is held for its members (and has no
    // events to report); a class that is not there stops Dialog with the
    // COM error, before the dialog shows.
    list.push_back({"the objects a COMCONTROL's text names",
                    std::string(ON_ERROR) + R"KOR(
#DefineFunction proc(h, ev, ctl, a, b)
  IntControl(73, 3, "onerr")
  obj = DialogObject(h, "it", 3)
  If DialogProcOptions(h, 1003, -1) == "Page"
    Echo("page " : ObjectTypeGet(obj) : " shown " : (DialogControlGet(h, "it", 19) != 0))
    Return 4
  EndIf
  obj.Add("k", "v")
  Echo("dictionary " : obj.Item("k") : " " : obj.Count)
  Echo("events of an object without any")
  DialogObject(h, "it", 1, "Changed", 1)
  Return 5
#EndFunction
IntControl(73, 3, "onerr")
UFormat = "KORDLGED,6.2"
UProcedure = "proc"
UWidth = 100
UHeight = 60
UNumControls = 1
UCaption = "Page"
U001 = '4,4,90,50,COMCONTROL,it,DEFAULT,"about:blank",DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'
Echo(Dialog("U"))
UCaption = "Dictionary"
U001 = '4,4,90,50,COMCONTROL,it,DEFAULT,"Scripting.Dictionary",DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'
Echo(Dialog("U"))
Echo("a class that is not there")
U001 = '4,4,90,50,COMCONTROL,it,DEFAULT,"No.Such.Class",DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'
r = Dialog("U")
Echo("after")
)KOR",
                    nullptr, [](HWND, const char*) {},
                    "page VT_DISPATCH shown 1\n4\ndictionary v 1\nevents of an object without any\n"
                    "  error 1754\n5\na class that is not there\n  error 1727\nafter\n",
                    0});
    // The timer drives the callback; it stops the timer and closes.
    list.push_back({"the dialog timer drives the callback",
                    std::string(
                        "#DefineFunction proc(h, ev, ctl, a, b)\r\n"
                        "  If ev == 0 Then Echo(\"previous \" : DialogProcOptions(h, 1, 150))\r\n"
                        "  If ev == 1\r\n"
                        "    n = DialogControlGet(h, 1, 3) + 1\r\n"
                        "    DialogControlSet(h, 1, 3, n)\r\n"
                        "    Echo(\"tick \" : n)\r\n"
                        "    If n == 3\r\n"
                        "      Echo(\"stopped \" : DialogProcOptions(h, 1, 0))\r\n"
                        "      Return 9\r\n"
                        "    EndIf\r\n"
                        "  EndIf\r\n"
                        "  Return -1\r\n"
                        "#EndFunction\r\n"
                        "TFormat = \"KORDLGED,6.1\"\r\n"
                        "TCaption = \"Timer Test\"\r\n"
                        "TProcedure = \"proc\"\r\n"
                        "TWidth = 120\r\nTHeight = 60\r\nTNumControls = 1\r\n"
                        "T001 = '8,8,60,12,EDITBOX,t,DEFAULT,DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
                        "t = 0\r\n"
                        "r = Dialog(\"T\")\r\n"
                        "Echo(r : \" \" : t)\r\n"),
                    nullptr, [](HWND, const char*) {},
                    "previous 0\ntick 1\ntick 2\ntick 3\nstopped 150\n9 3\n", 0});

    // Every request code of DialogControlGet, DialogControlSet and
    // DialogControlState on a suitable control, and the refusals, from the
    // callback as the dialog is built; its answer closes the dialog.
    const std::string pic = temp_dir() + "kor_dlg_pic.bmp";
    // The callback runs every request at event 0 and answers 3, so the dialog closes with no
    // action and Dialog returns 3. Each failing request prints its code through onerr, and the
    // callback goes on. The picture path comes from temp_dir, is put into R011 and is expected
    // back from get 12. Traced values: get 2 joins r1's 1 and r2's 0 as 10, and set 11's 10|20|30
    // reads back as 010|020|030.
    list.push_back({"every request code of the control functions",
                    std::string(ON_ERROR) + R"KOR(
#DefineFunction show(what, v)
  Echo(what : ": " : StrReplace(v, @TAB, "|"))
#EndFunction
#DefineFunction proc(h, ev, ctl, a, b)
  If ev != 0 Then Return -1
  IntControl(73, 3, "onerr")
  show("get 1", DialogControlGet(h, "chk", 1))
  show("get 2", DialogControlGet(h, "r1", 2) : DialogControlGet(h, "r2", 2))
  show("get 3", DialogControlGet(h, "ed", 3))
  show("get 4", DialogControlGet(h, "ok", 4))
  show("get 5", DialogControlGet(h, "items", 5))
  show("get 6", DialogControlGet(h, "items", 6))
  show("get 7", DialogControlGet(h, "cal", 7))
  show("get 8", DialogControlGet(h, "spin", 8))
  show("get 10", DialogControlGet(h, "items", 10))
  show("get 11", DialogControlGet(h, "st", 11))
  show("get 12", DialogControlGet(h, "pic", 12))
  show("get 13", DialogControlGet(h, "st", 13))
  show("get 16", DialogControlGet(h, "r2", 16))
  show("get 17", DialogControlGet(h, "ed", 17))
  show("get 18", DialogControlGet(h, "open", 18))
  show("get 19", DialogControlGet(h, "ed", 19) == DialogProcOptions(h, 1006, "ed"))
  Echo("get 1 of a radio button")
  DialogControlGet(h, "r1", 1)
  Echo("get 9")
  DialogControlGet(h, "ed", 9)
  Echo("get 20")
  DialogControlGet(h, "ed", 20)
  Echo(IniReadPvt("Dialog Template", "LastError", "", "KORSETUP.INI"))
  Echo("get of no such control")
  DialogControlGet(h, "nothere", 3)
  Echo(IniReadPvt("Dialog Template", "LastError", "", "KORSETUP.INI"))
  DialogControlSet(h, "chk", 1, 0)
  show("set 1", DialogControlGet(h, "chk", 1))
  DialogControlSet(h, "r2", 2, 1)
  show("set 2", DialogControlGet(h, "r1", 16))
  DialogControlSet(h, "ed", 3, "new text")
  show("set 3", DialogControlGet(h, "ed", 3))
  DialogControlSet(h, "st", 4, "Title")
  show("set 4", DialogControlGet(h, "st", 4))
  DialogControlSet(h, "files", 5, "C:\windows\temp\kor_dlg_req\*.txt")
  show("set 5", DialogControlGet(h, "files", 5))
  DialogControlSet(h, "items", 6, "x" : @TAB : "y" : @TAB : "z")
  show("set 6", DialogControlGet(h, "items", 5))
  DialogControlSet(h, "cal", 7, "2025:12:31:00:00:00")
  show("set 7", DialogControlGet(h, "cal", 7))
  Echo("set 7 of no date")
  DialogControlSet(h, "cal", 7, "2025:13:01")
  DialogControlSet(h, "spin", 8, 9)
  show("set 8", DialogControlGet(h, "spin", 8))
  DialogControlSet(h, "items", 10, 2)
  show("set 10", DialogControlGet(h, "items", 6) : " " : DialogControlGet(h, "items", 10))
  DialogControlSet(h, "st", 11, "10|20|30")
  show("set 11", DialogControlGet(h, "st", 11))
  Echo("set 11 of a bad colour")
  DialogControlSet(h, "st", 11, "10|20")
  DialogControlSet(h, "pic", 12, "DEFAULT")
  show("set 12", DialogControlGet(h, "pic", 12))
  Echo("set 12 of a missing file")
  DialogControlSet(h, "pic", 12, "no_such_picture.bmp")
  DialogControlSet(h, "st", 13, "1|2|3")
  show("set 13", DialogControlGet(h, "st", 13))
  DialogControlSet(h, "items", 14, "w")
  show("set 14", DialogControlGet(h, "items", 5))
  DialogControlSet(h, "items", 15, "z")
  show("set 15", DialogControlGet(h, "items", 6))
  DialogControlSet(h, "ed", 17, "10 20 30 12")
  show("set 17", DialogControlGet(h, "ed", 17))
  Echo("set 16")
  DialogControlSet(h, "ed", 16, 1)
  Echo("set 1 with a word")
  DialogControlSet(h, "chk", 1, "yes")
  Echo("set 1 with a word from a variable")
  word = "maybe"
  DialogControlSet(h, "chk", 1, word)
  Echo(IniReadPvt("Dialog Template", "LastError", "", "KORSETUP.INI"))
  show("state 1", DialogControlState(h, "ed", 1, 0))
  show("state 2", DialogControlState(h, "ed", 2, 0))
  show("state 3", DialogControlState(h, "ed", 3, 2))
  show("state 2 again", DialogControlState(h, "ed", 2, 0))
  show("state 4", DialogControlState(h, "ed", 4, 2))
  show("state 5", DialogControlState(h, "ed", 5, 0))
  show("state 6", DialogControlState(h, "ok", 6, 0))
  Echo("state 7")
  DialogControlState(h, "ed", 7, 0)
  show("option 1004", DialogProcOptions(h, 1004, -1))
  show("option 1005", DialogProcOptions(h, 1005, "ed"))
  show("option 1007", DialogProcOptions(h, 1007, -1) == "150 110")
  Echo("option 1007 with 5")
  DialogProcOptions(h, 1007, 5)
  Echo("option 14")
  DialogProcOptions(h, 14, 1)
  Echo(IniReadPvt("Dialog Template", "LastError", "", "KORSETUP.INI"))
  Echo("option 2 with a word")
  DialogProcOptions(h, 2, "x")
  show("option 1001", DialogProcOptions(h, 1001, "1|2|3"))
  show("option 1001 again", DialogProcOptions(h, 1001, -1))
  show("option 1003", DialogProcOptions(h, 1003, "Renamed"))
  show("option 1000", DialogProcOptions(h, 1000, 1) : DialogProcOptions(h, 1000, 0))
  Return 3
#EndFunction
RFormat = "KORDLGED,6.2"
RCaption = "Requests Test"
RProcedure = "proc"
RWidth = 150
RHeight = 110
RNumControls = 13
R001 = '4,4,40,10,CHECKBOX,chk,c,Check,1,1,0,DEFAULT,DEFAULT,DEFAULT'
R002 = '50,4,40,10,RADIOBUTTON,r1,r,One,1,2,0,DEFAULT,DEFAULT,DEFAULT'
R003 = '94,4,40,10,RADIOBUTTON,r2,r,Two,2,3,0,DEFAULT,DEFAULT,DEFAULT'
R004 = '4,18,60,12,EDITBOX,ed,e,DEFAULT,DEFAULT,4,0,DEFAULT,DEFAULT,DEFAULT'
R005 = '70,18,40,10,STATICTEXT,st,DEFAULT,Static,DEFAULT,5,0,DEFAULT,DEFAULT,DEFAULT'
R006 = '4,34,60,30,ITEMBOX,items,it,b,DEFAULT,6,0,DEFAULT,DEFAULT,DEFAULT'
R007 = '70,34,70,50,CALENDAR,cal,when,DEFAULT,DEFAULT,7,0,DEFAULT'
R008 = '4,68,40,12,SPINNER,spin,sp,4,DEFAULT,8,0,DEFAULT,DEFAULT,DEFAULT'
R009 = '4,84,60,20,FILELISTBOX,files,fl,DEFAULT,DEFAULT,9,0,DEFAULT,DEFAULT,DEFAULT'
R010 = '110,90,30,14,PUSHBUTTON,ok,DEFAULT,OK,1,10,0,DEFAULT,DEFAULT,DEFAULT'
R011 = '70,90,30,16,PICTURE,pic,DEFAULT,DEFAULT,DEFAULT,11,0,DEFAULT,DEFAULT,)KOR" +
                        pic + R"KOR('
R012 = '0,0,0,0,MENUBAR,bar'
R013 = '0,0,0,0,MENUITEM,open,bar,&Open,DEFAULT,1,0'
c = 1
r = 1
e = "text"
it = "a" : @TAB : "b" : @TAB : "c"
when = "2024:02:29:00:00:00"
sp = "0|20|2"
fl = "C:\windows\temp\kor_dlg_req\*.txt"
DirMake("C:\windows\temp\kor_dlg_req")
FilePut("C:\windows\temp\kor_dlg_req\one.txt", "1")
res = Dialog("R")
FileDelete("C:\windows\temp\kor_dlg_req\*.txt")
DirRemove("C:\windows\temp\kor_dlg_req")
Echo("result " : res : " c=" : c : " r=" : r : " e=" : e : " it=" : it : " when=" : when : " sp=" : sp)
)KOR",
                    nullptr, [](HWND, const char*) {},
                    std::string("get 1: 1\nget 2: 10\nget 3: text\nget 4: OK\nget 5: a|b|c\nget 6: b\n"
                    "get 7: 2024:02:29:00:00:00\nget 8: 4\nget 10: 2\nget 11: DEFAULT\n"
                    "get 12: ") + pic + "\nget 13: DEFAULT\nget 16: r1\nget 17: 4 18 60 12\n"
                    "get 18: &Open\nget 19: 1\n"
                    "get 1 of a radio button\n  error 3975\n"
                    "get 9\n  error 3974\n"
                    "get 20\n  error 3974\n3974 (--> 20)\n"
                    "get of no such control\n  error 3984\n3984 (--> nothere)\n"
                    "set 1: 0\nset 2: r2\nset 3: new text\nset 4: Title\nset 5: one.txt\n"
                    "set 6: x|y|z\nset 7: 2025:12:31:00:00:00\nset 7 of no date\n  error 3977\nset 8: 9\n"
                    "set 10: y 2\nset 11: 010|020|030\nset 11 of a bad colour\n  error 3980\nset 12: DEFAULT\n"
                    "set 12 of a missing file\n  error 3981\nset 13: 001|002|003\nset 14: x|y|z|w\nset 15: z\n"
                    "set 17: 10 20 30 12\nset 16\n  error 3974\nset 1 with a word\n  error 3978\n"
                    "set 1 with a word from a variable\n  error 3978\n3978 (word=`maybe`)\n"
                    "state 1: 1\nstate 2: 0\nstate 3: 2\nstate 2 again: 2\nstate 4: 0\nstate 5: 0\n"
                    "state 6: 0\nstate 7\n  error 3974\n"
                    "option 1004: R\noption 1005: 4\noption 1007: 1\noption 1007 with 5\n  error 1824\n"
                    "option 14\n  error 3974\n3974 (--> 14)\noption 2 with a word\n  error 3978\n"
                    "option 1001: DEFAULT\noption 1001 again: 001|002|003\noption 1003: Requests Test\n"
                    "option 1000: 01\n"
                    "result 3 c=0 r=2 e=new text it=z when=2025:12:31:00:00:00 sp=9\n",
                    0});
    // The cases keep this order; main numbers their script files as it meets them.
    return list;
}

// The rich dialog whose controls' places are compared with the template.
struct Place {
    // The control's id: 100 for L001 up to 108 for L009, one per tab order.
    int id;
    int x, y, w, h;  // dialog units, as in the template
};

// A separate case, which main runs after the listed ones and only when no name filter is given.
// Each control must lie exactly where its template line puts it, converted from dialog units to
// pixels.
void check_layout(const std::string& kor, const std::string& dir)
{
    const char* name = "controls lie where the template puts them";
    // The same x, y, w and h as L001 to L009 below, in the same order; a change to a template line
    // needs the same change here.
    const Place places[] = {
        {100, 4, 4, 60, 9},   {101, 70, 4, 120, 12}, {102, 4, 20, 80, 10}, {103, 90, 20, 80, 10},
        {104, 4, 34, 186, 40}, {105, 8, 44, 70, 10},  {106, 100, 80, 90, 24},
        {107, 4, 110, 50, 14}, {108, 140, 110, 50, 14},
    };
    // Lines in the 6.1 form: compared with the 6.2 lines elsewhere, they have no control-name
    // field after the type.
    std::string script =
        "LFormat = \"KORDLGED,6.1\"\r\n"
        "LCaption = \"Layout Test\"\r\n"
        "LWidth = 200\r\nLHeight = 130\r\nLNumControls = 9\r\n"
        "L001 = '4,4,60,9,STATICTEXT,DEFAULT,\"Label\",DEFAULT,1,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L002 = '70,4,120,12,EDITBOX,e,DEFAULT,DEFAULT,2,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L003 = '4,20,80,10,CHECKBOX,c,One,1,3,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L004 = '90,20,80,10,RADIOBUTTON,r,Two,1,4,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L005 = '4,34,186,40,GROUPBOX,DEFAULT,Group,DEFAULT,5,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L006 = '8,44,70,10,VARYTEXT,v,DEFAULT,DEFAULT,6,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L007 = '100,80,90,24,MULTILINEBOX,m,DEFAULT,DEFAULT,7,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L008 = '4,110,50,14,PUSHBUTTON,DEFAULT,OK,1,8,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "L009 = '140,110,50,14,PUSHBUTTON,DEFAULT,Cancel,0,9,0,DEFAULT,DEFAULT,DEFAULT'\r\n"
        "v = \"vary\"\r\n"
        "Echo(Dialog(\"L\"))\r\n";
    std::string path = dir + "dialogs_layout.kor";
    Run run;
    // start_case gets the script text and the path to write it to; when it fails, the layout check
    // is given up.
    if (!start_case(kor, path, script.c_str(), name, run))
        return;
    // The dialog is found by its caption within kor.exe's process.
    HWND d = find_window(run.pi.dwProcessId, "Layout Test");
    check(d != nullptr, name, "dialog appears");
    if (d) {
        const LONG base = GetDialogBaseUnits();
        const int bx = LOWORD(base), by = HIWORD(base);
        RECT client;
        GetClientRect(d, &client);
        // The client area must be the template's 200 by 130 units: with base units 8 and 16, that
        // is 400 by 260 pixels.
        check(client.right == MulDiv(200, bx, 4) && client.bottom == MulDiv(130, by, 8), name,
              "client area " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
        for (const Place& p : places) {
            RECT r;
            HWND w = GetDlgItem(d, p.id);
            // A missing control counts as one failure, and the loop goes on with the next control.
            if (!w || !GetWindowRect(w, &r)) {
                check(false, name, "control " + std::to_string(p.id) + " exists");
                continue;
            }
            // Converts the screen corners to the dialog's client coordinates, where the template's
            // origin lies.
            MapWindowPoints(nullptr, d, (POINT*)&r, 2);
            // Position and size are converted separately and then added, so right and bottom round
            // as the two parts do. With by = 15, control 100 has top MulDiv(4, 15, 8) = 8 and
            // bottom 8 + MulDiv(9, 15, 8) = 8 + 17 = 25. MulDiv(13, 15, 8) would give 24.
            const RECT want{MulDiv(p.x, bx, 4), MulDiv(p.y, by, 8),
                            MulDiv(p.x, bx, 4) + MulDiv(p.w, bx, 4),
                            MulDiv(p.y, by, 8) + MulDiv(p.h, by, 8)};
            check(EqualRect(&r, &want), name,
                  "control " + std::to_string(p.id) + " at " + std::to_string(r.left) + "," +
                      std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
                      std::to_string(r.bottom) + " wanted " + std::to_string(want.left) + "," +
                      std::to_string(want.top) + "-" + std::to_string(want.right) + "," +
                      std::to_string(want.bottom));
        }
        // Item 105 is the VARYTEXT, which shows v's value, vary.
        check(item_text(d, 105) == "vary", name, "VARYTEXT shows its variable");
        // A posted click on OK (107). Dialog returns 1, the output finish_case expects.
        PostMessageA(GetDlgItem(d, 107), BM_CLICK, 0, 0);
    }
    finish_case(run, name, path, 0, "1\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // Without the path of kor.exe, the test prints how to call it and exits with 2.
    if (argc < 2) {
        printf("usage: dialogs_test KOR_EXE [PART_OF_A_CASE_NAME]\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string dir = temp_dir();
    // Written before any case runs, since the requests case's PICTURE control names this file.
    write_bitmap(dir + "kor_dlg_pic.bmp");
    // Counts only the cases that run, to name each one's script file.
    int n = 0;
    const char* only = argc > 2 ? argv[2] : nullptr;  // one case while working on it
    // cases() is called once; each element holds its own script and expected output.
    for (const Case& c : cases()) {
        // A case runs when its name contains the second argument anywhere.
        if (only && !strstr(c.name, only))
            continue;
        // Each case writes its own file: dialogs_case0.kor, dialogs_case1.kor and so on.
        std::string script = dir + "dialogs_case" + std::to_string(n++) + ".kor";
        Run run;
        if (!start_case(kor, script, c.script.c_str(), c.name, run))
            continue;
        // A dialog that its callback drives and closes is not waited for.
        HWND d = c.caption ? find_window(run.pi.dwProcessId, c.caption) : nullptr;
        // Passes when the dialog was found or when the case names no caption.
        check(d != nullptr || !c.caption, c.name, "dialog appears");
        if (d) {
            // Gives the dialog 200 ms after it is found before the action reads and changes its
            // controls.
            Sleep(200);
            // The case's name goes with the dialog, for the action's own checks.
            c.act(d, c.name);
        }
        // Called once start_case has succeeded, whether or not the dialog was found, with the
        // case's expected status and output.
        finish_case(run, c.name, script, c.status, c.output);
    }
    // The layout check runs only on a full run, not when one case is picked by name.
    if (!only)
        check_layout(kor, dir);
    // failures counts the checks that failed across every case run.
    printf("%d failed\n", failures);
    // Exit code 1 when any check failed, 0 otherwise.
    return failures ? 1 : 0;
}
