// Text helpers shared by the string, item-list and character families.
//
// Every text routine is written once over the character type: `char` is
// multibyte text in the engine's code page, where a double-byte character
// counts as one character and is never split; `wchar_t` is UTF-16, counted in
// units. The few calls that differ between the two (system case mapping,
// locale comparison, argument and result access) are overloads below, so
// that the algorithms in strings.cpp and items.cpp exist once.
#pragma once
#include "scratch.h"
#include "text.h"
#include "dispatch.h"
#include "heap.h"
#include "msgids.h"
#include <cstddef>
#include <cstdint>
#include <cstring>

// Character stepping. width() answers how many units the character at p
// takes, never reaching `end`.
template <typename Ch>
struct Glyphs;

template <>
struct Glyphs<char> {
    explicit Glyphs(const EngineContext* ctx)
    {
        CPINFO info = {};
        dbcs = GetCPInfo(engine_code_page(ctx), &info) && info.MaxCharSize == 2;
        memcpy(lead, info.LeadByte, sizeof lead);
    }
    bool is_lead(unsigned char c) const
    {
        for (int i = 0; i + 1 < MAX_LEADBYTES && (lead[i] | lead[i + 1]); i += 2)
            if (c >= lead[i] && c <= lead[i + 1])
                return true;
        return false;
    }
    size_t width(const char* p, const char* end) const
    {
        return dbcs && p + 1 < end && p[1] && is_lead((unsigned char)*p) ? 2 : 1;
    }
    bool dbcs;
    BYTE lead[MAX_LEADBYTES];
};

template <>
struct Glyphs<wchar_t> {
    explicit Glyphs(const EngineContext*) {}
    size_t width(const wchar_t* p, const wchar_t* end) const
    {
        return p + 1 < end && is_surrogate_pair(p[0], p[1]) ? 2 : 1;
    }
};

template <typename Ch>
size_t count_chars(const Glyphs<Ch>& g, const Ch* s, const Ch* end)
{
    size_t n = 0;
    for (; s < end; s += g.width(s, end))
        ++n;
    return n;
}

// The position `k` characters on from s (or end).
template <typename Ch>
const Ch* skip_chars(const Glyphs<Ch>& g, const Ch* s, const Ch* end, size_t k)
{
    for (; k && s < end; --k)
        s += g.width(s, end);
    return s;
}

// --- hex digits (the hex forms of text and of binary data)

constexpr char hex_digits[] = "0123456789ABCDEF";

