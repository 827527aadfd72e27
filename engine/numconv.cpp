// Number <-> text conversions. The C runtime's printf differs between
// runtimes in the number of exponent digits, so exponents are rewritten to
// exactly three digits here.
#include "numconv.h"
#include "msgids.h"
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

template <typename Ch>
int int_to_text_t(int32_t value, Ch* out)
{
    Ch digits[INT_TEXT_SIZE];
    int n = 0;
    // Work on the magnitude as unsigned so -2147483648 needs no special case.
    uint32_t mag = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    do {
        digits[n++] = (Ch)('0' + mag % 10);
        mag /= 10;
    } while (mag);
    int len = 0;
    if (value < 0)
        out[len++] = '-';
    while (n)
        out[len++] = digits[--n];
    out[len] = 0;
    return len;
}

// Rewrites the exponent after the first 'e' to a sign and three digits.
void three_digit_exponent(char* text)
{
    char* e = strchr(text, 'e');
    if (!e)
        return;
    char* p = e + 1;
    char sign = '+';
    if (*p == '+' || *p == '-')
        sign = *p++;
    int exp = atoi(p);
    snprintf(e + 1, 6, "%c%03d", sign, exp);
}

bool has_point(const char* text)
{
    return strchr(text, '.') != nullptr;
}

// Leaves `want` digits after the point at least: trailing zeros go, then
// zeros are added until `want` remain.
void settle_decimals(char* text, int want)
{
    char* point = strchr(text, '.');
    if (!point)
        return;
    char* end = text + strlen(text);
    while (end > point + 1 && end[-1] == '0')
        --end;
    while (end - (point + 1) < want)
        *end++ = '0';
    *end = 0;
}

int format_float(EngineContext* ctx, double value, char* out)
{
    int d = ctx->decimals;
    if (std::isnan(value)) {
        ctx->error = MSG_MATH_NAN;
        return 0;
    }
    double mag = std::fabs(value);
    if (d == -1 && value == 0.0) {
        strcpy(out, "0.0");
        return 1;
    }
    if (d == 0 && mag <= 2147483647.0) {
        snprintf(out, FLOAT_TEXT_SIZE, "%ld", (long)std::round(value));
        return 1;
    }
    if (d == -2 || d == -3) {
        snprintf(out + 1, FLOAT_TEXT_SIZE - 1, d == -2 ? "%g" : "%e", value);
        three_digit_exponent(out + 1);
        if (out[1] == '.') {
            out[0] = '0';
            return 1;
        }
        memmove(out, out + 1, strlen(out + 1) + 1);
        return 1;
    }
    int p = d >= 0 ? d : 8;
    if (p > 300)
        p = 300;  // keeps "%f" of the largest double inside the buffer
    // Large values take exponent form only by default; a fixed number of
    // decimals keeps every digit ("3000000000." with no decimals).
    bool exp_form = d < 0 && (mag > 999999999.0 || (d == -1 && mag < 0.0001));
    snprintf(out, FLOAT_TEXT_SIZE - 4, exp_form ? "%#1.*e" : "%#1.*f", p, value);
    bool appended = false;
    if (!has_point(out)) {
        strcat(out, ".0");
        appended = true;
    }
    if (exp_form)
        three_digit_exponent(out);
    else if (d < 0 || appended)
        settle_decimals(out, d < 0 ? 1 : d);
    return 1;
}

double c_strtod(const char* text, char** end) { return strtod(text, end); }
double c_strtod(const wchar_t* text, wchar_t** end) { return wcstod(text, end); }

bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}

// Checks the decimal grammar and answers where the number ends, or null.
// Doing this ourselves keeps out what some runtimes also accept ("inf",
// "nan", hexadecimal).
template <typename Ch>
const Ch* scan_number(const Ch* p)
{
    while (is_blank(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (is_digit(*p))
        ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (is_digit(*p))
            ++p, ++digits;
    }
    if (!digits)
        return nullptr;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (!is_digit(*p))
            return nullptr;
        while (is_digit(*p))
            ++p;
    }
    return p;
}

// A decimal number (already checked by scan_number) whose value is exact in
// binary: an integer below 2 to the 53rd, or one divided by a power of two
// (0.5, 2.25, 4.0, ...). Such numbers, most literals among them, need no
// rounding and are read here; the C runtime's conversion takes a lock and
// allocates on every call. Answers false for any other number.
template <typename Ch>
bool exact_decimal(const Ch* p, double* out)
{
    constexpr uint64_t EXACT = 1ull << 53;
    while (is_blank(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    uint64_t m = 0;
    int scale = 0;  // the value is m times ten to this
    for (; is_digit(*p); ++p) {
        if (m >= EXACT)
            return false;
        m = m * 10 + (uint64_t)(*p - '0');
    }
    if (*p == '.') {
        for (++p; is_digit(*p); ++p) {
            if (m >= EXACT)
                return false;
            m = m * 10 + (uint64_t)(*p - '0');
            --scale;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        const bool down = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        int e = 0;
        for (; is_digit(*p); ++p)
            if ((e = e * 10 + (*p - '0')) > 400)
                return false;
        scale += down ? -e : e;
    }
    if (m == 0) {
        *out = negative ? -0.0 : 0.0;
        return true;
    }
    while (scale < 0 && m % 10 == 0) {
        m /= 10;
        ++scale;
    }
    for (; scale > 0; --scale) {
        if (m > EXACT / 10)
            return false;
        m *= 10;
    }
    int halvings = 0;
    if (scale < 0) {
        // m / 10^k is m / 5^k halved k times: exact when 5^k divides m.
        halvings = -scale;
        if (halvings > 27)
            return false;
        uint64_t five = 1;
        for (int i = 0; i < halvings; ++i)
            five *= 5;
        if (m % five)
            return false;
        m /= five;
    }
    if (m > EXACT)
        return false;
    double v = std::ldexp((double)m, -halvings);
    *out = negative ? -v : v;
    return true;
}

template <typename Ch>
int text_to_float_t(EngineContext* ctx, const Ch* text, double* out)
{
    if (!text || !*text)
        return 0;
    for (const Ch* p = text; *p; ++p)
        if (*p == 'd' || *p == 'D')
            return 0;
    const Ch* end = scan_number(text);
    if (!end || *end)
        return 0;
    if (exact_decimal(text, out))
        return 1;
    Ch* stop = nullptr;
    errno = 0;
    double value = c_strtod(text, &stop);
    if (stop != end)
        return 0;
    if (errno == ERANGE && value != 0.0 && std::isinf(value)) {
        ctx->error = MSG_MATH_OVERFLOW;
        return 0;
    }
    *out = value;
    return 1;
}

}  // namespace

int int_to_text(int32_t value, char* out) { return int_to_text_t(value, out); }
int int_to_text(int32_t value, wchar_t* out) { return int_to_text_t(value, out); }

int float_to_text(EngineContext* ctx, double value, char* out, int size)
{
    char text[FLOAT_TEXT_SIZE];
    if (size <= 0 || !format_float(ctx, value, text))
        return 0;
    int len = (int)strlen(text);
    if (len > size - 1)
        len = size - 1;
    memcpy(out, text, len);
    out[len] = 0;
    return len;
}

int text_to_float(EngineContext* ctx, const char* text, double* out)
{
    return text_to_float_t(ctx, text, out);
}

int text_to_float(EngineContext* ctx, const wchar_t* text, double* out)
{
    return text_to_float_t(ctx, text, out);
}
