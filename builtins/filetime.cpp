// Time stamps of files: reading them in the several forms and setting them.
#include "datetime.h"
#include "filelist.h"
#include "msgids.h"
#include "syserr.h"
#include <cwchar>
#include <iterator>

namespace {

// These are the field numbers the Ex functions take; the range checks below depend on CREATED
// being lowest and ACCESSED highest.
enum Which { CREATED = 1, WRITTEN = 2, ACCESSED = 3 };

// Local time of a stamp; 1 January 1980, midnight, when it can't be converted.
SYSTEMTIME local_time(const FILETIME& t)
{
    FILETIME local;
    SYSTEMTIME st;
    // Both conversions must succeed; the local time applies the machine's time-zone rules.
    if (FileTimeToLocalFileTime(&t, &local) && FileTimeToSystemTime(&local, &st))
        return st;
    SYSTEMTIME dos{};
    dos.wYear = 1980, dos.wMonth = 1, dos.wDay = 1;
    return dos;
}

const FILETIME& stamp(const FileFacts& f, int which)
{
    // Any value other than CREATED or ACCESSED selects the write time.
    return which == CREATED ? f.created : which == ACCESSED ? f.accessed : f.written;
}

// The facts of a single named file or folder (no wildcards); 1125 when it
// does not exist.
bool one_file(CallDesc* c, FileFacts* f, bool strip_slash)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    if (!name)
        return false;
    // Wildcards are rejected, because only one file's time is answered.
    if (files_has_wild(name)) {
        c->ctx->error = MSG_NO_WILDCARDS_ALLOWED;
        return false;
    }
    if (!files_full_path(c->ctx, name, &full))
        return false;
    size_t n = wcslen(full.s);
    // One trailing slash goes, but not the one of a drive root ("X:\").
    if (strip_slash && n > 3 && (full.s[n - 1] == '\\' || full.s[n - 1] == '/'))
        full.s[n - 1] = 0;
    *f = files_facts(full.s);
    // A name that does not exist fails with the not-found error, not with an empty result.
    if (!f->exists) {
        c->ctx->error = MSG_FILETIMEGET_NOT_FOUND;
        return false;
    }
    return true;
}

int ymdhms_of(EngineContext* ctx, const SYSTEMTIME& st, char* out)
{
    YmdHms t{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    return time_format(ctx, t, out);
}

void ret_ymdhms(CallDesc* c, const SYSTEMTIME& st)
{
    char text[64];
    ret_text(c, text, ymdhms_of(c->ctx, st, text));
}

void fn_filetimeget(CallDesc* c)
{
    FileFacts f;
    if (!one_file(c, &f, false))
        return;
    SYSTEMTIME st = local_time(f.written);
    wchar_t date[64] = L"", time[64] = L"", out[140];
    // The buffers start empty, so a failed format call leaves a blank part rather than garbage.
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 64);
    _snwprintf(out, std::size(out), L"%ls  %ls", date, time);
    // _snwprintf leaves no terminator when it truncates, so one is forced here.
    out[std::size(out) - 1] = 0;
    ret_wtext(c, out);
}

void fn_fileymdhms(CallDesc* c)
{
    FileFacts f;
    if (one_file(c, &f, false))
        ret_ymdhms(c, local_time(f.written));
}

void fn_filetimecode(CallDesc* c)
{
    FileFacts f;
    if (!one_file(c, &f, false))
        return;
    FILETIME local;
    // In the DOS date, the day sits in the low five bits and the month starts at bit 5, so 0x20 |
    // 1 is month 1, day 1, of year offset 0.
    WORD date = 0x21, time = 0;  // 1 January 1980, midnight
    if (!FileTimeToLocalFileTime(&f.written, &local) || !FileTimeToDosDateTime(&local, &date, &time))
        date = 0x21, time = 0;
    // The date goes in the high 16 bits and the time in the low 16 bits.
    ret_int(c, (int32_t)((uint32_t)date << 16 | time));
}

