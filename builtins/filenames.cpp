// File names and lookups: FileExist, FileLocate, FileFullName, FileMapName,
// the name parts, long and short forms, FileCreateTemp and FileCompare.
#include "filelist.h"
#include "quiet.h"
#include "msgids.h"
#include "syserr.h"
#include "textkit.h"
#include <cwchar>
#include <iterator>

namespace {

// Closes the file on every return; INVALID_HANDLE_VALUE is what a failed CreateFileW answers, so
// nothing is closed then.
struct Handle {
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// A bare name (no drive, no folder) is looked for along PATH, then along
// the system's search order; any other name is made a full path.
bool locate(EngineContext* ctx, const wchar_t* name, WPath* out)
{
    // An empty name fails without setting an error.
    if (!name[0])
        return false;
    if (files_name_part(name) != name || wcschr(name, '\\') || wcschr(name, '/'))
        return files_full_path(ctx, name, out);
    wchar_t* path = nullptr;
    WPath env;
    // PATH is used only when it fits the buffer; an answer of PATH_UNITS or more is the size it
    // would need.
    DWORD n = GetEnvironmentVariableW(L"PATH", env.s, PATH_UNITS);
    if (n > 0 && n < PATH_UNITS)
        path = env.s;
    DWORD got = path ? SearchPathW(path, name, nullptr, PATH_UNITS, out->s, nullptr) : 0;
    if (got == 0 || got >= PATH_UNITS)
        got = SearchPathW(nullptr, name, nullptr, PATH_UNITS, out->s, nullptr);
    // A name found nowhere still yields its full path in the current folder, so callers must check
    // that it exists.
    if (got == 0 || got >= PATH_UNITS)
        return files_full_path(ctx, name, out);  // not found: the name in the current folder
    return true;
}

void fn_fileexist(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    if (!name || !locate(c->ctx, name, &full)) {
        // The error is cleared so that a name that can't be used answers like a missing file,
        // without failing the script.
        c->ctx->error = 0;  // an unusable name is a missing file here
        return;
    }
    QuietErrors quiet;
    Handle f{CreateFileW(full.s, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr)};
    // Read straight after CreateFileW, before anything else can change it. A sharing or lock
    // violation means the file exists but is in use, answered as 2.
    DWORD e = GetLastError();
    if (f.h != INVALID_HANDLE_VALUE)
        ret_int(c, 1);
    else if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION)
        ret_int(c, 2);
}

void fn_filelocate(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    if (!name)
        return;
    // A folder of that name is not accepted; the script gets the empty string with no error.
    if (locate(c->ctx, name, &full) && files_facts(full.s).exists &&
        !(files_facts(full.s).attrs & FILE_ATTRIBUTE_DIRECTORY))
        return ret_wpath(c, full.s);
    c->ctx->error = 0;
    ret_wpath(c, L"");
}

void fn_filefullname(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    if (!name)
        return;
    if (files_full_path(c->ctx, name, &full))
        return ret_wpath(c, full.s);
    // Any failure, including a name that is too long, is reported as the one full-name error.
    c->ctx->error = MSG_FILEFULLNAME_FAILED;
}

void fn_filemapname(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    // The mask is fetched only when the name was, so a null mask covers both failures.
    const wchar_t* mask = name ? arg_wpath(c, 2) : nullptr;
    WPath source, out;
    if (!mask)
        return;
    if (!files_full_path(c->ctx, name, &source)) {
        c->ctx->error = MSG_FILEMAPNAME_FAILED;
        return;
    }
    if (files_map_name(c->ctx, source.s, mask, &out))
        ret_wpath(c, out.s);
}

// The extension of a name part: after its last period, or its end.
const wchar_t* ext_start(const wchar_t* name)
{
    // "archive.tar.gz" gives "gz"; "readme" gives the empty string at its end.
    const wchar_t* dot = wcsrchr(name, '.');
    return dot ? dot + 1 : name + wcslen(name);
}

void fn_filebasename(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    if (!name)
        return;
    const wchar_t* base = files_name_part(name);
    WPath out;
    // One unit is kept free for the period that the option may append.
    lstrcpynW(out.s, base, PATH_UNITS - 1);
    // Option 1 marks a name with no period: "readme" becomes "readme.".
    if (arg_given(c, 2) && arg_int(c, 2) == 1 && !wcschr(out.s, '.'))
        wcscat(out.s, L".");
    ret_wpath(c, out.s);
}

void fn_fileroot(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    if (!name)
        return;
    const wchar_t* base = files_name_part(name);
    const wchar_t* dot = wcsrchr(base, '.');
    // Everything before the last period of the name part: "a.tar.gz" gives "a.tar".
    ret_wtext(c, base, dot ? dot - base : wcslen(base));
}

void fn_fileextension(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    if (name)
        ret_wpath(c, ext_start(files_name_part(name)));
}

void fn_filepath(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    if (!name)
        return;
    if (!files_full_path(c->ctx, name, &full)) {
        c->ctx->error = MSG_FILEFULLNAME_FAILED;
        return;
    }
    // The folder part of the full path with its trailing separator: "x.txt" in C:\work gives
    // "C:\work\".
    ret_wtext(c, full.s, files_name_part(full.s) - full.s);
}

template <DWORD(WINAPI* Convert)(LPCWSTR, LPWSTR, DWORD)>
void name_form(CallDesc* c)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full, out;
    if (!name || !files_full_path(c->ctx, name, &full))
        return;
    // Works on the full path; an answer of PATH_UNITS or more means the buffer was too small and
    // is handled as a failure.
    DWORD n = Convert(full.s, out.s, PATH_UNITS);
    if (n == 0 || n >= PATH_UNITS) {
        c->ctx->error = MSG_FILENAME_LONGSHORT;
        err_append_system(c->ctx, "GetLongPathName/GetShortPathName", GetLastError());
        return;
    }
    ret_wpath(c, out.s);
}

