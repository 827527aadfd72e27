// Values in expressions: their multibyte and UTF-16 text forms, the other
// conversions the dispatcher asks for, concatenation, and comparison (whose
// rules are the comparison module's, shared with the array sort and search).
#include "eval_internal.h"
#include "compare.h"
#include "heap.h"
#include "numconv.h"
#include <cmath>

namespace evaluator {

// ---------------------------------------------------------------------------
// Text forms.

template <typename Ch>
struct Form;
// Narrow form: its type bit, its field in the record, and how to build it from a COM variant or
// from the record's wide text.
template <>
struct Form<char> {
    static constexpr uint32_t bit = VT_KSTR;
    static uint32_t& field(ValueRecord* v) { return v->text; }
    static bool has(const ValueRecord* v) { return has_text(v); }
    static const char* text(EngineContext* ctx, uint32_t off) { return heap_text(ctx, off); }
    static uint32_t from_variant(EngineContext* ctx, const VARIANT* v) { return com_value_to_text(ctx, v); }
    // The other form of the text, converted by the context's code page.
    static uint32_t from_other(EngineContext* ctx, const ValueRecord* v)
    {
        // Answers 0 without setting an error when there is no wide text or it cannot be converted,
        // so make_form goes on to try the integer and float forms.
        if (!has_wtext(v))
            return 0;
        const wchar_t* w = heap_wtext(ctx, v->wtext);
        // With a length of -1 the count includes the terminator, so `n` bytes hold the whole
        // converted text.
        int n = WideCharToMultiByte(engine_code_page(ctx), 0, w, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0)
            return 0;
        uint32_t off = VMalloc(ctx, (uint32_t)n);
        if (!off)
            return fail(ctx, MSG_OUT_OF_STRING_MEMORY), 0;
        WideCharToMultiByte(engine_code_page(ctx), 0, w, -1, heap_text(ctx, off), n, nullptr, nullptr);
        return off;
    }
};
// Wide form: the same members as the narrow form, with the conversion running the other way
// through the same code page.
template <>
struct Form<wchar_t> {
    static constexpr uint32_t bit = VT_KWSTR;
    static uint32_t& field(ValueRecord* v) { return v->wtext; }
    static bool has(const ValueRecord* v) { return has_wtext(v); }
    static const wchar_t* text(EngineContext* ctx, uint32_t off) { return heap_wtext(ctx, off); }
    static uint32_t from_variant(EngineContext* ctx, const VARIANT* v) { return com_value_to_wtext(ctx, v); }
    static uint32_t from_other(EngineContext* ctx, const ValueRecord* v)
    {
        if (!has_text(v))
            return 0;
        const char* s = heap_text(ctx, v->text);
        // The count includes the terminator, and the allocation below multiplies it by the size of
        // a wchar_t.
        int n = MultiByteToWideChar(engine_code_page(ctx), 0, s, -1, nullptr, 0);
        if (n <= 0)
            return 0;
        uint32_t off = VMalloc(ctx, (uint32_t)n * sizeof(wchar_t));
        if (!off)
            return fail(ctx, MSG_OUT_OF_STRING_MEMORY), 0;
        MultiByteToWideChar(engine_code_page(ctx), 0, s, -1, heap_wtext(ctx, off), n);
        return off;
    }
};

// Gives `v` the text form `Ch` and keeps its other forms, so an integer 42 keeps VT_KINT and gains
// "42" with the form's bit. Arrays never get one.
template <typename Ch>
bool make_form(EngineContext* ctx, ValueRecord* v)
{
    using F = Form<Ch>;
    if (v->type & VT_KARRAY)
        return false;
    if (F::has(v))
        return true;
    uint32_t off = 0;
    // The order matters: a variant is converted directly, then the other text form is tried, and
    // only then the number fields.
    if (v->type & VT_KCOM) {
        off = F::from_variant(ctx, &v->variant);
    } else if ((off = F::from_other(ctx, v)) != 0 || ctx->error) {
    } else if (v->type & VT_KINT) {
        Ch digits[INT_TEXT_SIZE];
        int n = int_to_text(v->integer, digits);
        off = heap_copy(ctx, digits, (size_t)n);
    } else if (v->type & VT_KFLOAT) {
        char text[FLOAT_TEXT_SIZE];
        int n = float_to_text(ctx, v->real, text, sizeof text);
        if (!n)
            return false;
        // float_to_text writes narrow digits, so each byte is widened one to one; the loop runs to
        // i == n to copy the terminator as well.
        Ch wide[FLOAT_TEXT_SIZE];
        for (int i = 0; i <= n; ++i)
            wide[i] = (Ch)(unsigned char)text[i];
        off = heap_copy(ctx, wide, (size_t)n);
    }
    if (!off)
        return false;
    F::field(v) = off;
    v->type |= F::bit;
    return true;
}

// A wide or COM operand makes the whole concatenation wide, so no character of it has to pass
// through the code page.
bool is_wide_operand(const ValueRecord* v)
{
    return has_wtext(v) || (v->type & VT_KCOM);
}

// Both operands first gain the form `Ch`. The result replaces `left` as a text-only value. `right`
// keeps its value but may have gained a form.
template <typename Ch>
void concat_as(EngineContext* ctx, ValueRecord* left, ValueRecord* right)
{
    using F = Form<Ch>;
    if (!make_form<Ch>(ctx, left) || !make_form<Ch>(ctx, right)) {
        fail(ctx, MSG_NOT_A_STRING);
        return;
    }
    const Ch* a = F::text(ctx, F::field(left));
    const Ch* b = F::text(ctx, F::field(right));
    // The lengths are counted by hand because the loop must work for both character types.
    size_t la = 0, lb = 0;
    while (a[la])
        ++la;
    while (b[lb])
        ++lb;
    uint32_t off = VMalloc(ctx, (uint32_t)((la + lb + 1) * sizeof(Ch)));
    if (!off) {
        fail(ctx, MSG_OUT_OF_STRING_MEMORY);
        return;
    }
    Ch* out = (Ch*)F::text(ctx, off);
    memcpy(out, a, la * sizeof(Ch));
    memcpy(out + la, b, lb * sizeof(Ch));
    out[la + lb] = 0;
    // `left` is cleared only after the copy, because `a` may point at its own text.
    val_clear(ctx, left);
    left->type = F::bit;
    F::field(left) = off;
}

// For example, 1 & "a" has no wide operand, so both are made narrow and the result is "1a".
void concatenate(EngineContext* ctx, ValueRecord* left, ValueRecord* right)
{
    if (is_wide_operand(left) || is_wide_operand(right))
        concat_as<wchar_t>(ctx, left, right);
    else
        concat_as<char>(ctx, left, right);
}

// ---------------------------------------------------------------------------
// Comparison: the modes themselves are the comparison module's (the same
// rules order array elements); here variants become native values and
// the sign becomes the operator's answer.

struct Native {
    // The value's cell: a copy of the record for plain values, or the converted value for a
    // variant.
    ValueCell cell{};
    uint32_t owned = 0;  // heap text made from a variant
};

bool to_native(EngineContext* ctx, const ValueRecord* v, Native* n)
{
    // Copies the record's leading fields, up to the cell's `unused` field, so a plain value
    // compares as it is.
    memcpy(&n->cell, v, offsetof(ValueCell, unused));
    n->cell.unused = 0;
    if (!(v->type & VT_KCOM))
        return true;
    ValueCell& c = n->cell;
    VariantInit(&c.variant);
    c.text = c.wtext = 0;
    // A string variant becomes wide text; any other variant becomes an integer if it can, else a
    // float, else the comparison fails with MSG_NOT_A_NUMBER.
    if (variant_is_string(&v->variant)) {
        n->owned = com_value_to_wtext(ctx, &v->variant);
        c.type = VT_KWSTR;
        c.wtext = n->owned;
        // `owned` is freed by eval_compare whether or not the comparison succeeds.
        return n->owned != 0 || fail(ctx, MSG_NOT_A_NUMBER);
    }
    if (com_value_to_int(ctx, &v->variant, &c.integer)) {
        c.type = VT_KINT;
        return true;
    }
    if (com_value_to_float(ctx, &v->variant, &c.real)) {
        c.type = VT_KFLOAT;
        return true;
    }
    return fail(ctx, MSG_NOT_A_NUMBER);
}

}  // namespace evaluator

