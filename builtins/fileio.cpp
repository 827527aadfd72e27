// File handles and whole-file access. The reader and the writer are written
// once over the file's character type (char for ANSI files, wchar_t for
// UTF-16 ones) and convert, with the engine's code page, to and from the form
// the script uses.
#include "fileio.h"
#include "sysmem.h"
#include "quiet.h"
#include "filetext.h"
#include "widetext.h"
#include "scratch.h"
#include "datetime.h"
#include "dispatch.h"
#include "msgids.h"
#include "syserr.h"
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

constexpr const char* EOF_MARK = "*EOF*";
constexpr uint32_t UNBUFFERED_LINE = 1280;  // a line of 1,279 characters at most
constexpr uint32_t MAX_BUFFER = 0x10000000;  // characters; larger files read unbuffered
constexpr DWORD GET_BLOCK = 32768;
constexpr int32_t BUFFER_DEFAULT = -2;
constexpr int32_t TERM_DEFAULT = 1;

// Text `s` of `n` characters in the form To: the text itself when it
// already has that form, else a converted copy kept in `store`. False when
// the conversion fails or memory is short.
template <typename To, typename From>
bool convert(EngineContext* ctx, const From* s, size_t n, Scratch& store, const To** out,
             size_t* out_len)
{
    if constexpr (std::is_same_v<To, From>) {
        *out = s;
        *out_len = n;
        return true;
    } else {
        bool ok;
        if constexpr (std::is_same_v<To, wchar_t>)
            ok = multibyte_to_wide(ctx, s, n, store, out_len);
        else
            ok = wide_to_multibyte(ctx, s, n, store, out_len);
        *out = store.as<To>();
        return ok;
    }
}

// Removes every `ch`, or replaces it by `with` when that is not 0; answers
// the new length.
template <typename Ch>
size_t replace_char(Ch* s, size_t n, Ch ch, Ch with)
{
    size_t out = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] != ch)
            s[out++] = s[i];
        else if (with)
            s[out++] = with;
    }
    return out;
}

template <typename Ch>
void ret_chars(CallDesc* c, const Ch* s, size_t n)
{
    if constexpr (std::is_same_v<Ch, wchar_t>)
        ret_wtext(c, s, n);
    else
        ret_text(c, s, n);
}

// Answers `s` (of the file's form) in the form the script asked for.
template <typename Ch>
void ret_converted(CallDesc* c, const Ch* s, size_t n, bool wide, int code)
{
    Scratch store;
    size_t len;
    if (wide) {
        const wchar_t* w;
        if (convert(c->ctx, s, n, store, &w, &len))
            return ret_chars(c, w, len);
    } else {
        const char* a;
        if (convert(c->ctx, s, n, store, &a, &len))
            return ret_chars(c, a, len);
    }
    c->ctx->error = code;
}

// --- the handle table

int find_handle(EngineContext* ctx, int32_t value)
{
    if (value == 0)
        return -1;
    for (int i = 0; i < FILE_HANDLES; i++)
        if (ctx->files[i] && (int32_t)(uintptr_t)ctx->files[i] == value)
            return i;
    return -1;
}

void close_entry(EngineContext* ctx, int i)
{
    EngineContext::FileState& f = ctx->file_state[i];
    if (f.buffer)
        HeapFree(GetProcessHeap(), 0, f.buffer);
    f = EngineContext::FileState{};
    if (ctx->files[i] && ctx->files[i] != INVALID_HANDLE_VALUE)
        CloseHandle(ctx->files[i]);
    ctx->files[i] = nullptr;
}

enum OpenMode { MODE_READ, MODE_WRITE, MODE_APPEND, MODE_BAD };

OpenMode mode_of(const char* text)
{
    static const char* const names[] = {"read", "write", "append"};
    for (int m = 0; m < 3; m++)
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text, -1, names[m], -1) == CSTR_EQUAL)
            return (OpenMode)m;
    return MODE_BAD;
}

