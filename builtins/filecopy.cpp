// Copying, moving, appending, renaming and deleting files.
//
// A copy is written under a temporary name in the destination's folder and
// renamed over the destination only when it is complete, so a failure never
// leaves a half-written destination; an append that fails cuts the
// destination back to its old length; a move across volumes deletes its
// source only after the destination is in place, and puts the old
// destination back when the source can't be deleted.
#include "filelist.h"
#include "overwrite.h"
#include "msgtext.h"
#include "msgids.h"
#include "syserr.h"
#include "textkit.h"
#include "vars.h"
#include "pump.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr DWORD BLOCK = 28672;

enum Op { OP_COPY, OP_MOVE, OP_APPEND, OP_RENAME };

// The messages of each operation: source missing, failed, no space.
struct OpMessages {
    int from, failed, space;
};
constexpr OpMessages messages[] = {
    {MSG_FILECOPY_FROM_OPEN, MSG_FILECOPY_FAILED, MSG_FILECOPY_NO_SPACE},
    {MSG_FILEMOVE_FROM_OPEN, MSG_FILEMOVE_FAILED, MSG_FILEMOVE_NO_SPACE},
    {MSG_FILEAPPEND_FROM_OPEN, MSG_FILEAPPEND_IO_ERROR, MSG_FILEAPPEND_NO_SPACE},
    {MSG_FILERENAME_FAILED, MSG_FILERENAME_FAILED, MSG_FILERENAME_FAILED},
};

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

void fail(EngineContext* ctx, int code, const char* api, DWORD error)
{
    ctx->error = code;
    if (api)
        err_append_system(ctx, api, error);
}

