// The string functions (the names beginning with Str). Each algorithm is a
// template over the character type and serves both the multibyte and the
// UTF-16 form of its function; positions and lengths are 1-based characters
// (UTF-16 units in the wide form) unless a function says otherwise.
#include "dispatch.h"
#include "platform.h"
#include "numconv.h"
#include "syserr.h"
#include "textkit.h"
#include <iterator>

namespace {

// Blank and tab are single units in both forms, so a unit test is enough.
inline bool is_blank_or_tab(unsigned c) { return c == ' ' || c == '\t'; }

// Start position of the searches (StrIndex, StrScan): 0 means the first
// character forward and the last backward; answers 0 when out of range.
int64_t search_start(int64_t start, size_t n, bool back)
{
    if (start == 0)
        start = back ? (int64_t)n : 1;
    // For example, with n = 5, a backward start of 0 becomes 5, and a start of 7 or -2 becomes 0.
    return start <= 0 || start > (int64_t)n ? 0 : start;
}

// Unit offsets of every character start, and of the end, for the workers
// that address characters by number: made for double-byte text and for
// UTF-16 text with surrogate pairs; elsewhere a character is a unit.
template <typename Ch>
class CharIndex {
public:
    // Builds the table by walking the text one character at a time; without two-unit characters it
    // keeps no table, and positions map one to one onto units.
    CharIndex(CallDesc* c, const Glyphs<Ch>& g, const Ch* s, size_t units) : s_(s)
    {
        // Only text with characters of two units needs the offsets.
        bool wide_chars = false;
        // Narrow text is indexed only when the code page is double-byte; wide text is indexed only
        // when at least one surrogate pair is present.
        if constexpr (sizeof(Ch) == 1)
            wide_chars = g.dbcs;
        else
            for (size_t i = 0; i + 1 < units && !wide_chars; i++)
                wide_chars = is_surrogate_pair(s[i], s[i + 1]);
        if (!wide_chars) {
            chars_ = units;
            return;
        }
        // One entry per unit plus the end is enough, because every character covers at least one
        // unit.
        if (!buf_.reset((uint64_t)(units + 1) * sizeof(uint32_t))) {
            c->ctx->error = MSG_NO_MEMORY;
            ok_ = false;
            return;
        }
        uint32_t* at = buf_.as<uint32_t>();
        const Ch* end = s + units;
        size_t k = 0;
        // For example, narrow "aXYb" with XY one double-byte character gives the offsets 0, 1, 3
        // and the end 4, so chars() is 3.
        for (const Ch* p = s; p < end; p += g.width(p, end))
            at[k++] = (uint32_t)(p - s);
        // The end entry lets at(chars()) and units_before(i + 1) - units_before(i) work for the
        // last character.
        at[k] = (uint32_t)units;
        chars_ = k;
        at_ = at;
    }
    bool ok() const { return ok_; }
    size_t chars() const { return chars_; }
    // Units before character i (0-based; i == chars() is the end).
    size_t units_before(size_t i) const { return at_ ? at_[i] : i; }
    const Ch* at(size_t i) const { return s_ + units_before(i); }

private:
    const Ch* s_;
    Scratch buf_;
    // Null means no table, and a character number is its unit offset.
    const uint32_t* at_ = nullptr;
    size_t chars_ = 0;
    // False only after a failed allocation, with the error already set; callers check ok() before
    // any lookup.
    bool ok_ = true;
};

// --- StrLen, StrCharCount

template <typename Ch>
void str_len(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    // The count is cut to 32 bits for the integer result.
    ret_int(c, (int32_t)count_chars(Glyphs<Ch>(c->ctx), s, s + text_len(s)));
}

// --- StrByteCount: length in bytes of the multibyte (mode 0) or UTF-16
// (mode 1) form of any value, or of the form it has (-1).

void str_byte_count(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const ValueRecord& v = c->args[1];
    int mode = arg_int(c, 2);
    // Checked before anything is measured, so a bad mode is an error for every type of value.
    if (mode < -1 || mode > 1) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    UINT cp = engine_code_page(ctx);
    int32_t bytes = 0;
    // Arrays are refused before any text check.
    if (v.type & VT_KARRAY) {
        ctx->error = MSG_NOT_A_STRING;
        return;
    }
    // Wide text in mode -1 or 1 costs two bytes per UTF-16 unit, with no conversion.
    if ((v.type & VT_KWSTR) && v.wtext && mode != 0) {
        bytes = 2 * (int32_t)text_len(heap_wtext(ctx, v.wtext));
    } else if ((v.type & VT_KWSTR) && v.wtext) {
        // The -1 length counts the terminator, which is taken off here.
        bytes = WideCharToMultiByte(cp, 0, heap_wtext(ctx, v.wtext), -1, nullptr, 0, nullptr, nullptr) - 1;
    } else if ((v.type & VT_KSTR) && v.text) {
        const char* s = heap_text(ctx, v.text);
        // Narrow text in mode 0 or -1 is its byte length; mode 1 converts it, drops the terminator
        // and doubles the count.
        bytes = mode == 1 ? 2 * (MultiByteToWideChar(cp, 0, s, -1, nullptr, 0) - 1) : (int32_t)text_len(s);
    } else if (v.type & (VT_KINT | VT_KFLOAT)) {
        char num[FLOAT_TEXT_SIZE];
        int n = (v.type & VT_KINT) ? int_to_text(v.integer, num)
                                   : float_to_text(ctx, v.real, num, sizeof num);
        if (ctx->error)
            return;
        bytes = mode == 1 ? 2 * n : n;
    } else if (v.type & VT_KCOM) {
        VARIANT t;
        VariantInit(&t);
        // A COM value counts only if it converts to a string; the copy in t is freed below.
        if (FAILED(VariantChangeType(&t, const_cast<VARIANT*>(&v.variant), 0, VT_BSTR))) {
            ctx->error = MSG_NOT_A_STRING;
            return;
        }
        UINT units = SysStringLen(V_BSTR(&t));
        // Mode -1 is measured as UTF-16 here, because the converted value is wide.
        bytes = mode == 0 ? WideCharToMultiByte(cp, 0, V_BSTR(&t), (int)units, nullptr, 0, nullptr, nullptr)
                          : 2 * (int32_t)units;
        VariantClear(&t);
    }
    // A conversion that fails and answers 0 becomes -1 after the terminator is removed, so it is
    // clamped to 0. Types that match no branch also answer 0.
    ret_int(c, bytes < 0 ? 0 : bytes);
}

// --- StrCmp, StriCmp

template <typename Ch, bool NoCase>
void str_cmp(CallDesc* c)
{
    const Ch* a = arg_str<Ch>(c, 1);
    const Ch* b = arg_str<Ch>(c, 2);
    DWORD flags = NoCase ? NORM_IGNORECASE : 0;
    int r;
    if constexpr (sizeof(Ch) == 2) {
        if (!platform.nt) {
            // Off the NT family the comparison is made on the narrowed texts.
            UINT cp = engine_code_page(c->ctx);
            // Both lengths include the terminator, so the two texts sit back to back in one buffer
            // and na - 1 and nb - 1 are their lengths.
            int na = WideCharToMultiByte(cp, 0, a, -1, nullptr, 0, nullptr, nullptr);
            int nb = WideCharToMultiByte(cp, 0, b, -1, nullptr, 0, nullptr, nullptr);
            Scratch buf((uint64_t)na + nb);
            if (!buf) {
                c->ctx->error = MSG_NO_MEMORY;
                return;
            }
            char* narrow = buf.as<char>();
            WideCharToMultiByte(cp, 0, a, -1, narrow, na, nullptr, nullptr);
            WideCharToMultiByte(cp, 0, b, -1, narrow + na, nb, nullptr, nullptr);
            r = locale_compare(narrow, na - 1, narrow + na, nb - 1, flags);
            // CSTR_LESS_THAN, CSTR_EQUAL and CSTR_GREATER_THAN become -1, 0 and 1; a failed
            // comparison (0) answers 0.
            ret_int(c, r ? r - CSTR_EQUAL : 0);
            return;
        }
    }
    r = locale_compare(a, text_len(a), b, text_len(b), flags);
    ret_int(c, r ? r - CSTR_EQUAL : 0);
}

// --- StrUpper, StrLower

inline int case_map(const char* s, int n, char* out, int room, DWORD how)
{
    return LCMapStringA(LOCALE_USER_DEFAULT, how, s, n, out, room);
}
inline int case_map(const wchar_t* s, int n, wchar_t* out, int room, DWORD how)
{
    return LCMapStringW(LOCALE_USER_DEFAULT, how, s, n, out, room);
}

// How is the LCMAP flag that picks the upper or lower mapping.
template <typename Ch, DWORD How>
void str_case(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    int n = (int)text_len(s);
    // An empty text is answered as it is, without asking the system.
    if (n == 0) {
        ret_str(c, s, 0);
        return;
    }
    // A mapping the system refuses is error 1825 with the system's reason,
    // never an empty (or half-filled) answer.
    auto refused = [c] {
        // Read first, before any other call can replace the last error.
        DWORD code = GetLastError();
        c->ctx->error = MSG_FUNCTION_FAILED;
        err_append_system(c->ctx, "LCMapString", code);
    };
    // With no room, the first call only reports the length the mapping needs.
    int len = case_map(s, n, (Ch*)nullptr, 0, How);
    if (len <= 0) {
        refused();
        return;
    }
    uint32_t off;
    Ch* out = new_result<Ch>(c, len, &off);
    if (!out)
        return;
    // The second call has to fill exactly the measured length; any other count is treated as a
    // refusal, and the result block is freed.
    if (case_map(s, n, out, len, How) != len) {
        refused();
        VFree(c->ctx, off);
        return;
    }
    give_result<Ch>(c, off);
}

// --- StrSub

template <typename Ch>
void str_sub(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    int64_t start = arg_int(c, 2);
    int64_t length = arg_int(c, 3);
    size_t units = text_len(s);
    Glyphs<Ch> g(c->ctx);
    CharIndex<Ch> idx(c, g, s, units);
    if (!idx.ok())
        return;
    int64_t n = idx.chars();
    // The characters from start to the end; for example, with n = 10 and start = 4, rest is 7, so
    // a length of -1 or 20 becomes 7.
    int64_t rest = n - start + 1;
    if (length == -1 || length > rest)
        length = rest;
    // Every out-of-range case answers empty text; for example, start 11 on 10 characters makes
    // rest, and so length, 0.
    if ((start <= 0 && length != 0) || (start > n && length > 0) || length <= 0) {
        ret_str(c, s, 0);
        return;
    }
    // Here 1 <= start <= n and start - 1 + length <= n, so both table lookups are in range, and
    // the slice never splits a two-unit character.
    const Ch* from = idx.at(start - 1);
    ret_str(c, from, idx.at(start - 1 + length) - from);
}

// --- StrTrim: blanks and tabs only

template <typename Ch>
void str_trim(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    const Ch* end = s + text_len(s);
    Glyphs<Ch> g(c->ctx);
    // Leading blanks are dropped one unit at a time.
    while (s < end && is_blank_or_tab(*s))
        ++s;
    const Ch* last = s;  // end of the last character that is not blank
    for (const Ch* p = s; p < end;) {
        size_t w = g.width(p, end);
        p += w;
        // A character of more than one unit never counts as blank, even when its last unit has a
        // blank's code.
        if (w > 1 || !is_blank_or_tab(p[-1]))
            last = p;
    }
    ret_str(c, s, last - s);
}

// --- StrIndex, StrIndexNc, StrScan: the text (argument 1), what to look for
// (2), the start (3) and the direction (4).

template <typename Ch>
struct Search {
    CallDesc* c;
    const Ch* s;
    const Ch* what;
    size_t units, what_units;
    bool back;
    Glyphs<Ch> g;
    CharIndex<Ch> idx;
    // Set by ready(); holds 0 until then.
    int64_t start = 0;

