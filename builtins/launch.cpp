// The Run family: building the command line, the fallbacks tried one after
// the other when the system refuses it (App Paths, the program as given, the
// file's association, a shortcut on the search path), the wait for the
// started program and the report of a launch that failed.
#include "launch.h"
#include "errors.h"
#include "msgtext.h"
#include "platform.h"
#include "pump.h"
#include "report.h"
#include "msgids.h"
#include "syserr.h"
#include "vars.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>
#include <new>
#include <shellapi.h>

namespace {

constexpr size_t CMD_CHARS = 8193;  // command lines, with their terminator
constexpr DWORD ELEVATION_REQUIRED = 740;  // ERROR_ELEVATION_REQUIRED
constexpr wchar_t APP_PATHS[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// What to start and how.
struct Logon {
    const wchar_t* user;
    const wchar_t* domain;
    const wchar_t* password;
    DWORD flags;
    decltype(&CreateProcessWithLogonW) create;  // found at run time
};

struct Request {
    const wchar_t* program;
    const wchar_t* params;
    const wchar_t* dir;
    int32_t mode;
    int32_t wait;
    bool pass_env;        // RunEnviron: the engine's environment, handed on as it is now
    const Logon* logon;  // RunWithLogon
};

// A command line in its fixed buffer; text that does not fit marks it too
// long instead of being cut.
class CommandLine {
public:
    void clear()
    {
        len_ = 0;
        buf_[0] = 0;
        too_long_ = false;
    }
    void add(const wchar_t* s, size_t n)
    {
        if (too_long_ || n >= CMD_CHARS - len_) {
            too_long_ = true;
            return;
        }
        wmemcpy(buf_ + len_, s, n);
        len_ += n;
        buf_[len_] = 0;
    }
    void add(const wchar_t* s) { add(s, wcslen(s)); }
    // In double quotes, unless it begins with one.
    void add_quoted(const wchar_t* s)
    {
        bool q = *s != L'"';
        if (q)
            add(L"\"");
        add(s);
        if (q)
            add(L"\"");
    }
    // A blank and the parameters, when there are any.
    void add_params(const wchar_t* params)
    {
        if (*params) {
            add(L" ");
            add(params);
        }
    }
    bool too_long() const { return too_long_; }
    wchar_t* text() { return buf_; }

private:
    wchar_t buf_[CMD_CHARS];
    size_t len_ = 0;
    bool too_long_ = false;
};

// The parts of the program's name.
struct NameParts {
    wchar_t folder[MAX_PATH];  // drive and directory, maybe empty
    wchar_t file[MAX_PATH];    // name and extension
    const wchar_t* ext;        // in `file`, from the dot; "" without one
};

bool split_name(const wchar_t* program, NameParts* out)
{
    const wchar_t* p = program;
    if (*p == L'"')
        ++p;
    size_t n = wcslen(p);
    if (n && p[n - 1] == L'"')
        --n;
    if (n >= MAX_PATH)
        return false;
    size_t slash = n;
    while (slash && p[slash - 1] != L'\\' && p[slash - 1] != L'/' && p[slash - 1] != L':')
        --slash;
    wmemcpy(out->folder, p, slash);
    out->folder[slash] = 0;
    wmemcpy(out->file, p + slash, n - slash);
    out->file[n - slash] = 0;
    const wchar_t* dot = wcsrchr(out->file, L'.');
    out->ext = dot ? dot : out->file + wcslen(out->file);
    return true;
}

// A string value of a key, with REG_EXPAND_SZ expanded; false when there is
// none or it is empty.
bool read_string(HKEY key, const wchar_t* name, wchar_t* out, DWORD chars)
{
    Scratch raw(chars * sizeof(wchar_t));
    DWORD type, size = (chars - 1) * sizeof(wchar_t);
    if (!raw || RegQueryValueExW(key, name, nullptr, &type, raw.as<BYTE>(), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    raw.as<wchar_t>()[size / sizeof(wchar_t)] = 0;
    if (type == REG_EXPAND_SZ) {
        DWORD n = ExpandEnvironmentStringsW(raw.as<wchar_t>(), out, chars);
        if (!n || n > chars)
            return false;
    } else {
        lstrcpynW(out, raw.as<wchar_t>(), (int)chars);
    }
    return *out != 0;
}

int show_of(int32_t mode)
{
    switch (mode) {
    case RUN_NORMAL: return SW_SHOWNORMAL;
    case RUN_ICON: return SW_MINIMIZE;
    case RUN_ZOOMED: return SW_MAXIMIZE;
    case RUN_HIDDEN: return SW_HIDE;
    }
    return -1;
}

// One try of process creation with the command line; the system's error,
// 0 when the process runs.
DWORD create(EngineContext* ctx, const Request& r, CommandLine& cmd, PROCESS_INFORMATION* pi)
{
    if (cmd.too_long())
        return ERROR_FILENAME_EXCED_RANGE;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
    si.wShowWindow = (WORD)show_of(r.mode);
    const wchar_t* dir = *r.dir ? r.dir : nullptr;
    DWORD flags = (DWORD)launch_set_flags(ctx, -1);
    wchar_t* env = nullptr;
    if (r.pass_env) {
        env = GetEnvironmentStringsW();
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    BOOL ok;
    DWORD error = 0;
    SetLastError(0);  // a refusal that sets no error is reported as a general failure
    if (r.logon) {
        const Logon& l = *r.logon;
        ok = l.create(l.user, l.domain, l.password, l.flags, nullptr, cmd.text(), flags, env, dir,
                      &si, pi);
        error = ok ? 0 : GetLastError();
        if (!ok && (error == ERROR_LOGON_FAILURE || error == ERROR_NO_LOGON_SERVERS) &&
            !wcscmp(l.domain, L".")) {
            // A local account: name the computer instead of ".".
            wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
            DWORD n = std::size(computer);
            if (GetComputerNameW(computer, &n)) {
                ok = l.create(l.user, computer, l.password, l.flags, nullptr, cmd.text(), flags, env,
                              dir, &si, pi);
                error = ok ? 0 : GetLastError();
            }
        }
    } else if (ctx->run_token) {
        wchar_t desktop[] = L"winsta0\\default";
        si.lpDesktop = desktop;
        ok = CreateProcessAsUserW(ctx->run_token, nullptr, cmd.text(), nullptr, nullptr, FALSE, flags,
                                  env, dir, &si, pi);
        error = ok ? 0 : GetLastError();
    } else {
        ok = CreateProcessW(nullptr, cmd.text(), nullptr, nullptr, FALSE, flags, env, dir, &si, pi);
        error = ok ? 0 : GetLastError();
    }
    if (env)
        FreeEnvironmentStringsW(env);
    return ok ? 0 : (error ? error : ERROR_GEN_FAILURE);
}

// Sets PATH to `front` + ";" + PATH for the life of the guard.
class PathPrefix {
public:
    void set(const wchar_t* front)
    {
        DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
        had_ = n > 0;
        if (!saved_.reset(((uint64_t)n + 1) * sizeof(wchar_t)))
            return;
        saved_.as<wchar_t>()[0] = 0;
        if (had_)
            GetEnvironmentVariableW(L"PATH", saved_.as<wchar_t>(), n + 1);
        size_t f = wcslen(front);
        Scratch joined((f + n + 2) * sizeof(wchar_t));
        if (!joined)
            return;
        wchar_t* j = joined.as<wchar_t>();
        wcscpy(j, front);
        if (had_ && saved_.as<wchar_t>()[0]) {
            wcscat(j, L";");
            wcscat(j, saved_.as<wchar_t>());
        }
        active_ = SetEnvironmentVariableW(L"PATH", j);
    }
    ~PathPrefix()
    {
        if (active_)
            SetEnvironmentVariableW(L"PATH", had_ ? saved_.as<wchar_t>() : nullptr);
    }

private:
    Scratch saved_;
    bool had_ = false;
    bool active_ = false;
};

// The App Paths attempt: the registered path of the program's name. Answers
// the error, or ERROR_FILE_NOT_FOUND without an attempt when the program is
// not registered or was given with another folder than the registered one.
DWORD try_app_paths(EngineContext* ctx, const Request& r, const NameParts& parts, CommandLine& cmd,
                    PROCESS_INFORMATION* pi, bool* tried)
{
    *tried = false;
    wchar_t name[std::size(APP_PATHS) + MAX_PATH + 8];
    HKEY key = nullptr;
    for (int pass = 0; pass < 2 && !key; pass++) {
        if (pass == 1 && *parts.ext)
            break;
        wcscpy(name, APP_PATHS);
        wcscat(name, parts.file);
        if (pass == 1)
            wcscat(name, L".EXE");
        CharUpperW(name + std::size(APP_PATHS) - 1);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
            key = nullptr;
    }
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    wchar_t path[MAX_PATH * 2], extra[MAX_PATH * 4];
    bool found = read_string(key, nullptr, path, std::size(path));
    bool has_extra = found && read_string(key, L"Path", extra, std::size(extra));
    RegCloseKey(key);
    if (!found)
        return ERROR_FILE_NOT_FOUND;
    if (*parts.folder) {
        // An explicit folder wins over the registration, unless it is the
        // registered one.
        NameParts reg;
        size_t n = wcslen(parts.folder);
        if (!split_name(path, &reg) || _wcsnicmp(reg.folder, parts.folder, n) != 0 ||
            (reg.folder[n] && wcscmp(reg.folder + n, L"\\") != 0))
            return ERROR_FILE_NOT_FOUND;
    }
    *tried = true;
    cmd.clear();
    cmd.add_quoted(path);
    cmd.add_params(r.params);
    PathPrefix prefix;
    if (has_extra)
        prefix.set(extra);
    return create(ctx, r, cmd, pi);
}

// Replaces %1 (and %L) in the association's arguments by the document and
// %* by the parameters; parameters not placed that way follow at the end.
void add_association_args(CommandLine& cmd, const wchar_t* args, const Request& r)
{
    bool doc = false, params = false;
    for (const wchar_t* p = args; *p; ++p) {
        if (p[0] == L'%' && (p[1] == L'1' || p[1] == L'L' || p[1] == L'l')) {
            cmd.add(r.program);
            doc = true;
            ++p;
        } else if (p[0] == L'%' && p[1] == L'*') {
            cmd.add(r.params);
            params = true;
            ++p;
        } else {
            cmd.add(p, 1);
        }
    }
    if (!doc) {
        if (*args)
            cmd.add(L" ");
        cmd.add_quoted(r.program);
    }
    if (!params)
        cmd.add_params(r.params);
}

// A key of the file classes: the user's own (HKEY_CURRENT_USER
// Software\Classes) before the machine's, as the shell merges them.
bool open_class_key(const wchar_t* sub, HKEY* key)
{
    wchar_t user[MAX_PATH + 24] = L"Software\\Classes\\";
    if (wcslen(sub) < MAX_PATH) {
        wcscat(user, sub);
        if (RegOpenKeyExW(HKEY_CURRENT_USER, user, 0, KEY_QUERY_VALUE, key) == ERROR_SUCCESS)
            return true;
    }
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, sub, 0, KEY_QUERY_VALUE, key) == ERROR_SUCCESS;
}

// The association attempt for a document: its class's open command, or the
// program FindExecutable names.
DWORD try_association(EngineContext* ctx, const Request& r, const NameParts& parts,
                      CommandLine& cmd, PROCESS_INFORMATION* pi)
{
    wchar_t cls[MAX_PATH] = L"", command[CMD_CHARS];
    bool found = false;
    HKEY key;
    if (open_class_key(parts.ext, &key)) {
        read_string(key, nullptr, cls, std::size(cls));
        RegCloseKey(key);
    }
    if (*cls && wcslen(cls) < MAX_PATH - 24) {
        wcscat(cls, L"\\shell\\open\\command");
        if (open_class_key(cls, &key)) {
            found = read_string(key, nullptr, command, std::size(command));
            RegCloseKey(key);
        }
    }
    cmd.clear();
    if (found) {
        // The executable: quoted, or up to the first blank.
        const wchar_t* p = command;
        const wchar_t* end;
        if (*p == L'"') {
            end = wcschr(p + 1, L'"');
            end = end ? end + 1 : p + wcslen(p);
        } else {
            end = wcschr(p, L' ');
            if (!end)
                end = p + wcslen(p);
        }
        cmd.add(p, (size_t)(end - p));
        while (*end == L' ')
            ++end;
        cmd.add(L" ");
        add_association_args(cmd, end, r);
    } else {
        wchar_t exe[MAX_PATH];
        if ((INT_PTR)FindExecutableW(r.program, *r.dir ? r.dir : nullptr, exe) <= 32)
            return ERROR_NO_ASSOCIATION;
        cmd.add_quoted(exe);
        cmd.add(L" ");
        cmd.add_quoted(r.program);
        cmd.add_params(r.params);
    }
    return create(ctx, r, cmd, pi);
}

// A shortcut of the program's name on the search path, started by the
// shell. 0 when it started, ERROR_FILE_NOT_FOUND when there is none, else
// the shell's error (*bad_link set).
DWORD try_shortcut(const Request& r, const NameParts& parts, PROCESS_INFORMATION* pi, bool* bad_link)
{
    wchar_t name[MAX_PATH + 8], found[MAX_PATH];
    size_t stem = (size_t)(parts.ext - parts.file);
    wmemcpy(name, parts.file, stem);
    wcscpy(name + stem, L".LNK");
    const wchar_t* folder = *parts.folder ? parts.folder : nullptr;
    if (!SearchPathW(folder, name, nullptr, MAX_PATH, found, nullptr))
        return ERROR_FILE_NOT_FOUND;
    SHELLEXECUTEINFOW sei = {};
    sei.cbSize = sizeof sei;
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpFile = found;
    sei.lpParameters = *r.params ? r.params : nullptr;
    sei.lpDirectory = *r.dir ? r.dir : nullptr;
    sei.nShow = show_of(r.mode);
    if (!ShellExecuteExW(&sei)) {
        *bad_link = true;
        return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    }
    pi->hProcess = sei.hProcess;
    pi->hThread = nullptr;
    pi->dwProcessId = sei.hProcess ? GetProcessId(sei.hProcess) : 0;
    return 0;
}

// The report of a launch that failed: a box where someone can read it, the
// report's second line where reports go to standard error or the log.
void report_failure(EngineContext* ctx, DWORD error, bool bad_link, const wchar_t* cmdline)
{
    char text[sizeof ctx->supplement];
    msg_load(ctx, MSG_WINEXEC_ERROR_PREFIX, text, sizeof text);
    size_t n = strlen(text);
    n += (size_t)snprintf(text + n, sizeof text - n, "\n\n    ");
    if (bad_link) {
        msg_load(ctx, MSG_INVALID_SHORTCUT, text + n, (int)(sizeof text - n));
    } else {
        DWORD got = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   error, 0, text + n, (DWORD)(sizeof text - n), nullptr);
        if (!got)
            snprintf(text + n, sizeof text - n, "%lu", (unsigned long)error);
    }
    n = strlen(text);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = 0;
    bool ask = error == ELEVATION_REQUIRED && !bad_link;
    if (ask) {
        // "  kor.exe does not have sufficient elevation to run <line>.  Use ShellExecute?"
        char host[MAX_PATH] = "", a[128], b[128];
        GetModuleFileNameA(nullptr, host, MAX_PATH);
        const char* base = strrchr(host, '\\');
        msg_load(ctx, MSG_ELEVATION_NEEDED, a, sizeof a);
        msg_load(ctx, MSG_ELEVATION_ASK, b, sizeof b);
        char line[512];
        WideCharToMultiByte(CP_ACP, 0, cmdline, -1, line, sizeof line, nullptr, nullptr);
        line[sizeof line - 1] = 0;
        snprintf(text + n, sizeof text - n, "  %s%s%s%s", base ? base + 1 : host, a, line, b);
    }
    if (ctx->report_stderr || ctx->quiet || !ctx->host_window) {
        lstrcpynA(ctx->supplement, text, sizeof ctx->supplement);
        return;
    }
    char title[300];
    report_title(ctx, title, sizeof title);
    if (ask) {
        if (MessageBoxA(ctx->host_window, text, title, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) ==
            IDYES)
            ShellExecuteW(ctx->host_window, nullptr, cmdline, nullptr, nullptr, SW_SHOWNORMAL);
        return;
    }
    MessageBoxA(ctx->host_window, text, title, MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
}

// The launch itself (after the arguments were checked).
void launch(CallDesc* c, const Request& r)
{
    EngineContext* ctx = c->ctx;
    if (r.wait < RUN_NOWAIT || r.wait > RUN_GETEXITCODE) {
        ctx->error = MSG_RUN_BAD_WAIT;
        return;
    }
    if (show_of(r.mode) < 0) {
        ctx->error = MSG_RUN_BAD_DISPLAY;
        return;
    }
    ctx->exit_code = EXIT_CODE_PENDING;
    pump_flush_output(ctx);  // what the script wrote comes before the program's own
    if (r.mode != RUN_HIDDEN)
        err_play_sound(ctx, "StartProgram");

    Scratch cmd_store(sizeof(CommandLine));
    if (!cmd_store) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    CommandLine& cmd = *new (cmd_store.as<void>()) CommandLine();
    PROCESS_INFORMATION pi = {};
    NameParts parts;
    bool named = split_name(r.program, &parts);

    // The attempts in order; each records its error.
    DWORD first = 0, direct = 0, unquoted = 0, assoc = 0;
    bool assoc_ran = false, bad_link = false, tried = false;
    DWORD err = named ? try_app_paths(ctx, r, parts, cmd, &pi, &tried) : ERROR_FILE_NOT_FOUND;
    if (tried)
        first = err;
    if (!tried || err) {
        cmd.clear();
        cmd.add_quoted(r.program);
        cmd.add_params(r.params);
        err = direct = create(ctx, r, cmd, &pi);
        if (!tried)
            first = err;
    }
    if (err == ERROR_FILE_NOT_FOUND && *r.program != L'"' && !platform.nt4_or_9x_later) {
        cmd.clear();
        cmd.add(r.program);
        cmd.add_params(r.params);
        err = unquoted = create(ctx, r, cmd, &pi);
    }
    if (err == ERROR_BAD_EXE_FORMAT && named && *parts.ext) {
        err = assoc = try_association(ctx, r, parts, cmd, &pi);
        assoc_ran = true;
    }
    bool all_missing = (first == ERROR_FILE_NOT_FOUND || first == ERROR_BAD_EXE_FORMAT) &&
                       (direct == ERROR_FILE_NOT_FOUND || direct == ERROR_BAD_EXE_FORMAT) &&
                       (!unquoted || unquoted == ERROR_FILE_NOT_FOUND || unquoted == ERROR_BAD_EXE_FORMAT) &&
                       (!assoc_ran || assoc == ERROR_FILE_NOT_FOUND || assoc == ERROR_BAD_EXE_FORMAT ||
                        assoc == ERROR_NO_ASSOCIATION);
    if (err && named && all_missing && platform.nt4_or_9x_later) {
        DWORD e = try_shortcut(r, parts, &pi, &bad_link);
        if (e == 0 || bad_link)
            err = e;
    }

    if (err) {
        // The most telling error: the association's, else the first of the
        // direct and unquoted ones that is more than "not found" or "not an
        // application", else the first attempt's.
        DWORD shown = first;
        if (assoc_ran)
            shown = assoc;
        else if (direct != ERROR_FILE_NOT_FOUND && direct != ERROR_BAD_EXE_FORMAT)
            shown = direct;
        else if (unquoted && unquoted != ERROR_FILE_NOT_FOUND && unquoted != ERROR_BAD_EXE_FORMAT)
            shown = unquoted;
        if (bad_link)
            shown = err;
        if (ctx->error_mode != ERRMODE_OFF)
            report_failure(ctx, shown, bad_link, cmd.text());
        err_append_system(ctx, r.logon ? "CreateProcessWithLogonW" : "CreateProcess", shown);
        ctx->error = MSG_WINEXEC_FAILED;
        return;
    }

    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess && ctx->run_idle_ms > 0)
        WaitForInputIdle(pi.hProcess, (DWORD)ctx->run_idle_ms);
    if (pi.hProcess && (r.wait == RUN_WAIT || r.wait == RUN_GETEXITCODE) &&
        launch_wait_process(ctx, pi.hProcess)) {
        DWORD code;
        if (GetExitCodeProcess(pi.hProcess, &code))
            ctx->exit_code = (int32_t)code;
    }
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    switch (r.wait) {
    case RUN_GETPROCID: ret_int(c, (int32_t)pi.dwProcessId); break;
    case RUN_GETEXITCODE: ret_int(c, ctx->exit_code); break;
    default: ret_int(c, 1); break;
    }
}

// Reads the program, the parameters and the directory of the call (in the
// positions given; 0 for none).
bool read_names(CallDesc* c, Request* r, int dir_arg)
{
    r->program = warg(c, 1);
    r->params = r->program ? warg(c, 2) : nullptr;
    r->dir = !r->params ? nullptr : dir_arg ? warg(c, dir_arg) : L"";
    return r->dir != nullptr;
}

template <int32_t Mode, int32_t Wait>
void run_fixed(CallDesc* c)
{
    Request r = {};
    if (!read_names(c, &r, 0))
        return;
    r.mode = Mode;
    r.wait = Wait;
    launch(c, r);
}

// RunExit(program, parameters): Run, and then the script ends as by Exit.
// A program that does not start is an ordinary launch failure: the script
// goes on (or stops) by the error mode, as after Run.
void fn_runexit(CallDesc* c)
{
    run_fixed<RUN_NORMAL, RUN_NOWAIT>(c);
    if (!c->ctx->error)
        c->ctx->error = MSG_EXIT;
}

// RunShell(program, parameters, directory, display, wait)
void fn_runshell(CallDesc* c)
{
    Request r = {};
    if (!read_names(c, &r, 3))
        return;
    r.mode = arg_int(c, 4);
    r.wait = arg_int(c, 5);
    launch(c, r);
}

// RunEnviron(program, parameters, display, wait)
void fn_runenviron(CallDesc* c)
{
    Request r = {};
    if (!read_names(c, &r, 0))
        return;
    r.mode = arg_int(c, 3);
    r.wait = arg_int(c, 4);
    r.pass_env = true;
    launch(c, r);
}

// RunWithLogon(program, parameters, directory, display, wait, user, domain,
// password, logon flags)
void fn_runwithlogon(CallDesc* c)
{
    Request r = {};
    Logon l = {};
    if (!read_names(c, &r, 3) || !(l.user = warg(c, 6)) || !(l.domain = warg(c, 7)) ||
        !(l.password = warg(c, 8)))
        return;
    l.create = reinterpret_cast<decltype(l.create)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ADVAPI32.DLL"), "CreateProcessWithLogonW")));
    if (!l.create) {
        c->ctx->error = MSG_LOGON_NOT_SUPPORTED;
        return;
    }
    l.flags = (DWORD)arg_int(c, 9);
    r.mode = arg_int(c, 4);
    r.wait = arg_int(c, 5);
    r.logon = &l;
    launch(c, r);
}

const BuiltinEntry entries[] = {
    {"run", run_fixed<RUN_NORMAL, RUN_NOWAIT>},
    {"runenviron", fn_runenviron},
    {"runexit", fn_runexit},
    {"runhide", run_fixed<RUN_HIDDEN, RUN_NOWAIT>},
    {"runhidewait", run_fixed<RUN_HIDDEN, RUN_WAIT>},
    {"runicon", run_fixed<RUN_ICON, RUN_NOWAIT>},
    {"runiconwait", run_fixed<RUN_ICON, RUN_WAIT>},
    {"runshell", fn_runshell},
    {"runwait", run_fixed<RUN_NORMAL, RUN_WAIT>},
    {"runwithlogon", fn_runwithlogon},
    {"runzoom", run_fixed<RUN_ZOOMED, RUN_NOWAIT>},
    {"runzoomwait", run_fixed<RUN_ZOOMED, RUN_WAIT>},
};

}  // namespace

extern const BuiltinFamily family_launch = {"launch", entries, std::size(entries), nullptr,
                                           launch_release};

int launch_show_command(int32_t mode) { return show_of(mode); }

bool launch_wait_process(EngineContext* ctx, HANDLE process)
{
    pump_flush_output(ctx);
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, 100, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r == WAIT_FAILED)
            return false;
        pump_yield(ctx);
        if (ctx->cancel_request)
            return false;
        if (r != WAIT_TIMEOUT)
            Sleep(20);
    }
}