void fn_filenamelong(CallDesc* c) { name_form<GetLongPathNameW>(c); }
void fn_filenameshort(CallDesc* c) { name_form<GetShortPathNameW>(c); }

// FileCreateTemp(prefix): an empty new file in the temporary folder whose
// name starts with up to three characters of the prefix.
void fn_filecreatetemp(CallDesc* c)
{
    const wchar_t* prefix = arg_wpath(c, 1);
    WPath dir, out;
    if (!prefix)
        return;
    DWORD n = GetTempPathW(PATH_UNITS, dir.s);
    // A unique value of 0 makes GetTempFileNameW create the file, so the name answered already
    // exists.
    if (n == 0 || n >= PATH_UNITS || !GetTempFileNameW(dir.s, prefix, 0, out.s)) {
        c->ctx->error = MSG_FILECREATETEMP_FAILED;
        err_append_system(c->ctx, "GetTempFileName", GetLastError());
        return;
    }
    ret_wpath(c, out.s);
}

// FileCompare(a, b): 0 when both files hold the same bytes; else 1 when a
// is as new as b or newer, -1 when it is older.
void fn_filecompare(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* a = arg_wpath(c, 1);
    const wchar_t* b = a ? arg_wpath(c, 2) : nullptr;
    if (!b)
        return;
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Both files are opened under the names given, without making them full paths.
    Handle fa{CreateFileW(a, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)};
    Handle fb{CreateFileW(b, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr)};
    FILETIME ta, tb;
    LARGE_INTEGER sa, sb;
    if (fa.h == INVALID_HANDLE_VALUE || fb.h == INVALID_HANDLE_VALUE ||
        !GetFileTime(fa.h, nullptr, nullptr, &ta) || !GetFileTime(fb.h, nullptr, nullptr, &tb) ||
        !GetFileSizeEx(fa.h, &sa) || !GetFileSizeEx(fb.h, &sb)) {
        ctx->error = MSG_FILECOMPARE_FAILED;
        return;
    }
    // Uses the last-write times; equal times count as newer, giving 1.
    int order = CompareFileTime(&ta, &tb) >= 0 ? 1 : -1;
    // Files of different sizes differ without any read.
    if (sa.QuadPart != sb.QuadPart)
        return ret_int(c, order);
    constexpr DWORD BLOCK = 65536;
    // One block holds both read areas, 64 KiB each, side by side.
    Scratch buf(2 * BLOCK);
    if (!buf) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    char* pa = buf.as<char>();
    char* pb = pa + BLOCK;
    for (;;) {
        DWORD ga = 0, gb = 0;
        if (!ReadFile(fa.h, pa, BLOCK, &ga, nullptr) || !ReadFile(fb.h, pb, BLOCK, &gb, nullptr)) {
            ctx->error = MSG_FILECOMPARE_FAILED;
            return;
        }
        // Unequal counts or bytes answer the time order; two empty reads at the same point mean
        // both ended equal.
        if (ga != gb || memcmp(pa, pb, ga) != 0)
            return ret_int(c, order);
        if (ga == 0)
            return ret_int(c, 0);
    }
}

// Script names in lower case and in alphabetical order, each with its handler.
const BuiltinEntry entries[] = {
    {"filebasename", fn_filebasename},
    {"filecompare", fn_filecompare},
    {"filecreatetemp", fn_filecreatetemp},
    {"fileexist", fn_fileexist},
    {"fileextension", fn_fileextension},
    {"filefullname", fn_filefullname},
    {"filelocate", fn_filelocate},
    {"filemapname", fn_filemapname},
    {"filenamelong", fn_filenamelong},
    {"filenameshort", fn_filenameshort},
    {"filepath", fn_filepath},
    {"fileroot", fn_fileroot},
};

}  // namespace

// The count comes from std::size, so it follows the table when entries are added.
extern const BuiltinFamily family_filenames = {"filenames", entries, std::size(entries)};
