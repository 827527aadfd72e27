// Searching binary buffers: BinaryIndex and its forms, BinaryStrCnt and
// BinaryReplace, over the search routines of binary.h.
//
// The case-sensitive forward search is the hot one (whole files are
// scanned): with SSE2 it tests sixteen start positions at once for the
// needle's first and last byte and compares the rest only where both match.
#include "binary.h"
#include "msgids.h"
#include "text.h"
#include "textkit.h"
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <utility>

namespace {

// The first position in [p, e) holding a byte other than 0, or e.
const uint8_t* non_zero(const uint8_t* p, const uint8_t* e)
{
    while (p < e && !*p)
        p++;
    return p;
}

bool same(const uint8_t* a, const uint8_t* b, size_t m, const ByteFold* fold)
{
    if (!fold)
        return memcmp(a, b, m) == 0;
    for (size_t i = 0; i < m; i++)
        if (fold->up[a[i]] != fold->up[b[i]])
            return false;
    return true;
}

// Start positions in [p, last]; the bytes up to last + m are readable.
__attribute__((target("sse2"))) const uint8_t* find_sse2(const uint8_t* p, const uint8_t* last,
                                                          const uint8_t* needle, size_t m)
{
    const __m128i first = _mm_set1_epi8((char)needle[0]);
    const __m128i final = _mm_set1_epi8((char)needle[m - 1]);
    // Sixteen starts at a time while their last bytes stay within the data.
    while (last - p >= 15) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final)));
        while (mask) {
            unsigned bit = (unsigned)__builtin_ctz(mask);
            if (m <= 2 || memcmp(p + bit + 1, needle + 1, m - 2) == 0)
                return p + bit;
            mask &= mask - 1;
        }
        p += 16;
    }
    for (; p <= last; p++)
        if (*p == needle[0] && memcmp(p, needle, m) == 0)
            return p;
    return nullptr;
}

// The last start in [lo, hi] (indices into data); the bytes up to hi + m are
// readable. -1 when there is none.
__attribute__((target("sse2"))) int64_t find_back_sse2(const uint8_t* data, int64_t lo, int64_t hi,
                                                       const uint8_t* needle, size_t m)
{
    const __m128i first = _mm_set1_epi8((char)needle[0]);
    const __m128i final = _mm_set1_epi8((char)needle[m - 1]);
    // The sixteen starts hi-15 .. hi at a time, the highest set bit first.
    while (hi - lo >= 15) {
        const uint8_t* p = data + hi - 15;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
        unsigned mask = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final)));
        while (mask) {
            unsigned bit = 31u - (unsigned)__builtin_clz(mask);
            if (m <= 2 || memcmp(p + bit + 1, needle + 1, m - 2) == 0)
                return hi - 15 + bit;
            mask &= ~(1u << bit);
        }
        hi -= 16;
    }
    for (; hi >= lo; hi--)
        if (data[hi] == needle[0] && memcmp(data + hi, needle, m) == 0)
            return hi;
    return -1;
}

const uint8_t* find_plain(const uint8_t* p, const uint8_t* last, const uint8_t* needle, size_t m,
                          const ByteFold* fold)
{
    if (!fold) {
        for (; p <= last; p++) {
            p = static_cast<const uint8_t*>(memchr(p, needle[0], (size_t)(last - p) + 1));
            if (!p)
                return nullptr;
            if (memcmp(p, needle, m) == 0)
                return p;
        }
        return nullptr;
    }
    uint8_t head = fold->up[needle[0]];
    for (; p <= last; p++)
        if (fold->up[*p] == head && same(p, needle, m, fold))
            return p;
    return nullptr;
}

}  // namespace

