/*
 * Readies a script held in a moveable global block for the runner. prep_expand converts CR and CR
 * LF line ends, adds marker lines that record the source file and line number, and replaces each
 * #include line with the included file's text, which is itself converted from UTF-16 and expanded
 * first. The scramble tables are process-wide and zero until prep_init_scramble builds them, so it
 * has to run before prep_scramble, prep_unscramble, prep_locate or any use of line_decode_tab.
 * prep_locate reads a scrambled buffer's marker lines back to map a byte position to a file and
 * line.
 */
#include "prepare.h"
#include "sysmem.h"
#include "settings.h"
#include "report.h"
#include "msgids.h"
#include <cstdlib>
#include <cstring>
#include <ctime>

uint8_t scramble_tab[256];
uint8_t unscramble_tab[256];
uint16_t line_decode_tab[256];
static bool scramble_built;

// ---------------------------------------------------------------- scramble

void prep_init_scramble()
{
    // The seed is the current time modulo the tick count, or 0 when the tick count is 0; the loop
    // tries again while it comes out as 1.
    unsigned seed;
    do {
        DWORD tick = GetTickCount();
        seed = tick ? (unsigned)(time(nullptr) % tick) : 0;
    } while (seed == 1);
    srand(seed);
    // Every call reseeds the generator, but only the first call builds the tables.
    if (scramble_built)
        return;
    bool used[256] = {};
    // Step i picks the nth value that is still unused, out of the 256 - i that remain, so every
    // value is taken exactly once and scramble_tab is a permutation; for example, with i = 0 and
    // rand() % 256 = 5, the value is 5.
    for (int i = 0; i < 256; i++) {
        int nth = rand() % (256 - i);
        int v = 0;
        for (;; v++)
            if (!used[v] && nth-- == 0)
                break;
        used[v] = true;
        scramble_tab[i] = (uint8_t)v;
        unscramble_tab[v] = (uint8_t)i;
    }
    // Indexed by a scrambled byte that has already been XORed with its position; if
    // unscramble_tab[v] is '\n', the entry is 0x0A | DECODE_END = 0x10A.
    for (int v = 0; v < 256; v++) {
        uint8_t c = unscramble_tab[v];
        uint16_t kind = c == 0 || c == '\n' || c == 0x1A ? DECODE_END : c == '%' ? DECODE_PERCENT : 0;
        line_decode_tab[v] = (uint16_t)(c | kind);
    }
    scramble_built = true;
}

void prep_scramble(char* text, size_t len)
{
    // prep_unscramble with key 0 reverses this: unscramble_tab[(scramble_tab[b] ^ i) ^ i] gives b
    // back.
    for (size_t i = 0; i < len; i++)
        text[i] = (char)(scramble_tab[(uint8_t)text[i]] ^ (uint8_t)(i & 0xFF));
}

// ---------------------------------------------------------------- text form

