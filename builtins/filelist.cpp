// File-list expansion, destination masks and the wildcard re-check.
#include "filelist.h"
#include "sysmem.h"
#include "quiet.h"
#include "eval.h"
#include "heap.h"
#include "msgids.h"
#include <shlwapi.h>
#include <cstring>
#include <cwchar>

namespace {

// The capacity a Grow takes on its first allocation; later growth starts from it, so a short list
// of names fits without a second allocation.
constexpr size_t GROW_FIRST = 32768 + 300;
constexpr size_t MIB = 1 << 20;

// Both slash forms separate folders, so paths written with '/' split the same way as with '\'.
bool is_slash(wchar_t ch) { return ch == '\\' || ch == '/'; }

// Closes the search handle on every way out of its block, including the early returns inside the
// loop of expand_wild.
struct FindGuard {
    HANDLE h;
    ~FindGuard()
    {
        if (h != INVALID_HANDLE_VALUE)
            FindClose(h);
    }
};

// The size joins the two 32-bit halves of the directory entry: high 1 and low 5 give 4294967301
// bytes.
FileFacts facts_of(const WIN32_FIND_DATAW& fd)
{
    FileFacts f;
    f.exists = true;
    f.attrs = fd.dwFileAttributes;
    f.size = (uint64_t)fd.nFileSizeHigh << 32 | fd.nFileSizeLow;
    f.created = fd.ftCreationTime;
    f.accessed = fd.ftLastAccessTime;
    f.written = fd.ftLastWriteTime;
    return f;
}

// Anchored match of a whole text against a pattern ('*' any run, '?' one
// unit), case-folded by the caller; the classic walk with one back-up point.
bool whole_match(const wchar_t* t, const wchar_t* p)
{
    // star is the pattern just past the last '*' seen and resume the text position where that
    // star's run began. On a mismatch the pattern returns to star and the star swallows one more
    // text unit. Trace "ABC" against "A*C": 'A' matches, '*' sets star to "C" and resume to "BC",
    // 'C' fails on 'B', so the text moves on to "C", which matches.
    const wchar_t *star = nullptr, *resume = nullptr;
    while (*t) {
        if (*p == '*') {
            star = ++p;
            resume = t;
        } else if (*p && (*p == '?' || *p == *t)) {
            ++p;
            ++t;
        } else if (star) {
            p = star;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match an empty rest, so "AB" matches "AB*".
    while (*p == '*')
        ++p;
    return !*p;
}

// Splits a long name (or a pattern) at its last period: the extension
// starts after it, or is empty.
const wchar_t* ext_of(const wchar_t* name)
{
    const wchar_t* dot = wcsrchr(name, '.');
    return dot ? dot + 1 : name + wcslen(name);
}

// Both are copied before CharUpperW because the inputs are const; lstrcpynW truncates each to
// PATH_UNITS - 1 units. A name without a period has an empty extension, so "*.TXT" fails on
// "README" while "*.*" matches it, since "" against "*" is true.
bool own_match(const wchar_t* name, const wchar_t* pattern)
{
    WPath n, p;
    lstrcpynW(n.s, name, PATH_UNITS);
    lstrcpynW(p.s, pattern, PATH_UNITS);
    CharUpperW(n.s);
    CharUpperW(p.s);
    // A pattern without a period matches the whole name ("a*" matches
    // "abc.txt", "a?c" does not); with one, name and extension are matched
    // each on its own, so "*.txt" does not match "x.txtold".
    const wchar_t* pdot = wcsrchr(p.s, '.');
    if (!pdot)
        return whole_match(n.s, p.s);
    wchar_t* ndot = wcsrchr(n.s, '.');
    const wchar_t* next = L"";
    if (ndot) {
        *ndot = 0;
        next = ndot + 1;
    }
    // Ends the pattern's name part at its last period; the extension pattern stays readable from
    // pdot + 1.
    p.s[pdot - p.s] = 0;
    return whole_match(n.s, p.s) && whole_match(next, pdot + 1);
}

using MatchSpec = BOOL(WINAPI*)(LPCWSTR, LPCWSTR);

// The function is looked up once, in a static initialized on first use; it stays null when the
// library or the export is missing, and files_name_matches then falls back to own_match.
MatchSpec path_match_spec()
{
    static MatchSpec fn = [] {
        HMODULE lib = LoadLibraryW(L"shlwapi.dll");  // held for the process's life
        return lib ? (MatchSpec)(void*)GetProcAddress(lib, "PathMatchSpecW") : nullptr;
    }();
    return fn;
}

// Tab and '|' always separate entries, whatever delimiter the script chose.
bool is_separator(const EngineContext* ctx, wchar_t ch)
{
    return ch == '\t' || ch == '|' || ch == files_delimiter(ctx);
}

// Every match of one wildcard pattern, taken before any is handed on.
bool expand_wild(EngineContext* ctx, const wchar_t* entry, unsigned flags, FileStep step, void* self)
{
    // name_pat points into pattern itself, so dir_len counts the folder part including its
    // trailing separator.
    WPath pattern;
    if (!files_full_path(ctx, entry, &pattern))
        return false;
    const wchar_t* name_pat = files_name_part(pattern.s);
    size_t dir_len = name_pat - pattern.s;

    // Names are kept as byte offsets rather than pointers because the name pool may move when it
    // grows.
    struct Entry {
        FileFacts facts;
        size_t name;  // byte offset in the name pool
    };
    Grow entries, names;
    {
        QuietErrors quiet;
        WIN32_FIND_DATAW fd;
        FindGuard find{FindFirstFileW(pattern.s, &fd)};
        // For these two patterns every name matches, so the re-check is skipped.
        bool all = wcscmp(name_pat, L"*") == 0 || wcscmp(name_pat, L"*.*") == 0;
        for (bool more = find.h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find.h, &fd)) {
            bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            // Only directories are kept with LIST_DIRS and only files without it; "." and ".." are
            // never kept.
            if (dir != ((flags & LIST_DIRS) != 0))
                continue;
            if (dir && (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")))
                continue;
            if (!all && !files_name_matches(ctx, fd.cFileName, name_pat))
                continue;
            // The offset is taken before the add, so it points at the start of this name.
            Entry e{facts_of(fd), names.size()};
            // Each name keeps its terminator so that it can be read as a string at its offset.
            if (!names.add(fd.cFileName, (wcslen(fd.cFileName) + 1) * sizeof(wchar_t)) ||
                !entries.add(&e, sizeof e)) {
                ctx->error = MSG_NO_MEMORY;
                return false;
            }
        }
    }
    size_t count = entries.size() / sizeof(Entry);
    if (count == 0) {
        if (flags & LIST_MISSING_OK)
            return true;
        ctx->error = MSG_FILELIST_NO_MATCH;
        return false;
    }
    // The folder part is copied once; each match's name is written after it.
    WPath full;
    wmemcpy(full.s, pattern.s, dir_len);
    for (size_t i = 0; i < count; i++) {
        const Entry& e = reinterpret_cast<const Entry*>(entries.data())[i];
        const wchar_t* name = reinterpret_cast<const wchar_t*>(names.data() + e.name);
        // A folder and name that would not fit the buffer end the walk with an error instead of
        // being cut.
        if (dir_len + wcslen(name) >= PATH_UNITS) {
            ctx->error = MSG_UNRECOGNIZED_ITEM;
            return false;
        }
        wcscpy(full.s + dir_len, name);
        // By now the search handle is closed and every match is collected, so files the step
        // creates are not seen.
        if (!step(self, full.s, e.facts))
            return false;
    }
    return true;
}

// Without wildcards the step receives the full path even when the file is missing, with exists
// false, unless LIST_MISSING_OK skips it.
bool expand_one(EngineContext* ctx, const wchar_t* entry, unsigned flags, FileStep step, void* self)
{
    if (files_has_wild(entry)) {
        if (flags & LIST_NO_WILD) {
            ctx->error = MSG_NO_WILDCARDS_ALLOWED;
            return false;
        }
        return expand_wild(ctx, entry, flags, step, self);
    }
    WPath full;
    if (!files_full_path(ctx, entry, &full))
        return false;
    FileFacts facts = files_facts(full.s);
    if (!facts.exists && (flags & LIST_MISSING_OK))
        return true;
    return step(self, full.s, facts);
}

// Copies the mask part [m, me) mapped over the source part [s, se) to out.
void map_part(const wchar_t* s, const wchar_t* se, const wchar_t* m, const wchar_t* me,
              wchar_t*& out, wchar_t* end)
{
    // '*' copies the rest of the source part, '?' copies one source unit (nothing when the source
    // is used up), and any other mask unit is written as is and consumes one source unit. Source
    // "report" with mask "x?*": 'x' replaces 'r', '?' copies 'e', '*' copies "port", giving
    // "xeport".
    for (; m < me && out < end; ++m) {
        if (*m == '*') {
            while (s < se && out < end)
                *out++ = *s++;
        } else if (*m == '?') {
            if (s < se)
                *out++ = *s++;
        } else {
            *out++ = *m;
            if (s < se)
                ++s;
        }
    }
}

}  // namespace

Grow::~Grow()
{
    if (p_)
        HeapFree(GetProcessHeap(), 0, p_);
}

// Growth from empty for 40000 bytes: 33068, then doubled to 66136. Past a mebibyte the step is one
// mebibyte: 529088 doubles to 1058176, then 2106752.
bool Grow::add(const void* p, size_t n)
{
    if (n_ + n > cap_) {
        // Doubles up to a mebibyte, then grows a mebibyte at a time.
        size_t cap = cap_ ? cap_ : GROW_FIRST;
        while (cap < n_ + n)
            cap = cap < MIB ? cap * 2 : cap + MIB;
        if (cap > 0x7FFFFFF0u)
            return false;
        // When the allocation fails, p_ and its contents stay as they were and are still freed by
        // the destructor.
        void* q = p_ ? sys_heap_realloc(0, p_, cap) : sys_heap_alloc(0, cap);
        if (!q)
            return false;
        p_ = static_cast<char*>(q);
        cap_ = cap;
    }
    memcpy(p_ + n_, p, n);
    n_ += n;
    return true;
}

FileFacts files_facts(const wchar_t* path)
{
    QuietErrors quiet;
    WIN32_FILE_ATTRIBUTE_DATA d;
    // Zero-filled, so a failed query answers exists false with every other field zero.
    FileFacts f{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &d))
        return f;
    f.exists = true;
    f.attrs = d.dwFileAttributes;
    f.size = (uint64_t)d.nFileSizeHigh << 32 | d.nFileSizeLow;
    f.created = d.ftCreationTime;
    f.accessed = d.ftLastAccessTime;
    f.written = d.ftLastWriteTime;
    return f;
}

// "C:file.txt" gives "file.txt"; a path ending in a separator gives the empty string at its end.
const wchar_t* files_name_part(const wchar_t* path)
{
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
        if (is_slash(*p) || *p == ':')
            name = p + 1;
    return name;
}

// Only the last component is checked: "a*\b.txt" has no wildcard here.
bool files_has_wild(const wchar_t* s)
{
    return wcspbrk(files_name_part(s), L"*?") != nullptr;
}

bool files_full_path(EngineContext* ctx, const wchar_t* name, WPath* out)
{
    if (wcslen(name) > ENTRY_MAX) {
        ctx->error = MSG_UNRECOGNIZED_ITEM;
        return false;
    }
    // An empty name fails without asking the system. A result of PATH_UNITS or more is the size
    // the buffer would have needed, so it also fails.
    DWORD n = name[0] ? GetFullPathNameW(name, PATH_UNITS, out->s, nullptr) : 0;
    if (n == 0 || n >= PATH_UNITS) {
        ctx->error = MSG_FILEFULLNAME_FAILED;
        return false;
    }
    return true;
}

// Mode 1 accepts every name the directory search gave. Mode 2 uses PathMatchSpecW when it could be
// loaded, otherwise the engine's matcher, which also serves every other value.
bool files_name_matches(EngineContext* ctx, const wchar_t* name, const wchar_t* pattern)
{
    switch (ctx->file_recheck) {
    case 1:
        return true;
    case 2:
        if (MatchSpec fn = path_match_spec())
            return fn(name, pattern) != FALSE;
        break;
    }
    return own_match(name, pattern);
}

// Each entry is copied into a local terminated buffer before expansion. "a.txt\t\tb.txt" gives two
// entries; any records that an entry was seen, not that it matched.
bool files_walk(EngineContext* ctx, const wchar_t* list, unsigned flags, FileStep step, void* self)
{
    bool any = false;
    for (const wchar_t* p = list; *p;) {
        if (is_separator(ctx, *p)) {
            ++p;
            continue;
        }
        const wchar_t* e = p;
        while (*e && !is_separator(ctx, *e))
            ++e;
        if (e - p > ENTRY_MAX) {
            ctx->error = MSG_UNRECOGNIZED_ITEM;
            return false;
        }
        wchar_t entry[ENTRY_MAX + 1];
        wmemcpy(entry, p, e - p);
        entry[e - p] = 0;
        if (!expand_one(ctx, entry, flags, step, self))
            return false;
        any = true;
        p = e;
    }
    // An empty list, or one of separators only, fails with the no-match error unless
    // LIST_MISSING_OK.
    if (!any && !(flags & LIST_MISSING_OK)) {
        ctx->error = MSG_FILELIST_NO_MATCH;
        return false;
    }
    return true;
}

bool files_map_name(EngineContext* ctx, const wchar_t* source, const wchar_t* mask, WPath* out)
{
    size_t n = wcslen(mask);
    if (n == 0 || n > ENTRY_MAX) {
        ctx->error = MSG_FILEMAPNAME_FAILED;
        return false;
    }
    // A folder (by its form or because it exists) receives the source's name.
    WPath m;
    wcscpy(m.s, mask);
    // Only a mask without wildcards is checked for a folder: "D:\out\" and an existing "D:\out"
    // both become "D:\out\*.*".
    if (!files_has_wild(m.s)) {
        DWORD a = GetFileAttributesW(m.s);
        if (is_slash(m.s[n - 1]) || m.s[n - 1] == ':')
            wcscat(m.s, L"*.*");
        else if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            wcscat(m.s, L"\\*.*");
    }
    // The folder: the mask's own (a UNC one kept whole), completed by the
    // current directory of its drive.
    const wchar_t* mname = files_name_part(m.s);
    WPath dir;
    // The limit PATH_UNITS - 1 leaves room for the separator that may be added after the folder.
    if (mname == m.s) {
        DWORD k = GetCurrentDirectoryW(PATH_UNITS, dir.s);
        if (k == 0 || k >= PATH_UNITS - 1) {
            ctx->error = MSG_FILEMAPNAME_FAILED;
            return false;
        }
    } else {
        WPath part;
        wmemcpy(part.s, m.s, mname - m.s);
        part.s[mname - m.s] = 0;
        DWORD k = GetFullPathNameW(part.s, PATH_UNITS, dir.s, nullptr);
        if (k == 0 || k >= PATH_UNITS - 1) {
            ctx->error = MSG_FILEMAPNAME_FAILED;
            return false;
        }
    }
    size_t dl = wcslen(dir.s);
    if (!is_slash(dir.s[dl - 1]))
        dir.s[dl++] = '\\';

    // Name and extension mapped each on its own; a mask of "*" alone keeps
    // the whole name.
    const wchar_t* sname = files_name_part(source);
    const wchar_t* sext = ext_of(sname);
    // The source name ends before its last period when there is one: "a.b.txt" gives name "a.b"
    // and extension "txt", "readme." gives "readme" and an empty extension, and "readme" stays
    // whole.
    const wchar_t* sname_end = *sext || (sext > sname && sext[-1] == '.') ? sext - 1 : sext;
    wchar_t* o = dir.s + dl;
    wchar_t* end = dir.s + PATH_UNITS - 1;
    if (wcscmp(mname, L"*") == 0) {
        map_part(sname, sname + wcslen(sname), mname, mname + 1, o, end);
    } else {
        const wchar_t* mdot = wcsrchr(mname, '.');
        const wchar_t* mname_end = mdot ? mdot : mname + wcslen(mname);
        map_part(sname, sname_end, mname, mname_end, o, end);
        // A mask extension is mapped only when something follows its period. Source "report.txt"
        // with "*.bak" gives "report.bak"; source "readme" with "*.*" writes the period, maps
        // nothing and then drops it, giving "readme".
        if (mdot && mdot[1]) {
            wchar_t* dot = o;
            if (o < end)
                *o++ = '.';
            wchar_t* first = o;
            map_part(sext, sext + wcslen(sext), mdot + 1, mdot + wcslen(mdot), o, end);
            if (o == first)  // '*' against no extension writes nothing
                o = dot;
        }
    }
    *o = 0;
    // An empty mapped name, or one that reached the end of the buffer and may have been cut,
    // fails.
    if (o == dir.s + dl || o >= end) {
        ctx->error = MSG_FILEMAPNAME_FAILED;
        return false;
    }
    wcscpy(out->s, dir.s);
    return true;
}

const wchar_t* arg_wpath(CallDesc* c, int i)
{
    // An argument beyond those given answers the empty string, not null; null means the conversion
    // failed.
    if (i > c->argc)
        return L"";
    ValueRecord* v = &c->args[i];
    if (!((v->type & VT_KWSTR) && v->wtext) && !val_make_wtext(c->ctx, v)) {
        // An error already set by the conversion is kept.
        if (!c->ctx->error)
            c->ctx->error = MSG_NOT_A_WIDE_STRING;
        return nullptr;
    }
    return heap_wtext(c->ctx, v->wtext);
}

// The settings, stored so that the zero-filled context holds the defaults.

wchar_t files_delimiter(const EngineContext* ctx) { return (wchar_t)(ctx->file_delim_x ^ '\t'); }

// The delimiter is stored XORed with tab: ',' (44) is kept as 37 and read back as 44. Values
// outside 1 to 255 only ask.
int32_t files_set_delimiter(EngineContext* ctx, int32_t ch)
{
    int32_t old = files_delimiter(ctx);
    if (ch > 0 && ch < 256)
        ctx->file_delim_x = (uint8_t)(ch ^ '\t');
    return old;
}

namespace {

// A small setting: stored when `value` lies in [0, top], answered before.
int32_t small_setting(uint8_t* field, int32_t value, int32_t top)
{
    // A value outside [0, top] leaves the field untouched and only answers it.
    int32_t old = *field;
    if (value >= 0 && value <= top)
        *field = (uint8_t)value;
    return old;
}

}  // namespace

int32_t files_set_list_hidden(EngineContext* ctx, int32_t on)
{
    // Any positive value counts as 1, so 5 stores 1; negatives only ask.
    return small_setting(&ctx->file_list_hidden, on > 0 ? 1 : on, 1);
}

int32_t files_set_recheck(EngineContext* ctx, int32_t mode)
{
    // Only 0, 1 and 2 are stored; 3 and above only ask, like negatives.
    return small_setting(&ctx->file_recheck, mode, 2);
}

int32_t files_set_background(EngineContext* ctx, int32_t on)
{
    return small_setting(&ctx->file_background, on > 0 ? 1 : on, 1);
}
