// Binary buffers: the buffer table, allocation, EOD, peek, poke and
// increment, copies and bitwise combination, strings and hex text.
//
// Every offset and count is checked against the buffer before a byte moves,
// so a failing call leaves the bytes and the EOD as they were.
#include "binary.h"
#include "sysmem.h"
#include "arrays.h"
#include "eval.h"
#include "msgids.h"
#include "textkit.h"
#include <cstring>
#include <iterator>

BinBuf* binary_find(EngineContext* ctx, int32_t handle)
{
    int64_t i = (int64_t)handle - BINARY_HANDLE_BASE;
    if (i < 0 || i >= BINARY_BUFFERS || !ctx->binary[i].block)
        return nullptr;
    return &ctx->binary[i];
}

BinBuf* binary_get(EngineContext* ctx, int32_t handle)
{
    BinBuf* b = binary_find(ctx, handle);
    if (!b)
        ctx->error = MSG_BIN_BAD_HANDLE;
    return b;
}

int32_t binary_handle(const EngineContext* ctx, const BinBuf* b)
{
    return BINARY_HANDLE_BASE + (int32_t)(b - ctx->binary);
}

int32_t binary_alloc(EngineContext* ctx, int64_t size)
{
    int i = 0;
    while (i < BINARY_BUFFERS && ctx->binary[i].block)
        i++;
    if (i == BINARY_BUFFERS) {
        ctx->error = MSG_BIN_TOO_MANY;
        return 0;
    }
    if (size < 0 || size > 0x7FFFFFFF) {
        ctx->error = MSG_BINARYALLOC_FAILED;
        return 0;
    }
    // A block of no bytes could not be locked: a buffer of size 0 keeps one.
    HGLOBAL block = sys_global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? (SIZE_T)size : 1);
    uint8_t* data = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!data) {
        if (block)
            GlobalFree(block);
        ctx->error = MSG_BINARYALLOC_FAILED;
        return 0;
    }
    ctx->binary[i] = BinBuf{block, data, (uint32_t)size, 0, 0, 0};
    return BINARY_HANDLE_BASE + i;
}

static void free_entry(BinBuf* b)
{
    if (b->block) {
        GlobalUnlock(b->block);
        GlobalFree(b->block);
    }
    *b = BinBuf{};
}

bool binary_free(EngineContext* ctx, int32_t handle)
{
    BinBuf* b = binary_find(ctx, handle);
    if (!b)
        return false;
    free_entry(b);
    return true;
}

void binary_free_all(EngineContext* ctx)
{
    for (BinBuf& b : ctx->binary)
        free_entry(&b);
}

bool binary_check_ranges(EngineContext* ctx, std::initializer_list<BinRange> ranges, int32_t count)
{
    int code = 0;
    auto fail = [&](int c) { code = c; };
    for (const BinRange& r : ranges)
        if (r.off < 0)
            fail(MSG_BIN_BAD_OFFSET);
    if (!code && count < 0)
        fail(MSG_BIN_BAD_COUNT);
    for (const BinRange& r : ranges)
        if (!code && (uint32_t)r.off >= r.b->size)
            fail(MSG_BIN_OFFSET_PAST_END);
    for (const BinRange& r : ranges)
        if (!code && (uint64_t)r.off + (uint32_t)count > r.b->size)
            fail(MSG_BIN_COUNT_PAST_END);
    for (const BinRange& r : ranges)
        if (!code && r.data && (uint32_t)r.off >= r.b->eod)
            fail(MSG_BIN_OFFSET_PAST_EOD);
    for (const BinRange& r : ranges)
        if (!code && r.data && (uint64_t)r.off + (uint32_t)count > r.b->eod)
            fail(MSG_BIN_COUNT_PAST_EOD);
    if (code)
        ctx->error = code;
    return !code;
}

BinBuf* binary_arg(CallDesc* c, int i) { return binary_get(c->ctx, arg_int(c, i)); }

void ret_binary_handle(CallDesc* c, int32_t handle)
{
    ret_int(c, handle);
    c->result->type |= VT_KBINBUF;
}