// These explicit instantiations make both forms available to other translation units that only
// declare the template.
template bool evaluator::make_form<char>(EngineContext*, ValueRecord*);
template bool evaluator::make_form<wchar_t>(EngineContext*, ValueRecord*);

using namespace evaluator;

bool val_make_text(EngineContext* ctx, ValueRecord* v)
{
    return make_form<char>(ctx, v);
}

bool val_make_wtext(EngineContext* ctx, ValueRecord* v)
{
    return make_form<wchar_t>(ctx, v);
}

// An integer gains a float form and keeps VT_KINT. A string variant is first given narrow text and
// parsed, and plain text is parsed from the narrow form before the wide one.
bool val_make_float(EngineContext* ctx, ValueRecord* v)
{
    if (v->type & VT_KARRAY)
        return false;
    if (v->type & VT_KFLOAT)
        return true;
    double d;
    if (v->type & VT_KINT) {
        d = v->integer;
    } else if ((v->type & VT_KCOM) && !variant_is_string(&v->variant)) {
        if (!com_value_to_float(ctx, &v->variant, &d))
            return false;
    } else {
        if ((v->type & VT_KCOM) && !make_form<char>(ctx, v))
            return false;
        if (has_text(v)) {
            if (!text_to_float(ctx, heap_text(ctx, v->text), &d))
                return false;
        } else if (!has_wtext(v) || !text_to_float(ctx, heap_wtext(ctx, v->wtext), &d)) {
            return false;
        }
    }
    v->real = d;
    v->type |= VT_KFLOAT;
    return true;
}