int64_t binary_search_fwd(const uint8_t* data, uint32_t from, uint32_t end, const uint8_t* needle,
                          size_t m, const ByteFold* fold)
{
    if (from >= end)
        return -1;
    if (m == 0) {
        const uint8_t* p = non_zero(data + from, data + end);
        return p < data + end ? p - data : -1;
    }
    if (m > end - from)
        return -1;
    const uint8_t* last = data + end - m;
    const uint8_t* p = !fold && text_len_sse2 ? find_sse2(data + from, last, needle, m)
                                              : find_plain(data + from, last, needle, m, fold);
    return p ? p - data : -1;
}

int64_t binary_search_back(const uint8_t* data, uint32_t from, uint32_t end,
                           const uint8_t* needle, size_t m, const ByteFold* fold)
{
    uint64_t limit = (uint64_t)from + 1 < end ? (uint64_t)from + 1 : end;  // matches end by here
    if (m == 0) {
        for (int64_t i = (int64_t)limit - 1; i >= 0; i--)
            if (data[i])
                return i;
        return -1;
    }
    if (m > limit)
        return -1;
    if (!fold && text_len_sse2)
        return find_back_sse2(data, 0, (int64_t)(limit - m), needle, m);
    for (int64_t i = (int64_t)(limit - m); i >= 0; i--)
        if (same(data + i, needle, m, fold))
            return i;
    return -1;
}

namespace {

// The search of the index functions: h, off, (needle), direction; `not_found`
// is what a miss answers.
void index_search(CallDesc* c, const uint8_t* needle, size_t m, bool fold, int32_t not_found)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t off = arg_int(c, 2);
    if (off < 0) {
        c->ctx->error = MSG_BIN_BAD_OFFSET;
        return;
    }
    if ((uint32_t)off >= b->size) {
        c->ctx->error = MSG_BININDEX_PAST_END;
        return;
    }
    ByteFold folding;
    const ByteFold* f = fold ? &folding : nullptr;
    int64_t at = arg_int(c, 4)
                     ? binary_search_back(b->data, (uint32_t)off, b->eod, needle, m, f)
                     : binary_search_fwd(b->data, (uint32_t)off, b->eod, needle, m, f);
    ret_int(c, at < 0 ? not_found : (int32_t)at);
}

const uint8_t* text_arg(CallDesc* c, int i, size_t* m)
{
    const char* s = arg_text(c, i);
    *m = text_len(s);
    return reinterpret_cast<const uint8_t*>(s);
}

void bin_index(CallDesc* c)
{
    size_t m;
    const uint8_t* s = text_arg(c, 3, &m);
    index_search(c, s, m, false, 0);
}

void bin_index_nc(CallDesc* c)
{
    size_t m;
    const uint8_t* s = text_arg(c, 3, &m);
    index_search(c, s, m, true, 0);
}

void bin_index_ex(CallDesc* c)
{
    size_t m;
    const uint8_t* s = text_arg(c, 3, &m);
    index_search(c, s, m, arg_int(c, 5) == 0, -1);
}

// The item is a buffer (its bytes up to its EOD) or a hex text.
void bin_index_bin(CallDesc* c)
{
    const ValueRecord& item = c->args[3];
    bool text = item.type & (VT_KSTR | VT_KWSTR);
    if (!text) {
        BinBuf* from = (item.type & VT_KINT) ? binary_find(c->ctx, item.integer) : nullptr;
        if (!from) {
            c->ctx->error = MSG_BININDEXBIN_BAD_ITEM;
            return;
        }
        return index_search(c, from->data, from->eod, arg_int(c, 5) == 0, -1);
    }
    // Hex digits are ASCII: a UTF-16 text is taken unit by unit.
    size_t len = (item.type & VT_KSTR) ? text_len(heap_text(c->ctx, item.text))
                                       : text_len(heap_wtext(c->ctx, item.wtext));
    Scratch digits(len), bytes(len / 2);
    if (!digits || !bytes) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    char* d = digits.as<char>();
    for (size_t i = 0; i < len; i++) {
        unsigned ch = (item.type & VT_KSTR) ? (uint8_t)heap_text(c->ctx, item.text)[i]
                                            : heap_wtext(c->ctx, item.wtext)[i];
        d[i] = ch < 128 ? (char)ch : '?';
    }
    int64_t m = binary_hex_bytes(d, len);
    if (m < 0) {
        c->ctx->error = MSG_BININDEXBIN_BAD_HEX;
        return;
    }
    binary_hex_decode(d, len, bytes.as<uint8_t>());
    index_search(c, bytes.as<uint8_t>(), (size_t)m, arg_int(c, 5) == 0, -1);
}

