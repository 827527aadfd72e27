// Whole-buffer transformations: records kept in a hash table or sorted
// (BinaryHashRec, BinarySort), byte translation through a table
// (BinaryXlate) and text encoding conversion (BinaryConvert).
#include "binary.h"
#include "msgids.h"
#include "textkit.h"
#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// --- the record model: size ÷ record size records, each with a key field
// at a fixed offset

struct Records {
    BinBuf* b;
    uint32_t size, key_off, key_size, count;
};

bool records_args(CallDesc* c, Records* r, int32_t key_size)
{
    EngineContext* ctx = c->ctx;
    r->b = binary_arg(c, 1);
    if (!r->b)
        return false;
    int32_t size = arg_int(c, 2), key_off = arg_int(c, 3);
    if (size <= 0)
        ctx->error = MSG_BINSORT_BAD_RECORD_SIZE;
    else if (key_off < 0)
        ctx->error = MSG_BINSORT_BAD_KEY_OFFSET;
    else if (key_size <= 0)
        ctx->error = MSG_BINSORT_BAD_KEY_SIZE;
    else if ((int64_t)key_off + key_size > size)
        ctx->error = MSG_BINSORT_KEY_PAST_RECORD;
    else if ((uint32_t)size > r->b->size)
        ctx->error = MSG_BINSORT_RECORD_TOO_LARGE;
    if (ctx->error)
        return false;
    r->size = (uint32_t)size;
    r->key_off = (uint32_t)key_off;
    r->key_size = (uint32_t)key_size;
    r->count = r->b->size / r->size;
    return true;
}

// BinaryHashRec(h, record size, key offset, key size, key value): the
// record holding the key, found or taken by open addressing from the slot
// the key's hash names; answers its offset.
void bin_hash_rec(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    Records r;
    if (!records_args(c, &r, arg_int(c, 4)))
        return;
    const char* key = arg_text(c, 5);
    size_t n = text_len(key);
    if (!n) {
        ctx->error = MSG_BINHASH_NO_KEY;
        return;
    }
    if (n > r.key_size) {
        ctx->error = MSG_BINHASH_KEY_TOO_LONG;
        return;
    }
    // h = c + 2h over the key's bytes taken as signed, in 32 bits.
    uint32_t h = 0;
    for (size_t i = 0; i < n; i++)
        h = (uint32_t)(int32_t)(signed char)key[i] + 2 * h;
    uint32_t start = r.count > 1 ? h % (r.count - 1) : 0;
    ByteFold fold;
    for (uint32_t k = 0; k < r.count; k++) {
        uint32_t slot = start + k < r.count ? start + k : start + k - r.count;
        uint8_t* field = r.b->data + (size_t)slot * r.size + r.key_off;
        if (!field[0]) {
            memcpy(field, key, n);
            if (n < r.key_size)
                field[n] = 0;
            r.b->eod = r.b->size;
            return ret_int(c, (int32_t)(slot * r.size));
        }
        size_t len = 0;
        while (len < r.key_size && field[len])
            len++;
        bool equal = len == n;
        for (size_t i = 0; equal && i < n; i++)
            equal = fold.up[field[i]] == fold.up[(uint8_t)key[i]];
        if (equal) {
            r.b->eod = r.b->size;
            return ret_int(c, (int32_t)(slot * r.size));
        }
    }
    ctx->error = MSG_BINHASH_FULL;
}

// Key types of BinarySort's flags, and the order bit.
enum : int32_t { KEY_STRING = 0, KEY_WORD1 = 1, KEY_WORD2 = 2, KEY_WORD4 = 4, KEY_FLOAT8 = 8,
                 SORT_DESCENDING = 16 };

struct KeyOrder {
    const uint8_t* data;
    const Records* r;
    int32_t type;
    bool descending;

    const uint8_t* key(uint32_t i) const { return data + (size_t)i * r->size + r->key_off; }

    // Negative, 0 or positive as record a's key sorts before, with or after b's.
    int compare(uint32_t a, uint32_t b) const
    {
        const uint8_t* x = key(a);
        const uint8_t* y = key(b);
        switch (type) {
        case KEY_STRING: {
            int nx = (int)(std::find(x, x + r->key_size, 0) - x);
            int ny = (int)(std::find(y, y + r->key_size, 0) - y);
            const char* sx = reinterpret_cast<const char*>(x);
            const char* sy = reinterpret_cast<const char*>(y);
            int v = locale_compare(sx, nx, sy, ny, NORM_IGNORECASE);
            if (v == CSTR_EQUAL)
                v = locale_compare(sx, nx, sy, ny, 0);
            return v ? v - CSTR_EQUAL : memcmp(x, y, r->key_size);
        }
        case KEY_FLOAT8: {
            double dx, dy;
            memcpy(&dx, x, 8);
            memcpy(&dy, y, 8);
            // NaNs sort after every number, so the order stays strict.
            bool nx = dx != dx, ny = dy != dy;
            if (nx || ny)
                return (int)nx - (int)ny;
            return (dx > dy) - (dx < dy);
        }
        default: {
            uint32_t vx = 0, vy = 0;
            for (int i = type - 1; i >= 0; i--) {
                vx = vx << 8 | x[i];
                vy = vy << 8 | y[i];
            }
            return (vx > vy) - (vx < vy);
        }
        }
    }
    bool operator()(uint32_t a, uint32_t b) const
    {
        int v = compare(a, b);
        return descending ? v > 0 : v < 0;
    }
};