// Opens a file, retrying a sharing violation as the time-out says: -1
// without limit once a second, 1 to 19 seconds in 20 steps, 20 and more in
// steps of a second. Answers INVALID_HANDLE_VALUE with the last system error
// in *error (0 when the script was cancelled during the waits).
HANDLE open_with_retries(EngineContext* ctx, const wchar_t* name, DWORD access, DWORD share,
                         DWORD disposition, int32_t timeout, DWORD* error)
{
    int32_t retries = 0;
    DWORD spacing = 1000;
    if (timeout == -1)
        retries = -1;
    else if (timeout >= 1 && timeout < 20)
        retries = 20, spacing = (DWORD)timeout * 1000 / 20;
    else if (timeout >= 20)
        retries = timeout;
    QuietErrors quiet;
    for (;;) {
        HANDLE h = CreateFileW(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        *error = GetLastError();
        if (*error != ERROR_SHARING_VIOLATION || retries == 0)
            return INVALID_HANDLE_VALUE;
        if (retries > 0)
            retries--;
        time_sleep(ctx, spacing);
        if (ctx->cancel_request) {
            *error = 0;
            return INVALID_HANDLE_VALUE;
        }
    }
}

// The encoding that a file's first two bytes announce, or -1.
int encoding_of_mark(const uint8_t* b, DWORD got)
{
    if (got == 2 && b[0] == 0xFF && b[1] == 0xFE)
        return FILE_UTF16LE;
    if (got == 2 && b[0] == 0xFE && b[1] == 0xFF)
        return FILE_UTF16BE;
    return -1;
}

int encoding_of_file(HANDLE h)
{
    uint8_t mark[2];
    DWORD got = 0;
    if (!ReadFile(h, mark, 2, &got, nullptr))
        got = 0;
    return encoding_of_mark(mark, got);
}

int64_t file_size(HANDLE h)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(h, &size) ? size.QuadPart : 0;
}

// Whether fewer than `unit` bytes remain to be read.
bool at_file_end(HANDLE h, DWORD unit)
{
    LARGE_INTEGER zero{}, pos;
    if (!SetFilePointerEx(h, zero, &pos, FILE_CURRENT))
        return true;
    return pos.QuadPart + unit > file_size(h);
}

void fn_fileopen(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int slot = 0;
    while (slot < FILE_HANDLES && ctx->files[slot])
        slot++;
    if (slot == FILE_HANDLES) {
        ctx->error = MSG_FILEOPEN_TOO_MANY;
        return;
    }
    OpenMode mode = mode_of(arg_text(c, 2));
    if (mode == MODE_BAD) {
        ctx->error = MSG_FILEOPEN_BAD_MODE;
        return;
    }
    const wchar_t* name = arg_wtext(c, 1);
    bool unicode = arg_given(c, 3) && arg_int(c, 3) != 0;
    int32_t timeout = arg_given(c, 4) ? arg_int(c, 4) : 0;

    EngineContext::FileState f{};
    // APPEND also reads, to learn the encoding of an existing file.
    static const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    static const DWORD disposition[] = {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS};
    DWORD share = mode == MODE_READ ? fileio_read_share(ctx) : fileio_write_share(ctx);
    DWORD error = 0;
    HANDLE h = open_with_retries(ctx, name, access[mode], share, disposition[mode], timeout, &error);
    if (h == INVALID_HANDLE_VALUE) {
        if (error) {  // else cancelled: no result, no error
            ctx->error = MSG_FILEOPEN_FAILED;
            err_append_system(ctx, "CreateFile", error);
        }
        return;
    }

    int encoding = mode == MODE_WRITE ? -1 : encoding_of_file(h);
    if (mode == MODE_READ) {
        if (encoding < 0) {
            encoding = FILE_ANSI;
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
        }
        f.flags = FILE_READ;
        f.wide_lines = unicode;
        int64_t chars = fileio_buffer_size(ctx);
        if (chars < 1)
            chars = (file_size(h) + 1) / (encoding == FILE_ANSI ? 1 : 2);
        if (chars < 1)
            chars = 1;
        if (chars <= MAX_BUFFER) {
            f.capacity = (uint32_t)chars;
            f.buffer = sys_heap_alloc(0, chars * (encoding == FILE_ANSI ? 1 : 2));
        }
    } else {
        if (encoding < 0)
            encoding = unicode ? FILE_UTF16LE : FILE_ANSI;
        f.flags = FILE_WRITE;
        LARGE_INTEGER zero{};
        SetFilePointerEx(h, zero, nullptr, FILE_END);
        f.at_start = file_size(h) == 0;
    }
    f.encoding = (uint8_t)encoding;
    ctx->files[slot] = h;
    ctx->file_state[slot] = f;
    ret_int(c, (int32_t)(uintptr_t)h);
    c->result->type |= VT_KFILE;
}

// --- reading