// The value of a hexadecimal digit (either case), -1 for another character.
template <typename Ch>
int hex_value(Ch ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// --- the calls that differ between the twins

inline const char* arg_str(const CallDesc* c, int i, char) { return arg_text(c, i); }
inline const wchar_t* arg_str(const CallDesc* c, int i, wchar_t) { return arg_wtext(c, i); }
template <typename Ch>
const Ch* arg_str(const CallDesc* c, int i) { return arg_str(c, i, Ch()); }

inline void ret_str(CallDesc* c, const char* s, size_t n) { ret_text(c, s, n); }
inline void ret_str(CallDesc* c, const wchar_t* s, size_t n) { ret_wtext(c, s, n); }

// Upper-cases n units in place with the system's character mapping; the
// length never changes, so positions in a folded copy are positions in the
// original.
inline void fold_upper(char* s, size_t n) { CharUpperBuffA(s, (DWORD)n); }
inline void fold_upper(wchar_t* s, size_t n) { CharUpperBuffW(s, (DWORD)n); }

// Locale-aware comparison; answers CSTR_LESS_THAN/EQUAL/GREATER_THAN, 0 on failure.
inline int locale_compare(const char* a, size_t na, const char* b, size_t nb, DWORD flags)
{
    return CompareStringA(LOCALE_USER_DEFAULT, flags, a, (int)na, b, (int)nb);
}
inline int locale_compare(const wchar_t* a, size_t na, const wchar_t* b, size_t nb, DWORD flags)
{
    return CompareStringW(LOCALE_USER_DEFAULT, flags, a, (int)na, b, (int)nb);
}

// --- results, allocated once at their final size in the string heap

// A result of `len` units (and a terminator) to be filled in by the caller,
// then handed over with give_result. Null with 3096 when the heap is full.
template <typename Ch>
Ch* new_result(CallDesc* c, uint64_t len, uint32_t* offset)
{
    *offset = 0;
    if (len < (0x7FFFFFF0u / sizeof(Ch)))
        *offset = VMalloc(c->ctx, (uint32_t)((len + 1) * sizeof(Ch)));
    if (!*offset) {
        c->ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return nullptr;
    }
    Ch* p = reinterpret_cast<Ch*>(c->ctx->heap_base + *offset);
    p[len] = 0;
    return p;
}

inline void give_result(CallDesc* c, uint32_t offset, char) { ret_heap_text(c, offset); }
inline void give_result(CallDesc* c, uint32_t offset, wchar_t) { ret_heap_wtext(c, offset); }
template <typename Ch>
void give_result(CallDesc* c, uint32_t offset) { give_result(c, offset, Ch()); }

// A case-folded work copy of [s, s + n) for the case-insensitive forms.
template <typename Ch>
Ch* folded_copy(CallDesc* c, Scratch& buf, const Ch* s, size_t n)
{
    if (!buf) {
        c->ctx->error = MSG_NO_MEMORY;
        return nullptr;
    }
    Ch* p = buf.as<Ch>();
    memcpy(p, s, n * sizeof(Ch));
    p[n] = 0;
    fold_upper(p, n);
    return p;
}

// Runs the multibyte or the UTF-16 instance of a worker by the call's wide flag.
template <void (*Narrow)(CallDesc*), void (*Wide)(CallDesc*)>
void twin(CallDesc* c)
{
    if (c->wide)
        Wide(c);
    else
        Narrow(c);
}

// --- wildcard matching (StrIndexWild, StrLenWild, StrSubWild, ItemLocateWild)

// Units of text at t matched by the '*'-free run [p, pe), in which '?'
// matches any one character; 0 when the run does not match there.
template <typename Ch>
size_t wild_run(const Glyphs<Ch>& g, const Ch* t, const Ch* te, const Ch* p, const Ch* pe)
{
    const Ch* t0 = t;
    while (p < pe) {
        if (t >= te)
            return 0;
        size_t wt = g.width(t, te);
        size_t wp = g.width(p, pe);
        if (!(wp == 1 && *p == '?') && (wp != wt || memcmp(p, t, wt * sizeof(Ch)) != 0))
            return 0;
        p += wp;
        t += wt;
    }
    return t - t0;
}

// Units of the text [t, te) matched by the pattern [p, pe) from t, 0 for no
// match. '*' matches any run, '?' one character; text and pattern are folded
// by the caller. After a '*' the next literal run is taken at the first place
// it matches (the shortest match), and a trailing '*' takes the whole rest.
template <typename Ch>
size_t wild_match(const Glyphs<Ch>& g, const Ch* t, const Ch* te, const Ch* p, const Ch* pe)
{
    const Ch* t0 = t;
    bool star = false;
    while (p < pe) {
        if (*p == '*') {
            star = true;
            ++p;
            continue;
        }
        const Ch* run = p;
        while (p < pe && *p != '*')
            p += g.width(p, pe);
        if (!star) {
            size_t n = wild_run(g, t, te, run, p);
            if (!n)
                return 0;
            t += n;
            continue;
        }
        size_t n = 0;
        for (; t < te; t += g.width(t, te))
            if ((n = wild_run(g, t, te, run, p)) != 0)
                break;
        if (!n)
            return 0;
        t += n;
        star = false;
    }
    if (star)
        t = te;
    return t - t0;
}

// Characters of the pattern other than '*'.
template <typename Ch>
size_t wild_fixed_chars(const Glyphs<Ch>& g, const Ch* p, const Ch* pe)
{
    size_t n = 0;
    for (; p < pe; p += g.width(p, pe))
        n += *p != '*';
    return n;
}
