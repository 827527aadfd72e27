// Arrays: the block, its holders, element addressing, and the array
// functions of the language.
#include "arrays.h"
#include "text.h"
#include "heap.h"
#include "hooks.h"
#include "msgids.h"
#include "numconv.h"
#include <cstring>

namespace {

UINT code_page(EngineContext* ctx)
{
    return ctx->code_page ? ctx->code_page : CP_ACP;
}

bool fail(EngineContext* ctx, int32_t code)
{
    ctx->error = code;
    return false;
}

ValueCell* inline_storage(ArrayHeader* a)
{
    return reinterpret_cast<ValueCell*>(a + 1);
}

// Element storage of its own (after a reshape) is a fixed block.
void free_storage(ArrayHeader* a)
{
    if (a->storage && a->storage != inline_storage(a))
        GlobalFree(a->storage);
    a->storage = inline_storage(a);
}

ValueCell cell_of(const ValueRecord* r)
{
    ValueCell c{};
    c.variant = r->variant;
    c.real = r->real;
    c.integer = r->integer;
    c.type = r->type;
    c.text = r->text;
    c.wtext = r->wtext;
    return c;
}

bool has_value(const ValueCell* c)
{
    return (c->type & VT_KVALUE_MASK) != 0;
}

// A zero-filled scratch block of the process heap, freed on every path.
template <typename T>
class Scratch {
public:
    explicit Scratch(size_t count)
        : p_(count ? static_cast<T*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, count * sizeof(T)))
                   : nullptr)
    {
    }
    ~Scratch()
    {
        if (p_)
            GlobalFree(p_);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    T* get() const { return p_; }
    T* release()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void adopt(T* p)
    {
        if (p_)
            GlobalFree(p_);
        p_ = p;
    }

private:
    T* p_;
};

// ---------------------------------------------------------------------------
// Text of a value in either character type. The twins differ only in which
// heap form they read directly and which one they convert.

template <typename Ch>
struct Chars;

template <>
struct Chars<char> {
    static uint32_t own(const ValueCell* c) { return (c->type & VT_KSTR) ? c->text : 0; }
    static uint32_t other(const ValueCell* c) { return (c->type & VT_KWSTR) ? c->wtext : 0; }
    static const char* at(EngineContext* ctx, uint32_t off) { return heap_text(ctx, off); }
    static int convert(EngineContext* ctx, uint32_t other, char* out, int room)
    {
        return WideCharToMultiByte(code_page(ctx), 0, heap_wtext(ctx, other), -1, out, room,
                                   nullptr, nullptr);
    }
    static int compare(const char* a, const char* b, DWORD flags)
    {
        return CompareStringA(LOCALE_USER_DEFAULT, flags, a, -1, b, -1);
    }
    // Width of the character at p (a double-byte character is one).
    static size_t width(EngineContext* ctx, const char* p)
    {
        return (p[1] && IsDBCSLeadByteEx(code_page(ctx), (BYTE)p[0])) ? 2 : 1;
    }
};

template <>
struct Chars<wchar_t> {
    static uint32_t own(const ValueCell* c) { return (c->type & VT_KWSTR) ? c->wtext : 0; }
    static uint32_t other(const ValueCell* c) { return (c->type & VT_KSTR) ? c->text : 0; }
    static const wchar_t* at(EngineContext* ctx, uint32_t off) { return heap_wtext(ctx, off); }
    static int convert(EngineContext* ctx, uint32_t other, wchar_t* out, int room)
    {
        return MultiByteToWideChar(code_page(ctx), 0, heap_text(ctx, other), -1, out, room);
    }
    static int compare(const wchar_t* a, const wchar_t* b, DWORD flags)
    {
        return CompareStringW(LOCALE_USER_DEFAULT, flags, a, -1, b, -1);
    }
    // A surrogate pair stays together.
    static size_t width(EngineContext*, const wchar_t* p)
    {
        return (p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ? 2 : 1;
    }
};

// The text of a value as Ch: the heap form itself when the value has it,
// else a converted copy held here. Numbers are written as the language
// writes them. Fails with 3056 for values without text (arrays, objects).
template <typename Ch>
class TextOf {
public:
    TextOf() = default;
    ~TextOf()
    {
        if (owned_)
            GlobalFree(owned_);
    }
    TextOf(const TextOf&) = delete;
    TextOf& operator=(const TextOf&) = delete;

    bool make(EngineContext* ctx, const ValueCell* c)
    {
        if (uint32_t off = Chars<Ch>::own(c)) {
            p_ = Chars<Ch>::at(ctx, off);
            return true;
        }
        if (uint32_t off = Chars<Ch>::other(c)) {
            int need = Chars<Ch>::convert(ctx, off, nullptr, 0);
            if (need <= 0)
                return fail(ctx, MSG_NOT_A_STRING);
            Ch* out = need <= (int)(sizeof small_ / sizeof(Ch)) ? small_ : alloc(need);
            if (!out)
                return fail(ctx, MSG_NO_MEMORY);
            Chars<Ch>::convert(ctx, off, out, need);
            p_ = out;
            return true;
        }
        char num[FLOAT_TEXT_SIZE];
        if ((c->type & VT_KINT) && !(c->type & (VT_KARRAY | VT_KCOM))) {
            int_to_text(c->integer, num);
        } else if ((c->type & VT_KFLOAT) && !(c->type & (VT_KARRAY | VT_KCOM))) {
            if (!float_to_text(ctx, c->real, num, sizeof num))
                return false;
        } else {
            return fail(ctx, MSG_NOT_A_STRING);
        }
        size_t i = 0;
        for (; num[i]; ++i)
            small_[i] = (Ch)(unsigned char)num[i];
        small_[i] = 0;
        p_ = small_;
        return true;
    }

    const Ch* get() const { return p_; }

private:
    Ch* alloc(int count)
    {
        owned_ = static_cast<Ch*>(GlobalAlloc(GMEM_FIXED, (size_t)count * sizeof(Ch)));
        return owned_;
    }