enum ReadResult { READ_LINE, READ_END, READ_TOO_LONG, READ_FAILED };

// Reads up to `room` characters into `to`; big-endian data is swapped and
// NUL and CR characters dropped (CR is skipped wherever it stands, so it
// takes no room in the buffer). Answers false on a read error; *got 0 means
// the end of the file.
template <typename Ch>
bool refill(HANDLE h, int encoding, Ch* to, uint32_t room, uint32_t* got)
{
    for (;;) {
        DWORD bytes = 0;
        if (!ReadFile(h, to, room * sizeof(Ch), &bytes, nullptr))
            return false;
        uint32_t n = bytes / sizeof(Ch);  // an odd last byte of a UTF-16 file is no character
        if (n == 0) {
            *got = 0;
            return true;
        }
        if constexpr (sizeof(Ch) == 2)
            if (encoding == FILE_UTF16BE)
                swap_bytes(to, n);
        n = (uint32_t)replace_char<Ch>(to, n, 0, 0);
        *got = (uint32_t)replace_char<Ch>(to, n, '\r', 0);
        if (*got)
            return true;  // else the block held nothing else: read on
    }
}

// The next line of the file: LF ends the line, Ctrl-Z the file. `buf` holds `cap` characters, data in [0, fill), the next line
// starting at `next`; reads take at most `chunk` characters.
template <typename Ch>
ReadResult read_line(EngineContext::FileState* f, HANDLE h, Ch* buf, uint32_t cap, uint32_t chunk,
                     uint32_t& fill, uint32_t& next, Ch** line, size_t* len)
{
    uint32_t scan = next;
    uint32_t end;  // the line is [next, end)
    for (;;) {
        while (scan < fill && buf[scan] != '\n' && buf[scan] != 26)
            scan++;
        if (scan < fill) {
            end = scan;
            if (buf[scan] == 26) {
                f->flags |= FILE_AT_END;
                fill = scan;
            } else {
                scan++;
            }
            break;
        }
        if (next > 0) {  // make room: the partial line moves to the start
            memmove(buf, buf + next, (fill - next) * sizeof(Ch));
            fill -= next;
            scan = fill;
            next = 0;
        }
        uint32_t got = 0;
        if (fill == cap) {
            // A full buffer without a line end is a line too long, unless the
            // file ends there (a file of one unterminated line).
            if (!at_file_end(h, sizeof(Ch)))
                return READ_TOO_LONG;
        } else {
            uint32_t room = cap - fill < chunk ? cap - fill : chunk;
            if (!refill(h, f->encoding, buf + fill, room, &got))
                return READ_FAILED;
        }
        if (got == 0) {
            f->flags |= FILE_AT_END;
            end = scan = fill;
            break;
        }
        fill += got;
    }
    *line = buf + next;
    *len = end - next;
    next = scan;
    if (*len == 0 && (f->flags & FILE_AT_END))
        return READ_END;
    return READ_LINE;
}

template <typename Ch>
void file_read(CallDesc* c, int slot)
{
    EngineContext* ctx = c->ctx;
    EngineContext::FileState* f = &ctx->file_state[slot];
    Ch local[UNBUFFERED_LINE];
    Ch* buf = local;
    uint32_t cap = UNBUFFERED_LINE, chunk = 1, fill = 0, next = 0;
    uint32_t *pfill = &fill, *pnext = &next;
    if (f->buffer) {
        buf = static_cast<Ch*>(f->buffer);
        cap = chunk = f->capacity;
        pfill = &f->fill;
        pnext = &f->next;
    }
    Ch* line;
    size_t len;
    switch (read_line(f, ctx->files[slot], buf, cap, chunk, *pfill, *pnext, &line, &len)) {
    case READ_LINE:
        return ret_converted(c, line, len, f->wide_lines, MSG_NO_MEMORY);
    case READ_END:
        f->flags |= FILE_AT_END | FILE_PAST_END;
        return ret_converted(c, EOF_MARK, strlen(EOF_MARK), f->wide_lines, MSG_NO_MEMORY);
    case READ_TOO_LONG:
        ctx->error = MSG_FILEREAD_LINE_TOO_LONG;
        return;
    case READ_FAILED:
        ctx->error = MSG_FILE_READ_ERROR;
        err_append_system(ctx, "ReadFile", GetLastError());
        return;
    }
}

