// Running programs: AppExist (is one running?) and AppWaitClose (wait until
// none is), by module name or by process id, through the system's process
// snapshot. docs/launch.md describes both.
#include "launch.h"
#include "pump.h"
#include "msgids.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>
#include <tlhelp32.h>

namespace {

constexpr DWORD POLL_MS = 250;  // between two looks at the process list

// What to look for: a process id, or a module name ("notepad.exe",
// "notepad", or with its folder "C:\windows\notepad.exe").
struct Target {
    DWORD pid = 0;
    const wchar_t* name = nullptr;
    const wchar_t* base = nullptr;  // the name without its folder
    bool has_folder = false;
    bool has_ext = false;
};

bool read_target(CallDesc* c, Target* t)
{
    // A number (as @GETPROCID answers it) names a process.
    if ((c->args[1].type & VT_KINT) && !(c->args[1].type & VT_KFLOAT) && c->args[1].integer > 0) {
        t->pid = (DWORD)c->args[1].integer;
        return true;
    }
    t->name = warg(c, 1);
    if (!t->name)
        return false;
    const wchar_t* slash = wcsrchr(t->name, L'\\');
    t->base = slash ? slash + 1 : t->name;
    t->has_folder = slash != nullptr;
    t->has_ext = wcschr(t->base, L'.') != nullptr;
    return true;
}

bool same_name(const wchar_t* a, const wchar_t* b)
{
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
}

// Does this process entry match?
bool matches(const Target& t, const PROCESSENTRY32W& e)
{
    if (t.pid)
        return e.th32ProcessID == t.pid;
    const wchar_t* slash = wcsrchr(e.szExeFile, L'\\');
    const wchar_t* exe = slash ? slash + 1 : e.szExeFile;
    bool base_ok;
    if (t.has_ext) {
        base_ok = same_name(exe, t.base);
    } else {
        // "notepad" stands for "notepad.exe".
        wchar_t with_ext[MAX_PATH + 8];
        size_t n = wcslen(t.base);
        base_ok = n < MAX_PATH && (wmemcpy(with_ext, t.base, n), wcscpy(with_ext + n, L".exe"),
                                   same_name(exe, with_ext));
    }
    if (!base_ok || !t.has_folder)
        return base_ok;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!h)
        return false;
    wchar_t path[MAX_PATH];
    DWORD n = MAX_PATH;
    bool ok = QueryFullProcessImageNameW(h, 0, path, &n) && same_name(path, t.name);
    CloseHandle(h);
    return ok;
}

// The id of a running process that matches, 0 for none.
DWORD find_process(const Target& t)
{
    if (!t.pid && !*t.name)
        return 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W e = {};
    e.dwSize = sizeof e;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e))
        if (matches(t, e))
            found = e.th32ProcessID;
    CloseHandle(snap);
    return found;
}

// AppExist(program): 1 when a program of that module name (or that process
// id) runs, else 0.
void fn_appexist(CallDesc* c)
{
    Target t;
    if (read_target(c, &t))
        ret_int(c, find_process(t) != 0);
}

// AppWaitClose(program): waits, pumping messages, until no program of that
// name (or that process id) runs; answers 1 then (at once when none ran), 0
// when the script was cancelled first.
void fn_appwaitclose(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    Target t;
    if (!read_target(c, &t))
        return;
    for (DWORD pid; (pid = find_process(t)) != 0;) {
        // A process that may be waited for directly is; otherwise (another
        // user's) the list is looked at again after a pause.
        HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
        bool ended = h && launch_wait_process(ctx, h);
        if (h)
            CloseHandle(h);
        if (!ended)
            pump_timed(ctx, POLL_MS);
        if (ctx->cancel_request)
            return;
    }
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"appexist", fn_appexist},
    {"appwaitclose", fn_appwaitclose},
};

}  // namespace

extern const BuiltinFamily family_apps = {"applications", entries, std::size(entries)};