bool prep_unicode(HGLOBAL block)
{
    SIZE_T size = GlobalSize(block);
    uint8_t* p = static_cast<uint8_t*>(GlobalLock(block));
    if (!p)
        return false;
    bool ok = true;
    // The mark is read as a little-endian 16-bit value, so 0xFFFE means the bytes are in
    // big-endian order.
    uint16_t mark = size >= 2 ? (uint16_t)(p[0] | p[1] << 8) : 0;
    if (size >= 2 && p[0] && (mark == 0xFEFF || mark == 0xFFFE)) {
        // Count the UTF-16 units up to the wide terminator or the block's end.
        size_t units = 0;
        // Only whole units after the mark are counted; the two zero bytes that prep_read_file adds
        // end the count.
        size_t avail = (size - 2) / 2;
        wchar_t* w = reinterpret_cast<wchar_t*>(p + 2);
        while (units < avail && w[units])
            units++;
        if (mark == 0xFFFE)  // big-endian text
            for (size_t i = 0; i < units; i++)
                w[i] = (wchar_t)((w[i] >> 8) | (w[i] << 8));
        // The ANSI text is written from the block's first byte. If it needs more bytes than the
        // UTF-16 units and their terminator took (3 units give room 6, so at most 5 bytes plus a
        // NUL), or if the conversion gives nothing, the call answers false.
        size_t room = (units + 1) * 2;  // bytes the UTF-16 text occupies
        int need = units ? WideCharToMultiByte(CP_ACP, 0, w, (int)units, nullptr, 0,
                                               nullptr, nullptr)
                         : 0;
        char* out = need > 0 && (size_t)need + 1 <= room
                        ? static_cast<char*>(sys_heap_alloc(0, need + 1))
                        : nullptr;
        if (out) {
            WideCharToMultiByte(CP_ACP, 0, w, (int)units, out, need, nullptr, nullptr);
            out[need] = 0;
            // The whole block is zeroed first, so no UTF-16 bytes are left after the new
            // terminator.
            memset(p, 0, size);
            memcpy(p, out, need + 1);
            HeapFree(GetProcessHeap(), 0, out);
        } else {
            ok = false;
        }
    }
    GlobalUnlock(block);
    return ok;
}

void prep_line_ends(char* text)
{
    // "a\r\nb" becomes "a \nb" and "a\rb" becomes "a\nb", so no offset moves.
    for (char* p = text; *p; p++)
        if (*p == '\r')
            *p = p[1] == '\n' ? ' ' : '\n';
}

// ---------------------------------------------------------------- markers

size_t prep_marker(char* out, int kind, uint32_t line, const char* source)
{
    size_t n = 0;
    out[n++] = ';';
    out[n++] = MARKER_VT;
    out[n++] = (char)(0x40 + kind);
    out[n++] = '@';
    for (int shift = 18; shift >= 0; shift -= 6)
        out[n++] = (char)(0x40 + ((line >> shift) & 0x3F));
    size_t len = strlen(source);
    memcpy(out + n, source, len);
    n += len;
    out[n++] = '\n';
    return n;
}

uint32_t prep_locate(const char* text, size_t pos, uint8_t k, char* file, int size)
{
    auto at = [&](size_t i) { return prep_unscramble(text, i, k); };
    if (size > 0)
        file[0] = 0;
    uint32_t line = 1;
    size_t i = 0;
    // Each pass handles one line. A marker line sets the line number and file for the text that
    // follows it and is not counted itself; any other line adds one when its LF lies before pos.
    while (i < pos) {
        while (i < pos && (at(i) == ' ' || at(i) == '\t'))
            i++;
        if (at(i) == ';' && at(i + 1) == MARKER_VT) {
            // ; VT kind @ and four 6-bit groups, then the file name.
            uint32_t n = 0;
            size_t j = i + 4;
            for (int g = 0; g < 4; g++, j++)
                n = (n << 6) | ((uint8_t)at(j) - 0x40);
            int len = 0;
            // The name is read up to LF, Ctrl+Z or NUL. It is cut to size - 1 characters and to
            // INCLUDE_NAME_MAX, while j still moves to the end of the line.
            for (char c; (c = at(j)) && c != '\n' && c != 0x1A; j++)
                if (len < size - 1 && len < INCLUDE_NAME_MAX)
                    file[len++] = c;
            if (size > 0)
                file[len] = 0;
            line = n;
            i = at(j) == '\n' ? j + 1 : j;
            continue;
        }
        for (; i < pos; i++) {
            char c = at(i);
            // A NUL or Ctrl+Z before pos means pos lies beyond the text.
            if (c == 0 || c == 0x1A)
                return 0;
            if (c == '\n') {
                line++;
                i++;
                break;
            }
        }
    }
    return line;
}

// ---------------------------------------------------------------- files