// BinarySort(h, record size, key offset, key size, flags): the whole records
// sorted by key; a numeric key's size is its width. EOD rises to the end of
// the last whole record.
void bin_sort(CallDesc* c)
{
    int32_t flags = arg_int(c, 5);
    int32_t type = flags & ~SORT_DESCENDING;
    if (type != KEY_STRING && type != KEY_WORD1 && type != KEY_WORD2 && type != KEY_WORD4 &&
        type != KEY_FLOAT8) {
        c->ctx->error = MSG_BINSORT_BAD_FLAGS;
        return;
    }
    Records r;
    if (!records_args(c, &r, type == KEY_STRING ? arg_int(c, 4) : type))
        return;
    uint64_t bytes = (uint64_t)r.count * r.size;
    Scratch order((uint64_t)r.count * sizeof(uint32_t)), sorted(bytes);
    if (!order || !sorted) {
        c->ctx->error = MSG_BINSORT_NO_MEMORY;
        return;
    }
    uint32_t* idx = order.as<uint32_t>();
    for (uint32_t i = 0; i < r.count; i++)
        idx[i] = i;
    std::sort(idx, idx + r.count, KeyOrder{r.b->data, &r, type, (flags & SORT_DESCENDING) != 0});
    uint8_t* out = sorted.as<uint8_t>();
    for (uint32_t i = 0; i < r.count; i++)
        memcpy(out + (size_t)i * r.size, r.b->data + (size_t)idx[i] * r.size, r.size);
    memcpy(r.b->data, out, (size_t)bytes);
    binary_raise_eod(r.b, bytes);
    ret_int(c, 1);
}

// --- BinaryXlate(data h, table h, mode): each unit of the data replaced by
// its table entry. Mode 0 byte to byte, 1 byte to 2 bytes, 2 16-bit unit to
// byte, 3 16-bit unit to 16-bit unit (little-endian; entry i of a 2-byte
// table at byte 2i).

struct XlateMode {
    uint32_t table_size;
    int in, out;  // bytes per unit
    int table_error;
};
constexpr XlateMode xlate_modes[] = {
    {256, 1, 1, MSG_BINXLATE_TABLE0_SIZE},
    {512, 1, 2, MSG_BINXLATE_TABLE1_SIZE},
    {65536, 2, 1, MSG_BINXLATE_TABLE2_SIZE},
    {131072, 2, 2, MSG_BINXLATE_TABLE3_SIZE},
};

void bin_xlate(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    BinBuf* b = binary_arg(c, 1);
    BinBuf* t = b ? binary_arg(c, 2) : nullptr;
    if (!t)
        return;
    int32_t mode = arg_int(c, 3);
    if (mode < 0 || mode > 3) {
        ctx->error = MSG_BINXLATE_BAD_MODE;
        return;
    }
    const XlateMode& m = xlate_modes[mode];
    if (t->eod != m.table_size) {
        ctx->error = m.table_error;
        return;
    }
    if (!b->eod)
        return ret_int(c, 0);
    if (b->eod % m.in) {
        ctx->error = MSG_BINXLATE_ODD_DATA;
        return;
    }
    uint64_t units = b->eod / m.in, length = units * m.out;
    if (length > b->size) {
        ctx->error = MSG_BINXLATE_NO_SPACE;
        return;
    }
    Scratch work(length);  // the table may be the data buffer itself
    if (!work) {
        ctx->error = MSG_BINXLATE_NO_MEMORY;
        return;
    }
    const uint8_t* in = b->data;
    const uint8_t* tab = t->data;
    uint8_t* out = work.as<uint8_t>();
    for (uint64_t i = 0; i < units; i++) {
        uint32_t u = m.in == 1 ? in[i] : (uint32_t)(in[2 * i] | in[2 * i + 1] << 8);
        if (m.out == 1) {
            out[i] = tab[u];
        } else {
            out[2 * i] = tab[2 * u];
            out[2 * i + 1] = tab[2 * u + 1];
        }
    }
    memcpy(b->data, out, (size_t)length);
    b->eod = (uint32_t)length;
    ret_int(c, (int32_t)length);
}

// --- BinaryConvert(h, source type, target type, code page, flags): the data
// as text of one encoding converted in place to another. Types: 0 multibyte
// text of the code page (0: the engine's code page), 1 UTF-16
// little-endian, 2 UTF-8, 3 UTF-16 big-endian. A byte-order mark at the
// start of the source is dropped; flag 1 writes one for the target (types
// 1 to 3). Answers the new EOD.

enum : int32_t { ENC_MBCS = 0, ENC_UTF16 = 1, ENC_UTF8 = 2, ENC_UTF16BE = 3, ENC_COUNT = 4 };
constexpr int32_t CONVERT_MARK = 1;

