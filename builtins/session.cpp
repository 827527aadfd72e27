// The session and other programs: EndSession, Exclusive, IgnoreInput,
// TerminateApp. docs/session.md describes the functions.
#include "platform.h"
#include "syserr.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>
#include <tlhelp32.h>

namespace {

struct Handle {
    HANDLE h = nullptr;
    ~Handle()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// Turns on a privilege of the process's token (shutting down needs one).
bool enable_privilege(const wchar_t* name)
{
    Handle token;
    TOKEN_PRIVILEGES tp = {};
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token.h) ||
        !LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid))
        return false;
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return AdjustTokenPrivileges(token.h, FALSE, &tp, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_SUCCESS;
}

// EndSession(request): 0 logs off, 1 restarts, 2 shuts down, 3 shuts down
// and turns the power off. Programs are asked to close as usual.
void fn_endsession(CallDesc* c)
{
    static constexpr UINT how[] = {EWX_LOGOFF, EWX_REBOOT, EWX_SHUTDOWN, EWX_POWEROFF};
    int32_t request = arg_int(c, 1);
    if (request < 0 || request >= (int32_t)std::size(how)) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    if (request > 0)
        enable_privilege(L"SeShutdownPrivilege");  // ExitWindowsEx reports the lack of it
    if (!ExitWindowsEx(how[request], SHTDN_REASON_FLAG_PLANNED)) {
        c->ctx->error = MSG_ENDSESSION_FAILED;
        err_append_system(c->ctx, "ExitWindowsEx", GetLastError());
        return;
    }
    ret_int(c, 1);
}

// Exclusive(flag): a 16-bit Windows script could keep the machine to
// itself; 32-bit Windows shares the processor anyway, so the setting is
// kept and answered but changes nothing. Answers the previous setting.
void fn_exclusive(CallDesc* c)
{
    int32_t old = c->ctx->exclusive;
    int32_t flag = arg_int(c, 1);
    if (flag >= 0)
        c->ctx->exclusive = flag != 0;
    ret_int(c, old);
}

// IgnoreInput(flag): 1 blocks the keyboard and the mouse (Ctrl+Alt+Del
// still works), 0 lets them through again, -1 only asks. Answers the
// previous setting. The block ends with the engine's context at the
// latest.
void fn_ignoreinput(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t old = ctx->input_ignored;
    int32_t flag = arg_int(c, 1);
    if (flag < 0)
        return ret_int(c, old);
    if (flag > 1) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    if (!platform.block_input || !platform.block_input(flag ? TRUE : FALSE)) {
        if (flag) {
            ctx->error = MSG_IGNOREINPUT_REFUSED;
            err_append_system(ctx, "BlockInput", GetLastError());
            return;
        }
    }
    ctx->input_ignored = flag;
    ret_int(c, old);
}

// Does the program of process `pid` have the file name (or, when the
// name has a folder, the full path) `name`?
bool program_is(DWORD pid, const wchar_t* exe, const wchar_t* name)
{
    if (!wcspbrk(name, L"\\/"))
        return lstrcmpiW(exe, name) == 0;
    Handle process;
    process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    wchar_t path[MAX_PATH + 1];
    DWORD n = MAX_PATH + 1;
    return process.h && QueryFullProcessImageNameW(process.h, 0, path, &n) &&
           lstrcmpiW(path, name) == 0;
}

// TerminateApp(name [, kind, flags]): ends programs at once, without
// asking them to save anything. kind 0: `name` is the program's file name
// ("notepad.exe", or a full path); 1: a process id; 2: the exact title of
// a top-level window. flags bit 0: every matching program, else the first.
// Answers how many were ended.
void fn_terminateapp(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t kind = arg_given(c, 2) ? arg_int(c, 2) : 0;
    int32_t flags = arg_given(c, 3) ? arg_int(c, 3) : 0;
    WideArg name(c, 1);
    if (!name.ok())
        return;
    if (kind < 0 || kind > 2 || (flags & ~1) || !name.size()) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    DWORD pids[1024];
    size_t found = 0;
    if (kind == 1) {
        int32_t pid = 0;
        if (!text_int_valued(name.get(), &pid) || pid <= 0) {
            ctx->error = MSG_BAD_REQUEST;
            return;
        }
        pids[found++] = (DWORD)pid;
    } else if (kind == 2) {
        HWND w = FindWindowW(nullptr, name.get());
        DWORD pid = 0;
        if (w && GetWindowThreadProcessId(w, &pid) && pid)
            pids[found++] = pid;
    } else {
        Handle snap;
        snap.h = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W pe = {};
        pe.dwSize = sizeof pe;
        for (BOOL more = snap.h != INVALID_HANDLE_VALUE && Process32FirstW(snap.h, &pe);
             more && found < std::size(pids); more = Process32NextW(snap.h, &pe))
            if (program_is(pe.th32ProcessID, pe.szExeFile, name.get()))
                pids[found++] = pe.th32ProcessID;
    }
    // Every target is checked before the first one is ended.
    for (size_t i = 0; i < found; ++i)
        if (pids[i] == GetCurrentProcessId()) {
            ctx->error = MSG_TERMAPP_SELF;
            return;
        }
    if (!found) {
        ctx->error = MSG_TERMAPP_NOT_FOUND;
        return;
    }
    int32_t ended = 0;
    for (size_t i = 0; i < found && (ended == 0 || (flags & 1)); ++i) {
        Handle process;
        process.h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                                FALSE, pids[i]);
        DWORD code = STILL_ACTIVE;
        if (process.h && GetExitCodeProcess(process.h, &code) && code != STILL_ACTIVE) {
            if (found == 1) {  // it has ended already
                ctx->error = MSG_TERMAPP_NOT_FOUND;
                return;
            }
            continue;
        }
        if (!process.h || !TerminateProcess(process.h, 1)) {
            DWORD error = process.h ? GetLastError() : ERROR_INVALID_PARAMETER;
            if (kind == 1 && error == ERROR_INVALID_PARAMETER) {
                ctx->error = MSG_TERMAPP_NOT_FOUND;
                return;
            }
            ctx->error = MSG_TERMAPP_FAILED;
            err_append_system(ctx, "TerminateProcess", error);
            return;
        }
        WaitForSingleObject(process.h, 5000);  // gone before the script goes on
        ++ended;
    }
    ret_int(c, ended);
}

const BuiltinEntry entries[] = {
    {"endsession", fn_endsession},
    {"exclusive", fn_exclusive},
    {"ignoreinput", fn_ignoreinput},
    {"terminateapp", fn_terminateapp},
};

}  // namespace

extern const BuiltinFamily family_session = {"session", entries, std::size(entries)};