    const Ch* p_ = nullptr;
    Ch* owned_ = nullptr;
    Ch small_[FLOAT_TEXT_SIZE];
};

// ---------------------------------------------------------------------------
// Comparison by the language's rules.

enum class Cls { Int, Float, Text, Other, None };

Cls class_of(const ValueCell* c)
{
    if (c->type & (VT_KARRAY | VT_KCOM | VT_KBINBUF))
        return Cls::Other;
    if (c->type & VT_KINT)
        return Cls::Int;
    if (c->type & VT_KFLOAT)
        return Cls::Float;
    if ((c->type & VT_KSTR && c->text) || (c->type & VT_KWSTR && c->wtext))
        return Cls::Text;
    return Cls::None;
}

// Decimal comparison of integer texts of any length.
template <typename A, typename B>
int long_compare(const A* a, const B* b)
{
    auto parse = [](auto* s, bool* neg, size_t* len) {
        while (*s == ' ')
            ++s;
        *neg = false;
        if (*s == '+' || *s == '-')
            *neg = *s++ == '-';
        while (*s == '0')
            ++s;
        size_t n = 0;
        while (s[n] >= '0' && s[n] <= '9')
            ++n;
        *len = n;
        if (n == 0)
            *neg = false;  // every zero is zero
        return s;
    };
    bool na, nb;
    size_t la, lb;
    const A* da = parse(a, &na, &la);
    const B* db = parse(b, &nb, &lb);
    if (na != nb)
        return na ? -1 : 1;
    int sign = 0;
    if (la != lb) {
        sign = la < lb ? -1 : 1;
    } else {
        for (size_t i = 0; i < la && !sign; ++i)
            if (da[i] != db[i])
                sign = da[i] < db[i] ? -1 : 1;
    }
    return na ? -sign : sign;
}

// What a text operand reads as.
struct TextNumber {
    bool is_int = false;
    bool is_long = false;
    bool is_float = false;
    int32_t integer = 0;
    double real = 0;
};

template <typename Ch>
void read_number(EngineContext* ctx, const Ch* s, TextNumber* n)
{
    n->is_int = text_int_valued(s, &n->integer);
    n->is_long = n->is_int && text_len(s) > 9;
    int32_t saved = ctx->error;
    n->is_float = text_to_float(ctx, s, &n->real) != 0;
    ctx->error = saved;  // a failed trial is no error
}

void read_text_number(EngineContext* ctx, const ValueCell* c, TextNumber* n)
{
    if ((c->type & VT_KSTR) && c->text)
        read_number(ctx, heap_text(ctx, c->text), n);
    else
        read_number(ctx, heap_wtext(ctx, c->wtext), n);
}

int sign_of(double d)
{
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

int sign_of(int32_t a, int32_t b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

template <typename Ch>
int text_compare_as(EngineContext* ctx, const ValueCell* a, const ValueCell* b, bool nocase)
{
    TextOf<Ch> ta, tb;
    if (!ta.make(ctx, a) || !tb.make(ctx, b))
        return 0;
    int r = Chars<Ch>::compare(ta.get(), tb.get(), nocase ? NORM_IGNORECASE : 0);
    return r ? r - CSTR_EQUAL : 0;
}

int text_compare(EngineContext* ctx, const ValueCell* a, const ValueCell* b, bool nocase)
{
    bool wide = (a->type & VT_KWSTR && a->wtext) || (b->type & VT_KWSTR && b->wtext);
    return wide ? text_compare_as<wchar_t>(ctx, a, b, nocase)
                : text_compare_as<char>(ctx, a, b, nocase);
}

int float_compare(EngineContext* ctx, double x, double y, bool equality)
{
    if (!equality)
        return sign_of(x - y);
    char tx[FLOAT_TEXT_SIZE], ty[FLOAT_TEXT_SIZE];
    if (!float_to_text(ctx, x, tx, sizeof tx) || !float_to_text(ctx, y, ty, sizeof ty))
        return 0;
    int r = CompareStringA(LOCALE_USER_DEFAULT, 0, tx, -1, ty, -1);
    return r ? r - CSTR_EQUAL : 0;
}

// Integer-valued text of a number, for long-number comparisons.
int long_vs_int(EngineContext* ctx, const ValueCell* text, int32_t integer)
{
    char digits[INT_TEXT_SIZE];
    int_to_text(integer, digits);
    if ((text->type & VT_KSTR) && text->text)
        return long_compare(heap_text(ctx, text->text), digits);
    return long_compare(heap_wtext(ctx, text->wtext), digits);
}

int long_vs_long(EngineContext* ctx, const ValueCell* a, const ValueCell* b)
{
    auto pick = [&](const ValueCell* c, auto f) {
        if ((c->type & VT_KSTR) && c->text)
            return f(heap_text(ctx, c->text));
        return f(heap_wtext(ctx, c->wtext));
    };
    return pick(a, [&](auto* sa) {
        return pick(b, [&](auto* sb) { return long_compare(sa, sb); });
    });
}

int compare_mixed(EngineContext* ctx, const ValueCell* num, const ValueCell* text, bool equality,
                  bool nocase)
{
    TextNumber t;
    read_text_number(ctx, text, &t);
    if (class_of(num) == Cls::Int) {
        if (t.is_int)
            return t.is_long ? -long_vs_int(ctx, text, num->integer)
                             : sign_of(num->integer, t.integer);
        if (t.is_float)
            return float_compare(ctx, (double)num->integer, t.real, equality);
    } else if (t.is_float) {
        return float_compare(ctx, num->real, t.real, equality);
    }
    return text_compare(ctx, num, text, nocase);
}

}  // namespace

int arr_compare(EngineContext* ctx, const ValueCell* a, const ValueCell* b, bool equality,
                bool nocase)
{
    Cls ca = class_of(a), cb = class_of(b);
    if (ca == Cls::None || cb == Cls::None)
        return fail(ctx, MSG_ARR_UNINIT_ELEMENT), 0;
    if (ca == Cls::Other || cb == Cls::Other)
        return fail(ctx, MSG_NOT_A_NUMBER), 0;
    if (ca == Cls::Int && cb == Cls::Int)
        return sign_of(a->integer, b->integer);
    if (ca != Cls::Text && cb != Cls::Text) {
        double x = ca == Cls::Int ? (double)a->integer : a->real;
        double y = cb == Cls::Int ? (double)b->integer : b->real;
        return float_compare(ctx, x, y, equality);
    }
    if (ca != Cls::Text)
        return compare_mixed(ctx, a, b, equality, nocase);
    if (cb != Cls::Text)
        return -compare_mixed(ctx, b, a, equality, nocase);
    TextNumber ta, tb;
    read_text_number(ctx, a, &ta);
    read_text_number(ctx, b, &tb);
    if (ta.is_int && tb.is_int) {
        if (ta.is_long || tb.is_long)
            return long_vs_long(ctx, a, b);
        return sign_of(ta.integer, tb.integer);
    }
    if (ta.is_float && tb.is_float)
        return float_compare(ctx, ta.real, tb.real, equality);
    return text_compare(ctx, a, b, nocase);
}

// ---------------------------------------------------------------------------
// The block.

extern "C" int32_t WINAPI CreateMyArray(EngineContext* ctx, ValueRecord* result, int32_t d1,
                                        int32_t d2, int32_t d3, int32_t d4, int32_t d5,
                                        int32_t tag, int32_t given)
{
    int32_t sizes[ARR_MAX_DIMS] = {d1, d2, d3, d4, d5};
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        if (i >= given)
            sizes[i] = 0;
        if (sizes[i] < 0)
            return fail(ctx, MSG_ARR_BAD_DIMENSION), -1;
    }
    int ndims = 0;
    if (sizes[0]) {
        for (int i = 0; i < ARR_MAX_DIMS; ++i)
            if (sizes[i])
                ndims = i + 1;
        for (int i = 0; i < ndims; ++i)
            if (!sizes[i])
                return fail(ctx, MSG_ARR_ZERO_DIM_GAP), -1;
    }
    double product = ndims ? 1 : 0;
    for (int i = 0; i < ndims; ++i)
        product *= sizes[i];
    if (product * ARR_ELEMENT_BYTES + sizeof(ArrayHeader) > ARR_MAX_BYTES)
        return fail(ctx, MSG_ARR_TOO_LARGE), -1;
    uint32_t count = (uint32_t)product;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                sizeof(ArrayHeader) + (SIZE_T)count * ARR_ELEMENT_BYTES);
    ArrayHeader* a = block ? static_cast<ArrayHeader*>(GlobalLock(block)) : nullptr;
    if (!a) {
        if (block)
            GlobalFree(block);
        return fail(ctx, MSG_ARR_NO_MEMORY), -1;
    }
    for (int i = 0; i < ndims; ++i)
        a->dims[i] = (uint32_t)sizes[i];
    a->ndims = (uint8_t)ndims;
    a->tag = (uint8_t)tag;
    a->storage = inline_storage(a);
    a->count = count;
    a->bytes = count * ARR_ELEMENT_BYTES;
    a->holders = 1;
    result->text = (uint32_t)(uintptr_t)a;
    result->type = VT_KARRAY;
    return ndims ? 1 : 0;
}

