// The math family: Abs, the float functions, Average/Max/Min over their own
// argument lists, Random and Decimals. Domain errors are reported by number
// (1341 domain, 1344 singularity, 1342 overflow) before the library is asked,
// since not every library path calls the math error hook; results pass the
// evaluator's float check, so no NaN reaches a variable.
#define _CRT_RAND_S
#include "dispatch.h"
#include "eval.h"
#include "heap.h"
#include "keywords.h"
#include "msgids.h"
#include "vars.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// 0 when x is in the function's domain, else the error code.
int any_x(double) { return 0; }
int not_negative(double x) { return x < 0 ? MSG_MATH_DOMAIN : 0; }
int positive(double x) { return x < 0 ? MSG_MATH_DOMAIN : x == 0 ? MSG_MATH_SINGULARITY : 0; }
int unit_range(double x) { return x < -1.0 || x > 1.0 ? MSG_MATH_DOMAIN : 0; }

struct FloatFunction {
    const char* name;
    double (*fn)(double);
    int (*domain)(double);
};

constexpr FloatFunction float_functions[] = {
    {"fabs", [](double x) { return std::fabs(x); }, any_x},
    {"sqrt", [](double x) { return std::sqrt(x); }, not_negative},
    {"exp", [](double x) { return std::exp(x); }, any_x},
    {"loge", [](double x) { return std::log(x); }, positive},
    {"log10", [](double x) { return std::log10(x); }, positive},
    {"sin", [](double x) { return std::sin(x); }, any_x},
    {"cos", [](double x) { return std::cos(x); }, any_x},
    {"tan", [](double x) { return std::tan(x); }, any_x},
    {"asin", [](double x) { return std::asin(x); }, unit_range},
    {"acos", [](double x) { return std::acos(x); }, unit_range},
    {"atan", [](double x) { return std::atan(x); }, any_x},
    {"sinh", [](double x) { return std::sinh(x); }, any_x},
    {"cosh", [](double x) { return std::cosh(x); }, any_x},
    {"tanh", [](double x) { return std::tanh(x); }, any_x},
    {"ceiling", [](double x) { return std::ceil(x); }, any_x},
    {"floor", [](double x) { return std::floor(x); }, any_x},
};

void fn_float(CallDesc* c)
{
    const char* name = kw_table[c->id].name;
    for (const FloatFunction& f : float_functions) {
        if (strcmp(f.name, name) != 0)
            continue;
        double x = arg_float(c, 1);
        if (int code = std::isnan(x) ? MSG_MATH_DOMAIN : f.domain(x)) {
            c->ctx->error = code;
            return;
        }
        double y = f.fn(x);
        if (std::isnan(y))
            eval_set_math_error(MSG_MATH_DOMAIN);
        else if (std::isinf(y))
            eval_set_math_error(MSG_MATH_OVERFLOW);
        ret_float(c, y);
        return;
    }
    c->ctx->error = MSG_FUNCTION_NOT_DEFINED;
}

void fn_abs(CallDesc* c)
{
    uint32_t x = (uint32_t)arg_int(c, 1);
    ret_int(c, (int32_t)(arg_int(c, 1) < 0 ? 0u - x : x));  // Abs of the most negative wraps
}

// One numeric argument of a raw list: an integer (integers and
// integer-valued text) or a float.
struct Number {
    bool is_int;
    int32_t i;
    double d;
};

bool number_of(EngineContext* ctx, ValueRecord* v, Number* n)
{
    n->is_int = true;
    if (!(v->type & VT_KARRAY) && (v->type & VT_KINT)) {
        n->i = v->integer;
        return true;
    }
    if (!(v->type & (VT_KARRAY | VT_KFLOAT))) {
        bool qualifies = (v->type & VT_KSTR) && v->text
                             ? eval_int_valued(heap_text(ctx, v->text), &n->i)
                             : (v->type & VT_KWSTR) && v->wtext &&
                                   eval_int_valued(heap_wtext(ctx, v->wtext), &n->i);
        if (qualifies)
            return true;
    }
    n->is_int = false;
    if (val_make_float(ctx, v)) {
        n->d = v->real;
        return true;
    }
    if (!ctx->error)
        ctx->error = MSG_NOT_A_NUMBER;
    return false;
}