// The creation flags are stored xor their default, so that the zero-filled
// context holds the default.
int32_t launch_set_flags(EngineContext* ctx, int32_t flags)
{
    int32_t old = (int32_t)(ctx->run_flags_x ^ NORMAL_PRIORITY_CLASS);
    if (flags != -1)
        ctx->run_flags_x = (uint32_t)flags ^ NORMAL_PRIORITY_CLASS;
    return old;
}

int32_t launch_set_idle_wait(EngineContext* ctx, int32_t ms)
{
    int32_t old = ctx->run_idle_ms;
    if (ms >= 0)
        ctx->run_idle_ms = ms;
    return old;
}

int32_t launch_exit_code(const EngineContext* ctx) { return ctx->exit_code; }

int32_t launch_set_user(EngineContext* ctx, const char* user, const char* password,
                        const char* domain)
{
    HANDLE token = nullptr;
    if (*user && !LogonUserA(user, *domain ? domain : nullptr, password, LOGON32_LOGON_INTERACTIVE,
                             LOGON32_PROVIDER_DEFAULT, &token)) {
        err_append_system(ctx, "LogonUser", GetLastError());
        return 0;
    }
    launch_release(ctx);
    ctx->run_token = token;
    return token != nullptr;
}

void launch_release(EngineContext* ctx)
{
    if (ctx->run_token)
        CloseHandle(ctx->run_token);
    ctx->run_token = nullptr;
}