// Text that holds an integer value becomes that integer directly. Anything else goes through the
// float form and is rounded.
bool val_make_int(EngineContext* ctx, ValueRecord* v)
{
    if (v->type & VT_KARRAY)
        return false;
    if (v->type & VT_KINT)
        return true;
    int32_t n;
    bool qualifies;
    if ((v->type & VT_KCOM) && !variant_is_string(&v->variant)) {
        // A variant of a fractional type (a float, a date, a currency)
        // answers no integer, so that arithmetic keeps its fraction; here it
        // takes the float rule below.
        qualifies = com_value_to_int(ctx, &v->variant, &n);
    } else {
        if ((v->type & VT_KCOM) && !make_form<char>(ctx, v))
            return false;
        qualifies = has_text(v)    ? eval_int_valued(heap_text(ctx, v->text), &n)
                    : has_wtext(v) ? eval_int_valued(heap_wtext(ctx, v->wtext), &n)
                                   : false;
    }
    if (!qualifies) {
        if (!val_make_float(ctx, v) || eval_math_check(ctx))
            return false;
        // The rounded value (x moved half away from zero, then truncated)
        // must lie within -2147483645..2147483645, both ends included.
        double x = std::trunc(v->real < 0 ? v->real - 0.5 : v->real + 0.5);
        if (!(x >= -2147483645.0 && x <= 2147483645.0))
            return false;
        n = (int32_t)x;
        // The float bit is dropped, so the record now holds only the rounded integer and any text
        // it had.
        v->type &= ~VT_KFLOAT;
    }
    v->integer = n;
    v->type |= VT_KINT;
    return true;
}

// On failure `left` is cleared, so no half-made value is left behind.
void eval_concat(EngineContext* ctx, ValueRecord* left, ValueRecord* right)
{
    concatenate(ctx, left, right);
    if (ctx->error)
        val_clear(ctx, left);
}

namespace {

// The truth of `op` for a comparison whose outcome has the sign `sign`.
int verdict(EngineContext* ctx, int op, int sign)
{
    // NE and NE2 are two spellings of "not equal", with the same answer. Any other operator fails
    // with MSG_ILLEGAL_SYNTAX and answers 0.
    switch (op) {
    case OP_EQ: return sign == 0;
    case OP_NE: case OP_NE2: return sign != 0;
    case OP_LT: return sign < 0;
    case OP_LE: return sign <= 0;
    case OP_GT: return sign > 0;
    case OP_GE: return sign >= 0;
    }
    fail(ctx, MSG_ILLEGAL_SYNTAX);
    return 0;
}

}  // namespace

int eval_compare(EngineContext* ctx, int op, ValueRecord* left, ValueRecord* right, bool release,
                 bool ignore_case)
{
    int result = 0;
    // The types must be exactly VT_KINT. An integer that also carries a text form takes the
    // general path below.
    if (left->type == VT_KINT && right->type == VT_KINT) {
        // Two plain integers, the usual case, compare as they are.
        const int32_t x = left->integer, y = right->integer;
        // The sign is taken without subtracting, so that x = 2147483647 and y = -1 give 1 rather
        // than an overflowed difference.
        result = verdict(ctx, op, (x > y) - (x < y));
    } else {
        // Equality operators tell value_compare that only equal or not equal matters.
        const bool equality = op == OP_EQ || op == OP_NE || op == OP_NE2;
        Native a, b;
        if (to_native(ctx, left, &a) && to_native(ctx, right, &b)) {
            int sign = value_compare(ctx, &a.cell, &b.cell, equality, ignore_case);
            if (!ctx->error)
                result = verdict(ctx, op, sign);
        }
        if (a.owned)
            VFree(ctx, a.owned);
        if (b.owned)
            VFree(ctx, b.owned);
        // Any error, including one set while converting, makes the answer 0.
        if (ctx->error)
            result = 0;
    }
    // With `release`, the left operand becomes the integer answer and the right one is cleared, as
    // an operator's result needs.
    if (release) {
        set_int(ctx, left, result);
        val_clear(ctx, right);
    }
    return result;
}