void fn_fileread(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int slot = find_handle(ctx, arg_int(c, 1));
    if (slot < 0) {
        ctx->error = MSG_FILEREAD_NOT_OPEN;
        return;
    }
    EngineContext::FileState* f = &ctx->file_state[slot];
    if (!(f->flags & FILE_READ)) {
        ctx->error = MSG_FILEREAD_NOT_READABLE;
        return;
    }
    if (f->flags & FILE_PAST_END) {
        ctx->error = MSG_FILEREAD_PAST_EOF;
        return;
    }
    if (f->flags & FILE_AT_END) {
        f->flags |= FILE_PAST_END;
        return ret_converted(c, EOF_MARK, strlen(EOF_MARK), f->wide_lines, MSG_NO_MEMORY);
    }
    if (f->encoding == FILE_ANSI)
        file_read<char>(c, slot);
    else
        file_read<wchar_t>(c, slot);
}

// --- writing

// Writes the line, the terminator and, first on a UTF-16 file that was
// empty, the byte-order mark, all in the file's form (FCh), in one write.
template <typename FCh, typename Ch>
void write_line(CallDesc* c, int slot, const Ch* text, size_t n)
{
    static const char* const terminators[] = {"", "\r\n", "\n", "\r", "\t"};
    EngineContext* ctx = c->ctx;
    EngineContext::FileState* f = &ctx->file_state[slot];
    Scratch store;
    const FCh* line;
    size_t len;
    if (!convert(ctx, text, n, store, &line, &len)) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    const char* term = terminators[fileio_terminator(ctx)];
    size_t term_len = strlen(term);
    size_t mark = sizeof(FCh) == 2 && f->at_start && !(f->flags & FILE_WRITTEN) ? 1 : 0;
    size_t total = mark + len + term_len;
    if (total > 0x7FFFFFFF / sizeof(FCh)) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    Scratch out(total * sizeof(FCh));
    if (!out) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    FCh* p = out.as<FCh>();
    if (mark)
        *p++ = (FCh)0xFEFF;
    memcpy(p, line, len * sizeof(FCh));
    for (size_t i = 0; i < term_len; i++)
        p[len + i] = (FCh)term[i];
    if constexpr (sizeof(FCh) == 2)
        if (f->encoding == FILE_UTF16BE)
            swap_bytes(out.as<FCh>(), total);
    DWORD done = 0;
    if (!WriteFile(ctx->files[slot], out.get(), (DWORD)(total * sizeof(FCh)), &done, nullptr) ||
        done != total * sizeof(FCh)) {
        ctx->error = MSG_FILEWRITE_FAILED;
        err_append_system(ctx, "WriteFile", GetLastError());
        return;
    }
    f->flags |= FILE_WRITTEN;
}

template <typename Ch>
void file_write(CallDesc* c, int slot, const Ch* text)
{
    size_t n = 0;
    while (text[n])
        n++;
    if (c->ctx->file_state[slot].encoding == FILE_ANSI)
        write_line<char>(c, slot, text, n);
    else
        write_line<wchar_t>(c, slot, text, n);
}

void fn_filewrite(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int slot = find_handle(ctx, arg_int(c, 1));
    if (slot < 0) {
        ctx->error = MSG_FILEWRITE_NOT_OPEN;
        return;
    }
    if (!(ctx->file_state[slot].flags & FILE_WRITE)) {
        ctx->error = MSG_FILEWRITE_NOT_WRITABLE;
        return;
    }
    if (c->wide)
        file_write(c, slot, arg_wtext(c, 2));
    else
        file_write(c, slot, arg_text(c, 2));
}

void fn_fileclose(CallDesc* c)
{
    int slot = find_handle(c->ctx, arg_int(c, 1));
    if (slot < 0) {
        c->ctx->error = MSG_FILECLOSE_NOT_OPEN;
        return;
    }
    close_entry(c->ctx, slot);
}

// --- whole files