ReadResult prep_read_file(const char* path, HGLOBAL* out)
{
    *out = nullptr;
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return READ_OPEN;
    // The two extra zeroed bytes give a NUL and a wide terminator after the file's bytes.
    DWORD size = GetFileSize(f, nullptr);
    // Room for a wide terminator after the text.
    HGLOBAL h = size == INVALID_FILE_SIZE
                    ? nullptr
                    : sys_global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)size + 2);
    ReadResult r = READ_ALLOC;
    if (h) {
        void* p = GlobalLock(h);
        DWORD got = 0;
        // Either a failed read or fewer bytes than the file size gives READ_SHORT.
        r = !p ? READ_LOCK : ReadFile(f, p, size, &got, nullptr) && got == size ? READ_OK : READ_SHORT;
        if (p)
            GlobalUnlock(h);
    }
    CloseHandle(f);
    // On any failure the block is freed and *out stays null; on success the caller owns the block.
    if (r != READ_OK && h)
        GlobalFree(h);
    else
        *out = h;
    return r;
}

// ---------------------------------------------------------------- #include

namespace {

// A growable byte buffer on the process heap that remembers a failure.
struct Buf {
    char* p = nullptr;
    size_t len = 0, cap = 0;
    bool failed = false;

    ~Buf()
    {
        if (p)
            HeapFree(GetProcessHeap(), 0, p);
    }
    // Capacity doubles from 4096 until it reaches n; a need of 10000 with a capacity of 4096 grows
    // to 16384. After one failure, every later add does nothing, and callers test failed.
    bool reserve(size_t n)
    {
        if (failed)
            return false;
        if (n <= cap)
            return true;
        size_t c = cap ? cap * 2 : 4096;
        while (c < n)
            c *= 2;
        void* q = p ? sys_heap_realloc(0, p, c) : sys_heap_alloc(0, c);
        if (!q) {
            failed = true;
            return false;
        }
        p = static_cast<char*>(q);
        cap = c;
        return true;
    }
    void add(const char* s, size_t n)
    {
        // The extra byte keeps a NUL after the data, so p can be read as a C string.
        if (reserve(len + n + 1)) {
            memcpy(p + len, s, n);
            len += n;
            p[len] = 0;
        }
    }
};

bool starts_word(const char* p, const char* word)
{
    size_t n = strlen(word);
    // Only the prefix is compared, ignoring case, with no check on the character after it.
    return _strnicmp(p, word, n) == 0;
}

const char* skip_blanks(const char* p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

bool is_absolute(const char* name)
{
    // A drive-letter path ("C:\...") or a UNC path ("\\...") counts as absolute; "\dir\x" or "C:x"
    // do not.
    return (name[0] && name[1] == ':' && name[2] == '\\') ||
           (name[0] == '\\' && name[1] == '\\');
}

// Opens an include file: base directory + name, the name as given, then the
// search path. Returns the block and the name it was found under.
HGLOBAL open_include(const char* name, const char* base_dir, char* found)
{
    // The attempts run in this order: base_dir joined to name (a separator is added only when
    // base_dir lacks one), the name as given, then the search path. On failure, found holds the
    // name as given.
    if (!is_absolute(name) && base_dir && *base_dir) {
        size_t n = strlen(base_dir);
        const char* sep = base_dir[n - 1] == '\\' || base_dir[n - 1] == '/' ? "" : "\\";
        if (n + strlen(name) + 2 <= MAX_PATH) {
            strcpy(found, base_dir);
            strcat(found, sep);
            strcat(found, name);
            if (HGLOBAL h; prep_read_file(found, &h) == READ_OK)
                return h;
        }
    }
    strcpy(found, name);
    if (HGLOBAL h; prep_read_file(found, &h) == READ_OK)
        return h;
    if (settings_search_path(name, found, MAX_PATH))
        if (HGLOBAL h; prep_read_file(found, &h) == READ_OK)
            return h;
    strcpy(found, name);
    return nullptr;
}

bool is_counted_directive(const char* line)
{
    const char* p = skip_blanks(line);
    return starts_word(p, "#include") || starts_word(p, "#definefunction") ||
           starts_word(p, "#definesubroutine");
}

// Replaces the block's content with text (reallocated moveable, zero-filled).
bool store_block(HGLOBAL& block, const char* text, size_t len)
{
    // The block is resized to len + 2, zero-filled, so the text ends with two zero bytes. Once the
    // resize succeeds, block already refers to the new handle, even if locking it then fails.
    HGLOBAL h = sys_global_realloc(block, len + 2, GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!h)
        return false;
    block = h;
    char* p = static_cast<char*>(GlobalLock(h));
    if (!p)
        return false;
    memcpy(p, text, len);
    p[len] = 0;
    p[len + 1] = 0;
    GlobalUnlock(h);
    return true;
}

// Step 4: the text with marker lines after line 1's marker and after every
// #include / #DefineFunction / #DefineSubroutine line.
void annotate(const char* text, const char* source, Buf& out)
{
    // Text that begins with ";", form feed, "@" gets kind 0 markers; all other text gets kind 1.
    int kind = text[0] == ';' && text[1] == '\f' && text[2] == '@' ? 0 : 1;
    char marker[INCLUDE_NAME_MAX + MAX_PATH + 16];
    size_t srclen = strlen(source);
    if (srclen > MAX_PATH)
        srclen = MAX_PATH;
    char src[MAX_PATH + 1];
    memcpy(src, source, srclen);
    src[srclen] = 0;
    out.add(marker, prep_marker(marker, kind, 1, src));
    uint32_t line = 1;
    for (const char* p = text; *p;) {
        const char* end = strchr(p, '\n');
        // Each line is copied with its LF. A last line without one gets an LF so that a following
        // marker starts its own line.
        size_t n = end ? (size_t)(end - p) + 1 : strlen(p);
        out.add(p, n);
        if (!end)
            out.add("\n", 1);  // a marker must start a line of its own
        // Marker lines already in the text are copied but neither counted nor followed by a new
        // marker.
        if (p[0] == ';' && p[1] == MARKER_VT) {
            p += n;
            continue;
        }
        line++;
        // After a directive on line L, line already holds L + 1, so the marker names the line that
        // follows; once the directive is replaced by an include's text, this marker switches back
        // to the parent file.
        if (is_counted_directive(p))
            out.add(marker, prep_marker(marker, kind, line, src));
        p += n;
    }
}

}  // namespace

int prep_expand(EngineContext* ctx, HGLOBAL block, const char* source,
                const char* base_dir, char* failname, size_t failsize, int depth)
{
    // The failing name is cut to the caller's buffer (a name may be longer).
    auto set_failname = [&](const char* name) {
        if (failname && failsize)
            lstrcpynA(failname, name, (int)(failsize < 0x7FFFFFFF ? failsize : 0x7FFFFFFF));
    };
    if (depth > MAX_INCLUDE_DEPTH)
        return PREP_TOO_DEEP;
    char* text = static_cast<char*>(GlobalLock(block));
    if (!text)
        return PREP_NO_MEMORY;
    const char* t = text[0] == ' ' ? text + 1 : text;
    // Text that starts (after at most one blank) with a marker, or with ";" and a form feed not
    // followed by "@", is taken as already prepared and left untouched.
    if (t[0] == ';' && (t[1] == MARKER_VT || (t[1] == '\f' && t[2] != '@'))) {
        int len = (int)strlen(text);
        GlobalUnlock(block);
        return len;  // already prepared
    }
    prep_line_ends(text);
    Buf annotated;
    annotate(text, source, annotated);
    GlobalUnlock(block);
    if (annotated.failed)
        return PREP_NO_MEMORY;

    Buf out;
    const char* a = annotated.p;
    const char* line = a;
    while (*line) {
        const char* end = strchr(line, '\n');
        const char* next = end ? end + 1 : line + strlen(line);
        const char* p = skip_blanks(line);
        // "#include" must be followed by a blank or a tab; any other line, marker lines included,
        // is copied as it stands.
        if (!(starts_word(p, "#include") && (p[8] == ' ' || p[8] == '\t'))) {
            out.add(line, next - line);
            line = next;
            continue;
        }
        // The file name: quoted, or the rest of the line.
        p = skip_blanks(p + 8);
        const char* stop = end ? end : next;
        char name[INCLUDE_NAME_MAX + 1];
        size_t n = 0;
        // A quoted name runs to the same quote on the same line; if the quote is never closed, the
        // call fails with what was read.
        if (*p == '"' || *p == '\'' || *p == '`') {
            const char* close = static_cast<const char*>(memchr(p + 1, *p, stop - p - 1));
            size_t len = close ? (size_t)(close - p - 1) : (size_t)(stop - p - 1);
            n = len < INCLUDE_NAME_MAX ? len : INCLUDE_NAME_MAX;
            memcpy(name, p + 1, n);
            name[n] = 0;
            if (!close) {
                set_failname(name);
                return PREP_FAILED;
            }
        } else {
            // For an unquoted name, "#include  lib.wbt \n" yields "lib.wbt".
            size_t len = stop - p;
            while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\t'))
                len--;  // the blank left by a CR LF line end
            n = len < INCLUDE_NAME_MAX ? len : INCLUDE_NAME_MAX;
            memcpy(name, p, n);
            name[n] = 0;
            if (len > INCLUDE_NAME_MAX) {
                set_failname(name);
                return PREP_FAILED;
            }
        }
        char found[MAX_PATH + INCLUDE_NAME_MAX + 2];
        HGLOBAL inc = open_include(name, base_dir, found);
        if (!inc) {
            set_failname(name);
            return PREP_FAILED;
        }
        if (!prep_unicode(inc)) {
            GlobalFree(inc);
            set_failname(name);
            return PREP_FAILED;
        }
        // The included text's markers name the path it was found under, while base_dir stays the
        // one the caller gave.
        int r = prep_expand(ctx, inc, found, base_dir, failname, failsize, depth + 1);
        // A successful expansion always holds at least its first marker line, so a result below 1
        // is one of the failure codes.
        if (r < 1) {
            GlobalFree(inc);
            // A name already set by the deeper call is kept; this include's name is used only when
            // failname was left empty.
            if (r == PREP_FAILED && failname && failsize && !failname[0])
                set_failname(name);
            return r;
        }
        const char* itext = static_cast<const char*>(GlobalLock(inc));
        if (!itext) {
            GlobalFree(inc);
            return PREP_NO_MEMORY;
        }
        out.add(itext, r);
        // An LF is added when the included text lacks one, so the parent's marker that follows
        // starts a line.
        if (r > 0 && itext[r - 1] != '\n')
            out.add("\n", 1);
        GlobalUnlock(inc);
        GlobalFree(inc);
        line = next;
    }
    if (out.failed)
        return PREP_NO_MEMORY;
    // An empty result still gets a buffer holding one NUL, so store_block has text to copy.
    if (!out.p)
        out.add("", 0);
    if (out.failed || !store_block(block, out.p, out.len))
        return PREP_NO_MEMORY;
    return (int)out.len;
}

// Any result other than the two error codes is reported as an include-file error that names
// failname.
void prep_report(EngineContext* ctx, int result, const char* failname)
{
    if (result == PREP_TOO_DEEP)
        report_fatal(ctx, MSG_EXECUTION_ERROR, MSG_INCLUDE_TOO_DEEP, nullptr);
    else if (result == PREP_NO_MEMORY)
        report_fatal(ctx, MSG_EXECUTION_ERROR, MSG_WORK_BUFFER_FAILED, nullptr);
    else
        report_fatal(ctx, MSG_INCLUDE_FILE_ERROR, 0, failname);
}
