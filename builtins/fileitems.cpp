// Lists and sizes: FileItemize, DirItemize, FileItemPath, FileSize,
// FileSizeEx and DirSize.
#include "filelist.h"
#include "msgids.h"
#include <cwchar>
#include <iterator>

namespace {

enum Kind { FILE_NAMES, DIR_NAMES, FILE_PATHS };

// Names joined by the file-list delimiter, in the order the folders give
// them; hidden and system entries only when the setting allows.
void itemize(CallDesc* c, Kind kind)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    Grow out;
    wchar_t delim = files_delimiter(ctx);
    bool full = kind == FILE_PATHS;
    unsigned flags = LIST_MISSING_OK | (kind == DIR_NAMES ? (unsigned)LIST_DIRS : 0u);
    bool ok = files_each(ctx, list, flags, [&](const wchar_t* path, const FileFacts& f) {
        bool dir = (f.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (dir != (kind == DIR_NAMES))
            return true;
        if ((f.attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) && !ctx->file_list_hidden)
            return true;
        const wchar_t* name = full ? path : files_name_part(path);
        if (!out.add(name, wcslen(name) * sizeof(wchar_t)) || !out.add(&delim, sizeof delim)) {
            ctx->error = MSG_ITEMIZE_NO_MEMORY;
            return false;
        }
        return true;
    });
    if (!ok)
        return;
    size_t n = out.size() / sizeof(wchar_t);
    ret_wtext(c, reinterpret_cast<const wchar_t*>(out.data()), n ? n - 1 : 0);
}

void fn_fileitemize(CallDesc* c) { itemize(c, FILE_NAMES); }
void fn_diritemize(CallDesc* c) { itemize(c, DIR_NAMES); }
void fn_fileitempath(CallDesc* c) { itemize(c, FILE_PATHS); }

// A size as the script gets it: format 0 an integer while it fits the
// integer range, else a float; format 1 the exact decimal text.
void ret_size(CallDesc* c, uint64_t total, int32_t format)
{
    if (format == 1) {
        wchar_t text[32];
        _snwprintf(text, std::size(text), L"%llu", (unsigned long long)total);
        return ret_wtext(c, text);
    }
    if (total <= 2147483645u)
        return ret_int(c, (int32_t)total);
    ret_float(c, (double)total);
}

void file_size(CallDesc* c)
{
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    uint64_t total = 0;
    if (files_each(c->ctx, list, LIST_MISSING_OK, [&](const wchar_t*, const FileFacts& f) {
            if (!(f.attrs & FILE_ATTRIBUTE_DIRECTORY))
                total += f.size;
            return true;
        }))
        ret_size(c, total, arg_given(c, 2) ? arg_int(c, 2) : 0);
}

struct FindGuard {
    HANDLE h;
    ~FindGuard()
    {
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
    }
};

// DirSize(folder [, format]): the bytes of every file in the folder and its
// subfolders (hidden ones too; linked folders are not followed), in
// FileSize's formats.
void fn_dirsize(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* name = arg_wpath(c, 1);
    WPath root;
    if (!name || !files_full_path(ctx, name, &root))
        return;
    FileFacts f = files_facts(root.s);
    if (!f.exists || !(f.attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        ctx->error = MSG_DIRSIZE_NOT_FOUND;
        return;
    }
    // Folders still to visit, each a NUL-terminated path, taken from the end.
    Grow pending;
    pending.add(root.s, (wcslen(root.s) + 1) * sizeof(wchar_t));
    uint64_t total = 0;
    while (pending.size()) {
        const wchar_t* all = reinterpret_cast<const wchar_t*>(pending.data());
        size_t units = pending.size() / sizeof(wchar_t) - 1;  // the last path's terminator
        size_t start = units;
        while (start > 0 && all[start - 1])
            --start;
        WPath dir;
        wcscpy(dir.s, all + start);
        pending.shrink(start * sizeof(wchar_t));
        size_t dl = wcslen(dir.s);
        if (dl + 3 >= PATH_UNITS)
            continue;
        if (dir.s[dl - 1] != '\\')
            dir.s[dl++] = '\\';
        wcscpy(dir.s + dl, L"*");
        WIN32_FIND_DATAW fd;
        FindGuard find{FindFirstFileW(dir.s, &fd)};
        for (bool more = find.h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find.h, &fd)) {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                total += (uint64_t)fd.nFileSizeHigh << 32 | fd.nFileSizeLow;
                continue;
            }
            if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..") ||
                (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
                dl + wcslen(fd.cFileName) + 1 >= PATH_UNITS)
                continue;
            wcscpy(dir.s + dl, fd.cFileName);
            if (!pending.add(dir.s, (wcslen(dir.s) + 1) * sizeof(wchar_t))) {
                ctx->error = MSG_NO_MEMORY;
                return;
            }
        }
    }
    ret_size(c, total, arg_given(c, 2) ? arg_int(c, 2) : 0);
}

const BuiltinEntry entries[] = {
    {"diritemize", fn_diritemize},
    {"dirsize", fn_dirsize},
    {"fileitemize", fn_fileitemize},
    {"fileitempath", fn_fileitempath},
    {"filesize", file_size},
    {"filesizeex", file_size},
};

}  // namespace

extern const BuiltinFamily family_fileitems = {"fileitems", entries, std::size(entries)};
