// Drives the single-step window of kor.exe as a user would: a script turns
// Debug on; the test steps three statements, reading the window's previous
// and next statements, looks at a variable with Show Var, and runs to the
// end; a second run presses Cancel, which stops the script; a third steps
// to the end of the job, which the window shows last. A run under --batch
// shows no window at all. Every wait is time-limited.
//   debugwin_test.exe KOR_EXE

#include "korrun.h"
#include <iterator>

namespace {

using namespace korrun;

enum { NEXT = 1, CANCEL = 2, RUN = 3, SHOW_VAR = 4, PREVIOUS = 10, OUTCOME = 11, NEXT_LINE = 12,
       VARIABLE = 14 };

const char* script_text =
    "a = 1\r\n"
    "Debug(1)\r\n"
    "b = 2\r\n"
    "c = a + b\r\n"
    "d = c * 2\r\n"
    "e = 5\r\n"
    "Echo(d : \" \" : e)\r\n";

// The window for the next statement: a new one once the last has gone.
HWND next_window(DWORD pid, HWND last)
{
    for (DWORD waited = 0; last && IsWindow(last) && waited < WAIT_MS; waited += 50)
        Sleep(50);
    return find_window(pid, "Debug");
}

void press(HWND window, int id) { PostMessageA(GetDlgItem(window, id), BM_CLICK, 0, 0); }

// Types the name, clicks Show Var and waits for the field to change.
std::string show_var(HWND window, const char* name)
{
    for (DWORD waited = 0; item_text(window, VARIABLE) != name && waited < WAIT_MS; waited += 50) {
        SetDlgItemTextA(window, VARIABLE, name);
        Sleep(50);
    }
    press(window, SHOW_VAR);
    std::string text;
    for (DWORD waited = 0; waited < WAIT_MS; waited += 50) {
        text = item_text(window, VARIABLE);
        if (text != name)
            break;
        Sleep(50);
    }
    return text;
}

struct Step {
    const char* previous;
    const char* outcome;
    const char* next;
};

void stepping_run(const std::string& kor, const std::string& script)
{
    Run run;
    if (!start_case(kor, script, script_text, "stepping", run))
        return;
    static constexpr Step steps[] = {
        {"Debug(1)", "", "b = 2"},
        {"b = 2", "VALUE INT => 2", "c = a + b"},
        {"c = a + b", "VALUE INT => 3", "d = c * 2"},
        {"d = c * 2", "VALUE INT => 6", "e = 5"},
    };
    HWND window = nullptr;
    int n = 0;
    for (const Step& s : steps) {
        window = next_window(run.pi.dwProcessId, window);
        std::string name = "step " + std::to_string(++n);
        check(window != nullptr, name.c_str(), "the window appears");
        if (!window)
            break;
        check(item_text(window, PREVIOUS) == s.previous, name.c_str(),
              "previous '" + item_text(window, PREVIOUS) + "'");
        check(item_text(window, OUTCOME) == s.outcome, name.c_str(),
              "outcome '" + item_text(window, OUTCOME) + "'");
        check(item_text(window, NEXT_LINE) == s.next, name.c_str(),
              "next '" + item_text(window, NEXT_LINE) + "'");
        if (n == 1) {
            check(item_text(window, NEXT) == "&Next" && item_text(window, RUN) == "&Run" &&
                      item_text(window, SHOW_VAR) == "&Show Var" &&
                      item_text(window, CANCEL) == "&Cancel",
                  "button labels");
            check(item_text(window, 201) == "Next Statement...", "the label of the next statement");
        }
        if (n < (int)std::size(steps))
            press(window, NEXT);
    }
    if (window) {
        check(show_var(window, "c") == "c = \"3\"", "Show Var shows a variable",
              item_text(window, VARIABLE));
        check(show_var(window, "nosuch") == "nosuch = ??? Unknown Variable",
              "Show Var names an unknown variable", item_text(window, VARIABLE));
        press(window, RUN);  // no more stops
    }
    finish_case(run, "stepping: ran to the end", script, 0, "6 5\n");
}

void end_of_job_run(const std::string& kor, const std::string& script)
{
    Run run;
    if (!start_case(kor, script, "Debug(1)\r\nx = 1\r\n", "end of job", run))
        return;
    HWND window = next_window(run.pi.dwProcessId, nullptr);
    check(window != nullptr && item_text(window, NEXT_LINE) == "x = 1", "end of job: first stop");
    if (window)
        press(window, NEXT);
    HWND last = next_window(run.pi.dwProcessId, window);
    check(last != nullptr && item_text(last, NEXT_LINE) == ";;;END OF JOB;;;" &&
              item_text(last, PREVIOUS) == "x = 1",
          "end of job: the last view", last ? item_text(last, NEXT_LINE) : "no window");
    if (last)
        press(last, NEXT);
    finish_case(run, "end of job: the script ends", script, 0, "");
}

void cancelled_run(const std::string& kor, const std::string& script)
{
    Run run;
    if (!start_case(kor, script, script_text, "cancel", run))
        return;
    HWND window = next_window(run.pi.dwProcessId, nullptr);
    check(window != nullptr, "cancel: the window appears");
    if (window)
        press(window, CANCEL);
    finish_case(run, "cancel: the script stops", script, 1, "");
}

void batch_run(const std::string& kor, const std::string& script)
{
    write_file(script, script_text);
    Run run;
    if (!start(kor, script, run, true)) {
        check(false, "batch", "kor.exe did not start");
        return;
    }
    finish_case(run, "batch: no window, the script runs on", script, 0, "6 5\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: debugwin_test KOR_EXE\n");
        return 2;
    }
    std::string kor = drive_path(argv[1]);
    std::string script = temp_dir() + "debugwin_case.kor";
    stepping_run(kor, script);
    cancelled_run(kor, script);
    end_of_job_run(kor, script);
    batch_run(kor, script);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