ArrayHeader* arr_header(uint32_t handle)
{
    if (!handle)
        return nullptr;
    void* p = reinterpret_cast<void*>((uintptr_t)handle);
    HGLOBAL block = GlobalHandle(p);
    if (!block || GlobalFlags(block) == GMEM_INVALID_HANDLE)
        return nullptr;
    return static_cast<ArrayHeader*>(p);
}

ArrayHeader* arr_of(EngineContext* ctx, const ValueRecord* value)
{
    if (!value || !(value->type & VT_KARRAY))
        return fail(ctx, MSG_ARR_NOT_AN_ARRAY), nullptr;
    ArrayHeader* a = arr_header(value->text);
    if (!a)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    return a;
}

ValueCell* arr_element(EngineContext* ctx, ArrayHeader* a, const int32_t* subs, int nsubs)
{
    if (!a || !a->ndims)
        return fail(ctx, MSG_ARR_EMPTY), nullptr;
    if (!a->storage)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    if (nsubs < a->ndims)
        return fail(ctx, MSG_ARR_WRONG_DIM_COUNT), nullptr;
    if (nsubs > a->ndims)
        return fail(ctx, MSG_ARR_SYNTAX), nullptr;
    uint32_t n = 0;
    for (int i = 0; i < a->ndims; ++i) {
        if (subs[i] < 0 || (uint32_t)subs[i] >= a->dims[i])
            return fail(ctx, MSG_ARR_OUT_OF_BOUNDS), nullptr;
        n = n * a->dims[i] + (uint32_t)subs[i];
    }
    if (n >= a->count)
        return fail(ctx, MSG_ARR_OUT_OF_BOUNDS), nullptr;
    return a->storage + n;
}

void arr_release_holder(EngineContext* ctx, uint32_t* holder, bool forced)
{
    uint32_t handle = *holder;
    ArrayHeader* a = arr_header(handle);
    if (!a)
        return;
    *holder = 0;
    if (a->holders > 1 && !forced) {
        --a->holders;
        return;
    }
    for (uint32_t i = 0; i < a->count && a->storage; ++i)
        vars_release(ctx, &a->storage[i], 0, REC_OTHER);
    // Stale holders in the current table lose the block rather than point
    // at freed memory.
    if (VarSlot* slots = ctx->vars.slots)
        for (uint16_t i = 1; i < ctx->vars.used; ++i)
            if ((slots[i].type & VT_KARRAY) && slots[i].text == handle)
                slots[i].text = 0;
    free_storage(a);
    HGLOBAL block = GlobalHandle(a);
    while (GlobalFlags(block) & GMEM_LOCKCOUNT)
        if (!GlobalUnlock(block))
            break;
    GlobalFree(block);
}

void arr_release(EngineContext* ctx, uint32_t handle)
{
    arr_release_holder(ctx, &handle, false);
}

void arr_addref(EngineContext*, uint32_t handle)
{
    if (ArrayHeader* a = arr_header(handle))
        ++a->holders;
}

bool arr_store(EngineContext* ctx, ValueCell* element, const ValueRecord* value)
{
    if (value->type & VT_KARRAY)
        return fail(ctx, MSG_EMBEDDED_ARRAY);
    int32_t saved = ctx->error;
    ctx->error = 0;
    ValueCell copy{};
    vars_copy(ctx, value, &copy, 0, REC_VALUE | COPY_DUP_STRINGS | COPY_ADDREF_COM);
    if (ctx->error) {
        vars_release(ctx, &copy, 0, REC_OTHER);
        return false;
    }
    ctx->error = saved;
    copy.type &= ~VT_KDECL;
    vars_release(ctx, element, 0, REC_OTHER);
    *element = copy;
    return true;
}

// ---------------------------------------------------------------------------
// Element text for %name[subscripts]% substitution.

namespace {

bool subscript_value(EngineContext* ctx, const char* begin, const char* end, int32_t* out)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    char item[VARKEYSIZE * 2];
    size_t len = (size_t)(end - begin);
    if (!len || len >= sizeof item)
        return false;
    memcpy(item, begin, len);
    item[len] = 0;
    if (text_int_valued(item, out))
        return true;
    uint16_t slot = vars_search(ctx, item);
    if (slot == VAR_NONE)
        return false;
    const VarSlot& s = ctx->vars.slots[slot];
    if ((s.type & VT_KINT) && !(s.type & (VT_KARRAY | VT_KCOM))) {
        *out = s.integer;
        return true;
    }
    if ((s.type & VT_KSTR) && s.text)
        return text_int_valued(heap_text(ctx, s.text), out);
    return false;
}

}  // namespace