void fn_filetimegetex(CallDesc* c)
{
    int32_t which = arg_int(c, 2);
    // Field numbers outside 1 to 3 are rejected before any file is looked at.
    if (which < CREATED || which > ACCESSED) {
        c->ctx->error = MSG_FILETIMEEX_BAD_FIELD;
        return;
    }
    FileFacts f;
    if (one_file(c, &f, true))
        ret_ymdhms(c, local_time(stamp(f, which)));
}

// Writes `when` (UTC) as stamp `which` of every file of the list.
void set_times(CallDesc* c, const FILETIME& when, int which)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    bool ok = files_each(ctx, list, 0, [&](const wchar_t* path, const FileFacts&) {
        // Write access is needed to set times; backup semantics lets folders be opened as well as
        // files.
        HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            ctx->error = MSG_FILETIME_NOT_FOUND;
            err_append_system(ctx, "CreateFile", GetLastError());
            return false;
        }
        // SetFileTime takes creation, last access and last write in that order; a null leaves that
        // stamp untouched.
        BOOL done = SetFileTime(h, which == CREATED ? &when : nullptr,
                                which == ACCESSED ? &when : nullptr, which == WRITTEN ? &when : nullptr);
        // The error code is saved before CloseHandle, which could overwrite it.
        DWORD e = GetLastError();
        CloseHandle(h);
        if (!done) {
            ctx->error = MSG_FILETIME_NOT_FOUND;
            err_append_system(ctx, "SetFileTime", e);
        }
        return done != FALSE;
    });
    ret_int(c, ok ? 1 : 0);
}

// The YmdHms text of argument 2 as a UTC file time; checked before any file
// is touched.
bool parse_stamp(CallDesc* c, FILETIME* out)
{
    YmdHms t;
    // A text that cannot be parsed fails here, before any file is touched.
    if (!time_parse(arg_text(c, 2), &t, YMD_DATETIME, true)) {
        c->ctx->error = MSG_TIME_BAD_VALUE;
        return false;
    }
    SYSTEMTIME st{};
    st.wYear = (WORD)t.year, st.wMonth = (WORD)t.month, st.wDay = (WORD)t.day;
    st.wHour = (WORD)t.hour, st.wMinute = (WORD)t.minute, st.wSecond = (WORD)t.second;
    FILETIME local;
    // FILETIME cannot represent years before 1601. The parsed time is local and is converted to
    // UTC for storage.
    if (t.year < 1601 || !SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, out)) {
        c->ctx->error = MSG_FILETIMESET_BAD_DATE;
        return false;
    }
    return true;
}

void fn_filetimeset(CallDesc* c)
{
    FILETIME when;
    if (parse_stamp(c, &when))
        set_times(c, when, WRITTEN);
}

void fn_filetimesetex(CallDesc* c)
{
    int32_t which = arg_int(c, 3);
    if (which < CREATED || which > ACCESSED) {
        c->ctx->error = MSG_FILETIMEEX_BAD_FIELD;
        return;
    }
    FILETIME when;
    if (parse_stamp(c, &when))
        set_times(c, when, which);
}

void fn_filetimetouch(CallDesc* c)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The current time is already UTC, so no parsing or conversion is needed.
    set_times(c, now, WRITTEN);
}

const BuiltinEntry entries[] = {
    {"filetimecode", fn_filetimecode},
    {"filetimeget", fn_filetimeget},
    {"filetimegetex", fn_filetimegetex},
    {"filetimeset", fn_filetimeset},
    {"filetimesetex", fn_filetimesetex},
    {"filetimetouch", fn_filetimetouch},
    {"fileymdhms", fn_fileymdhms},
};

}  // namespace

extern const BuiltinFamily family_filetime = {"filetime", entries, std::size(entries)};

// Uses the same local conversion and formatting as the FileYmdHms functions.
int files_ymdhms(EngineContext* ctx, const FILETIME& t, char* out)
{
    return ymdhms_of(ctx, local_time(t), out);
}
