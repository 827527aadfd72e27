// The language's comparison rules, for the evaluator's comparison operators
// and for the array functions that order or find elements.
#include "compare.h"
#include "array_cells.h"

using namespace arrays;

namespace {

// ---------------------------------------------------------------------------
// Comparison by the language's rules.

enum class Cls { Int, Float, Text, Other, None };

// The array, object and binary-buffer bits are tested before the numeric ones, so such a cell is
// Other whatever other bits it carries; a string type whose text pointer is 0 falls through to
// None, the uninitialised case.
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
    // Skips spaces, an optional sign and leading zeros, then counts the digit run; "-000" leaves
    // no digits, so its sign is dropped and it equals "0".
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
    // With leading zeros stripped, a longer digit run is the larger magnitude: "0099" against
    // "100" gives lengths 2 and 3, so -1. Equal lengths compare digit by digit, and two negatives
    // flip the sign.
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
    // An integer-valued text of more than 9 characters may not fit `integer`, so is_long sends it
    // to the digit-by-digit comparison instead.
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
    // CompareString answers 1, 2 or 3 for less, equal or greater, and 0 on failure; subtracting
    // CSTR_EQUAL gives -1, 0 or 1, and a failure counts as equal.
    return r ? r - CSTR_EQUAL : 0;
}

int text_compare(EngineContext* ctx, const ValueCell* a, const ValueCell* b, bool nocase)
{
    // One wide operand makes both compare as UTF-16; a failed conversion answers 0.
    bool wide = (a->type & VT_KWSTR && a->wtext) || (b->type & VT_KWSTR && b->wtext);
    return wide ? text_compare_as<wchar_t>(ctx, a, b, nocase)
                : text_compare_as<char>(ctx, a, b, nocase);
}

int float_compare(EngineContext* ctx, double x, double y, bool equality)
{
    // Ordering uses the sign of the difference; equality instead compares the formatted texts, so
    // two floats that print the same are equal even when their bits differ.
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
    // The answer is the text relative to the integer; compare_mixed negates it to get the number
    // relative to the text.
    char digits[INT_TEXT_SIZE];
    int_to_text(integer, digits);
    if ((text->type & VT_KSTR) && text->text)
        return long_compare(heap_text(ctx, text->text), digits);
    return long_compare(heap_wtext(ctx, text->wtext), digits);
}

int long_vs_long(EngineContext* ctx, const ValueCell* a, const ValueCell* b)
{
    // Picks the narrow or wide text of each operand, so long_compare runs for every pairing of
    // char and wchar_t.
    auto pick = [&](const ValueCell* c, auto f) {
        if ((c->type & VT_KSTR) && c->text)
            return f(heap_text(ctx, c->text));
        return f(heap_wtext(ctx, c->wtext));
    };
    return pick(a, [&](auto* sa) {
        return pick(b, [&](auto* sb) { return long_compare(sa, sb); });
    });
}

// `num` is an Int or Float cell and `text` a Text cell; the answer is num relative to text. A text
// that reads as no suitable number falls back to locale text comparison.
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

int value_compare(EngineContext* ctx, const ValueCell* a, const ValueCell* b, bool equality,
                bool nocase)
{
    Cls ca = class_of(a), cb = class_of(b);
    // Checked before Other, so an uninitialised element reports its own error; either error
    // answers 0.
    if (ca == Cls::None || cb == Cls::None)
        return fail(ctx, MSG_ARR_UNINIT_ELEMENT), 0;
    if (ca == Cls::Other || cb == Cls::Other)
        return fail(ctx, MSG_NOT_A_NUMBER), 0;
    if (ca == Cls::Int && cb == Cls::Int)
        return sign_of(a->integer, b->integer);
    // Both operands are numbers here and at least one is a float.
    if (ca != Cls::Text && cb != Cls::Text) {
        double x = ca == Cls::Int ? (double)a->integer : a->real;
        double y = cb == Cls::Int ? (double)b->integer : b->real;
        return float_compare(ctx, x, y, equality);
    }
    if (ca != Cls::Text)
        return compare_mixed(ctx, a, b, equality, nocase);
    // Swapped so compare_mixed always gets the number first, then negated back to a relative to b.
    if (cb != Cls::Text)
        return -compare_mixed(ctx, b, a, equality, nocase);
    TextNumber ta, tb;
    read_text_number(ctx, a, &ta);
    read_text_number(ctx, b, &tb);
    // Two integer texts compare as numbers: "10" against "9" gives 1, though as text "10" sorts
    // first.
    if (ta.is_int && tb.is_int) {
        if (ta.is_long || tb.is_long)
            return long_vs_long(ctx, a, b);
        return sign_of(ta.integer, tb.integer);
    }
    if (ta.is_float && tb.is_float)
        return float_compare(ctx, ta.real, tb.real, equality);
    // Neither both-integer nor both-float, for example "abc" against "12", so the locale decides.
    return text_compare(ctx, a, b, nocase);
}
