// Script-defined dialogs answered as a user would: kor.exe (without --batch)
// runs a script that defines a dialog; the test finds the dialog by its
// caption, reads and changes its controls through the system (the text of
// an edit box, a click on a check box, a radio button, a list item, a
// button, the close box) and checks what Dialog returned and what the
// script's variables hold afterwards, as the script prints them. The
// callback cases record the events in the order the script saw them.
//   dialogs_test.exe KOR_EXE
#include "korrun.h"
#include <commctrl.h>
#include <functional>
#include <vector>

namespace {

using namespace korrun;

// The form most cases use: ids are 100 + the place in tab order.
enum : int {
    ID_LABEL = 100, ID_NAME, ID_BOLD, ID_ITALIC, ID_SMALL, ID_LARGE, ID_NOTES, ID_OK, ID_CANCEL,
    ID_LATER,
};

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

HWND item(HWND d, int id) { return GetDlgItem(d, id); }
void click(HWND d, int id) { SendMessageA(item(d, id), BM_CLICK, 0, 0); }
void type(HWND d, int id, const char* text) { SendMessageA(item(d, id), WM_SETTEXT, 0, (LPARAM)text); }
bool checked(HWND d, int id) { return SendMessageA(item(d, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

struct Case {
    const char* name;
    std::string script;
    const char* caption;
    std::function<void(HWND, const char*)> act;  // with the case's name for checks
    const char* output;
    int status;
};

std::vector<Case> cases()
{
    std::vector<Case> list;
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
                        click(d, ID_BOLD);
                        click(d, ID_ITALIC);
                        click(d, ID_SMALL);
                        type(d, ID_NOTES, "a\r\nb");
                        click(d, ID_OK);
                    },
                    "r=1 nm=Ann opts=1 size=1 notes=a|b\n", 0});
    list.push_back({"check boxes sharing a variable combine their bits",
                    std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        click(d, ID_BOLD);
                        click(d, ID_LATER);
                    },
                    "r=5 nm=initial opts=5 size=2 notes=line1\n", 0});
    list.push_back({"Cancel writes nothing back", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        type(d, ID_NAME, "changed");
                        click(d, ID_BOLD);
                        click(d, ID_CANCEL);
                    },
                    "cancelled 9999 nm=initial opts=4\n", 0});
    list.push_back({"the close box cancels", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        type(d, ID_NAME, "changed");
                        PostMessageA(d, WM_CLOSE, 0, 0);
                    },
                    "cancelled 9999 nm=initial opts=4\n", 0});
    list.push_back({"Enter presses the default button", std::string(FORM) + REPORT, "Form Test",
                    [](HWND d, const char*) {
                        type(d, ID_NAME, "Bob");
                        PostMessageA(item(d, ID_NAME), WM_KEYDOWN, VK_RETURN, 0);
                    },
                    "r=1 nm=Bob opts=4 size=2 notes=line1\n", 0});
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
                        click(d, ID_BOLD);
                        click(d, ID_SMALL);
                        type(d, ID_NAME, "Cy");
                        click(d, ID_OK);
                        Sleep(300);
                        check(IsWindow(d) && IsWindowVisible(d), name, "-2 keeps the dialog open");
                        click(d, ID_LATER);
                    },
                    "event 0  0\nevent 4 bold 1\nevent 3 small 1\nevent 5 name 0\nevent 2 ok 1\n"
                    "event 2 later 5\nr=42 nm=Cy opts=5 size=1 notes=line1\n",
                    0});
    list.push_back({"a callback with four parameters is never called",
                    std::string("#DefineFunction proc(h, ev, ctl, a)\r\n"
                                "  Echo(\"called\")\r\n"
                                "  Return 9\r\n"
                                "#EndFunction\r\n") +
                        FORM + "FProcedure = \"proc\"\r\n" + REPORT,
                    "Form Test", [](HWND d, const char*) { click(d, ID_OK); },
                    "r=1 nm=initial opts=4 size=2 notes=line1\n", 0});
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
                        PostMessageA(item(d, ID_OK), BM_CLICK, 0, 0);
                        DWORD pid = 0;
                        GetWindowThreadProcessId(d, &pid);
                        HWND box = find_window(pid, "Error:  KOR");
                        check(box != nullptr, name, "the error box shows while the dialog is up");
                        if (box) {
                            check(item_text(box, 102).rfind("3062:", 0) == 0, name,
                                  "message '" + item_text(box, 102) + "'");
                            PostMessageA(GetDlgItem(box, 1), BM_CLICK, 0, 0);
                        }
                    },
                    "", 1});
    return list;
}

// The rich dialog whose controls' places are compared with the template.
struct Place {
    int id;
    int x, y, w, h;  // dialog units, as in the template
};

void check_layout(const std::string& kor, const std::string& dir)
{
    const char* name = "controls lie where the template puts them";
    const Place places[] = {
        {100, 4, 4, 60, 9},   {101, 70, 4, 120, 12}, {102, 4, 20, 80, 10}, {103, 90, 20, 80, 10},
        {104, 4, 34, 186, 40}, {105, 8, 44, 70, 10},  {106, 100, 80, 90, 24},
        {107, 4, 110, 50, 14}, {108, 140, 110, 50, 14},
    };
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
    if (!start_case(kor, path, script.c_str(), name, run))
        return;
    HWND d = find_window(run.pi.dwProcessId, "Layout Test");
    check(d != nullptr, name, "dialog appears");
    if (d) {
        const LONG base = GetDialogBaseUnits();
        const int bx = LOWORD(base), by = HIWORD(base);
        RECT client;
        GetClientRect(d, &client);
        check(client.right == MulDiv(200, bx, 4) && client.bottom == MulDiv(130, by, 8), name,
              "client area " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
        for (const Place& p : places) {
            RECT r;
            HWND w = GetDlgItem(d, p.id);
            if (!w || !GetWindowRect(w, &r)) {
                check(false, name, "control " + std::to_string(p.id) + " exists");
                continue;
            }
            MapWindowPoints(nullptr, d, (POINT*)&r, 2);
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
        check(item_text(d, 105) == "vary", name, "VARYTEXT shows its variable");
        PostMessageA(GetDlgItem(d, 107), BM_CLICK, 0, 0);
    }
    finish_case(run, name, path, 0, "1\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: dialogs_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string dir = temp_dir();
    int n = 0;
    for (const Case& c : cases()) {
        std::string script = dir + "dialogs_case" + std::to_string(n++) + ".kor";
        Run run;
        if (!start_case(kor, script, c.script.c_str(), c.name, run))
            continue;
        HWND d = find_window(run.pi.dwProcessId, c.caption);
        check(d != nullptr, c.name, "dialog appears");
        if (d) {
            Sleep(200);
            c.act(d, c.name);
        }
        finish_case(run, c.name, script, c.status, c.output);
    }
    check_layout(kor, dir);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