// Whether two existing paths name the same file (8.3 aliases, links).
bool same_file(const wchar_t* a, const wchar_t* b)
{
    Handle ha(CreateFileW(a, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    Handle hb(CreateFileW(b, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!ha.ok() || !hb.ok() || !GetFileInformationByHandle(ha.h, &ia) ||
        !GetFileInformationByHandle(hb.h, &ib))
        return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a, -1, b, -1) == CSTR_EQUAL;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The folder of a full path, with its final backslash.
void folder_of(const wchar_t* path, WPath* out)
{
    size_t n = files_name_part(path) - path;
    wmemcpy(out->s, path, n);
    out->s[n] = 0;
}

// Whether the destination's free clusters hold `need` more bytes; a drive
// that can't be asked passes.
bool room_for(const wchar_t* dest, uint64_t need)
{
    if (need == 0)
        return true;
    WPath root;
    if (dest[0] == L'\\' && dest[1] == L'\\') {  // the server and share of a UNC name
        const wchar_t* p = dest + 2;
        int slashes = 0;
        while (*p && slashes < 2)
            slashes += *p++ == '\\';
        size_t n = p - dest;
        wmemcpy(root.s, dest, n);
        root.s[n] = 0;
        if (slashes < 2)
            wcscat(root.s, L"\\");
    } else {
        _snwprintf(root.s, PATH_UNITS, L"%lc:\\", dest[0]);
    }
    DWORD spc, bps, free_clusters, total;
    if (!GetDiskFreeSpaceW(root.s, &spc, &bps, &free_clusters, &total))
        return true;
    uint64_t cluster = (uint64_t)spc * bps;
    if (cluster == 0)
        return true;
    return (need + cluster - 1) / cluster <= free_clusters;
}

// Whether the destination's name is a device: COM, LPT or USB and a number.
bool is_device(const wchar_t* dest)
{
    // The last part of the name; a colon that ends it belongs to it ("LPT1:").
    const wchar_t* n = dest;
    for (const wchar_t* p = dest; *p; ++p)
        if (*p == '\\' || *p == '/' || (*p == ':' && p[1]))
            n = p + 1;
    static const wchar_t* const kinds[] = {L"COM", L"LPT", L"USB"};
    for (const wchar_t* k : kinds) {
        if (_wcsnicmp(n, k, 3) != 0)
            continue;
        const wchar_t* p = n + 3;
        if (!iswdigit(*p))
            return false;
        while (iswdigit(*p))
            ++p;
        return *p == 0 || *p == ':';
    }
    return false;
}

// Copies `limit` bytes from one handle to the other in blocks.
bool pump_blocks(HANDLE from, HANDLE to, uint64_t limit, const char** api, DWORD* error)
{
    Scratch block(BLOCK);
    char local[1281];
    char* buf = block ? block.as<char>() : local;
    DWORD size = block ? BLOCK : (DWORD)sizeof local;
    while (limit) {
        DWORD want = limit < size ? (DWORD)limit : size, got = 0, put = 0;
        if (!ReadFile(from, buf, want, &got, nullptr)) {
            *api = "ReadFile", *error = GetLastError();
            return false;
        }
        if (got == 0)
            break;
        if (!WriteFile(to, buf, got, &put, nullptr) || put != got) {
            *api = "WriteFile", *error = GetLastError();
            return false;
        }
        limit -= got;
    }
    return true;
}

// A new file in the destination's folder that takes the data before it
// takes the destination's name.
bool temp_beside(EngineContext* ctx, const wchar_t* dest, WPath* tmp, int code)
{
    WPath dir;
    folder_of(dest, &dir);
    if (!GetTempFileNameW(dir.s, L"kor", 0, tmp->s)) {
        fail(ctx, code, "GetTempFileName", GetLastError());
        return false;
    }
    return true;
}

// Copies source to a temporary file beside dest; false (error set, nothing
// left behind) on failure.
bool copy_to_temp(EngineContext* ctx, const wchar_t* source, const wchar_t* dest, WPath* tmp,
                  int code)
{
    if (!temp_beside(ctx, dest, tmp, code))
        return false;
    if (!CopyFileW(source, tmp->s, FALSE)) {
        DWORD e = GetLastError();
        DeleteFileW(tmp->s);
        fail(ctx, code, "CopyFile", e);
        return false;
    }
    return true;
}

bool copy_to_device(EngineContext* ctx, const wchar_t* source, const wchar_t* dest)
{
    Handle from(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!from.ok()) {
        fail(ctx, MSG_FILECOPY_FROM_OPEN, "CreateFile", GetLastError());
        return false;
    }
    Handle to(CreateFileW(dest, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!to.ok()) {
        fail(ctx, MSG_FILECOPY_FAILED, "CreateFile", GetLastError());
        return false;
    }
    const char* api = nullptr;
    DWORD error = 0;
    if (!pump_blocks(from.h, to.h, UINT64_MAX, &api, &error)) {
        fail(ctx, MSG_FILECOPY_FAILED, api, error);
        return false;
    }
    return true;
}

bool copy_file(EngineContext* ctx, const wchar_t* source, const wchar_t* dest, bool dest_exists,
               bool device)
{
    if (device)
        return copy_to_device(ctx, source, dest);
    // A destination that did not exist is made by the copy itself (the
    // system refuses to make one that has appeared since), so what a failed
    // copy leaves there is ours to remove. An existing one is replaced only
    // by a complete copy, through a temporary file beside it.
    if (!dest_exists) {
        if (CopyFileW(source, dest, TRUE))
            return true;
        DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) {
            DeleteFileW(dest);
            fail(ctx, MSG_FILECOPY_FAILED, "CopyFile", e);
            return false;
        }
    }
    WPath tmp;
    if (!copy_to_temp(ctx, source, dest, &tmp, MSG_FILECOPY_FAILED))
        return false;
    if (!MoveFileExW(tmp.s, dest, MOVEFILE_REPLACE_EXISTING)) {
        DWORD e = GetLastError();
        DeleteFileW(tmp.s);
        fail(ctx, MSG_FILECOPY_FAILED, "MoveFileEx", e);
        return false;
    }
    return true;
}

// A move the system can't do in one step (another volume): copy, put in
// place keeping the old destination aside, delete the source, and undo
// the replacement when the source stays.
bool move_by_copy(EngineContext* ctx, const wchar_t* source, const wchar_t* dest, bool had_dest)
{
    WPath fresh, old;
    if (!copy_to_temp(ctx, source, dest, &fresh, MSG_FILEMOVE_FAILED))
        return false;
    if (had_dest) {
        if (!temp_beside(ctx, dest, &old, MSG_FILEMOVE_FAILED) ||
            !MoveFileExW(dest, old.s, MOVEFILE_REPLACE_EXISTING)) {
            DWORD e = GetLastError();
            if (old.s[0] && !ctx->error)
                DeleteFileW(old.s);
            DeleteFileW(fresh.s);
            if (!ctx->error)
                fail(ctx, MSG_FILEMOVE_FAILED, "MoveFileEx", e);
            return false;
        }
    }
    // Undoes the replacement: the old destination back in place.
    auto restore = [&](const char* api, DWORD e) {
        if (had_dest)
            MoveFileExW(old.s, dest, MOVEFILE_REPLACE_EXISTING);
        fail(ctx, MSG_FILEMOVE_FAILED, api, e);
        return false;
    };
    if (!MoveFileExW(fresh.s, dest, MOVEFILE_REPLACE_EXISTING)) {
        DWORD e = GetLastError();
        DeleteFileW(fresh.s);
        return restore("MoveFileEx", e);
    }
    if (!DeleteFileW(source)) {
        DWORD e = GetLastError();
        DeleteFileW(dest);
        return restore("DeleteFile", e);
    }
    if (had_dest)
        DeleteFileW(old.s);
    return true;
}

bool move_file(EngineContext* ctx, const wchar_t* source, const wchar_t* dest, bool had_dest)
{
    if (MoveFileExW(source, dest, MOVEFILE_REPLACE_EXISTING))
        return true;
    DWORD e = GetLastError();
    if (e == ERROR_NOT_SAME_DEVICE)
        return move_by_copy(ctx, source, dest, had_dest);
    fail(ctx, MSG_FILEMOVE_FAILED, "MoveFileEx", e);
    return false;
}

bool append_file(EngineContext* ctx, const wchar_t* source, const FileFacts& src,
                 const wchar_t* dest)
{
    Handle to(CreateFileW(dest, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to.ok()) {
        fail(ctx, MSG_FILEAPPEND_TO_OPEN, "CreateFile", GetLastError());
        return false;
    }
    bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    LARGE_INTEGER zero{}, start{};
    SetFilePointerEx(to.h, zero, &start, FILE_END);
    auto undo = [&] {
        SetFilePointerEx(to.h, start, nullptr, FILE_BEGIN);
        SetEndOfFile(to.h);
        if (created) {
            CloseHandle(to.h);
            to.h = INVALID_HANDLE_VALUE;
            DeleteFileW(dest);
        }
    };
    Handle from(CreateFileW(source, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
    if (!from.ok()) {
        DWORD e = GetLastError();
        undo();
        fail(ctx, MSG_FILEAPPEND_FROM_OPEN, "CreateFile", e);
        return false;
    }
    if (!room_for(dest, src.size)) {
        undo();
        fail(ctx, MSG_FILEAPPEND_NO_SPACE, nullptr, 0);
        return false;
    }
    // The length known now bounds the copy, so a file appended to itself
    // doubles once instead of growing without end.
    const char* api = nullptr;
    DWORD e = 0;
    if (!pump_blocks(from.h, to.h, src.size, &api, &e)) {
        undo();
        fail(ctx, MSG_FILEAPPEND_IO_ERROR, api, e);
        return false;
    }
    return true;
}

struct Transfer {
    CallDesc* c;
    Op op;
    const wchar_t* mask;
    const char* letters;  // FileCopyAttr, FileMoveAttr; else null
};

bool transfer_one(const Transfer& t, const wchar_t* source, const FileFacts& src)
{
    EngineContext* ctx = t.c->ctx;
    const OpMessages& m = messages[t.op];
    if (!src.exists || (src.attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        fail(ctx, m.from, nullptr, 0);
        return false;
    }
    WPath dest;
    if (t.op == OP_APPEND) {
        if (!files_full_path(ctx, t.mask, &dest))
            return false;
    } else if (t.op == OP_COPY && is_device(t.mask)) {
        lstrcpynW(dest.s, t.mask, PATH_UNITS);  // a device is named as it is
    } else if (!files_map_name(ctx, source, t.mask, &dest)) {
        return false;
    }
    bool device = is_device(dest.s);
    FileFacts dst = device ? FileFacts{} : files_facts(dest.s);
    if (dst.exists && (dst.attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        fail(ctx, t.op == OP_APPEND ? MSG_FILEAPPEND_TO_OPEN : m.failed, nullptr, 0);
        err_append_info(ctx, "the destination is a folder");
        return false;
    }
    if (t.op != OP_APPEND && dst.exists && same_file(source, dest.s)) {
        if (t.op != OP_COPY)  // moving or renaming a file onto itself changes nothing
            return true;
        fail(ctx, m.failed, nullptr, 0);
        err_append_info(ctx, "a file cannot be copied onto itself");
        return false;
    }
    // A read-only file is not replaced (the system would let a rename do it).
    if (t.op != OP_APPEND && dst.exists && (dst.attrs & FILE_ATTRIBUTE_READONLY)) {
        fail(ctx, m.failed, "MoveFileEx", ERROR_ACCESS_DENIED);
        return false;
    }
    if (t.op == OP_COPY || t.op == OP_MOVE) {
        switch (overwrite_decide(ctx, source, src, dest.s, dst)) {
        case V_PROCEED:
            break;
        case V_SKIP:
            return true;
        case V_CANCEL:
            ctx->error = MSG_USER_CANCEL;
            return false;
        case V_NO_SOURCE:
            fail(ctx, m.from, nullptr, 0);
            return false;
        case V_NO_ONE_TO_ASK:
            ctx->error = MSG_COPY_WARNING_BACKGROUND;
            return false;
        }
    }
    bool ok;
    switch (t.op) {
    case OP_COPY:
    case OP_MOVE:
        // A move within one drive takes no room; a destination at least as
        // large as the source needs no more.
        if (!(t.op == OP_MOVE && towupper(source[0]) == towupper(dest.s[0])) && !device &&
            !room_for(dest.s, dst.exists && dst.size >= src.size ? 0 : src.size - (dst.exists ? dst.size : 0))) {
            fail(ctx, m.space, nullptr, 0);
            return false;
        }
        ok = t.op == OP_COPY ? copy_file(ctx, source, dest.s, dst.exists, device) : move_file(ctx, source, dest.s, dst.exists);
        break;
    case OP_APPEND:
        ok = append_file(ctx, source, src, dest.s);
        break;
    default:
        ok = MoveFileW(source, dest.s) != FALSE;
        if (!ok)
            fail(ctx, MSG_FILERENAME_FAILED, "MoveFile", GetLastError());
        break;
    }
    if (ok && t.letters)
        files_apply_letters(dest.s, t.letters);  // a failure here is not the copy's
    return ok;
}

void transfer(CallDesc* c, Op op, bool warn, const char* letters)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    const wchar_t* mask = list ? arg_wpath(c, 2) : nullptr;
    if (!mask)
        return;
    bool ask = warn && arg_int(c, 3) != 0;
    if (ask && ctx->file_background) {
        ctx->error = MSG_COPY_WARNING_BACKGROUND;
        return;
    }
    ctx->overwrite_mode = ask ? OW_ASK : OW_ALL;
    Transfer t{c, op, mask, letters};
    bool ok = files_each(ctx, list, 0, [&](const wchar_t* path, const FileFacts& facts) {
        return transfer_one(t, path, facts);
    });
    ctx->overwrite_mode = OW_ASK;
    ret_int(c, ok ? 1 : 0);
}

void fn_filecopy(CallDesc* c) { transfer(c, OP_COPY, true, nullptr); }
void fn_filemove(CallDesc* c) { transfer(c, OP_MOVE, true, nullptr); }
void fn_filecopyattr(CallDesc* c) { transfer(c, OP_COPY, true, arg_text(c, 4)); }
void fn_filemoveattr(CallDesc* c) { transfer(c, OP_MOVE, true, arg_text(c, 4)); }
void fn_fileappend(CallDesc* c) { transfer(c, OP_APPEND, false, nullptr); }
void fn_filerename(CallDesc* c) { transfer(c, OP_RENAME, false, nullptr); }

void fn_filedelete(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    bool ok = files_each(ctx, list, LIST_MISSING_OK, [&](const wchar_t* path, const FileFacts&) {
        if (DeleteFileW(path))
            return true;
        DWORD e = GetLastError();
        fail(ctx, e == ERROR_FILE_NOT_FOUND ? MSG_FILEDELETE_NOT_FOUND : MSG_FILEDELETE_FAILED,
             "DeleteFile", e);
        return false;
    });
    ret_int(c, ok ? 1 : 0);
}

// --- showing what a list does

// A box of information; in a batch run (nobody to read it) a line on
// standard error: "title: text".
void inform(EngineContext* ctx, int title_id, const wchar_t* text)
{
    wchar_t title[128];
    msg_load_w(ctx, title_id, title, (int)std::size(title));
    pump_flush_output(ctx);
    if (ctx->report_stderr) {
        char line[PATH_UNITS * 3];
        int n = _snprintf(line, sizeof line - 1, "%ls: %ls\n", title, text);
        line[sizeof line - 1] = 0;
        DWORD done;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, n > 0 ? (DWORD)n : 0, &done, nullptr);
        return;
    }
    MessageBoxW(ctx->host_window, text, title, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void fn_filenameeval1(CallDesc* c)
{
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    if (files_each(c->ctx, list, 0, [&](const wchar_t* path, const FileFacts&) {
            inform(c->ctx, MSG_TEXT_NAMEEVAL1, path);
            return true;
        }))
        ret_int(c, 1);
}

void fn_filenameeval2(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    const wchar_t* mask = list ? arg_wpath(c, 2) : nullptr;
    if (!mask)
        return;
    ctx->overwrite_mode = OW_ASK;
    bool ok = files_each(ctx, list, 0, [&](const wchar_t* path, const FileFacts& src) {
        WPath dest;
        if (!files_map_name(ctx, path, mask, &dest))
            return false;
        static constexpr int titles[] = {MSG_TEXT_EVAL2_OVERWRITTEN, MSG_TEXT_EVAL2_UNTOUCHED,
                                         MSG_TEXT_EVAL2_CANCEL, MSG_TEXT_EVAL2_NO_SOURCE};
        Verdict v = overwrite_decide(ctx, path, src, dest.s, files_facts(dest.s));
        if (v == V_NO_ONE_TO_ASK) {
            ctx->error = MSG_COPY_WARNING_BACKGROUND;
            return false;
        }
        inform(ctx, titles[v], dest.s);
        return v != V_CANCEL;
    });
    ctx->overwrite_mode = OW_ASK;
    if (ok || !ctx->error)
        ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"fileappend", fn_fileappend},
    {"filecopy", fn_filecopy},
    {"filecopyattr", fn_filecopyattr},
    {"filedelete", fn_filedelete},
    {"filemove", fn_filemove},
    {"filemoveattr", fn_filemoveattr},
    {"filenameeval1", fn_filenameeval1},
    {"filenameeval2", fn_filenameeval2},
    {"filerename", fn_filerename},
};

}  // namespace

extern const BuiltinFamily family_filecopy = {"filecopy", entries, std::size(entries)};