// FileGet (Ch = char) and FileGetW (wchar_t): the file in the result's
// form, NULs replaced by the first character of argument 2 or dropped.
template <typename Ch>
void file_get(CallDesc* c, const Ch* replacement)
{
    EngineContext* ctx = c->ctx;
    HANDLE h;
    {
        QuietErrors quiet;
        h = CreateFileW(arg_wtext(c, 1), GENERIC_READ, fileio_read_share(ctx), nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        ctx->error = MSG_FILE_OPEN_ERROR;
        err_append_system(ctx, "CreateFile", GetLastError());
        return;
    }
    Scratch data;
    size_t size;
    bool read = file_read_all(ctx, h, GET_BLOCK, data, &size);
    CloseHandle(h);
    if (!read)
        return;

    FileText file;
    Scratch store;
    const Ch* text;
    size_t len;
    bool ok = file_text(data.as<uint8_t>(), size, MARK_UTF16LE | MARK_UTF16BE, &file);
    if (ok && file.wide)
        ok = convert(ctx, file.wide, file.len, store, &text, &len);
    else if (ok)
        ok = convert(ctx, file.narrow, file.len, store, &text, &len);
    if (!ok) {
        ctx->error = MSG_UNICODE_CONVERT_ERROR;
        return;
    }
    len = replace_char<Ch>(const_cast<Ch*>(text), len, 0, replacement[0]);
    ret_chars(c, text, len);
}

void fn_fileget(CallDesc* c) { file_get<char>(c, arg_text(c, 2)); }
void fn_filegetw(CallDesc* c) { file_get<wchar_t>(c, arg_wtext(c, 2)); }

template <typename Ch>
void file_put(CallDesc* c, const Ch* text)
{
    EngineContext* ctx = c->ctx;
    HANDLE h;
    {
        QuietErrors quiet;
        h = CreateFileW(arg_wtext(c, 1), GENERIC_WRITE, fileio_write_share(ctx), nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        ctx->error = MSG_FILE_OPEN_ERROR;
        err_append_system(ctx, "CreateFile", GetLastError());
        return;
    }
    size_t bytes = 0;
    while (text[bytes / sizeof(Ch)])
        bytes += sizeof(Ch);
    DWORD done = 0;
    if (!WriteFile(h, text, (DWORD)bytes, &done, nullptr) || done != bytes) {
        ctx->error = MSG_FILE_WRITE_ERROR;
        err_append_system(ctx, "WriteFile", GetLastError());
    }
    CloseHandle(h);
}

void fn_fileput(CallDesc* c) { file_put(c, arg_text(c, 2)); }
void fn_fileputw(CallDesc* c) { file_put(c, arg_wtext(c, 2)); }

const BuiltinEntry entries[] = {
    {"fileclose", fn_fileclose},
    {"fileget", fn_fileget},
    {"filegetw", fn_filegetw},
    {"fileopen", fn_fileopen},
    {"fileput", fn_fileput},
    {"fileputw", fn_fileputw},
    {"fileread", fn_fileread},
    {"filewrite", fn_filewrite},
};

}  // namespace

void fileio_close_all(EngineContext* ctx)
{
    for (int i = 0; i < FILE_HANDLES; i++)
        close_entry(ctx, i);
}

extern const BuiltinFamily family_fileio = {"fileio", entries, std::size(entries), nullptr,
                                            fileio_close_all};

// The settings are stored xor their defaults (see context.h).

uint32_t fileio_read_share(const EngineContext* ctx) { return ctx->file_read_share_x ^ FILE_SHARE_READ; }
uint32_t fileio_write_share(const EngineContext* ctx) { return ctx->file_write_share_x; }
int32_t fileio_buffer_size(const EngineContext* ctx) { return ctx->file_buffer_x ^ BUFFER_DEFAULT; }
int32_t fileio_terminator(const EngineContext* ctx) { return ctx->file_term_x ^ TERM_DEFAULT; }

int32_t fileio_set_read_share(EngineContext* ctx, int32_t mode)
{
    int32_t old = (int32_t)fileio_read_share(ctx);
    if (mode >= 0)
        ctx->file_read_share_x = ((uint32_t)mode & 7) ^ FILE_SHARE_READ;
    return old;
}

int32_t fileio_set_write_share(EngineContext* ctx, int32_t mode)
{
    int32_t old = (int32_t)fileio_write_share(ctx);
    if (mode >= 0)
        ctx->file_write_share_x = (uint32_t)mode & 7;
    return old;
}

int32_t fileio_set_buffer_size(EngineContext* ctx, int32_t size)
{
    int32_t old = fileio_buffer_size(ctx);
    if (size != -1)
        ctx->file_buffer_x = size ^ BUFFER_DEFAULT;
    return old;
}

int32_t fileio_set_terminator(EngineContext* ctx, int32_t code)
{
    int32_t old = fileio_terminator(ctx);
    if (code >= 0 && code <= 4)
        ctx->file_term_x = code ^ TERM_DEFAULT;
    return old;
}