    // Arguments 1, 2 and 4 are read here; the start (argument 3) is read in ready(), once the
    // character count is known.
    explicit Search(CallDesc* call)
        : c(call), s(arg_str<Ch>(call, 1)), what(arg_str<Ch>(call, 2)), units(text_len(s)),
          what_units(text_len(what)), back(arg_int(call, 4) != 0), g(call->ctx),
          idx(call, g, s, units)
    {
    }

    // False when the answer is already given: a start out of range or
    // nothing to look for answers the start, a failure nothing.
    bool ready()
    {
        if (!idx.ok())
            return false;
        start = search_start(arg_int(c, 3), idx.chars(), back);
        // Empty text to look for answers the checked start itself.
        if (start == 0 || what_units == 0) {
            ret_int(c, (int32_t)start);
            return false;
        }
        return true;
    }

    // Answers the first character position from `from` to `to` (1-based,
    // inclusive, in the search's direction) where found(p) holds, or 0.
    template <typename Found>
    void answer_first(int64_t from, int64_t to, Found found)
    {
        // When from is already past to in the search's direction, nothing is tried, and the answer
        // is 0.
        for (int64_t p = from; back ? p >= to : p <= to; p += back ? -1 : 1)
            if (found(p)) {
                ret_int(c, (int32_t)p);
                return;
            }
        ret_int(c, 0);
    }
};

template <typename Ch, bool NoCase>
void str_index(CallDesc* c)
{
    Search<Ch> q(c);
    if (!q.ready())
        return;
    const Ch* s = q.s;
    const Ch* sub = q.what;
    const size_t units = q.units, subunits = q.what_units;
    Scratch fs, fsub;
    if (NoCase) {
        // Room for the terminator as well. With NoCase, both the text and the pattern are compared
        // through folded copies.
        fs.reset((uint64_t)(units + 1) * sizeof(Ch));
        fsub.reset((uint64_t)(subunits + 1) * sizeof(Ch));
        s = folded_copy(c, fs, s, units);
        // The pattern is folded only when the text was; a null copy ends the call with no answer.
        sub = s ? folded_copy(c, fsub, sub, subunits) : nullptr;
        if (!sub)
            return;
    }
    const int64_t subchars = (int64_t)count_chars(q.g, sub, sub + subunits);
    // Checks first that the pattern fits in the units that remain, then compares one unit before
    // the full memcmp.
    auto match_at = [&](int64_t p) {  // p: 1-based character
        size_t at = q.idx.units_before(p - 1);
        return at + subunits <= units && s[at] == sub[0] &&
               memcmp(s + at, sub, subunits * sizeof(Ch)) == 0;
    };
    // Forward the match must fit before the end; backward it may begin no
    // later than the start allows it to end there.
    if (!q.back)
        q.answer_first(q.start, q.idx.chars() - subchars + 1, match_at);
    else
        q.answer_first(q.start - subchars + 1, 1, match_at);
}

// Answers the position of the first character that also appears in the set given as argument 2.
template <typename Ch>
void str_scan(CallDesc* c)
{
    Search<Ch> q(c);
    if (!q.ready())
        return;
    const Ch* set_end = q.what + q.what_units;
    auto in_set = [&](int64_t p) {
        const Ch* ch = q.idx.at(p - 1);
        // The width comes from the table, so a two-unit character is compared whole.
        size_t w = q.idx.units_before(p) - q.idx.units_before(p - 1);
        for (const Ch* k = q.what; k < set_end;) {
            size_t wk = q.g.width(k, set_end);
            // A set member matches only a character of the same width and the same units.
            if (wk == w && memcmp(k, ch, w * sizeof(Ch)) == 0)
                return true;
            k += wk;
        }
        return false;
    };
    // Backward the search ends at 1, forward at the last character.
    q.answer_first(q.start, q.back ? 1 : q.idx.chars(), in_set);
}

// --- StrCnt: positions are units (bytes in the multibyte form)

template <typename Ch>
void str_cnt(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    const Ch* sub = arg_str<Ch>(c, 2);
    int64_t start = arg_int(c, 3), end = arg_int(c, 4);
    // Only bit 0 of argument 5 selects case matching.
    bool match_case = arg_int(c, 5) & 1;
    int64_t n = (int64_t)text_len(s), m = (int64_t)text_len(sub);
    // Empty text or pattern answers 0 before the positions are checked, so a bad start is no error
    // then.
    if (n == 0 || m == 0) {
        ret_int(c, 0);
        return;
    }
    // 0 means the first unit and -1 the last; for example, with n = 8, an end of -1 becomes 8.
    auto pos = [n](int64_t v) { return v == 0 ? 1 : v == -1 ? n : v; };
    start = pos(start);
    end = pos(end);
    if (start < 1 || start > n) {
        c->ctx->error = MSG_STRCNT_BAD_START;
        return;
    }
    if (end < 1 || end > n) {
        c->ctx->error = MSG_STRCNT_BAD_END;
        return;
    }
    Scratch fs, fsub;
    if (!match_case) {
        fs.reset((uint64_t)(n + 1) * sizeof(Ch));
        fsub.reset((uint64_t)(m + 1) * sizeof(Ch));
        s = folded_copy(c, fs, s, (size_t)n);
        sub = s ? folded_copy(c, fsub, sub, (size_t)m) : nullptr;
        if (!sub)
            return;
    }
    // The start and end may come in either order.
    int64_t lo = start < end ? start : end, hi = start < end ? end : start;
    int32_t count = 0;
    // A match has to begin between lo and hi but may run past hi while it fits in the text;
    // matches do not overlap, so "aa" counts twice in "aaaa".
    for (int64_t p = lo; p <= hi && p - 1 + m <= n;) {
        if (memcmp(s + p - 1, sub, (size_t)m * sizeof(Ch)) == 0) {
            ++count;
            p += m;
        } else {
            ++p;
        }
    }
    ret_int(c, count);
}

// --- StrReplace: counted first, then built in one allocation

template <typename Ch>
void str_replace(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    const Ch* old = arg_str<Ch>(c, 2);
    const Ch* rep = arg_str<Ch>(c, 3);
    size_t n = text_len(s), no = text_len(old), nr = text_len(rep);
    // An empty text or an empty old part answers the text unchanged.
    if (n == 0 || no == 0) {
        ret_str(c, s, n);
        return;
    }
    Glyphs<Ch> g(c->ctx);
    const Ch* end = s + n;
    auto scan = [&](auto&& on_match) {
        for (const Ch* p = s; p < end;) {
            // Matches are tried only at character starts, because any other step goes a whole
            // character.
            if ((size_t)(end - p) >= no && memcmp(p, old, no * sizeof(Ch)) == 0) {
                on_match(p);
                p += no;
            } else {
                p += g.width(p, end);
            }
        }
    };
    uint64_t hits = 0;
    // The first pass only counts; the second uses the same scan, so it finds the same hits.
    scan([&](const Ch*) { ++hits; });
    uint32_t off;
    // For example, 10 units with 2 hits of a 3-unit old part and a 1-unit replacement need 10 + 2
    // - 6 = 6 units.
    Ch* out = new_result<Ch>(c, n + hits * nr - hits * no, &off);
    if (!out)
        return;
    const Ch* copied = s;
    // Copies the gap up to each hit, then the replacement.
    scan([&](const Ch* p) {
        memcpy(out, copied, (p - copied) * sizeof(Ch));
        out += p - copied;
        memcpy(out, rep, nr * sizeof(Ch));
        out += nr;
        copied = p + no;
    });
    // Copies the text that follows the last hit.
    memcpy(out, copied, (end - copied) * sizeof(Ch));
    give_result<Ch>(c, off);
}

// --- StrClean

template <typename Ch>
void str_clean(CallDesc* c)
{
    const Ch* s = arg_str<Ch>(c, 1);
    const Ch* list = arg_str<Ch>(c, 2);
    const Ch* rep = arg_str<Ch>(c, 3);
    int32_t match_case = arg_int(c, 4), mode = arg_int(c, 5);
    // Both options are checked before any memory is used.
    if (match_case != 0 && match_case != 1) {
        c->ctx->error = MSG_STRCLEAN_BAD_MATCHCASE;
        return;
    }
    if (mode != 1 && mode != 2) {
        c->ctx->error = MSG_STRCLEAN_BAD_MODE;
        return;
    }
    size_t n = text_len(s), nl = text_len(list), nr = text_len(rep);
    Scratch fs, fl;
    const Ch* key = s;  // what is compared: the text or its folded copy
    if (!match_case) {
        fs.reset((uint64_t)(n + 1) * sizeof(Ch));
        fl.reset((uint64_t)(nl + 1) * sizeof(Ch));
        key = folded_copy(c, fs, s, n);
        list = key ? folded_copy(c, fl, list, nl) : nullptr;
        if (!list)
            return;
    }
    Glyphs<Ch> g(c->ctx);
    const Ch* list_end = list + nl;
    // Compares whole characters, so part of a two-unit character never matches.
    auto listed = [&](const Ch* ch, size_t w) {
        for (const Ch* q = list; q < list_end;) {
            size_t wq = g.width(q, list_end);
            if (wq == w && memcmp(q, ch, w * sizeof(Ch)) == 0)
                return true;
            q += wq;
        }
        return false;
    };
    // Mode 1 replaces the listed characters; mode 2 replaces every character not in the list.
    const bool replace_listed = mode == 1;
    // Walking with null only counts the units, so the same walk sizes the result and then fills
    // it. For example, "a-b" with list "-" and empty replacement gives "ab" in mode 1 and "-" in
    // mode 2.
    auto walk = [&](Ch* out) {
        size_t units = 0;
        for (size_t i = 0; i < n;) {
            size_t w = g.width(s + i, s + n);
            bool hit = listed(key + i, w) == replace_listed;
            // Kept characters are copied from the original text, not the folded key, so their case
            // stays.
            const Ch* from = hit ? rep : s + i;
            size_t len = hit ? nr : w;
            if (out)
                memcpy(out + units, from, len * sizeof(Ch));
            units += len;
            i += w;
        }
        return units;
    };
    uint32_t off;
    Ch* out = new_result<Ch>(c, walk(nullptr), &off);
    if (!out)
        return;
    walk(out);
    give_result<Ch>(c, off);
}

// --- StrIndexWild, StrLenWild, StrSubWild

template <typename Ch>
struct WildCall {
    // n and np are lengths in units.
    const Ch* s;        // the original text
    const Ch* key;      // its folded copy
    const Ch* pat;      // the folded pattern
    size_t n, np;
};

// Folds the text and pattern of a wildcard call; false on failure (error set).
template <typename Ch>
bool wild_prepare(CallDesc* c, Scratch& fs, Scratch& fp, WildCall<Ch>* w)
{
    w->s = arg_str<Ch>(c, 1);
    const Ch* p = arg_str<Ch>(c, 2);
    w->n = text_len(w->s);
    w->np = text_len(p);
    fs.reset((uint64_t)(w->n + 1) * sizeof(Ch));
    fp.reset((uint64_t)(w->np + 1) * sizeof(Ch));
    w->key = folded_copy(c, fs, w->s, w->n);
    w->pat = w->key ? folded_copy(c, fp, p, w->np) : nullptr;
    return w->pat != nullptr;
}

template <typename Ch>
void str_index_wild(CallDesc* c)
{
    // A start of 0 means the first character.
    int64_t start = arg_int(c, 3);
    if (start == 0)
        start = 1;
    const Ch* pattern = arg_str<Ch>(c, 2);
    // An empty pattern answers the start, even past the text's end.
    if (!*pattern) {
        ret_int(c, (int32_t)start);
        return;
    }
    if (!*arg_str<Ch>(c, 1) || start < 0) {
        ret_int(c, 0);
        return;
    }
    Scratch fs, fp;
    WildCall<Ch> w;
    if (!wild_prepare(c, fs, fp, &w))
        return;
    Glyphs<Ch> g(c->ctx);
    const Ch* end = w.key + w.n;
    const Ch* pend = w.pat + w.np;
    const size_t fixed = wild_fixed_chars(g, w.pat, pend);
    // Moves to the start character in the folded text.
    const Ch* t = skip_chars(g, w.key, end, (size_t)(start - 1));
    size_t left = count_chars(g, t, end);
    // p is the character position, and left is the number of characters from p to the end;
    // positions with fewer than fixed characters left are not tried.
    for (int64_t p = start; t < end && left >= fixed && left > 0; ++p, --left) {
        if (wild_match(g, t, end, w.pat, pend)) {
            ret_int(c, (int32_t)p);
            return;
        }
        t += g.width(t, end);
    }
    ret_int(c, 0);
}

// StrLenWild (length in characters) and StrSubWild (the text) of the
// wildcard match that begins at `start`.
template <typename Ch, bool Text>
void str_wild_at(CallDesc* c)
{
    // A start of 0 means the first character.
    int64_t start = arg_int(c, 3);
    if (start == 0)
        start = 1;
    const Ch* s = arg_str<Ch>(c, 1);
    auto nothing = [&] {
        if (Text)
            ret_str(c, s, 0);
        else
            ret_int(c, 0);
    };
    // Empty text, an empty pattern or a negative start answers empty text (StrSubWild) or 0
    // (StrLenWild).
    if (!*s || !*arg_str<Ch>(c, 2) || start < 0) {
        nothing();
        return;
    }
    Scratch fs, fp;
    WildCall<Ch> w;
    if (!wild_prepare(c, fs, fp, &w))
        return;
    Glyphs<Ch> g(c->ctx);
    const Ch* end = w.key + w.n;
    const Ch* t = skip_chars(g, w.key, end, (size_t)(start - 1));
    // A start past the last character answers the same.
    if (t >= end) {
        nothing();
        return;
    }
    // The match is measured in the folded text; the same unit offset in the original text gives
    // the returned slice, with its case kept.
    size_t units = wild_match(g, t, end, w.pat, w.pat + w.np);
    if (Text)
        ret_str(c, w.s + (t - w.key), units);
    else
        ret_int(c, (int32_t)count_chars(g, t, t + units));
}

// --- StrTypeInfo

inline BOOL char_types(const char* s, int n, WORD* out)
{
    // The narrow form uses the system default locale; both forms ask for the CT_CTYPE1 bits.
    return GetStringTypeExA(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, s, n, out);
}
inline BOOL char_types(const wchar_t* s, int n, WORD* out)
{
    return GetStringTypeW(CT_CTYPE1, s, n, out);
}

// With any, a bit is set when at least one character has it; otherwise, only when every character
// has it, starting from all 16 bits. Empty text answers 0. The number is returned as text.
template <typename Ch>
void str_type_bits(CallDesc* c, const Ch* s, bool any)
{
    int n = (int)text_len(s);
    uint32_t bits = 0;
    if (n) {
        Scratch buf((uint64_t)n * sizeof(WORD));
        if (!buf) {
            c->ctx->error = MSG_NO_MEMORY;
            return;
        }
        WORD* types = buf.as<WORD>();
        if (!char_types(s, n, types)) {
            c->ctx->error = MSG_FUNCTION_FAILED;
            return;
        }
        bits = any ? 0 : 0xFFFF;
        for (int i = 0; i < n; ++i)
            bits = any ? bits | types[i] : bits & types[i];
    }
    char num[INT_TEXT_SIZE];
    ret_text(c, num, int_to_text((int32_t)bits, num));
}

// The number given as text (optional blanks, one sign, digits, nothing else).
template <typename Ch>
bool read_number(const Ch* s, int32_t* out)
{
    // Only spaces may lead; a tab or trailing text makes it no number, so " -12" is -12 but "12 "
    // is refused.
    while (*s == ' ')
        ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    if (*s < '0' || *s > '9')
        return false;
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        v = v * 10 + (*s - '0');
    if (*s)
        return false;
    *out = neg ? -(int32_t)v : (int32_t)v;
    return true;
}

// Bit i picks names[i], in the CT_CTYPE1 bit order; for example, 3 gives "Upper Lower ". Each name
// is 6 characters with its trailing blank, which is kept.
template <typename Ch>
void str_type_names(CallDesc* c, const Ch* s)
{
    static const char* const names[] = {"Upper ", "Lower ", "Digit ", "Space ", "Punct ",
                                        "Cntrl ", "Blank ", "HexDg ", "Alpha "};
    int32_t bits;
    if (!read_number(s, &bits)) {
        c->ctx->error = MSG_BAD_VALUE;
        return;
    }
    // Room for all nine names.
    char text[sizeof names / sizeof names[0] * 6 + 1];
    size_t n = 0;
    for (size_t i = 0; i < std::size(names); ++i)
        if (bits & (1 << i)) {
            memcpy(text + n, names[i], 6);
            n += 6;
        }
    ret_text(c, text, n);
}

// Mode 0 gives the bits every character has, mode 1 the bits any character has, and mode -1 turns
// such a number back into names.
void str_type_info(CallDesc* c)
{
    const ValueRecord& v = c->args[1];
    // Only a wide string value that has text goes to the wide form.
    bool wide = (v.type & VT_KWSTR) && v.wtext;
    int32_t mode = arg_int(c, 2);
    if (mode == 0 || mode == 1) {
        if (wide)
            str_type_bits(c, arg_wtext(c, 1), mode == 1);
        else
            str_type_bits(c, arg_text(c, 1), mode == 1);
    } else if (mode == -1) {
        if (wide)
            str_type_names(c, arg_wtext(c, 1));
        else
            str_type_names(c, arg_text(c, 1));
    } else {
        c->ctx->error = MSG_BAD_REQUEST;
    }
}

// Each twin pairs the narrow worker with the wide one; strcharcount and strlen name the same pair.
const BuiltinEntry string_entries[] = {
    {"strbytecount", str_byte_count},
    {"strcharcount", twin<str_len<char>, str_len<wchar_t>>},
    {"strclean", twin<str_clean<char>, str_clean<wchar_t>>},
    {"strcmp", twin<str_cmp<char, false>, str_cmp<wchar_t, false>>},
    {"strcnt", twin<str_cnt<char>, str_cnt<wchar_t>>},
    {"stricmp", twin<str_cmp<char, true>, str_cmp<wchar_t, true>>},
    {"strindex", twin<str_index<char, false>, str_index<wchar_t, false>>},
    {"strindexnc", twin<str_index<char, true>, str_index<wchar_t, true>>},
    {"strindexwild", twin<str_index_wild<char>, str_index_wild<wchar_t>>},
    {"strlen", twin<str_len<char>, str_len<wchar_t>>},
    {"strlenwild", twin<str_wild_at<char, false>, str_wild_at<wchar_t, false>>},
    {"strlower", twin<str_case<char, LCMAP_LOWERCASE>, str_case<wchar_t, LCMAP_LOWERCASE>>},
    {"strreplace", twin<str_replace<char>, str_replace<wchar_t>>},
    {"strscan", twin<str_scan<char>, str_scan<wchar_t>>},
    {"strsub", twin<str_sub<char>, str_sub<wchar_t>>},
    {"strsubwild", twin<str_wild_at<char, true>, str_wild_at<wchar_t, true>>},
    {"strtrim", twin<str_trim<char>, str_trim<wchar_t>>},
    {"strtypeinfo", str_type_info},
    {"strupper", twin<str_case<char, LCMAP_UPPERCASE>, str_case<wchar_t, LCMAP_UPPERCASE>>},
};

}  // namespace

// The count follows the table through std::size.
extern const BuiltinFamily family_strings = {"strings", string_entries, std::size(string_entries)};
