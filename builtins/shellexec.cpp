// Shell verbs: ShellExecute (any verb on a file, through its association)
// and Print (the "print" verb). The shell shows no error box of its own
// where nobody could answer it (kor.exe --batch, quiet mode).
#include "launch.h"
#include "msgids.h"
#include "widetext.h"
#include "pump.h"
#include <iterator>
#include <shellapi.h>

namespace {

// The shell's answer (above 32 when it started something).
INT_PTR shell_run(EngineContext* ctx, const wchar_t* verb, const wchar_t* file,
                  const wchar_t* params, const wchar_t* dir, int show)
{
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof sei;
    sei.fMask = SEE_MASK_FLAG_DDEWAIT;
    if (ctx->report_stderr || ctx->quiet)
        sei.fMask |= SEE_MASK_FLAG_NO_UI;
    sei.hwnd = ctx->host_window;
    sei.lpVerb = verb && *verb ? verb : nullptr;
    sei.lpFile = file;
    sei.lpParameters = params && *params ? params : nullptr;
    sei.lpDirectory = dir && *dir ? dir : nullptr;
    sei.nShow = show;
    pump_flush_output(ctx);
    ShellExecuteExW(&sei);
    return (INT_PTR)sei.hInstApp;
}

// ShellExecute(program, parameters, directory, display, operation): 1 when
// the shell started it, 0 when not (no error); a blank program is 1449.
void fn_shellexecute(CallDesc* c)
{
    const wchar_t* program = warg(c, 1);
    const wchar_t* params = program ? warg(c, 2) : nullptr;
    const wchar_t* dir = params ? warg(c, 3) : nullptr;
    const wchar_t* verb = dir ? warg(c, 5) : nullptr;
    if (!verb)
        return;
    if (!*program) {
        c->ctx->error = MSG_SHELLEXECUTE_FAILED;
        return;
    }
    int show;
    switch (arg_int(c, 4)) {
    case RUN_NORMAL: show = SW_SHOW; break;
    case RUN_ICON: show = SW_MINIMIZE; break;
    case RUN_ZOOMED: show = SW_MAXIMIZE; break;
    case RUN_HIDDEN: show = SW_HIDE; break;
    default: show = SW_SHOWNORMAL; break;
    }
    ret_int(c, shell_run(c->ctx, verb, program, params, dir, show) > 32);
}

// The shell's small error numbers as messages 1900 + n; those without a text
// of their own are 1932, and "no association" says so (1933).
int print_error(INT_PTR result)
{
    switch (result) {
    case 0: case 2: case 3: case 5: case 8: case 10: case 11: case 12:
        return MSG_WINEXEC_0 + (int)result;
    case SE_ERR_NOASSOC:
        return MSG_WINEXEC_NO_ASSOCIATION;
    }
    return MSG_WINEXEC_FAILED;
}

// Print(file, directory, display, reserved): prints through the file's
// association; never waits.
void fn_print(CallDesc* c)
{
    const wchar_t* file = warg(c, 1);
    const wchar_t* dir = file ? warg(c, 2) : nullptr;
    if (!dir)
        return;
    int show = launch_show_command(arg_int(c, 3));
    if (show < 0) {
        c->ctx->error = MSG_RUN_BAD_DISPLAY;
        return;
    }
    INT_PTR r = shell_run(c->ctx, L"print", file, nullptr, dir, show);
    if (r <= 32) {
        c->ctx->error = print_error(r);
        return;
    }
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"print", fn_print},
    {"shellexecute", fn_shellexecute},
};

}  // namespace

extern const BuiltinFamily family_shellexec = {"shell verbs", entries, std::size(entries)};
