// Arrays from and to files: ArrayFileGet, ArrayFileGetCsv, ArrayFilePut,
// ArrayFilePutCsv.
#include "array_text.h"
#include "array_cells.h"
#include "filetext.h"

using namespace arrays;

// ---------------------------------------------------------------------------
// Files: ArrayFileGet, ArrayFileGetCsv, ArrayFilePut, ArrayFilePutCsv.

namespace {

// An open file, closed on every path.
class File {
public:
    File() = default;
    ~File()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The name is the record's UTF-16 text when it has one, else its text.
    bool open(EngineContext* ctx, const ValueRecord* name, bool write, bool append)
    {
        // Reading opens only an existing file and lets others write meanwhile; writing opens or
        // creates the file, keeping its content when appending and truncating it otherwise, and
        // lets others only read.
        DWORD access = write ? GENERIC_WRITE : GENERIC_READ;
        DWORD share = write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
        DWORD how = !write ? OPEN_EXISTING : append ? OPEN_ALWAYS : CREATE_ALWAYS;
        // A name with neither text leaves the handle invalid and ends in MSG_FILE_OPEN_ERROR like
        // a failed open.
        if ((name->type & VT_KWSTR) && name->wtext)
            h_ = CreateFileW(heap_wtext(ctx, name->wtext), access, share, nullptr, how,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        else if ((name->type & VT_KSTR) && name->text)
            h_ = CreateFileA(heap_text(ctx, name->text), access, share, nullptr, how,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        return h_ != INVALID_HANDLE_VALUE || fail(ctx, MSG_FILE_OPEN_ERROR);
    }
    HANDLE handle() const { return h_; }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A file's text: UTF-16 (byte-order mark FF FE), UTF-8 with its mark
// (converted to UTF-16), or multibyte in the context's code page.
bool load_text(EngineContext* ctx, const ValueRecord* name, Scratch& raw, FileText* t)
{
    File f;
    size_t size;
    // The caller owns raw, so the loaded bytes stay alive while it works on the text.
    if (!f.open(ctx, name, false, false) || !file_read_all(ctx, f.handle(), 65536, raw, &size))
        return false;
    return file_text(raw.as<uint8_t>(), size, MARK_UTF16LE | MARK_UTF8, t) || fail(ctx, MSG_NO_MEMORY);
}

// Calls line(begin, length) for every line; lines end at CR LF, LF or CR,
// and a line end at the end of the text starts no further line.
template <typename Ch, typename F>
void each_line(const Ch* p, const Ch* end, F line)
{
    // Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; two CRs in a row give
    // two empty lines.
    while (p < end) {
        const Ch* q = p;
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        line(p, (size_t)(q - p));
        if (q < end && *q == '\r' && q + 1 < end && q[1] == '\n')
            ++q;
        p = q + 1;
    }
}

template <typename Ch>
void file_lines(EngineContext* ctx, const Ch* text, size_t len, Ch nul, int32_t extra,
                ValueRecord* result)
{
    // Two passes: the first counts lines so the array is made with lines plus extra elements, the
    // second fills them.
    uint32_t lines = 0;
    each_line(text, text + len, [&](const Ch*, size_t) { ++lines; });
    array_of_pieces<Ch>(ctx, lines + (uint32_t)extra, [&](auto emit) {
        each_line(text, text + len, [&](const Ch* p, size_t n) {
            // NULs inside a line become nul, so the element's text isn't cut short at them; a null
            // answer from emit leaves the piece alone.
            if (Ch* s = emit(p, n))
                for (size_t k = 0; k < n; ++k)
                    if (!s[k])
                        s[k] = nul;
        });
    }, result);
}

template <typename Ch>
Ch first_char(EngineContext* ctx, const ValueRecord* r, Ch otherwise)
{
    if (!r)
        return otherwise;
    ValueCell c = cell_of(r);
    TextOf<Ch> t;
    // The error is saved and restored, so an argument that can't be made text falls back to
    // otherwise without failing the call; so does an empty text.
    int32_t saved = ctx->error;
    if (!t.make(ctx, &c)) {
        ctx->error = saved;
        return otherwise;
    }
    return *t.get() ? *t.get() : otherwise;
}

// One CSV record: fields separated by the delimiter, a field that begins
// with a quote (after blanks) runs to the closing quote, with a doubled quote
// standing for one and line ends inside quotes belonging to the field. Calls
// field(begin, end, quoted) and answers the start of the next record.
template <typename Ch, typename F>
const Ch* csv_record(const Ch* p, const Ch* end, Ch delim, F field)
{
    for (;;) {
        const Ch* s = p;
        // Blanks are skipped only to find an opening quote, never when the delimiter is itself a
        // blank; an unquoted field keeps them.
        while (s < end && *s == ' ' && delim != ' ')
            ++s;
        if (s < end && *s == '"') {
            const Ch* b = ++s;
            // Stops at a quote not followed by another; a doubled quote is stepped over whole and
            // stays in the field for the caller to collapse, and an unclosed field runs to the end
            // of the text.
            while (s < end && !(*s == '"' && !(s + 1 < end && s[1] == '"')))
                s += (*s == '"') ? 2 : 1;
            const Ch* e = s;
            if (s < end)
                ++s;  // the closing quote
            while (s < end && *s != delim && *s != '\r' && *s != '\n')
                ++s;  // text after the closing quote is dropped
            field(b, e, true);
        } else {
            s = p;
            while (s < end && *s != delim && *s != '\r' && *s != '\n')
                ++s;
            field(p, s, false);
        }
        if (s < end && *s == delim) {
            p = s + 1;
            continue;
        }
        if (s < end && *s == '\r' && s + 1 < end && s[1] == '\n')
            ++s;
        // Example: a,"b""c" x,d then CR LF gives a, b""c (quoted) and d, and answers the position
        // after the LF; a trailing delimiter adds one empty field.
        return s < end ? s + 1 : end;
    }
}

template <typename Ch>
bool blank_record(const Ch* p, const Ch* end)
{
    // Only a record that starts right at a line end is blank; a line of blanks is not.
    return p < end && (*p == '\r' || *p == '\n');
}

template <typename Ch>
void file_csv(EngineContext* ctx, const Ch* text, size_t len, Ch delim, int32_t flags,
              int32_t extra, ValueRecord* result)
{
    const Ch* end = text + len;
    uint32_t rows = 0, cols = 0;
    // The first pass counts the records kept and the widest one's fields, so the array is made
    // once at its final size.
    for (const Ch* p = text; p < end;) {
        uint32_t n = 0;
        bool skip = (flags & ARRFILE_SKIP_BLANK) && blank_record(p, end);
        p = csv_record(p, end, delim, [&](const Ch*, const Ch*, bool) { ++n; });
        if (skip)
            continue;
        ++rows;
        if (n > cols)
            cols = n;
    }
    ValueRecord made{};
    uint32_t total = rows + (uint32_t)extra;
    // There is at least one column whenever there is a row; both dimensions are 0 only when total
    // is 0.
    if (CreateMyArray(ctx, &made, (int32_t)total, total ? (int32_t)(cols ? cols : 1) : 0, 0, 0,
                      0, 0, 2) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    uint32_t width = a->ndims == 2 ? a->dims[1] : 0;
    bool ok = true;
    uint32_t row = 0;
    static const Ch empty[1] = {0};
    for (const Ch* p = text; p < end && ok;) {
        // The second pass makes the same skip decision per record, so rows line up with the first
        // pass's count.
        bool skip = (flags & ARRFILE_SKIP_BLANK) && blank_record(p, end);
        uint32_t col = 0;
        p = csv_record(p, end, delim, [&](const Ch* b, const Ch* e, bool quoted) {
            if (skip || !ok)
                return;
            ValueCell* cell = &a->storage[row * width + col++];
            if (!(ok = put_string(ctx, cell, b, (size_t)(e - b))) || !quoted)
                return;
            // A quoted field's doubled quotes are collapsed in place in the stored text: b""c
            // becomes b"c.
            Ch* s = (Ch*)(sizeof(Ch) == 1 ? (void*)heap_text(ctx, cell->text)
                                          : (void*)heap_wtext(ctx, cell->wtext));
            size_t w = 0;
            for (size_t r = 0; s[r]; ++r) {
                s[w++] = s[r];
                if (s[r] == '"' && s[r + 1] == '"')
                    ++r;
            }
            s[w] = 0;
        });
        if (skip)
            continue;
        // Shorter records are padded with empty strings: records "a,b" and "c" give a 2 by 2 array
        // whose last cell is empty.
        for (; ok && col < width; ++col)
            ok = put_string(ctx, &a->storage[row * width + col], empty, 0);
        ++row;
    }
    // On any failure the whole array is released and result is left as it was.
    if (!ok) {
        arr_release(ctx, made.text);
        return;
    }
    result->text = made.text;
    result->type = VT_KARRAY;
}

bool check_extra(EngineContext* ctx, int32_t extra)
{
    return extra >= 0 || fail(ctx, MSG_ARR_BAD_DIMENSION);
}

}  // namespace

void arr_file_get(EngineContext* ctx, const ValueRecord* name, const ValueRecord* nulchar,
                  int32_t extra, ValueRecord* result)
{
    FileText f;
    Scratch raw;
    if (!check_extra(ctx, extra) || !load_text(ctx, name, raw, &f))
        return;
    // UTF-16 and UTF-8 files are read as wide text, others as multibyte; a NUL in a line becomes
    // the first character of nulchar, a blank by default.
    if (f.wide)
        file_lines(ctx, f.wide, f.len, first_char<wchar_t>(ctx, nulchar, L' '), extra, result);
    else
        file_lines(ctx, f.narrow, f.len, first_char<char>(ctx, nulchar, ' '), extra, result);
}

namespace {

// A CSV delimiter: one character, not a quote nor a line end; a comma when
// none is given.
template <typename Ch>
bool csv_delimiter(EngineContext* ctx, const ValueRecord* r, Ch* out)
{
    *out = ',';
    // A missing or non-text argument, or an empty text, means a comma; a blank is allowed.
    if (!r || !(r->type & (VT_KSTR | VT_KWSTR)))
        return true;
    ValueCell c = cell_of(r);
    TextOf<Ch> t;
    if (!t.make(ctx, &c))
        return false;
    const Ch* s = t.get();
    if (!*s)
        return true;
    if (s[1] || *s == '"' || *s == '\r' || *s == '\n')
        return fail(ctx, MSG_BAD_DELIMITER);
    *out = *s;
    return true;
}

}  // namespace

void arr_file_get_csv(EngineContext* ctx, const ValueRecord* name, int32_t flags,
                      const ValueRecord* delimiter, int32_t extra, ValueRecord* result)
{
    // Any bit other than ARRFILE_SKIP_BLANK fails before the file is opened.
    if (flags & ~ARRFILE_SKIP_BLANK) {
        fail(ctx, MSG_BAD_FLAGS);
        return;
    }
    FileText f;
    Scratch raw;
    if (!check_extra(ctx, extra) || !load_text(ctx, name, raw, &f))
        return;
    if (f.wide) {
        wchar_t d;
        // The delimiter is read at the file's width, so it compares with the file's characters.
        if (csv_delimiter(ctx, delimiter, &d))
            file_csv(ctx, f.wide, f.len, d, flags, extra, result);
    } else {
        char d;
        if (csv_delimiter(ctx, delimiter, &d))
            file_csv(ctx, f.narrow, f.len, d, flags, extra, result);
    }
}

namespace {

template <typename Ch>
bool add_field(EngineContext* ctx, TextBuilder<Ch>& out, const ValueCell* e, const Ch* delim)
{
    // A cell with no value writes an empty field.
    if (!has_value(e))
        return true;
    TextOf<Ch> t;
    if (!t.make(ctx, e))
        return false;
    const Ch* s = t.get();
    bool quote = false;
    // Without a delimiter nothing is quoted; with one, a field is quoted when it begins or ends
    // with a blank or holds the delimiter, a quote, CR or LF, and its quotes are doubled: say "hi"
    // becomes "say ""hi""".
    if (delim) {
        size_t n = text_len(s);
        quote = n && (s[0] == ' ' || s[n - 1] == ' ');
        for (const Ch* p = s; *p && !quote; ++p)
            quote = *p == *delim || *p == '"' || *p == '\r' || *p == '\n';
    }
    if (!quote)
        return out.add(s, text_len(s)) || fail(ctx, MSG_NO_MEMORY);
    bool ok = out.add('"');
    for (const Ch* p = s; *p && ok; ++p)
        ok = out.add(*p) && (*p != '"' || out.add('"'));
    return (ok && out.add('"')) || fail(ctx, MSG_NO_MEMORY);
}

template <typename Ch>
void write_out(EngineContext* ctx, const ValueRecord* name, ArrayHeader* a, const Ch* delim,
               int32_t flags, ValueRecord* result)
{
    // The whole text is built before the file is opened, so a field that can't be converted leaves
    // the file untouched.
    TextBuilder<Ch> out;
    // A one-dimensional array writes one field per line; every line, the last included, ends in CR
    // LF.
    uint32_t cols = a->ndims == 2 ? a->dims[1] : 1;
    for (uint32_t row = 0; row < a->dims[0]; ++row) {
        for (uint32_t c = 0; c < cols; ++c) {
            if (c && !out.add(*delim))
                return (void)fail(ctx, MSG_NO_MEMORY);
            if (!add_field(ctx, out, &a->storage[row * cols + c], delim))
                return;
        }
        if (!out.add('\r') || !out.add('\n'))
            return (void)fail(ctx, MSG_NO_MEMORY);
    }
    File f;
    if (!f.open(ctx, name, true, flags & ARRFILE_APPEND))
        return;
    LARGE_INTEGER at{};
    // Moving to the end puts appended text after the old content, and the position found tells
    // whether the file is empty.
    SetFilePointerEx(f.handle(), at, &at, FILE_END);
    DWORD written = 0, total = 0;
    // The UTF-16 mark goes only into an empty file, so appending adds no second mark.
    if (sizeof(Ch) == 2 && at.QuadPart == 0) {
        static const uint8_t bom[2] = {0xFF, 0xFE};
        if (!WriteFile(f.handle(), bom, 2, &written, nullptr) || written != 2)
            return (void)fail(ctx, MSG_FILE_WRITE_ERROR);
        total += written;
    }
    DWORD bytes = (DWORD)(out.size() * sizeof(Ch));
    if (bytes && (!WriteFile(f.handle(), out.data(), bytes, &written, nullptr) || written != bytes))
        return (void)fail(ctx, MSG_FILE_WRITE_ERROR);
    // The answer counts every byte written, the mark included.
    result->integer = (int32_t)(total + bytes);
}

template <typename Ch>
void put_file(EngineContext* ctx, const ValueRecord* name, ArrayHeader* a,
              const ValueRecord* delimiter, bool csv, int32_t flags, ValueRecord* result)
{
    Ch d = ',';
    // The delimiter argument is read only for CSV; a plain put passes none, which turns quoting
    // off.
    if (csv && !csv_delimiter(ctx, delimiter, &d))
        return;
    write_out<Ch>(ctx, name, a, csv ? &d : nullptr, flags, result);
}

void put_any(EngineContext* ctx, const ValueRecord* name, const ValueRecord* array,
             const ValueRecord* delimiter, bool csv, int32_t flags, ValueRecord* result)
{
    // ARRFILE_UNICODE writes UTF-16 text, otherwise multibyte; any other bit is refused.
    if (flags & ~(ARRFILE_APPEND | ARRFILE_UNICODE)) {
        fail(ctx, MSG_BAD_FLAGS);
        return;
    }
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    // ArrayFilePut takes only one-dimensional arrays, ArrayFilePutCsv one or two dimensions.
    if (a->ndims > (csv ? 2 : 1)) {
        fail(ctx, MSG_ARR_BAD_DIM_COUNT);
        return;
    }
    if (flags & ARRFILE_UNICODE)
        put_file<wchar_t>(ctx, name, a, delimiter, csv, flags, result);
    else
        put_file<char>(ctx, name, a, delimiter, csv, flags, result);
}

}  // namespace

void arr_file_put(EngineContext* ctx, const ValueRecord* name, const ValueRecord* array,
                  int32_t flags, ValueRecord* result)
{
    put_any(ctx, name, array, nullptr, false, flags, result);
}

void arr_file_put_csv(EngineContext* ctx, const ValueRecord* name, const ValueRecord* array,
                      const ValueRecord* delimiter, int32_t flags, ValueRecord* result)
{
    put_any(ctx, name, array, delimiter, true, flags, result);
}
