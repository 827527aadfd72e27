// Numbers in expressions: an operand's number, the integer and float forms
// of the two-operand operators, and the process-wide pending math error that
// the C library's error callback sets.
#include "eval_internal.h"
#include "heap.h"
#include "numconv.h"
#include <cmath>
#include <math.h>

namespace {

// The pending math error: one word for the whole process, set by the C
// library's error callback while a math routine runs and picked up when the
// operation finishes.

volatile LONG pending_math_error;
// Nonzero once the hook has been handed to the runtime. It makes eval_math_hook_install run its
// install only once.
volatile LONG math_hook_installed;

// Maps the runtime's error type to a message code, and any unknown type to MSG_MATH_ERROR.
// Underflow raises no error and substitutes 0.0. Every other case substitutes 1.0, though the
// pending error then fails the operation. Returning 1 tells the runtime the error has been
// handled.
int __cdecl math_error_hook(struct _exception* e)
{
    int code = MSG_MATH_ERROR;
    double substitute = 1.0;
    switch (e->type) {
    case _DOMAIN: code = MSG_MATH_DOMAIN; break;
    case _SING: code = MSG_MATH_SINGULARITY; break;
    case _OVERFLOW: code = MSG_MATH_OVERFLOW; break;
    case _TLOSS: code = MSG_MATH_TOTAL_LOSS; break;
    case _PLOSS: code = MSG_MATH_PARTIAL_LOSS; break;
    case _UNDERFLOW:
        code = 0;
        substitute = 0.0;
        break;
    }
    if (code)
        InterlockedExchange(&pending_math_error, code);
    e->retval = substitute;
    return 1;
}

}  // namespace

namespace evaluator {

// ---------------------------------------------------------------------------
// Numbers of operands.

template <typename Ch>
bool text_number(EngineContext* ctx, const Ch* s, Num* n)
{
    // The integer form is tried first, so "12" stays an integer while "1.5" becomes a float.
    if (eval_int_valued(s, &n->i)) {
        n->is_float = false;
        return true;
    }
    if (text_to_float(ctx, s, &n->d)) {
        n->is_float = true;
        return true;
    }
    return false;
}

// The checks run in this order: array, integer, float, COM, narrow text, wide text. A value
// carrying both the integer bit and a text takes its integer.
bool to_num(EngineContext* ctx, const ValueRecord* v, Num* n)
{
    n->is_float = false;
    if (v->type & VT_KARRAY)
        return fail(ctx, MSG_NOT_A_NUMBER);
    if (v->type & VT_KINT) {
        n->i = v->integer;
        return true;
    }
    if (v->type & VT_KFLOAT) {
        n->is_float = true;
        n->d = v->real;
        return true;
    }
    if (v->type & VT_KCOM) {
        if (com_value_to_int(ctx, &v->variant, &n->i))
            return true;
        // The assignment's value, true, is what is returned.
        if (com_value_to_float(ctx, &v->variant, &n->d))
            return n->is_float = true;
        return fail(ctx, MSG_NOT_A_NUMBER);
    }
    if (has_text(v) && text_number(ctx, heap_text(ctx, v->text), n))
        return true;
    // Wide text is consulted only when there is no narrow text.
    if (!has_text(v) && has_wtext(v) && text_number(ctx, heap_wtext(ctx, v->wtext), n))
        return true;
    return fail(ctx, MSG_NOT_A_NUMBER);
}

// Square-and-multiply in unsigned arithmetic, so overflow wraps modulo 2^32. For example,
// wrap_pow(3, 5): e=101b sets result=3 and b=9, then b=81, then result=3*81=243.
int32_t wrap_pow(int32_t base, int32_t exponent)
{
    uint32_t result = 1, b = (uint32_t)base;
    for (uint32_t e = (uint32_t)exponent; e; e >>= 1) {
        if (e & 1)
            result *= b;
        b *= b;
    }
    return (int32_t)result;
}

bool int_op(EngineContext* ctx, int op, int32_t a, int32_t b, int32_t* out)
{
    // Unsigned copies let +, - and * wrap instead of overflowing a signed int.
    uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    switch (op) {
    case OP_PLUS: *out = (int32_t)(ua + ub); return true;
    case OP_MINUS: *out = (int32_t)(ua - ub); return true;
    case OP_MUL: *out = (int32_t)(ua * ub); return true;
    case OP_DIV:
        if (!b)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        *out = b == -1 ? (int32_t)(0u - ua) : a / b;  // INT_MIN / -1 wraps
        return true;
    case OP_MOD:
        if (!b)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        *out = b == -1 ? 0 : a % b;
        return true;
    case OP_POW:
        // In integer mode a negative exponent is refused rather than producing a fraction.
        if (b < 0)
            return fail(ctx, MSG_MATH_BAD_POWER_ARG);
        *out = wrap_pow(a, b);
        return true;
    // Shift counts use only their low five bits, so `1 << 33` gives 2.
    case OP_SHL: *out = (int32_t)(ua << (ub & 31)); return true;
    case OP_SHR: *out = a >> (ub & 31); return true;
    case OP_BAND: *out = a & b; return true;
    case OP_BOR: *out = a | b; return true;
    case OP_XOR: *out = a ^ b; return true;
    // The logical operators answer 0 or 1.
    case OP_LAND: *out = a && b; return true;
    case OP_LOR: *out = a || b; return true;
    }
    return fail(ctx, MSG_ILLEGAL_SYNTAX);
}

// Float mode; && and || give an integer (is_int).
bool float_op(EngineContext* ctx, int op, double a, double b, double* out, bool* is_int)
{
    *is_int = false;
    switch (op) {
    case OP_PLUS: *out = a + b; return true;
    case OP_MINUS: *out = a - b; return true;
    case OP_MUL: *out = a * b; return true;
    case OP_DIV:
        if (b == 0.0)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        *out = a / b;
        return true;
    case OP_MOD: {
        if (b == 0.0)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        double q = a / b;
        // Rounding q toward zero gives the remainder the sign of a. For example, 7.5 mod 2 gives
        // 1.5, and -7.5 mod 2 gives -1.5.
        q = q > 0 ? std::floor(q) : std::ceil(q);
        *out = a - b * q;
        return true;
    }
    case OP_POW:
        *out = pow(a, b);
        // Not every path of the library reports through the hook.
        if (std::isnan(*out) && !std::isnan(a) && !std::isnan(b))
            eval_set_math_error(MSG_MATH_DOMAIN);
        return true;
    case OP_LAND: *is_int = true; *out = (a != 0.0) && (b != 0.0); return true;
    case OP_LOR: *is_int = true; *out = (a != 0.0) || (b != 0.0); return true;
    // Bitwise operators have no float form, so they fail instead of truncating.
    case OP_SHL: case OP_SHR: case OP_BAND: case OP_BOR: case OP_XOR:
        return fail(ctx, MSG_BAD_BINARY_OPERAND);
    }
    return fail(ctx, MSG_ILLEGAL_SYNTAX);
}

}  // namespace evaluator

