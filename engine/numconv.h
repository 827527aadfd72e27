// Number <-> text conversions shared by the whole engine.
#pragma once
#include "context.h"

constexpr int INT_TEXT_SIZE = 12;     // "-2147483648" and a terminator
constexpr int FLOAT_TEXT_SIZE = 640;  // enough for any double at any setting

// Decimal text of `value` with a leading '-' when negative; answers the
// length. `out` holds at least INT_TEXT_SIZE characters.
int int_to_text(int32_t value, char* out);
int int_to_text(int32_t value, wchar_t* out);

// Text of `value` by the context's decimal-places setting (ctx->decimals):
//   -1 (default)  eight decimals with trailing zeros dropped (one kept),
//                 exponent form above 999999999 and below 0.0001, 0 as "0.0"
//   0             rounded to an integer when it fits 32 bits, else "%#.0f"
//   n > 0         exactly n decimals
//   -2 / -3       "%g" / "%e"
// Exponents always have three digits ("1.00000000e+010"). Answers the length
// (cut to `size` - 1), or 0 with error 1599 for a NaN.
int float_to_text(EngineContext* ctx, double value, char* out, int size);

// Parses a whole text as a decimal number: leading white space, an optional
// sign, digits with an optional fraction and exponent, nothing after it. A
// 'd' or 'D' anywhere, an empty text or trailing characters (blanks too) fail
// with answer 0 and no error code; an overflow fails with error 1342.
// Underflow to zero is accepted. Answers 1 with the value in *out.
int text_to_float(EngineContext* ctx, const char* text, double* out);
int text_to_float(EngineContext* ctx, const wchar_t* text, double* out);
