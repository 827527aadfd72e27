// DllCall's stack-pointer box, answered as a user would: kor.exe (without
// --batch) calls a stdcall function of the tests' library one argument
// short; the box "NT DLLCall: Bad Parameter List" shows the stack pointer
// before and after, OK closes it, and then the script goes on (under
// @OFF) or the error box follows (by default). Every wait is time-limited.
//   dllcall_test.exe KOR_EXE   (kordlltest.dll lies beside kor.exe)

#include "korrun.h"

namespace {

using namespace korrun;

constexpr int MESSAGE_TEXT = 0xFFFF;  // the text of a message box

struct Case {
    const char* name;
    const char* script;
    bool error_box;      // the 1379 error box follows the stack box
    const char* output;  // standard output afterwards
    int status;
};

constexpr Case cases[] = {
    {"under @OFF the script goes on",
     "Echo(\"before\")\r\nErrorMode(@OFF)\r\n"
     "x = DllCall(\"kordlltest.dll\", long:\"add3_std\", long:1, long:2)\r\n"
     "Echo(\"after \" : LastError())\r\n"
     "Echo(DllCall(\"kordlltest.dll\", long:\"add3_std\", long:1, long:2, long:3))\r\n",
     false, "before\nafter 1379\n123\n", 0},
    {"by default the error box follows",
     "Echo(\"before\")\r\n"
     "x = DllCall(\"kordlltest.dll\", long:\"add3_std\", long:1, long:2)\r\n"
     "Echo(\"after\")\r\n",
     true, "before\n", 1},
};

// "Old SP: 1234 <4d2> New SP: 1238 <4d6>": each value in decimal and hex,
// and the two differ by the 4 bytes the function removed beyond ours.
bool sp_text_ok(const std::string& text)
{
    unsigned long old_dec = 0, old_hex = 0, new_dec = 0, new_hex = 0;
    if (sscanf(text.c_str(), "Old SP: %lu <%lx> New SP: %lu <%lx>", &old_dec, &old_hex, &new_dec,
               &new_hex) != 4)
        return false;
    return old_dec == old_hex && new_dec == new_hex && new_dec == old_dec + 4;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: dllcall_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string dir = temp_dir();
    int n = 0;
    for (const Case& c : cases) {
        std::string script = dir + "dllcall_case" + std::to_string(n++) + ".kor";
        Run run;
        if (!start_case(kor, script, c.script, c.name, run))
            continue;
        HWND box = find_window(run.pi.dwProcessId, "NT DLLCall: Bad Parameter List");
        check(box != nullptr, c.name, "stack box appears");
        if (box) {
            std::string text = item_text(box, MESSAGE_TEXT);
            check(sp_text_ok(text), c.name, "stack box text '" + text + "'");
            PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        }
        HWND err = find_window(run.pi.dwProcessId, "Error:  KOR", c.error_box ? WAIT_MS : 1500);
        check((err != nullptr) == c.error_box, c.name, "error box shown as expected");
        if (err) {
            std::string message = item_text(err, 102);
            check(message.rfind("1379:", 0) == 0, c.name, "error box message '" + message + "'");
            PostMessageA(GetDlgItem(err, 1), BM_CLICK, 0, 0);
        }
        finish_case(run, c.name, script, c.status, c.output);
    }
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