ByteFold::ByteFold()
{
    for (int i = 0; i < 256; i++)
        up[i] = (uint8_t)i;
    CharUpperBuffA(reinterpret_cast<char*>(up + 1), 255);
    up[0] = 0;
}

int64_t binary_hex_bytes(const char* hex, size_t len)
{
    if (len % 2)
        return -1;
    for (size_t i = 0; i < len; i++)
        if (hex_value(hex[i]) < 0)
            return -1;
    return (int64_t)(len / 2);
}

void binary_hex_decode(const char* hex, size_t len, uint8_t* out)
{
    for (size_t i = 0; i + 1 < len; i += 2)
        *out++ = (uint8_t)(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
}

namespace {

// --- the table

void bin_alloc(CallDesc* c)
{
    if (int32_t h = binary_alloc(c->ctx, arg_int(c, 1)))
        ret_binary_handle(c, h);
}

void bin_free(CallDesc* c)
{
    if (!binary_free(c->ctx, arg_int(c, 1)))
        c->ctx->error = MSG_BIN_BAD_HANDLE;
}

void bin_eod_get(CallDesc* c)
{
    if (BinBuf* b = binary_arg(c, 1))
        ret_int(c, (int32_t)b->eod);
}

void bin_eod_set(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t eod = arg_int(c, 2);
    if (eod < 0) {
        c->ctx->error = MSG_BIN_BAD_OFFSET;
        return;
    }
    if ((uint32_t)eod > b->size) {
        c->ctx->error = MSG_BINEOD_PAST_END;
        return;
    }
    ret_int(c, (int32_t)b->eod);
    b->eod = (uint32_t)eod;
}

// The value must carry the buffer mark; request -1 only tests it.
void bin_buf_info(CallDesc* c)
{
    const ValueRecord& v = c->args[1];
    int32_t request = arg_int(c, 2);
    bool marked = (v.type & (VT_KINT | VT_KBINBUF)) == (VT_KINT | VT_KBINBUF);
    BinBuf* b = marked ? binary_find(c->ctx, v.integer) : nullptr;
    if (request == -1)
        return ret_int(c, b != nullptr);
    if (!b) {
        c->ctx->error = MSG_BIN_BAD_HANDLE;
        return;
    }
    switch (request) {
    case 0: return ret_int(c, (int32_t)b->size);
    case 1: return ret_int(c, (int32_t)(uintptr_t)b->data);
    case 2: return ret_int(c, (int32_t)b->eod);
    default: c->ctx->error = MSG_BINBUFINFO_BAD_REQUEST;
    }
}

// Type code 0 clears; otherwise the hundreds digit is the direction (1 to
// 3) and the rest the data type (1 to 11). The COM calls read the numbers.
void bin_ole_type(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t code = arg_int(c, 2);
    int32_t dir = code / 100, type = code % 100;
    if (code > 0 && code < 100)
        c->ctx->error = MSG_BINOLETYPE_NO_DIRECTION;
    else if (code < 0 || code >= 400)
        c->ctx->error = MSG_BINOLETYPE_INVALID;
    else if (code && type == 0)
        c->ctx->error = MSG_BINOLETYPE_NO_DATA_TYPE;
    else if (type >= 12)
        c->ctx->error = MSG_BINOLETYPE_INVALID;
    if (c->ctx->error)
        return;
    b->ole_type = (uint16_t)type;
    b->ole_dir = (uint16_t)dir;
    ret_int(c, 1);
}

// --- peek, poke, increment: little-endian values of 1, 2, 4 or 8 bytes

// The entry and offset of a fixed-width access, or null with 1548 or 3325.
BinBuf* cell(CallDesc* c, int width, uint32_t* off)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return nullptr;
    int32_t o = arg_int(c, 2);
    if (o < 0) {
        c->ctx->error = MSG_BIN_BAD_OFFSET;
        return nullptr;
    }
    if ((uint64_t)o + width > b->size) {
        c->ctx->error = MSG_BINPEEK_PAST_END;
        return nullptr;
    }
    *off = (uint32_t)o;
    return b;
}

// 1 and 2 bytes read unsigned, 4 signed.
int32_t load(const uint8_t* p, int width)
{
    switch (width) {
    case 1: return p[0];
    case 2: return p[0] | p[1] << 8;
    default: {
        int32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

void store(uint8_t* p, int width, uint32_t v)
{
    for (int i = 0; i < width; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

template <int W>
void bin_peek(CallDesc* c)
{
    uint32_t off;
    if (BinBuf* b = cell(c, W, &off)) {
        binary_raise_eod(b, (uint64_t)off + W);
        ret_int(c, load(b->data + off, W));
    }
}

void bin_peek_flt(CallDesc* c)
{
    uint32_t off;
    if (BinBuf* b = cell(c, 8, &off)) {
        binary_raise_eod(b, (uint64_t)off + 8);
        double v;
        memcpy(&v, b->data + off, 8);
        ret_float(c, v);
    }
}

// Width 1 takes -256 to 255, width 2 -65536 to 65535 (the low bits are
// stored); width 4 any value.
template <int W>
void bin_poke(CallDesc* c)
{
    int32_t v = arg_int(c, 3);
    uint32_t off;
    BinBuf* b = cell(c, W, &off);
    if (!b)
        return;
    constexpr int32_t limit = W == 1 ? 256 : 65536;
    if (W < 4 && (v < -limit || v >= limit)) {
        c->ctx->error = MSG_BINPOKE_OUT_OF_RANGE;
        return;
    }
    ret_int(c, load(b->data + off, W));
    store(b->data + off, W, (uint32_t)v);
    binary_raise_eod(b, (uint64_t)off + W);
}

void bin_poke_flt(CallDesc* c)
{
    uint32_t off;
    BinBuf* b = cell(c, 8, &off);
    if (!b)
        return;
    double old, v = arg_float(c, 3);
    memcpy(&old, b->data + off, 8);
    memcpy(b->data + off, &v, 8);
    binary_raise_eod(b, (uint64_t)off + 8);
    ret_float(c, old);
}

// Stores the value plus one wrapped to the width; answers the previous
// value plus one, not wrapped (a byte of 255 becomes 0 and answers 256).
template <int W>
void bin_incr(CallDesc* c)
{
    uint32_t off;
    BinBuf* b = cell(c, W, &off);
    if (!b)
        return;
    int64_t next = (int64_t)load(b->data + off, W) + 1;
    store(b->data + off, W, (uint32_t)next);
    binary_raise_eod(b, (uint64_t)off + W);
    ret_int(c, (int32_t)next);
}

void bin_incr_flt(CallDesc* c)
{
    uint32_t off;
    BinBuf* b = cell(c, 8, &off);
    if (!b)
        return;
    double v;
    memcpy(&v, b->data + off, 8);
    v += 1.0;
    memcpy(b->data + off, &v, 8);
    binary_raise_eod(b, (uint64_t)off + 8);
    ret_float(c, v);
}

// --- copies and bitwise combination

// Target and source of a two-buffer function (target h, off, source h, off,
// count), checked as range functions: the source bytes are data.
struct Pair {
    BinBuf* to;
    BinBuf* from;
    uint32_t to_off, from_off, count;
};

bool pair_args(CallDesc* c, Pair* p)
{
    p->to = binary_arg(c, 1);
    p->from = p->to ? binary_arg(c, 3) : nullptr;
    if (!p->from)
        return false;
    int32_t to_off = arg_int(c, 2), from_off = arg_int(c, 4), count = arg_int(c, 5);
    if (!binary_check_ranges(c->ctx, {{p->to, to_off, false}, {p->from, from_off, true}}, count))
        return false;
    p->to_off = (uint32_t)to_off;
    p->from_off = (uint32_t)from_off;
    p->count = (uint32_t)count;
    return true;
}

enum BitOp { OP_AND, OP_OR, OP_XOR };

// The target bytes combined with the source bytes; the target's EOD rises
// to the end of the combined bytes. Source and target may overlap: each
// byte is read before it is written.
template <BitOp Op>
void bin_bitwise(CallDesc* c)
{
    Pair p;
    if (!pair_args(c, &p))
        return;
    uint8_t* t = p.to->data + p.to_off;
    const uint8_t* s = p.from->data + p.from_off;
    Scratch copy;
    if (p.count && t > s && t < s + p.count) {  // later source bytes would be overwritten
        if (!copy.reset(p.count)) {
            c->ctx->error = MSG_NO_MEMORY;
            return;
        }
        memcpy(copy.as<uint8_t>(), s, p.count);
        s = copy.as<uint8_t>();
    }
    for (uint32_t i = 0; i < p.count; i++)
        t[i] = Op == OP_AND ? t[i] & s[i] : Op == OP_OR ? t[i] | s[i] : t[i] ^ s[i];
    binary_raise_eod(p.to, (uint64_t)p.to_off + p.count);
    ret_int(c, 1);
}

// Compares two byte ranges (both within their EOD): -1, 0 or 1 as the first
// range sorts before, equal to or after the second, byte by byte unsigned.
void bin_compare(CallDesc* c)
{
    BinBuf* a = binary_arg(c, 1);
    BinBuf* b = a ? binary_arg(c, 3) : nullptr;
    if (!b)
        return;
    int32_t a_off = arg_int(c, 2), b_off = arg_int(c, 4), count = arg_int(c, 5);
    if (!binary_check_ranges(c->ctx, {{a, a_off, true}, {b, b_off, true}}, count))
        return;
    int r = memcmp(a->data + a_off, b->data + b_off, (size_t)count);
    ret_int(c, (r > 0) - (r < 0));
}

// BinaryCopy has its own messages. Overlapping ranges of one buffer copy as
// if through a temporary block, so shifting data up keeps it intact.
void bin_copy(CallDesc* c)
{
    BinBuf* to = binary_arg(c, 1);
    BinBuf* from = to ? binary_arg(c, 3) : nullptr;
    if (!from)
        return;
    int32_t to_off = arg_int(c, 2), from_off = arg_int(c, 4), count = arg_int(c, 5);
    EngineContext* ctx = c->ctx;
    if (to_off < 0 || from_off < 0)
        ctx->error = MSG_BIN_BAD_OFFSET;
    else if (count < 0)
        ctx->error = MSG_BIN_BAD_COUNT;
    else if ((uint32_t)to_off >= to->size || (uint32_t)from_off >= from->size)
        ctx->error = MSG_BINCOPY_OFFSET_PAST_END;
    else if ((uint64_t)to_off + (uint32_t)count > to->size)
        ctx->error = MSG_BINCOPY_WONT_FIT;
    else if ((uint64_t)from_off + (uint32_t)count > from->size)
        ctx->error = MSG_BINCOPY_SOURCE_PAST_END;
    if (ctx->error)
        return;
    memmove(to->data + to_off, from->data + from_off, (size_t)count);
    binary_raise_eod(to, (uint64_t)to_off + (uint32_t)count);
    ret_int(c, count);
}

// --- strings

// Bytes of a string written at an offset, without terminator.
void poke_bytes(CallDesc* c, const void* bytes, size_t n)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t off = arg_int(c, 2);
    if (off < 0 || (uint64_t)off + n > b->size) {
        c->ctx->error = MSG_BINPOKESTR_OVERRUN;
        return;
    }
    memcpy(b->data + off, bytes, n);
    binary_raise_eod(b, (uint64_t)off + n);
    ret_int(c, (int32_t)n);
}

void bin_poke_str(CallDesc* c)
{
    const char* s = arg_text(c, 3);
    poke_bytes(c, s, text_len(s));
}

void bin_poke_str_w(CallDesc* c)
{
    const wchar_t* s = arg_wtext(c, 3);
    poke_bytes(c, s, text_len(s) * sizeof(wchar_t));
}

// The bytes from the offset up to `max size` or the EOD; null with 2331.
const uint8_t* peek_span(CallDesc* c, uint32_t* n)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return nullptr;
    int32_t off = arg_int(c, 2), max = arg_int(c, 3);
    if (off < 0 || max < 0 || (uint32_t)off >= b->size) {
        c->ctx->error = MSG_BINPEEKSTR_OVERRUN;
        return nullptr;
    }
    uint32_t avail = b->eod > (uint32_t)off ? b->eod - off : 0;
    *n = avail < (uint32_t)max ? avail : (uint32_t)max;
    return b->data + off;
}

// A zero byte ends the string.
void bin_peek_str(CallDesc* c)
{
    uint32_t n;
    const uint8_t* p = peek_span(c, &n);
    if (!p)
        return;
    const void* zero = memchr(p, 0, n);
    ret_text(c, reinterpret_cast<const char*>(p), zero ? (const uint8_t*)zero - p : n);
}

// Two bytes a character; a zero character ends the string.
void bin_peek_str_w(CallDesc* c)
{
    if (arg_int(c, 3) % 2) {
        c->ctx->error = MSG_BINPEEKSTRW_ODD_SIZE;
        return;
    }
    uint32_t n;
    const uint8_t* p = peek_span(c, &n);
    if (!p)
        return;
    if (n % 2) {
        c->ctx->error = MSG_BINPEEKSTRW_ODD_DATA;
        return;
    }
    uint32_t units = 0;
    while (units < n / 2 && (p[2 * units] | p[2 * units + 1]))
        units++;
    uint32_t off;
    wchar_t* out = new_result<wchar_t>(c, units, &off);
    if (!out)
        return;
    memcpy(out, p, units * sizeof(wchar_t));  // the buffer may be unaligned
    give_result<wchar_t>(c, off);
}

// Two upper-case hex digits a byte, for `count` bytes within the EOD.
void bin_peek_hex(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t off = arg_int(c, 2), count = arg_int(c, 3);
    if (!binary_check_ranges(c->ctx, {{b, off, true}}, count))
        return;
    uint32_t heap;
    char* out = new_result<char>(c, (uint64_t)count * 2, &heap);
    if (!out)
        return;
    for (const uint8_t *p = b->data + off, *e = p + count; p < e; p++) {
        *out++ = hex_digits[*p >> 4];
        *out++ = hex_digits[*p & 15];
    }
    give_result<char>(c, heap);
}

void bin_poke_hex(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t off = arg_int(c, 2);
    const char* hex = arg_text(c, 3);
    size_t len = text_len(hex);
    int64_t n = binary_hex_bytes(hex, len);
    if (n < 0) {
        c->ctx->error = MSG_BINPOKEHEX_BAD_HEX;
        return;
    }
    if (off < 0) {
        c->ctx->error = MSG_BIN_BAD_OFFSET;
        return;
    }
    if ((uint64_t)off + (uint64_t)n > b->size) {
        c->ctx->error = MSG_BINPOKEHEX_OVERRUN;
        return;
    }
    binary_hex_decode(hex, len, b->data + off);
    binary_raise_eod(b, (uint64_t)off + (uint64_t)n);
    ret_int(c, (int32_t)n);
}

// --- BinaryAllocArray: the elements in row-major order, each as a
// fixed-width number or as text. Integers only: 4 bytes each; any float
// among numbers: 8-byte doubles; any text: every element as its ANSI text
// and a zero byte. Uninitialised elements count as 0 (or empty text).
void bin_alloc_array(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    ArrayHeader* a = arr_of(ctx, &c->args[1]);
    if (!a)
        return;
    if (!a->count || !a->storage) {
        ctx->error = MSG_ARR_EMPTY;
        return;
    }
    enum { INTS, FLOATS, TEXTS } form = INTS;
    for (uint32_t i = 0; i < a->count; i++) {
        uint32_t t = a->storage[i].type;
        if (t & (VT_KARRAY | VT_KCOM)) {
            ctx->error = MSG_BINALLOCARRAY_BAD_ELEMENT;
            return;
        }
        if (t & (VT_KSTR | VT_KWSTR))
            form = TEXTS;
        else if ((t & VT_KFLOAT) && !(t & VT_KINT) && form == INTS)
            form = FLOATS;
    }
    // Text form: every element's ANSI text; texts the conversion made are
    // freed again, the elements' own are left alone.
    auto with_text = [&](uint32_t i, auto use) -> bool {
        const ValueCell& e = a->storage[i];
        if (!e.type)
            return use("", 0), true;
        ValueRecord v;
        vars_init_value(&v);
        v.type = e.type & VT_KVALUE_MASK;
        v.integer = e.integer;
        v.real = e.real;
        v.text = e.text;
        v.wtext = e.wtext;
        bool had = v.type & VT_KSTR;
        if (!val_make_text(ctx, &v)) {
            if (!ctx->error)
                ctx->error = MSG_NOT_A_STRING;
            return false;
        }
        const char* t = heap_text(ctx, v.text);
        use(t, text_len(t));
        if (!had)
            VFree(ctx, v.text);
        return true;
    };
    uint64_t total = 0;
    if (form == TEXTS) {
        for (uint32_t i = 0; i < a->count; i++)
            if (!with_text(i, [&](const char*, size_t n) { total += n + 1; }))
                return;
    } else {
        total = (uint64_t)a->count * (form == INTS ? 4 : 8);
    }
    if (total > 0x7FFFFFFF) {
        ctx->error = MSG_BINARYALLOC_FAILED;
        return;
    }
    int32_t h = binary_alloc(ctx, (int64_t)total);
    if (!h)
        return;
    BinBuf* b = binary_find(ctx, h);
    uint8_t* out = b->data;
    for (uint32_t i = 0; i < a->count; i++) {
        const ValueCell& e = a->storage[i];
        if (form == INTS) {
            store(out, 4, (uint32_t)(e.type ? e.integer : 0));
            out += 4;
        } else if (form == FLOATS) {
            double d = !e.type ? 0 : (e.type & VT_KFLOAT) ? e.real : (double)e.integer;
            memcpy(out, &d, 8);
            out += 8;
        } else if (!with_text(i, [&](const char* t, size_t n) {
                       memcpy(out, t, n);
                       out += n + 1;
                   })) {
            binary_free(ctx, h);
            return;
        }
    }
    b->eod = b->size;
    ret_binary_handle(c, h);
}

const BuiltinEntry entries[] = {
    {"binaryalloc", bin_alloc},
    {"binaryallocarray", bin_alloc_array},
    {"binaryand", bin_bitwise<OP_AND>},
    {"binarybufinfo", bin_buf_info},
    {"binarycompare", bin_compare},
    {"binarycopy", bin_copy},
    {"binaryeodget", bin_eod_get},
    {"binaryeodset", bin_eod_set},
    {"binaryfree", bin_free},
    {"binaryincr", bin_incr<1>},
    {"binaryincr2", bin_incr<2>},
    {"binaryincr4", bin_incr<4>},
    {"binaryincrflt", bin_incr_flt},
    {"binaryoletype", bin_ole_type},
    {"binaryor", bin_bitwise<OP_OR>},
    {"binarypeek", bin_peek<1>},
    {"binarypeek2", bin_peek<2>},
    {"binarypeek4", bin_peek<4>},
    {"binarypeekflt", bin_peek_flt},
    {"binarypeekhex", bin_peek_hex},
    {"binarypeekstr", bin_peek_str},
    {"binarypeekstrw", bin_peek_str_w},
    {"binarypoke", bin_poke<1>},
    {"binarypoke2", bin_poke<2>},
    {"binarypoke4", bin_poke<4>},
    {"binarypokeflt", bin_poke_flt},
    {"binarypokehex", bin_poke_hex},
    {"binarypokestr", bin_poke_str},
    {"binarypokestrw", bin_poke_str_w},
    {"binaryxor", bin_bitwise<OP_XOR>},
};

}  // namespace

// Buffers live for one run; what a script leaves allocated is freed when
// the run ends, and anything left is freed with the context.
extern const BuiltinFamily family_binary = {"binary", entries, std::size(entries), nullptr,
                                            binary_free_all, binary_free_all};