int arr_element_text(EngineContext* ctx, uint32_t handle, const char* subscript, char* buf,
                     int size)
{
    ArrayHeader* a = arr_header(handle);
    if (!a || !subscript || size <= 0)
        return 0;
    int32_t subs[ARR_MAX_DIMS + 1];
    int n = 0;
    for (const char* p = subscript;; ++n) {
        const char* comma = strchr(p, ',');
        const char* end = comma ? comma : p + strlen(p);
        if (n > ARR_MAX_DIMS || !subscript_value(ctx, p, end, &subs[n]))
            return 0;
        if (!comma) {
            ++n;
            break;
        }
        p = comma + 1;
    }
    int32_t saved = ctx->error;
    ValueCell* e = arr_element(ctx, a, subs, n);
    ctx->error = saved;  // substitution that can't be made is no error
    if (!e || !has_value(e) || (e->type & VT_KCOM))
        return 0;
    TextOf<char> text;
    if (!text.make(ctx, e)) {
        ctx->error = saved;
        return 0;
    }
    size_t len = strlen(text.get());
    if (len > (size_t)size - 1)
        len = (size_t)size - 1;
    memcpy(buf, text.get(), len);
    buf[len] = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// ArrDimension, ArrInfo, ArrInitialize.

void arr_dimension(EngineContext* ctx, const int32_t* sizes, int given, ValueRecord* result)
{
    int32_t d[ARR_MAX_DIMS] = {};
    for (int i = 0; i < given && i < ARR_MAX_DIMS; ++i)
        d[i] = sizes[i];
    CreateMyArray(ctx, result, d[0], d[1], d[2], d[3], d[4], 0, given);
}

void arr_info(EngineContext* ctx, const ValueRecord* value, int32_t request, ValueRecord* result)
{
    if (request == -1) {
        result->integer = (value->type & VT_KARRAY) ? 1 : 0;
        return;
    }
    if (request < -1 || request > 6) {
        fail(ctx, MSG_ARRINFO_BAD_REQUEST);
        return;
    }
    ArrayHeader* a = arr_of(ctx, value);
    if (!a)
        return;
    if (request == 0)
        result->integer = a->ndims;
    else if (request <= ARR_MAX_DIMS)
        result->integer = (int32_t)a->dims[request - 1];
    else
        result->integer = (int32_t)a->count;
}

namespace {

// The array argument of a function that needs dimensions and elements.
ArrayHeader* arr_with_elements(EngineContext* ctx, const ValueRecord* array)
{
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return nullptr;
    if (!a->ndims)
        return fail(ctx, MSG_ARR_EMPTY), nullptr;
    if (!a->storage)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    return a;
}

}  // namespace

void arr_initialize(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                    ValueRecord* result)
{
    ValueCell proto{};
    if ((value->type & VT_KINT) && !(value->type & (VT_KARRAY | VT_KCOM))) {
        proto.type = VT_KINT;
        proto.integer = value->integer;
    } else if ((value->type & VT_KFLOAT) && !(value->type & (VT_KARRAY | VT_KCOM))) {
        proto.type = VT_KFLOAT;
        proto.real = value->real;
    } else if ((value->type & VT_KSTR) && value->text && !(value->type & VT_KARRAY)) {
        proto.type = VT_KSTR;
    } else if ((value->type & VT_KWSTR) && value->wtext) {
        proto.type = VT_KWSTR;
    } else {
        fail(ctx, MSG_ARRINIT_BAD_TYPE);
        return;
    }
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    // Every string element needs its own copy: make them all before touching
    // the array, so that a full heap leaves it as it was.
    Scratch<uint32_t> copies(proto.type & (VT_KSTR | VT_KWSTR) ? a->count : 0);
    if (proto.type & (VT_KSTR | VT_KWSTR)) {
        if (!copies.get()) {
            fail(ctx, MSG_NO_MEMORY);
            return;
        }
        for (uint32_t i = 0; i < a->count; ++i) {
            copies.get()[i] = proto.type == VT_KSTR ? heap_copy(ctx, heap_text(ctx, value->text))
                                                    : heap_copy(ctx, heap_wtext(ctx, value->wtext));
            if (!copies.get()[i]) {
                while (i--)
                    VFree(ctx, copies.get()[i]);
                return;
            }
        }
    }
    for (uint32_t i = 0; i < a->count; ++i) {
        ValueCell* e = &a->storage[i];
        vars_release(ctx, e, 0, REC_OTHER);
        *e = proto;
        if (proto.type == VT_KSTR)
            e->text = copies.get()[i];
        else if (proto.type == VT_KWSTR)
            e->wtext = copies.get()[i];
    }
    result->integer = 1;
}

// ---------------------------------------------------------------------------
// ArraySort and ArraySearch.

namespace {

struct RowRange {
    uint32_t columns;  // elements per row
    uint32_t column;
    uint32_t first;
    uint32_t last;
};

struct RangeCodes {
    int32_t column;  // column out of range
    int32_t range;   // row out of range
    int32_t order;   // last row before the first
};

// The array argument of ArraySort and ArraySearch: one or two dimensions.
ArrayHeader* table_of(EngineContext* ctx, const ValueRecord* array)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (a && a->ndims > 2)
        return fail(ctx, MSG_ARR_BAD_DIM_COUNT), nullptr;
    return a;
}

// Checks the column and row limits of a one- or two-dimensional array.
bool row_range(EngineContext* ctx, const ArrayHeader* a, int32_t column, int32_t first,
               int32_t last, RangeCodes codes, RowRange* r)
{
    r->columns = a->ndims == 2 ? a->dims[1] : 1;
    if (column < 0)
        column = 0;
    if ((uint32_t)column >= r->columns)
        return fail(ctx, codes.column);
    uint32_t rows = a->dims[0];
    if (first < 0)
        first = 0;
    if (last < 0)
        last = (int32_t)rows - 1;
    if ((uint32_t)first >= rows || (uint32_t)last >= rows)
        return fail(ctx, codes.range);
    if (last < first)
        return fail(ctx, codes.order);
    r->column = (uint32_t)column;
    r->first = (uint32_t)first;
    r->last = (uint32_t)last;
    return true;
}

class RowSorter {
public:
    RowSorter(EngineContext* ctx, ArrayHeader* a, const RowRange& r, bool descending)
        : ctx_(ctx), a_(a), r_(r), descending_(descending)
    {
    }

    // Three-way partition quicksort on the middle row: every step moves a
    // bound, so even an inconsistent mix of types can't run it off the range.
    void sort(int64_t lo, int64_t hi)
    {
        while (lo < hi && !ctx_->error) {
            ValueCell pivot = *key((lo + hi) / 2);
            int64_t lt = lo, i = lo, gt = hi;
            while (i <= gt) {
                int c = compare(key(i), &pivot);
                if (ctx_->error)
                    return;
                if (c < 0)
                    swap_rows(lt++, i++);
                else if (c > 0)
                    swap_rows(i, gt--);
                else
                    ++i;
            }
            // Rows lt..gt equal the pivot. Recurse into the smaller part,
            // loop on the larger.
            if (lt - lo < hi - gt) {
                sort(lo, lt - 1);
                lo = gt + 1;
            } else {
                sort(gt + 1, hi);
                hi = lt - 1;
            }
        }
    }

private:
    ValueCell* key(int64_t row) { return &a_->storage[row * r_.columns + r_.column]; }

    int compare(const ValueCell* x, const ValueCell* y)
    {
        int c = arr_compare(ctx_, x, y, false, false);
        return descending_ ? -c : c;
    }

    void swap_rows(int64_t x, int64_t y)
    {
        if (x == y)
            return;
        ValueCell* px = &a_->storage[x * r_.columns];
        ValueCell* py = &a_->storage[y * r_.columns];
        for (uint32_t c = 0; c < r_.columns; ++c) {
            ValueCell t = px[c];
            px[c] = py[c];
            py[c] = t;
        }
    }

    EngineContext* ctx_;
    ArrayHeader* a_;
    RowRange r_;
    bool descending_;
};

}  // namespace

