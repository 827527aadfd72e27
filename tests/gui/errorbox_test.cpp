// Drives the error box of kor.exe as a user would: starts kor.exe (without
// --batch) on a failing script, finds the box by its title, reads its
// message line, its "Near line" text and its headline, presses a button and
// checks whether the script went on or stopped. Every wait is time-limited.
//   errorbox_test.exe KOR_EXE

#include "korrun.h"

namespace {

using namespace korrun;

// The error box, found by its title as a user sees it.
HWND find_box(DWORD pid) { return find_window(pid, "Error:  KOR"); }

struct Case {
    const char* name;
    const char* script;
    int button;              // pressed: 1 Continue/Ok, 2 Exit
    const char* message;     // start of item 102
    const char* where;       // item 110
    const char* headline;    // start of item 120
    const char* output;      // standard output afterwards
    int status;
};

constexpr Case cases[] = {
    {"severe error, one button stops", "Echo(\"start\")\r\nx = 1 / 0\r\nEcho(\"after\")\r\n", 1,
     "3062:  Attempt to divide by zero", "Near line 2", "x = 1 / 0", "start\n", 1},
    {"moderate user error, Continue goes on",
     "ErrorMode(@NOTIFY)\r\n\r\nErrorEvent(-2, 7002, \"moderate\")\r\nEcho(\"continued\")\r\n", 1,
     "User-Defined Error:", "Near line 3", "moderate", "continued\n", 0},
    {"moderate user error, Exit stops",
     "ErrorMode(@NOTIFY)\r\nErrorEvent(-2, 7002, \"moderate\")\r\nEcho(\"continued\")\r\n", 2,
     "User-Defined Error:", "Near line 2", "moderate", "", 1},
    {"error inside a function names the routine",
     "#DefineFunction f()\r\n  Return 1 / 0\r\n#EndFunction\r\nx = f()\r\nEcho(\"after\")\r\n", 1,
     "3062:", "Near line 2 of Routine \"f\"", "Return 1 / 0", "", 1},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: errorbox_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string dir = temp_dir();
    int n = 0;
    for (const Case& c : cases) {
        std::string script = dir + "errorbox_case" + std::to_string(n++) + ".kor";
        Run run;
        if (!start_case(kor, script, c.script, c.name, run))
            continue;
        HWND box = find_box(run.pi.dwProcessId);
        check(box != nullptr, c.name, "error box appears");
        if (box) {
            std::string message = item_text(box, 102);
            std::string where = item_text(box, 110);
            std::string headline = item_text(box, 120);
            check(message.rfind(c.message, 0) == 0, c.name, "message line '" + message + "'");
            check(where == c.where, c.name, "where '" + where + "'");
            check(headline.rfind(c.headline, 0) == 0, c.name, "headline '" + headline + "'");
            check((GetDlgItem(box, 2) != nullptr) == (c.status == 0 || c.button == 2), c.name,
                  "button count");
            // The buttons' labels, from the message table.
            const bool two = GetDlgItem(box, 2) != nullptr;
            const struct { int id; const char* label; } labels[] = {
                {1, two ? "&Continue" : "&Ok"}, {2, two ? "&Exit" : ""},
                {131, "&More Error Info"}, {132, "&Traceback"}};
            for (const auto& l : labels)
                check(item_text(box, l.id) == l.label, c.name,
                      "button " + std::to_string(l.id) + " '" + item_text(box, l.id) + "'");
            PostMessageA(GetDlgItem(box, c.button), BM_CLICK, 0, 0);
        }
        finish_case(run, c.name, script, c.status, c.output);
    }
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