enum Fold { FOLD_AVERAGE, FOLD_MAX, FOLD_MIN };

// Average, Max and Min: any number of values; the result is an integer when
// every value is (Average then truncates toward zero), else a float.
void fold(CallDesc* c, Fold how)
{
    EngineContext* ctx = c->ctx;
    ValueRecord v;
    vars_init_value(&v);
    int count = 0;
    bool all_int = true;
    int64_t isum = 0;
    double fsum = 0, best = 0;
    int32_t ibest = 0;
    for (;;) {
        RawArg got = eval_raw_arg(ctx, &v);
        if (got == RAW_END)
            break;
        Number n{};
        if (got == RAW_BAD_DELIM)
            ctx->error = MSG_BAD_ARG_DELIMITER;
        if (got != RAW_ARG || !number_of(ctx, &v, &n)) {
            val_clear(ctx, &v);
            return;
        }
        val_clear(ctx, &v);
        double d = n.is_int ? (double)n.i : n.d;
        bool better = how == FOLD_MAX ? d > best : d < best;
        if (count == 0 || better) {
            best = d;
            ibest = n.i;
        }
        all_int = all_int && n.is_int;
        isum += n.is_int ? n.i : 0;
        fsum += d;
        ++count;
    }
    if (!count) {
        ctx->error = MSG_WRONG_ARG_COUNT;
        return;
    }
    if (how != FOLD_AVERAGE)
        all_int ? ret_int(c, ibest) : ret_float(c, best);
    else
        all_int ? ret_int(c, (int32_t)(isum / count)) : ret_float(c, fsum / count);
}

void fn_average(CallDesc* c) { fold(c, FOLD_AVERAGE); }
void fn_max(CallDesc* c) { fold(c, FOLD_MAX); }
void fn_min(CallDesc* c) { fold(c, FOLD_MIN); }

// Random(n): an integer from 0 to n (to n and 0 for a negative n), uniform.
void fn_random(CallDesc* c)
{
    int64_t n = arg_int(c, 1);
    uint64_t span = (uint64_t)(n < 0 ? -n : n) + 1;
    uint64_t limit = (uint64_t(1) << 32) / span * span;  // rejects the uneven tail
    unsigned int r;
    do {
        if (rand_s(&r) != 0)
            r = (unsigned int)GetTickCount();
    } while ((uint64_t)r >= limit);
    int64_t value = (int64_t)((uint64_t)r % span);
    ret_int(c, (int32_t)(n < 0 ? -value : value));
}

// Decimals(n): the float-formatting setting, -3 to 10 (clamped); answers the
// previous one.
void fn_decimals(CallDesc* c)
{
    int32_t n = arg_int(c, 1);
    int32_t previous = c->ctx->decimals;
    c->ctx->decimals = (int16_t)(n < -3 ? -3 : n > 10 ? 10 : n);
    ret_int(c, previous);
}

const BuiltinEntry entries[] = {
    {"abs", fn_abs},         {"fabs", fn_float},      {"sqrt", fn_float},
    {"exp", fn_float},       {"loge", fn_float},      {"log10", fn_float},
    {"sin", fn_float},       {"cos", fn_float},       {"tan", fn_float},
    {"asin", fn_float},      {"acos", fn_float},      {"atan", fn_float},
    {"sinh", fn_float},      {"cosh", fn_float},      {"tanh", fn_float},
    {"ceiling", fn_float},   {"floor", fn_float},     {"average", fn_average},
    {"max", fn_max},         {"min", fn_min},         {"random", fn_random},
    {"decimals", fn_decimals},
};

}  // namespace

extern const BuiltinFamily family_math = {"math", entries, std::size(entries)};