void arr_sort(EngineContext* ctx, const ValueRecord* array, int32_t option, int32_t column,
              int32_t first, int32_t last, ValueRecord* result)
{
    ArrayHeader* a = table_of(ctx, array);
    if (!a)
        return;
    if (option != ARR_ASCENDING && option != ARR_DESCENDING) {
        fail(ctx, MSG_ARRSORT_BAD_OPTION);
        return;
    }
    RowRange r;
    if (!row_range(ctx, a, column, first, last,
                   {MSG_ARRSORT_BAD_COLUMN, MSG_ARRSORT_BAD_RANGE, MSG_ARRSORT_BAD_RANGE}, &r))
        return;
    RowSorter(ctx, a, r, option == ARR_DESCENDING).sort(r.first, r.last);
    if (!ctx->error)
        result->integer = 1;
}

namespace {

int32_t search_rows(EngineContext* ctx, ArrayHeader* a, const RowRange& r,
                    const ValueRecord* value, int32_t options)
{
    ValueCell v = cell_of(value);
    bool nocase = options & ARR_SEARCH_NOCASE;
    auto at = [&](int64_t row) { return &a->storage[row * r.columns + r.column]; };
    if (options & ARR_SEARCH_BINARY) {
        int64_t lo = r.first, hi = r.last;
        while (lo <= hi) {
            int64_t mid = (lo + hi) / 2;
            int c = arr_compare(ctx, &v, at(mid), false, nocase);
            if (ctx->error)
                return -1;
            if (c > 0)
                lo = mid + 1;
            else if (c < 0)
                hi = mid - 1;
            else
                return (int32_t)mid;
        }
        return -1;
    }
    for (uint32_t row = r.first; row <= r.last; ++row) {
        const ValueCell* e = at(row);
        if (!has_value(e))
            continue;
        int c = arr_compare(ctx, e, &v, true, nocase);
        if (ctx->error)
            return -1;
        if (c == 0)
            return (int32_t)row;
    }
    return -1;
}

}  // namespace

void arr_search(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                int32_t options, int32_t column, int32_t first, int32_t last,
                ValueRecord* result)
{
    int32_t pending = ctx->error;
    ctx->error = 0;
    ArrayHeader* a = table_of(ctx, array);
    RowRange r;
    if (!a) {
    } else if (value->type & VT_KARRAY) {
        fail(ctx, MSG_ARR_NEEDS_SUBSCRIPT);
    } else if (options < 0 || options > (ARR_SEARCH_BINARY | ARR_SEARCH_NOCASE)) {
        fail(ctx, MSG_ARRSEARCH_BAD_OPTION);
    } else if (row_range(ctx, a, column, first, last,
                         {MSG_ARRSEARCH_BAD_COLUMN, MSG_ARRSEARCH_BAD_RANGE,
                          MSG_ARRSEARCH_BAD_COLUMN},
                         &r)) {
        int32_t found = search_rows(ctx, a, r, value, options);
        if (!ctx->error)
            result->integer = found;
    }
    if (!ctx->error)
        ctx->error = pending;
}

// ---------------------------------------------------------------------------
// ArrayFromStr, ArrayToStr, Arrayize.

