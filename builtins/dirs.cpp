// Folders: making, removing, renaming, changing into and asking about them.
// The folder names these functions answer end in a backslash.
#include "filelist.h"
#include "quiet.h"
#include "engine_module.h"
#include "msgids.h"
#include "syserr.h"
#include <cwchar>
#include <iterator>

namespace {

bool is_slash(wchar_t ch) { return ch == '\\' || ch == '/'; }

// Answers a folder name with one final backslash.
void ret_folder(CallDesc* c, wchar_t* s, size_t n)
{
    // Callers pass 0 when their system call failed or overflowed, and any length that leaves no
    // room for an added backslash and terminator is refused. For example, n = PATH_UNITS - 2 still
    // fits: the backslash goes at PATH_UNITS - 2 and the zero at PATH_UNITS - 1.
    if (n == 0 || n + 1 >= PATH_UNITS) {
        c->ctx->error = MSG_FILEFULLNAME_FAILED;
        return;
    }
    if (!is_slash(s[n - 1]))
        s[n++] = '\\', s[n] = 0;
    ret_wtext(c, s, n);
}

bool is_folder(const wchar_t* path)
{
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the folders of a full path begin: after "X:\" or "\\server\share\".
size_t root_length(const wchar_t* p)
{
    // For a UNC name, the loop steps past two more slashes after the leading pair. For
    // "\\srv\sh\a" it counts the slashes at 5 and 8 and returns 9, the index of 'a'. Without the
    // final slash it stops at the terminator.
    if (is_slash(p[0]) && is_slash(p[1])) {
        size_t i = 2;
        for (int parts = 0; p[i] && parts < 2; ++i)
            parts += is_slash(p[i]);
        return i;
    }
    return p[0] && p[1] == ':' && is_slash(p[2]) ? 3 : 0;
}

// Every missing folder along the path, from the root down.
bool make_path(const wchar_t* full)
{
    WPath p;
    wcscpy(p.s, full);
    size_t n = wcslen(p.s);
    // Trailing slashes are dropped, but never into the root, so "C:\a\" becomes "C:\a" while "C:\"
    // stays whole.
    while (n > root_length(p.s) && is_slash(p.s[n - 1]))
        p.s[--n] = 0;
    // Each slash after the root, and finally the end (i == n), is cut to zero in turn so every
    // prefix is tested and made. For "C:\a\b" the prefixes are "C:\a" (i = 4) and then "C:\a\b" (i
    // = 6).
    for (size_t i = root_length(p.s); i <= n; ++i) {
        if (i < n && !is_slash(p.s[i]))
            continue;
        wchar_t keep = p.s[i];
        p.s[i] = 0;
        // A CreateDirectoryW failure still counts as success when the folder exists afterwards.
        if (!is_folder(p.s) && !CreateDirectoryW(p.s, nullptr) && !is_folder(p.s))
            return false;
        // The slash is restored so the next prefix is longer.
        p.s[i] = keep;
    }
    return true;
}

// Runs `act` on each folder of the list (no wildcards); a failure stores
// `code` with the system's reason for `api`.
template <typename F>
void each_folder(CallDesc* c, unsigned flags, int code, const char* api, F act)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    // The call answers 1 only when the callback succeeded for every path it was given. The error
    // code and the system's reason are taken right after `act` fails, before anything else can
    // change the last error.
    bool ok = files_each(ctx, list, LIST_NO_WILD | flags, [&](const wchar_t* path, const FileFacts&) {
        if (act(path))
            return true;
        ctx->error = code;
        err_append_system(ctx, api, GetLastError());
        return false;
    });
    ret_int(c, ok ? 1 : 0);
}

void fn_dirmake(CallDesc* c) { each_folder(c, 0, MSG_DIRMAKE_FAILED, "CreateDirectory", make_path); }

void fn_dirremove(CallDesc* c)
{
    each_folder(c, LIST_MISSING_OK, MSG_DIRREMOVE_FAILED, "RemoveDirectory",
                [](const wchar_t* path) { return RemoveDirectoryW(path) != FALSE; });
}

void fn_dirchange(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* name = arg_wpath(c, 1);
    if (!name)
        return;
    // A leading drive letter is checked before the change itself, so a drive that doesn't exist or
    // has no volume ready gets its own message rather than MSG_DIRCHANGE_FAILED.
    if (name[0] && name[1] == ':') {
        wchar_t drive = towupper(name[0]);
        wchar_t root[4] = {drive, ':', '\\', 0};
        if (drive < 'A' || drive > 'Z' || GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) {
            ctx->error = MSG_BAD_DRIVE;
            return;
        }
        BOOL ready;
        {
            QuietErrors quiet;
            ready = GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
        }
        if (!ready) {
            ctx->error = MSG_DRIVE_NOT_ONLINE;
            return;
        }
    }
    WPath full;
    // The name is made full before SetCurrentDirectoryW is called.
    if (!files_full_path(ctx, name, &full) || !SetCurrentDirectoryW(full.s)) {
        ctx->error = MSG_DIRCHANGE_FAILED;
        return;
    }
    // The per-drive current folder that the command interpreter keeps.
    WPath now;
    DWORD n = GetCurrentDirectoryW(PATH_UNITS, now.s);
    // A result of PATH_UNITS or more is the size needed, not a length. The "=X:" variable written
    // here is the one LogDisk reads back.
    if (n > 1 && n < PATH_UNITS && now.s[1] == ':') {
        wchar_t var[4] = {'=', (wchar_t)towupper(now.s[0]), ':', 0};
        SetEnvironmentVariableW(var, now.s);
    }
    ret_int(c, 1);
}

void fn_direxist(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    // A wildcard or unresolvable name clears any error and leaves the call without an answer
    // rather than failing it.
    if (!name || files_has_wild(name) || !files_full_path(c->ctx, name, &full)) {
        c->ctx->error = 0;
        return;
    }
    QuietErrors quiet;
    ret_int(c, is_folder(full.s) ? 1 : 0);
}

void fn_dirget(CallDesc* c)
{
    WPath d;
    DWORD n = GetCurrentDirectoryW(PATH_UNITS, d.s);
    // A truncated result is mapped to 0, which ret_folder reports as MSG_FILEFULLNAME_FAILED.
    ret_folder(c, d.s, n < PATH_UNITS ? n : 0);
}

void fn_dirhome(CallDesc* c)
{
    WPath d;
    DWORD n = GetModuleFileNameW(engine_module(), d.s, PATH_UNITS);
    if (n == 0 || n >= PATH_UNITS)
        n = 0;
    else
        n = (DWORD)(files_name_part(d.s) - d.s);
    d.s[n] = 0;
    ret_folder(c, d.s, n);
}

// DirWindows(0) the Windows folder, (1) the system folder.
void fn_dirwindows(CallDesc* c)
{
    WPath d;
    // Any nonzero argument picks the system folder.
    UINT n = arg_int(c, 1) ? GetSystemDirectoryW(d.s, PATH_UNITS) : GetWindowsDirectoryW(d.s, PATH_UNITS);
    ret_folder(c, d.s, n < PATH_UNITS ? n : 0);
}

void fn_dirrename(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* from = arg_wpath(c, 1);
    // The second argument is read only when the first one was.
    const wchar_t* to = from ? arg_wpath(c, 2) : nullptr;
    WPath a, b;
    if (!to)
        return;
    if (files_has_wild(from) || files_has_wild(to)) {
        ctx->error = MSG_NO_WILDCARDS_ALLOWED;
        return;
    }
    if (!files_full_path(ctx, from, &a) || !files_full_path(ctx, to, &b))
        return;
    // The is_folder check keeps this call to folders; a file name fails with MSG_DIRRENAME_FAILED.
    if (!is_folder(a.s) || !MoveFileW(a.s, b.s)) {
        ctx->error = MSG_DIRRENAME_FAILED;
        err_append_system(ctx, "MoveFile", GetLastError());
        return;
    }
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"dirchange", fn_dirchange},
    {"direxist", fn_direxist},
    {"dirget", fn_dirget},
    {"dirhome", fn_dirhome},
    {"dirmake", fn_dirmake},
    {"dirremove", fn_dirremove},
    {"dirrename", fn_dirrename},
    {"dirwindows", fn_dirwindows},
};

}  // namespace

extern const BuiltinFamily family_dirs = {"dirs", entries, std::size(entries)};