using namespace evaluator;

// Both run for every expression or operation: the locked exchange is only
// paid when there is something to do.
void eval_math_hook_install()
{
    // A plain read skips the interlocked exchange once the hook is installed. The exchange answers
    // 0 to exactly one caller, so __mingw_setusermatherr runs once.
    if (!math_hook_installed && InterlockedExchange(&math_hook_installed, 1) == 0)
        __mingw_setusermatherr(math_error_hook);
}

void eval_set_math_error(int32_t code)
{
    InterlockedExchange(&pending_math_error, code);
}

// Reads and clears the pending code, copying it into ctx->error. The second test covers another
// thread taking the code between the read and the exchange.
bool eval_math_check(EngineContext* ctx)
{
    if (!pending_math_error)
        return false;
    LONG code = InterlockedExchange(&pending_math_error, 0);
    if (!code)
        return false;
    ctx->error = code;
    return true;
}

// A pending library error is reported first. A magnitude above 1e300 is an overflow, while one
// below 1e-300, or a NaN, becomes 0.0. For example, 1e-310 is stored as 0.
bool eval_float_result(EngineContext* ctx, double* value)
{
    if (eval_math_check(ctx))
        return false;
    double m = std::fabs(*value);
    if (m > 1e300 && !std::isnan(m))
        return fail(ctx, MSG_MATH_OVERFLOW);
    if (m < 1e-300 || std::isnan(m))
        *value = 0.0;
    return true;
}

void eval_arith(EngineContext* ctx, int op, ValueRecord* left, ValueRecord* right)
{
    // This fast path needs both types to be exactly VT_KINT and the left value to carry no cached
    // text.
    if (left->type == VT_KINT && right->type == VT_KINT && !left->text && !left->wtext) {
        // Two plain integers, the usual case: no conversion to look for.
        int32_t out;
        if (!int_op(ctx, op, left->integer, right->integer, &out)) {
            val_clear(ctx, left);
            return;
        }
        set_int(ctx, left, out);
        // A math error pending from elsewhere still becomes ctx->error here.
        eval_math_check(ctx);
        return;
    }
    Num a, b;
    if (!to_num(ctx, left, &a) || !to_num(ctx, right, &b)) {
        val_clear(ctx, left);
        return;
    }
    // One float operand moves both to float mode, so 1 + 0.5 gives 1.5.
    if (a.is_float || b.is_float) {
        double out;
        bool is_int;
        if (!float_op(ctx, op, a.as_float(), b.as_float(), &out, &is_int)) {
            val_clear(ctx, left);
            return;
        }
        if (is_int) {
            set_int(ctx, left, (int32_t)out);
        } else if (eval_float_result(ctx, &out)) {
            set_float(ctx, left, out);
            return;
        } else {
            val_clear(ctx, left);
            return;
        }
    } else {
        int32_t out;
        if (!int_op(ctx, op, a.i, b.i, &out)) {
            val_clear(ctx, left);
            return;
        }
        set_int(ctx, left, out);
    }
    eval_math_check(ctx);
}