namespace {

template <typename Ch>
const Ch* record_text(EngineContext* ctx, const ValueRecord* r)
{
    ValueCell c = cell_of(r);
    uint32_t off = Chars<Ch>::own(&c);
    return off ? Chars<Ch>::at(ctx, off) : nullptr;
}

uint32_t string_type(char) { return VT_KSTR; }
uint32_t string_type(wchar_t) { return VT_KWSTR; }

// Stores a heap copy of text[0..len) as the element's string.
template <typename Ch>
bool put_string(EngineContext* ctx, ValueCell* e, const Ch* text, size_t len)
{
    uint32_t off = heap_copy(ctx, text, len);
    if (!off)
        return false;
    vars_release(ctx, e, 0, REC_OTHER);
    e->type = string_type(Ch());
    if constexpr (sizeof(Ch) == 1)
        e->text = off;
    else
        e->wtext = off;
    return true;
}

// Fills a new one-dimensional array from pieces; `cut(emit)` calls emit
// once per piece. On failure the array is released.
template <typename Ch, typename Cut>
void array_of_pieces(EngineContext* ctx, uint32_t count, Cut cut, ValueRecord* result)
{
    ValueRecord made{};
    if (CreateMyArray(ctx, &made, (int32_t)count, 0, 0, 0, 0, 0, 1) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    uint32_t i = 0;
    bool ok = true;
    cut([&](const Ch* p, size_t len) {
        if (ok && i < count)
            ok = put_string(ctx, &a->storage[i++], p, len);
    });
    if (!ok) {
        arr_release(ctx, made.text);
        return;
    }
    result->text = made.text;
    result->type = VT_KARRAY;
}

template <typename Ch>
void from_str(EngineContext* ctx, const Ch* s, ValueRecord* result)
{
    uint32_t count = 0;
    for (const Ch* p = s; *p; p += Chars<Ch>::width(ctx, p))
        ++count;
    array_of_pieces<Ch>(ctx, count, [&](auto emit) {
        for (const Ch* p = s; *p;) {
            size_t w = Chars<Ch>::width(ctx, p);
            emit(p, w);
            p += w;
        }
    }, result);
}

template <typename Ch>
void itemize(EngineContext* ctx, const Ch* list, const Ch* delim, ValueRecord* result)
{
    Ch tab[2] = {'\t', 0};
    if (!*delim)
        delim = tab;
    size_t dw = Chars<Ch>::width(ctx, delim);
    if (delim[dw]) {
        fail(ctx, MSG_BAD_DELIMITER);
        return;
    }
    if (!*list) {
        fail(ctx, MSG_ARRAYIZE_EMPTY);
        return;
    }
    auto cut = [&](auto emit) {
        const Ch* item = list;
        const Ch* p = list;
        while (*p) {
            size_t w = Chars<Ch>::width(ctx, p);
            if (w == dw && memcmp(p, delim, dw * sizeof(Ch)) == 0) {
                emit(item, (size_t)(p - item));
                item = p + w;
            }
            p += w;
        }
        emit(item, (size_t)(p - item));
    };
    uint32_t count = 0;
    cut([&](const Ch*, size_t) { ++count; });
    array_of_pieces<Ch>(ctx, count, cut, result);
}

// A growing text in a global block, in steps of at least 32768 characters.
template <typename Ch>
class Builder {
public:
    ~Builder()
    {
        if (p_)
            GlobalFree(p_);
    }
    bool add(const Ch* s, size_t n)
    {
        if (len_ + n + 1 > cap_) {
            size_t step = n + 1 > 32768 ? n + 1 : 32768;
            Ch* bigger = static_cast<Ch*>(GlobalAlloc(GMEM_FIXED, (cap_ + step) * sizeof(Ch)));
            if (!bigger)
                return false;
            if (p_) {
                memcpy(bigger, p_, len_ * sizeof(Ch));
                GlobalFree(p_);
            }
            p_ = bigger;
            cap_ += step;
        }
        memcpy(p_ + len_, s, n * sizeof(Ch));
        len_ += n;
        p_[len_] = 0;
        return true;
    }
    bool add(Ch c) { return add(&c, 1); }
    const Ch* data() const { return p_; }
    size_t size() const { return len_; }

private:
    Ch* p_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

template <typename Ch>
void to_str(EngineContext* ctx, ArrayHeader* a, ValueRecord* result)
{
    Builder<Ch> out;
    for (uint32_t i = 0; i < a->count; ++i) {
        const ValueCell* e = &a->storage[i];
        if (!has_value(e))
            continue;
        TextOf<Ch> t;
        if (!t.make(ctx, e))
            return;
        if (!out.add(t.get(), text_len(t.get()))) {
            fail(ctx, MSG_NO_MEMORY);
            return;
        }
    }
    uint32_t off = heap_copy(ctx, out.data(), out.size());
    if (!off)
        return;
    result->type = string_type(Ch());
    if constexpr (sizeof(Ch) == 1)
        result->text = off;
    else
        result->wtext = off;
}

}  // namespace

void arr_from_str(EngineContext* ctx, const ValueRecord* text, ValueRecord* result)
{
    if (const char* s = record_text<char>(ctx, text))
        from_str(ctx, s, result);
    else if (const wchar_t* w = record_text<wchar_t>(ctx, text))
        from_str(ctx, w, result);
    else
        fail(ctx, MSG_NOT_A_STRING);
}

void arr_to_str(EngineContext* ctx, const ValueRecord* array, ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    if (a->ndims != 1) {
        fail(ctx, MSG_ARR_BAD_DIM_COUNT);
        return;
    }
    if (a->count && (a->storage[0].type & VT_KSTR) && a->storage[0].text)
        to_str<char>(ctx, a, result);
    else
        to_str<wchar_t>(ctx, a, result);
}

void arr_itemize(EngineContext* ctx, const ValueRecord* list, const ValueRecord* delimiter,
                 ValueRecord* result)
{
    ValueCell d = cell_of(delimiter);
    if (const char* s = record_text<char>(ctx, list)) {
        TextOf<char> delim;
        if (delim.make(ctx, &d))
            itemize(ctx, s, delim.get(), result);
    } else if (const wchar_t* w = record_text<wchar_t>(ctx, list)) {
        TextOf<wchar_t> delim;
        if (delim.make(ctx, &d))
            itemize(ctx, w, delim.get(), result);
    } else {
        fail(ctx, MSG_NOT_A_STRING);
    }
}

// ---------------------------------------------------------------------------
// Reshaping: ArrayInsert, ArrayRemove, ArrayRedim.

namespace {

// Where an element of the new shape comes from, one dimension at a time.
struct Reshape {
    uint32_t old_dims[ARR_MAX_DIMS];
    int old_ndims;
    int dim;         // changed dimension (insert/remove), -1 for a redim
    uint32_t at;     // subscript of the inserted or removed slice
    int shift;       // +1 insert, -1 remove

    // The old element number of a new element, or -1 when it is new.
    int64_t source(const uint32_t* subs, int ndims) const
    {
        int64_t n = 0;
        for (int i = 0; i < ARR_MAX_DIMS; ++i) {
            uint32_t s = i < ndims ? subs[i] : 0;
            if (i == dim) {
                if (shift > 0 && s == at)
                    return -1;
                if (shift > 0 && s > at)
                    --s;
                if (shift < 0 && s >= at)
                    ++s;
            }
            if (i >= old_ndims) {
                if (s)
                    return -1;
                continue;
            }
            if (s >= old_dims[i])
                return -1;
            n = n * old_dims[i] + s;
        }
        return n;
    }
};

// Validates new sizes as CreateMyArray does; answers the dimension count or
// -1 with the error set.
int check_shape(EngineContext* ctx, const uint32_t* dims)
{
    int ndims = 0;
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        if (dims[i] > 0x7FFFFFFFu)
            return fail(ctx, MSG_ARR_DIM_TOO_LARGE), -1;
        if (dims[i])
            ndims = i + 1;
    }
    double product = ndims ? 1 : 0;
    for (int i = 0; i < ndims; ++i) {
        if (!dims[i])
            return fail(ctx, MSG_ARR_ZERO_DIM_GAP), -1;
        product *= dims[i];
    }
    if (product * ARR_ELEMENT_BYTES + sizeof(ArrayHeader) > ARR_MAX_BYTES)
        return fail(ctx, MSG_ARR_TOO_LARGE), -1;
    return ndims;
}

// Gives the array the new sizes, moving every element that has a place in
// the new shape, filling new places with copies of `fill` (or leaving them
// uninitialised) and releasing the rest. A failure leaves the array as it
// was.
bool reshape(EngineContext* ctx, ArrayHeader* a, const uint32_t* dims, const Reshape& map,
             const ValueRecord* fill)
{
    int ndims = check_shape(ctx, dims);
    if (ndims < 0)
        return false;
    uint32_t count = 1;
    for (int i = 0; i < ndims; ++i)
        count *= dims[i];
    if (!ndims)
        count = 0;
    Scratch<ValueCell> fresh(count);
    if (count && !fresh.get())
        return fail(ctx, MSG_ARR_NO_MEMORY);
    Scratch<uint8_t> moved(a->count);
    if (a->count && !moved.get())
        return fail(ctx, MSG_ARR_NO_MEMORY);

    auto each = [&](auto f) {
        uint32_t subs[ARR_MAX_DIMS] = {};
        for (uint32_t n = 0; n < count; ++n) {
            if (!f(n, map.source(subs, ndims)))
                return false;
            for (int i = ndims - 1; i >= 0 && ++subs[i] == dims[i]; --i)
                subs[i] = 0;
        }
        return true;
    };
    bool filling = fill && (fill->type & VT_KVALUE_MASK);
    if (filling) {
        bool ok = each([&](uint32_t n, int64_t from) {
            return from >= 0 || arr_store(ctx, &fresh.get()[n], fill);
        });
        if (!ok) {
            for (uint32_t n = 0; n < count; ++n)
                vars_release(ctx, &fresh.get()[n], 0, REC_OTHER);
            return false;
        }
    }
    each([&](uint32_t n, int64_t from) {
        if (from >= 0) {
            fresh.get()[n] = a->storage[from];
            moved.get()[from] = 1;
        }
        return true;
    });
    for (uint32_t i = 0; i < a->count; ++i)
        if (!moved.get()[i])
            vars_release(ctx, &a->storage[i], 0, REC_OTHER);
    free_storage(a);
    if (count)
        a->storage = fresh.release();
    for (int i = 0; i < ARR_MAX_DIMS; ++i)
        a->dims[i] = i < ndims ? dims[i] : 0;
    a->ndims = (uint8_t)ndims;
    a->count = count;
    a->bytes = count * ARR_ELEMENT_BYTES;
    return true;
}

Reshape map_of(const ArrayHeader* a, int dim, uint32_t at, int shift)
{
    Reshape m{};
    memcpy(m.old_dims, a->dims, sizeof m.old_dims);
    m.old_ndims = a->ndims;
    m.dim = dim;
    m.at = at;
    m.shift = shift;
    return m;
}

}  // namespace

void arr_insert(EngineContext* ctx, const ValueRecord* array, int32_t subscript,
                int32_t dimension, const ValueRecord* value, ValueRecord* result)
{
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return;
    if (value && (value->type & VT_KARRAY)) {
        fail(ctx, MSG_EMBEDDED_ARRAY);
        return;
    }
    // An array without dimensions takes its first row.
    int ndims = a->ndims ? a->ndims : 1;
    if (dimension < 1 || dimension > ndims) {
        fail(ctx, MSG_ARR_BAD_ROW_COLUMN);
        return;
    }
    int d = dimension - 1;
    uint32_t size = a->dims[d];
    if (subscript == -1)
        subscript = (int32_t)size;
    if (subscript < 0 || (uint32_t)subscript > size) {
        fail(ctx, MSG_ARR_OUT_OF_BOUNDS);
        return;
    }
    uint32_t dims[ARR_MAX_DIMS];
    memcpy(dims, a->dims, sizeof dims);
    dims[d] = size + 1;
    if (reshape(ctx, a, dims, map_of(a, d, (uint32_t)subscript, 1), value))
        result->integer = (int32_t)dims[d];
}

void arr_remove(EngineContext* ctx, const ValueRecord* array, int32_t subscript,
                int32_t dimension, ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    if (dimension < 1 || dimension > a->ndims) {
        fail(ctx, MSG_ARR_BAD_ROW_COLUMN);
        return;
    }
    int d = dimension - 1;
    uint32_t size = a->dims[d];
    if (subscript == -1)
        subscript = (int32_t)size - 1;
    if (subscript < 0 || (uint32_t)subscript >= size) {
        fail(ctx, MSG_ARR_OUT_OF_BOUNDS);
        return;
    }
    uint32_t dims[ARR_MAX_DIMS] = {};
    // Without its last row (or column) the array has no elements at all.
    if (size > 1) {
        memcpy(dims, a->dims, sizeof dims);
        dims[d] = size - 1;
    }
    if (reshape(ctx, a, dims, map_of(a, d, (uint32_t)subscript, -1), nullptr))
        result->integer = (int32_t)dims[d];
}

void arr_redim(EngineContext* ctx, const ValueRecord* array, const int32_t sizes[ARR_MAX_DIMS],
               ValueRecord* result)
{
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return;
    uint32_t dims[ARR_MAX_DIMS] = {};
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        if (sizes[i] == -1)
            dims[i] = a->dims[i];
        else if (sizes[i] < 0)
            return (void)fail(ctx, MSG_ARR_BAD_DIMENSION);
        else
            dims[i] = (uint32_t)sizes[i];
    }
    if (!dims[0])  // no first dimension: an array without elements
        memset(dims, 0, sizeof dims);
    if (reshape(ctx, a, dims, map_of(a, -1, 0, 0), nullptr))
        result->integer = 1;
}