// Occurrences that start within the two offsets and end within the EOD,
// case-sensitive, not overlapping.
void bin_str_cnt(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t lo = arg_int(c, 2), hi = arg_int(c, 3);
    if (lo > hi)
        std::swap(lo, hi);
    if (lo < 0 || (uint32_t)hi >= b->size) {
        c->ctx->error = MSG_BININDEX_PAST_END;
        return;
    }
    if ((uint32_t)hi >= b->eod) {
        c->ctx->error = MSG_BIN_OFFSET_PAST_EOD;
        return;
    }
    size_t m;
    const uint8_t* s = text_arg(c, 4, &m);
    if (!m)
        return ret_int(c, 0);
    uint64_t end = (uint64_t)hi + m < b->eod ? (uint64_t)hi + m : b->eod;
    int32_t n = 0;
    for (int64_t at = lo; (at = binary_search_fwd(b->data, (uint32_t)at, (uint32_t)end, s, m,
                                                  nullptr)) >= 0;
         at += (int64_t)m)
        n++;
    ret_int(c, n);
}

// BinaryReplace(h, old, new, match-case): every occurrence of `old` within
// the data, left to right and not overlapping, becomes `new`; answers the
// number of replacements. The new data must fit the buffer (1558); nothing
// changes otherwise.
void bin_replace(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    size_t m, r;
    const uint8_t* old = text_arg(c, 2, &m);
    const uint8_t* with = text_arg(c, 3, &r);
    ByteFold folding;
    const ByteFold* fold = arg_int(c, 4) ? nullptr : &folding;
    if (!m)
        return ret_int(c, 0);
    uint64_t count = 0;
    for (int64_t at = 0; (at = binary_search_fwd(b->data, (uint32_t)at, b->eod, old, m, fold)) >= 0;
         at += (int64_t)m)
        count++;
    uint64_t length = b->eod + count * r - count * m;
    if (length > b->size) {
        c->ctx->error = MSG_BINREPLACE_OVERRUN;
        return;
    }
    if (!count)
        return ret_int(c, 0);
    // Growing data is built in a work block; shrinking data in place, as
    // the writing never passes the reading.
    Scratch work;
    uint8_t* out = b->data;
    if (r > m) {
        if (!work.reset(length)) {
            c->ctx->error = MSG_NO_MEMORY;
            return;
        }
        out = work.as<uint8_t>();
    }
    uint8_t* o = out;
    uint32_t from = 0;
    for (int64_t at = 0; (at = binary_search_fwd(b->data, from, b->eod, old, m, fold)) >= 0;) {
        memmove(o, b->data + from, (size_t)(at - from));
        o += at - from;
        memcpy(o, with, r);
        o += r;
        from = (uint32_t)(at + m);
    }
    memmove(o, b->data + from, b->eod - from);
    if (out != b->data)
        memcpy(b->data, out, (size_t)length);
    else if (length < b->eod)
        memset(b->data + length, 0, b->eod - (size_t)length);  // no stale tail past the EOD
    b->eod = (uint32_t)length;
    ret_int(c, (int32_t)count);
}

const BuiltinEntry entries[] = {
    {"binaryindex", bin_index},
    {"binaryindexbin", bin_index_bin},
    {"binaryindexex", bin_index_ex},
    {"binaryindexnc", bin_index_nc},
    {"binaryreplace", bin_replace},
    {"binarystrcnt", bin_str_cnt},
};

}  // namespace

extern const BuiltinFamily family_binary_search = {"binary search", entries, std::size(entries)};