void swap_units(uint8_t* p, size_t bytes)
{
    for (size_t i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

UINT code_page_of(int32_t type, UINT cp) { return type == ENC_UTF8 ? CP_UTF8 : cp; }

void bin_convert(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t from = arg_int(c, 2), to = arg_int(c, 3), flags = arg_int(c, 5);
    UINT cp = arg_int(c, 4) ? (UINT)arg_int(c, 4) : engine_code_page(ctx);
    if (from < 0 || from >= ENC_COUNT) {
        ctx->error = MSG_BINCONVERT_BAD_SOURCE;
        return;
    }
    if (to < 0 || to >= ENC_COUNT) {
        ctx->error = MSG_BINCONVERT_BAD_TARGET;
        return;
    }
    CPINFO info;
    if ((flags & ~CONVERT_MARK) || arg_int(c, 4) < 0 ||
        ((from == ENC_MBCS || to == ENC_MBCS) && !GetCPInfo(cp, &info))) {
        ctx->error = MSG_BINCONVERT_BAD_CODEPAGE;
        return;
    }
    // The source as UTF-16 in a work block.
    const uint8_t* src = b->data;
    size_t n = b->eod;
    bool wide_src = from == ENC_UTF16 || from == ENC_UTF16BE;
    if (wide_src && n % 2) {
        ctx->error = MSG_BINCONVERT_BAD_DATA;
        return;
    }
    if (from == ENC_UTF8 && n >= 3 && !memcmp(src, "\xEF\xBB\xBF", 3))
        src += 3, n -= 3;
    if (wide_src && n >= 2 &&
        ((from == ENC_UTF16 && src[0] == 0xFF && src[1] == 0xFE) ||
         (from == ENC_UTF16BE && src[0] == 0xFE && src[1] == 0xFF)))
        src += 2, n -= 2;
    Scratch wide;
    size_t units;
    if (wide_src) {
        units = n / 2;
        if (!wide.reset(n)) {
            ctx->error = MSG_NO_MEMORY;
            return;
        }
        memcpy(wide.as<uint8_t>(), src, n);
        if (from == ENC_UTF16BE)
            swap_units(wide.as<uint8_t>(), n);
    } else {
        DWORD strict = from == ENC_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const char* s = reinterpret_cast<const char*>(src);
        int need = n ? MultiByteToWideChar(code_page_of(from, cp), strict, s, (int)n, nullptr, 0) : 0;
        if (n && need <= 0) {
            ctx->error = MSG_BINCONVERT_BAD_DATA;
            return;
        }
        units = (size_t)need;
        if (!wide.reset(units * 2)) {
            ctx->error = MSG_NO_MEMORY;
            return;
        }
        if (n)
            MultiByteToWideChar(code_page_of(from, cp), strict, s, (int)n, wide.as<wchar_t>(), need);
    }
    // Then into the target form, in a second work block.
    bool mark = (flags & CONVERT_MARK) && to != ENC_MBCS;
    size_t mark_len = !mark ? 0 : to == ENC_UTF8 ? 3 : 2;
    size_t body;
    const wchar_t* w = wide.as<wchar_t>();
    if (to == ENC_UTF16 || to == ENC_UTF16BE) {
        body = units * 2;
    } else {
        int need = units ? WideCharToMultiByte(code_page_of(to, cp), 0, w, (int)units, nullptr, 0,
                                               nullptr, nullptr)
                         : 0;
        if (units && need <= 0) {
            ctx->error = MSG_BINCONVERT_BAD_DATA;
            return;
        }
        body = (size_t)need;
    }
    if (mark_len + body > b->size) {
        ctx->error = MSG_BINCONVERT_OVERRUN;
        return;
    }
    Scratch out(mark_len + body);
    if (!out) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    uint8_t* o = out.as<uint8_t>();
    static const uint8_t marks[ENC_COUNT][3] = {{}, {0xFF, 0xFE}, {0xEF, 0xBB, 0xBF}, {0xFE, 0xFF}};
    memcpy(o, marks[to], mark_len);
    if (to == ENC_UTF16 || to == ENC_UTF16BE) {
        memcpy(o + mark_len, w, body);
        if (to == ENC_UTF16BE)
            swap_units(o + mark_len, body);
    } else if (body) {
        WideCharToMultiByte(code_page_of(to, cp), 0, w, (int)units,
                            reinterpret_cast<char*>(o + mark_len), (int)body, nullptr, nullptr);
    }
    memcpy(b->data, o, mark_len + body);
    b->eod = (uint32_t)(mark_len + body);
    ret_int(c, (int32_t)b->eod);
}

const BuiltinEntry entries[] = {
    {"binaryconvert", bin_convert},
    {"binaryhashrec", bin_hash_rec},
    {"binarysort", bin_sort},
    {"binaryxlate", bin_xlate},
};

}  // namespace

extern const BuiltinFamily family_binary_records = {"binary records", entries,
                                                    std::size(entries)};