// ---------------------------------------------------------------------------
// ArrayLocate and ArraySwapElements.

namespace {

// Element number of five subscripts; those beyond the dimensions must be 0.
bool element_number(EngineContext* ctx, const ArrayHeader* a, const int32_t* subs, uint32_t* n)
{
    uint32_t k = 0;
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        uint32_t size = i < a->ndims ? a->dims[i] : 1;
        if (subs[i] < 0 || (uint32_t)subs[i] >= size)
            return fail(ctx, MSG_ARR_OUT_OF_BOUNDS);
        k = k * size + (uint32_t)subs[i];
    }
    *n = k;
    return true;
}

}  // namespace

void arr_locate(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                const int32_t start[ARR_MAX_DIMS], ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    if (value->type & VT_KARRAY) {
        fail(ctx, MSG_ARR_NEEDS_SUBSCRIPT);
        return;
    }
    uint32_t from;
    if (!element_number(ctx, a, start, &from))
        return;
    ValueCell v = cell_of(value);
    int64_t found = -1;
    for (uint32_t n = from; n < a->count; ++n) {
        const ValueCell* e = &a->storage[n];
        if (!has_value(e))
            continue;
        int c = arr_compare(ctx, e, &v, true, false);
        if (ctx->error)
            return;
        if (c == 0) {
            found = n;
            break;
        }
    }
    ValueRecord made{};
    if (CreateMyArray(ctx, &made, a->ndims, 0, 0, 0, 0, 0, 1) < 0)
        return;
    ArrayHeader* out = arr_header(made.text);
    for (int i = a->ndims - 1; i >= 0; --i) {
        out->storage[i].type = VT_KINT;
        if (found < 0) {
            out->storage[i].integer = -1;
        } else {
            out->storage[i].integer = (int32_t)(found % a->dims[i]);
            found /= a->dims[i];
        }
    }
    result->text = made.text;
    result->type = VT_KARRAY;
}

void arr_swap_elements(EngineContext* ctx, const ValueRecord* array,
                       const int32_t first[ARR_MAX_DIMS], const int32_t second[ARR_MAX_DIMS],
                       ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    uint32_t x, y;
    if (!a || !element_number(ctx, a, first, &x) || !element_number(ctx, a, second, &y))
        return;
    ValueCell t = a->storage[x];
    a->storage[x] = a->storage[y];
    a->storage[y] = t;
    result->integer = 1;
}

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
        DWORD access = write ? GENERIC_WRITE : GENERIC_READ;
        DWORD share = write ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
        DWORD how = !write ? OPEN_EXISTING : append ? OPEN_ALWAYS : CREATE_ALWAYS;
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

// The whole file, with four zero bytes after it.
bool read_file(EngineContext* ctx, const ValueRecord* name, Scratch<uint8_t>* data, DWORD* size)
{
    File f;
    if (!f.open(ctx, name, false, false))
        return false;
    LARGE_INTEGER len;
    if (!GetFileSizeEx(f.handle(), &len) || len.QuadPart > 0x7FFFFFF0)
        return fail(ctx, MSG_FILE_READ_ERROR);
    Scratch<uint8_t> buf((size_t)len.QuadPart + 4);
    if (!buf.get())
        return fail(ctx, MSG_NO_MEMORY);
    DWORD got = 0;
    if (len.QuadPart && (!ReadFile(f.handle(), buf.get(), (DWORD)len.QuadPart, &got, nullptr) ||
                         got != (DWORD)len.QuadPart))
        return fail(ctx, MSG_FILE_READ_ERROR);
    *size = got;
    data->adopt(buf.release());
    return true;
}

