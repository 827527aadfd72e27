// Drives the Confirm File Replace dialog as a user would: kor.exe (without
// --batch) copies or moves a list of files onto existing ones with the
// warning on; the test finds each dialog, checks what it shows, answers it
// with the mouse (a button click) or the keyboard (the button's Alt
// accelerator, Escape) or closes it, then checks through the file system
// which destinations changed and which sources remain.
//   overwrite_test.exe KOR_EXE
#include "korrun.h"
#include <vector>

namespace {

using namespace korrun;

constexpr const char* TITLE = "Confirm File Replace";

// How an answer is given.
enum How { CLICK, KEYS, CLOSE };

struct Answer {
    char file;     // the source the dialog must be asking about
    How how;
    int button;    // CLICK: the button's id; KEYS: the key (with Alt unless VK_ESCAPE)
};

// Source age against its destination.
enum Age { NEWER, OLDER, SAME };

struct Case {
    const char* name;
    const char* op;                // FileCopy or FileMove
    const char* files;             // one letter per file of the list
    const char* ages;              // per file: n newer, o older, s same as the destination
    std::vector<Answer> answers;   // the dialogs, in order; none after them
    const char* replaced;          // letters whose destination has the source's text
    const char* output;            // what the script writes
};

const Case cases[] = {
    {"Overwrite this file (mouse), then Skip (keyboard)", "FileCopy", "ab", "nn",
     {{'a', CLICK, 1001}, {'b', KEYS, 'S'}}, "a", "1\n"},
    {"Overwrite All asks once", "FileCopy", "abc", "non",
     {{'a', CLICK, 1101}}, "abc", "1\n"},
    {"Use Newer All: newer and equal sources only", "FileCopy", "abc", "nos",
     {{'a', CLICK, 1102}}, "ac", "1\n"},
    {"Use Newer (keyboard) for one file, then asked again", "FileCopy", "ab", "on",
     {{'a', KEYS, 'N'}, {'b', CLICK, 1002}}, "b", "1\n"},
    {"Use Older for one file, Use Older All for the rest", "FileCopy", "abc", "onn",
     {{'a', CLICK, 1003}, {'b', KEYS, 'D'}}, "a", "1\n"},
    {"Cancel stops the call; the script's cancel handler runs", "FileCopy", "ab", "nn",
     {{'a', CLICK, IDCANCEL}}, "", "cancelled 9999\n"},
    {"Escape is Cancel", "FileCopy", "ab", "nn", {{'a', KEYS, VK_ESCAPE}}, "", "cancelled 9999\n"},
    {"Closing the dialog is Cancel", "FileCopy", "ab", "nn", {{'a', CLOSE, 0}}, "",
     "cancelled 9999\n"},
    {"Move: Overwrite All moves, the sources go", "FileMove", "ab", "no", {{'a', KEYS, 'A'}}, "ab",
     "1\n"},
    {"Move: Skip keeps source and destination", "FileMove", "ab", "nn",
     {{'a', CLICK, 1004}, {'b', CLICK, 1001}}, "b", "1\n"},
};

// Sets the last-write time: base, or a day later or earlier.
void set_time(const std::string& path, int days)
{
    HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    SYSTEMTIME st{};
    st.wYear = 2020, st.wMonth = 6, st.wDay = 15, st.wHour = 12;
    FILETIME t;
    SystemTimeToFileTime(&st, &t);
    ULARGE_INTEGER u{{t.dwLowDateTime, t.dwHighDateTime}};
    u.QuadPart += (long long)days * 864000000000LL;
    t.dwLowDateTime = u.LowPart, t.dwHighDateTime = u.HighPart;
    SetFileTime(f, nullptr, nullptr, &t);
    CloseHandle(f);
}

// Alt+key (or the key alone) typed into the dialog, as real key strokes.
void type_key(HWND dialog, int key)
{
    SetForegroundWindow(dialog);
    Sleep(200);
    std::vector<INPUT> in;
    auto add = [&](WORD vk, bool up) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    bool alt = key != VK_ESCAPE;
    if (alt)
        add(VK_MENU, false);
    add((WORD)key, false);
    add((WORD)key, true);
    if (alt)
        add(VK_MENU, true);
    SendInput((UINT)in.size(), in.data(), sizeof(INPUT));
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// The names still in a folder (its subfolders aside), each after a blank.
std::string leftovers(const std::string& dir)
{
    std::string names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileA(h, &fd))
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names += std::string(" ") + fd.cFileName;
    if (h != INVALID_HANDLE_VALUE)
        FindClose(h);
    return names;
}

void run_case(const std::string& kor, const std::string& base, const Case& c, int n)
{
    std::string dir = base + "kor_overwrite_" + std::to_string(n) + "\\";
    check(leftovers(dir + "src\\").empty() && leftovers(dir + "dst\\").empty(), c.name,
          "the fixture starts empty" + leftovers(dir + "src\\") + leftovers(dir + "dst\\"));
    CreateDirectoryA(dir.c_str(), nullptr);
    // What an interrupted earlier run left beside the folders is not ours.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileA(h, &fd))
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileA((dir + fd.cFileName).c_str());
    if (h != INVALID_HANDLE_VALUE)
        FindClose(h);
    CreateDirectoryA((dir + "src").c_str(), nullptr);
    CreateDirectoryA((dir + "dst").c_str(), nullptr);
    std::string list;
    for (int i = 0; c.files[i]; i++) {
        std::string f(1, c.files[i]);
        write_file(dir + "src\\" + f + ".txt", ("new " + f).c_str());
        write_file(dir + "dst\\" + f + ".txt", ("old " + f).c_str());
        int age = c.ages[i] == 'n' ? 1 : c.ages[i] == 'o' ? -1 : 0;
        set_time(dir + "src\\" + f + ".txt", age);
        set_time(dir + "dst\\" + f + ".txt", 0);
        list += (i ? "|" : "") + dir + "src\\" + f + ".txt";
    }
    // The script and its output stay outside the fixture, whose leftovers
    // are checked: on the first run of a fresh Wine session the output file
    // can stay open a while after kor.exe has ended.
    std::string script = base + "kor_overwrite_" + std::to_string(n) + ".kor";
    std::string text = std::string("IntControl(72, 1, 0, 0, 0)\r\nr = ") + c.op + "(\"" + list +
                       "\", \"" + dir + "dst\\*.*\", 1)\r\nEcho(r)\r\nExit\r\n:CANCEL\r\n" +
                       "Echo(\"cancelled \" : LastError())\r\n";
    write_file(script, text.c_str());
    Run run;
    if (!start(kor, script, run)) {
        check(false, c.name, "kor.exe did not start");
        return;
    }
    for (const Answer& a : c.answers) {
        HWND box = find_window(run.pi.dwProcessId, TITLE);
        check(box != nullptr, c.name, std::string("dialog for ") + a.file);
        if (!box)
            break;
        std::string f(1, a.file);
        std::string dest = item_text(box, 201), source = item_text(box, 204);
        check(upper(dest) == upper(dir + "dst\\" + f + ".txt"), c.name, "destination '" + dest + "'");
        check(upper(source) == upper(dir + "src\\" + f + ".txt"), c.name, "source '" + source + "'");
        check(item_text(box, 202).find(" bytes") != std::string::npos, c.name,
              "destination details '" + item_text(box, 202) + "'");
        check(item_text(box, 205).rfind(" 5 bytes") != std::string::npos, c.name,
              "source details '" + item_text(box, 205) + "'");
        if (a.how == CLICK)
            PostMessageA(GetDlgItem(box, a.button), BM_CLICK, 0, 0);
        else if (a.how == KEYS)
            // Typed again (at most twice more) when the first key strokes
            // reached the dialog before it had the focus.
            for (int tries = 0; tries < 3 && IsWindow(box); tries++) {
                type_key(box, a.button);
                for (DWORD waited = 0; IsWindow(box) && waited < 3000; waited += 50)
                    Sleep(50);
            }
        else
            PostMessageA(box, WM_CLOSE, 0, 0);
        // The next dialog is a new window: wait for this one to go.
        for (DWORD waited = 0; IsWindow(box) && waited < WAIT_MS; waited += 50)
            Sleep(50);
        check(!IsWindow(box), c.name, "the answer closes the dialog");
    }
    int status = finish(run);
    check(status == 0, c.name, "exit status " + std::to_string(status) + " (a dialog left open?)");
    std::string out = read_file(run.out_path);
    check(out == c.output, c.name, "output '" + out + "'");
    bool move = strcmp(c.op, "FileMove") == 0;
    for (int i = 0; c.files[i]; i++) {
        std::string f(1, c.files[i]);
        bool replaced = strchr(c.replaced, c.files[i]) != nullptr;
        std::string got = read_file(dir + "dst\\" + f + ".txt");
        check(got == (replaced ? "new " : "old ") + f, c.name, "dst " + f + " holds '" + got + "'");
        bool source_stays = !(move && replaced);
        DWORD attrs = GetFileAttributesA((dir + "src\\" + f + ".txt").c_str());
        check((attrs != INVALID_FILE_ATTRIBUTES) == source_stays, c.name,
              "src " + f + (source_stays ? " stays" : " is gone"));
        DeleteFileA((dir + "src\\" + f + ".txt").c_str());
        DeleteFileA((dir + "dst\\" + f + ".txt").c_str());
    }
    remove_file(script);
    remove_file(run.out_path);
    std::string left = leftovers(dir + "src\\") + leftovers(dir + "dst\\") + leftovers(dir);
    check(left.empty(), c.name, "nothing left behind in the fixture" + left);
    RemoveDirectoryA((dir + "src").c_str());
    RemoveDirectoryA((dir + "dst").c_str());
    RemoveDirectoryA(dir.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: overwrite_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string base = temp_dir();
    int n = 0;
    for (const Case& c : cases)
        run_case(kor, base, c, n++);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
