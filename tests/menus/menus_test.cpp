// Menu files in kor.exe --menu: the menu is shown at the mouse pointer, an
// item is chosen from the keyboard (a mnemonic, a submenu's mnemonic, a hot
// key), and the item's script runs: its output is checked. Escape chooses
// nothing; --batch lists the entries without showing anything; a fault of
// the file is reported with its file and line.
// The example menu of examples/ is read and listed too.
//   menus_test.exe KOR_EXE EXAMPLES_DIR
#include "../gui/korrun.h"
#include <vector>

using namespace korrun;

namespace {

const char* const MENU = R"(; the test menu
title Test menu
item &First
    Echo("first chosen")
menu &More
    item &Second [Ctrl+Shift+T]
        Echo("second chosen")
        If 1
            Echo(StrUpper("indented"))
        EndIf
    separator
    item S&ixth
        Echo("sixth chosen")
item &Third [F7]
    Echo("third chosen")
)";

// The popup menu window of the process, waited for.
HWND find_menu(DWORD pid)
{
    for (DWORD waited = 0; waited < WAIT_MS; waited += 100) {
        HWND w = nullptr;
        while ((w = FindWindowExA(nullptr, w, "#32768", nullptr))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w))
                return w;
        }
        Sleep(100);
    }
    return nullptr;
}

// Keys as the menu's thread reads them: a key's down and up messages.
void press(HWND menu, WORD vk)
{
    PostMessageA(menu, WM_KEYDOWN, vk, 1);
    PostMessageA(menu, WM_KEYUP, vk, 0xC0000001);
    Sleep(300);
}

struct Case {
    const char* name;
    std::vector<WORD> keys;
    const char* output;
};

const Case cases[] = {
    {"a mnemonic", {'F'}, "first chosen\n"},
    {"a submenu's mnemonic, then its item's", {'M', 'S'}, "second chosen\nINDENTED\n"},
    // The submenu opens with its first item selected; the separator is
    // passed over.
    {"arrow keys in a submenu", {'M', VK_DOWN, VK_RETURN}, "sixth chosen\n"},
    {"a hot key", {VK_F7}, "third chosen\n"},
    {"escape chooses nothing", {VK_ESCAPE, VK_ESCAPE}, ""},
};

// kor.exe started with `args`, its standard output and error into a file.
bool start_kor(const std::string& kor, const std::string& args, const std::string& out_path,
               Run& run)
{
    run.out_path = out_path;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    std::string cmd = "\"" + kor + "\" " + args;
    bool started = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &run.pi);
    CloseHandle(out);
    return started;
}

// A run without a menu on the screen: its exit status and output.
void check_run(const std::string& kor, const char* name, const std::string& args,
               const std::string& out_path, int status, const std::string& output)
{
    Run run;
    bool started = start_kor(kor, args, out_path, run);
    if (!started)
        check(false, name, "kor.exe did not start");
    else
        finish_case(run, name, out_path + ".none", status, output);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        printf("usage: menus_test KOR_EXE EXAMPLES_DIR\n");
        return 2;
    }
    std::string kor = argv[1], dir = temp_dir();
    std::string file = dir + "kor_test.menu";
    write_file(file, MENU);
    // Output files of their own for each run: a process the system starts
    // with the first window may hold a finished run's file for a while.
    int n = 0;
    auto out_file = [&] { return file + "." + std::to_string(++n) + ".stdout"; };
    for (const Case& k : cases) {
        Run run;
        bool started = start_kor(kor, "--menu \"" + file + "\"", out_file(), run);
        if (!started) {
            check(false, k.name, "kor.exe did not start");
            continue;
        }
        HWND menu = find_menu(run.pi.dwProcessId);
        check(menu != nullptr, k.name, "no menu shown");
        if (menu)
            for (WORD key : k.keys)
                press(menu, key);
        int status = finish(run);
        std::string got = read_file(run.out_path);
        check(status == 0, k.name, "exit status " + std::to_string(status));
        check(got == k.output, k.name, "output '" + got + "'");
        DeleteFileA(run.out_path.c_str());
    }
    check_run(kor, "--batch lists the entries", "--batch --menu \"" + file + "\"",
              out_file(), 0,
              "title Test menu\n"
              "item &First (1)\n"
              "menu &More\n"
              "  item &Second (2) [Ctrl+Shift+T]\n"
              "  separator\n"
              "  item S&ixth (3)\n"
              "item &Third (4) [F7]\n");
    std::string bad = dir + "kor_bad.menu";
    write_file(bad, "menu M\n  item A\n    x\n item B\n    y\n");
    check_run(kor, "a fault of the file", "--menu \"" + bad + "\"", out_file(), 1,
              "kor: 1173: Menu file: Inconsistent indentation (" + bad + ", line 4)\n");
    check_run(kor, "a missing file", "--batch --menu \"" + bad + "x\"", out_file(), 1,
              "kor: 1176: Menu file: File not found or unreadable (" + bad + "x)\n");
    check_run(kor, "the example", "--batch --menu \"" + drive_path(argv[2]) + "\\tools.menu\"",
              out_file(), 0,
              "title Tools\n"
              "item &Notepad (1) [Ctrl+Shift+N]\n"
              "menu &Clock\n"
              "  item &Date and time (2)\n"
              "  item &Seconds since midnight (3)\n"
              "separator\n"
              "menu &Files\n"
              "  item &Temporary folder (4)\n"
              "  item &Files in it (5) [Ctrl+Shift+F]\n"
              "item &About (6)\n");
    DeleteFileA(bad.c_str());
    DeleteFileA(file.c_str());
    printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