// A file's text: UTF-16 (byte-order mark FF FE), UTF-8 with its mark
// (converted to UTF-16), or multibyte in the context's code page.
struct FileText {
    Scratch<uint8_t> raw{0};
    Scratch<wchar_t> converted{0};
    const char* narrow = nullptr;
    const wchar_t* wide = nullptr;
    size_t len = 0;

    bool load(EngineContext* ctx, const ValueRecord* name)
    {
        DWORD size = 0;
        if (!read_file(ctx, name, &raw, &size))
            return false;
        const uint8_t* p = raw.get();
        if (size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
            wide = reinterpret_cast<const wchar_t*>(p + 2);
            len = (size - 2) / 2;
        } else if (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
            const char* u = reinterpret_cast<const char*>(p + 3);
            int n = MultiByteToWideChar(CP_UTF8, 0, u, (int)size - 3, nullptr, 0);
            converted.adopt(static_cast<wchar_t*>(
                GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, ((size_t)n + 1) * sizeof(wchar_t))));
            if (!converted.get())
                return fail(ctx, MSG_NO_MEMORY);
            MultiByteToWideChar(CP_UTF8, 0, u, (int)size - 3, converted.get(), n);
            wide = converted.get();
            len = (size_t)n;
        } else {
            narrow = reinterpret_cast<const char*>(p);
            len = size;
        }
        return true;
    }
};

// Calls line(begin, length) for every line; lines end at CR LF, LF or CR,
// and a line end at the end of the text starts no further line.
template <typename Ch, typename F>
void each_line(const Ch* p, const Ch* end, F line)
{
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
    uint32_t lines = 0;
    each_line(text, text + len, [&](const Ch*, size_t) { ++lines; });
    ValueRecord made{};
    if (CreateMyArray(ctx, &made, (int32_t)(lines + (uint32_t)extra), 0, 0, 0, 0, 0, 1) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    uint32_t i = 0;
    bool ok = true;
    each_line(text, text + len, [&](const Ch* p, size_t n) {
        if (!ok || !put_string(ctx, &a->storage[i], p, n)) {
            ok = false;
            return;
        }
        Ch* s = (Ch*)(sizeof(Ch) == 1 ? (void*)heap_text(ctx, a->storage[i].text)
                                      : (void*)heap_wtext(ctx, a->storage[i].wtext));
        for (size_t k = 0; k < n; ++k)
            if (!s[k])
                s[k] = nul;
        ++i;
    });
    if (!ok) {
        arr_release(ctx, made.text);
        return;
    }
    result->text = made.text;
    result->type = VT_KARRAY;
}

template <typename Ch>
Ch first_char(EngineContext* ctx, const ValueRecord* r, Ch otherwise)
{
    if (!r)
        return otherwise;
    ValueCell c = cell_of(r);
    TextOf<Ch> t;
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
        while (s < end && *s == ' ' && delim != ' ')
            ++s;
        if (s < end && *s == '"') {
            const Ch* b = ++s;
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
        return s < end ? s + 1 : end;
    }
}

template <typename Ch>
bool blank_record(const Ch* p, const Ch* end)
{
    return p < end && (*p == '\r' || *p == '\n');
}

template <typename Ch>
void file_csv(EngineContext* ctx, const Ch* text, size_t len, Ch delim, int32_t flags,
              int32_t extra, ValueRecord* result)
{
    const Ch* end = text + len;
    uint32_t rows = 0, cols = 0;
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
    if (CreateMyArray(ctx, &made, (int32_t)total, total ? (int32_t)(cols ? cols : 1) : 0, 0, 0,
                      0, 0, 2) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    uint32_t width = a->ndims == 2 ? a->dims[1] : 0;
    bool ok = true;
    uint32_t row = 0;
    static const Ch empty[1] = {0};
    for (const Ch* p = text; p < end && ok;) {
        bool skip = (flags & ARRFILE_SKIP_BLANK) && blank_record(p, end);
        uint32_t col = 0;
        p = csv_record(p, end, delim, [&](const Ch* b, const Ch* e, bool quoted) {
            if (skip || !ok)
                return;
            ValueCell* cell = &a->storage[row * width + col++];
            if (!(ok = put_string(ctx, cell, b, (size_t)(e - b))) || !quoted)
                return;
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
        for (; ok && col < width; ++col)
            ok = put_string(ctx, &a->storage[row * width + col], empty, 0);
        ++row;
    }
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
    if (!check_extra(ctx, extra) || !f.load(ctx, name))
        return;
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
    if (flags & ~ARRFILE_SKIP_BLANK) {
        fail(ctx, MSG_BAD_FLAGS);
        return;
    }
    FileText f;
    if (!check_extra(ctx, extra) || !f.load(ctx, name))
        return;
    if (f.wide) {
        wchar_t d;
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
bool add_field(EngineContext* ctx, Builder<Ch>& out, const ValueCell* e, const Ch* delim)
{
    if (!has_value(e))
        return true;
    TextOf<Ch> t;
    if (!t.make(ctx, e))
        return false;
    const Ch* s = t.get();
    bool quote = false;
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
    Builder<Ch> out;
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
    SetFilePointerEx(f.handle(), at, &at, FILE_END);
    DWORD written = 0, total = 0;
    if (sizeof(Ch) == 2 && at.QuadPart == 0) {
        static const uint8_t bom[2] = {0xFF, 0xFE};
        if (!WriteFile(f.handle(), bom, 2, &written, nullptr) || written != 2)
            return (void)fail(ctx, MSG_FILE_WRITE_ERROR);
        total += written;
    }
    DWORD bytes = (DWORD)(out.size() * sizeof(Ch));
    if (bytes && (!WriteFile(f.handle(), out.data(), bytes, &written, nullptr) || written != bytes))
        return (void)fail(ctx, MSG_FILE_WRITE_ERROR);
    result->integer = (int32_t)(total + bytes);
}

template <typename Ch>
void put_file(EngineContext* ctx, const ValueRecord* name, ArrayHeader* a,
              const ValueRecord* delimiter, bool csv, int32_t flags, ValueRecord* result)
{
    Ch d = ',';
    if (csv && !csv_delimiter(ctx, delimiter, &d))
        return;
    write_out<Ch>(ctx, name, a, csv ? &d : nullptr, flags, result);
}

void put_any(EngineContext* ctx, const ValueRecord* name, const ValueRecord* array,
             const ValueRecord* delimiter, bool csv, int32_t flags, ValueRecord* result)
{
    if (flags & ~(ARRFILE_APPEND | ARRFILE_UNICODE)) {
        fail(ctx, MSG_BAD_FLAGS);
        return;
    }
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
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
