// Small text helpers shared by the engine and the function families, for
// multibyte and UTF-16 text alike.
#pragma once
#include <cstddef>
#include <cstdint>

template <typename Ch>
size_t text_len(const Ch* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// A UTF-16 surrogate pair is one character: everything that counts, steps
// over or cuts wide text by characters keeps the two units together.
inline bool is_surrogate_pair(wchar_t a, wchar_t b)
{
    return a >= 0xD800 && a <= 0xDBFF && b >= 0xDC00 && b <= 0xDFFF;
}

// Multibyte text is measured sixteen bytes at a time (the string values of
// long texts are measured each time they are read): with SSE2 where the
// processor has it, else four words at a time. An aligned 16-byte block
// never crosses a page, so the bytes read around the text are always there.
size_t text_len_wide_blocks(const char* s);
extern const bool text_len_sse2;

inline size_t text_len_words(const char* s)
{
    typedef uint32_t __attribute__((may_alias)) Word;
    const char* p = s;
    for (; (uintptr_t)p & 15; ++p)
        if (!*p)
            return (size_t)(p - s);
    auto zero_in = [](uint32_t w) { return (w - 0x01010101u) & ~w & 0x80808080u; };
    const Word* w = reinterpret_cast<const Word*>(p);
    while (!(zero_in(w[0]) | zero_in(w[1]) | zero_in(w[2]) | zero_in(w[3])))
        w += 4;
    p = reinterpret_cast<const char*>(w);
    while (*p)
        ++p;
    return (size_t)(p - s);
}

template <>
inline size_t text_len<char>(const char* s)
{
    return text_len_sse2 ? text_len_wide_blocks(s) : text_len_words(s);
}

// Is the text integer-valued: blanks, sign characters directly before the
// digits, at least one digit, nothing after (not even a blank)? Its value
// takes at most one sign and accumulates the digits in 32 bits with
// wrap-around, so "--5" is 0 and 4294967297 is 1.
template <typename Ch>
bool text_int_valued(const Ch* s, int32_t* value)
{
    const Ch* p = s;
    while (*p == ' ')
        ++p;
    const Ch* signs = p;
    while (*p == '+' || *p == '-')
        ++p;
    const Ch* digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == digits || *p)
        return false;
    const Ch* q = signs;
    bool negative = false;
    if (*q == '+' || *q == '-')
        negative = *q++ == '-';
    uint32_t v = 0;
    while (*q >= '0' && *q <= '9')
        v = v * 10 + (uint32_t)(*q++ - '0');
    *value = (int32_t)(negative ? 0u - v : v);
    return true;
}
