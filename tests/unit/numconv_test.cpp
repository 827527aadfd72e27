// Integer and float formatting, and the number parser.
#include "fixture.h"
#include "msgids.h"
#include "numconv.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// INT32_MIN has no positive counterpart in int32_t, so it checks the case where the digits cannot
// come from simply negating the value.
TEST(NumConv, IntegerToText)
{
    struct Case { int32_t value; const char* text; } cases[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {1234567890, "1234567890"},
        {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"},
    };
    for (const Case& c : cases) {
        // INT_TEXT_SIZE must hold the longest text, "-2147483648", plus its terminator.
        char narrow[INT_TEXT_SIZE];
        wchar_t wide[INT_TEXT_SIZE];
        // The return value is the number of characters written, without the terminator.
        EXPECT_EQ(int_to_text(c.value, narrow), (int)strlen(c.text));
        EXPECT_STREQ(narrow, c.text);
        int_to_text(c.value, wide);
        EXPECT_EQ(std::wstring(wide), std::wstring(c.text, c.text + strlen(c.text)));
    }
}

namespace {

// Each value at its decimals setting gives the text, and no error.
struct FloatCase { int16_t decimals; double value; const char* text; };
// Takes the array by reference so N, and with it the loop bounds, come from the array itself.
template <size_t N>
void expect_float_texts(EngineContext* ctx, const FloatCase (&cases)[N])
{
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.decimals) + " " + c.text);
        // The decimals setting lives in the context, so it is set again for each case.
        ctx->decimals = c.decimals;
        char text[FLOAT_TEXT_SIZE];
        EXPECT_EQ(float_to_text(ctx, c.value, text, sizeof text), (int)strlen(c.text));
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(ctx->error, 0);
    }
}

}  // namespace

// With decimals at -1, whole numbers get ".0" and -0.0 prints as "0.0". Fractions show at most 8
// decimals, so 1/3 gives "0.33333333". Large and tiny values take an 8-decimal mantissa and a
// three-digit exponent. A positive setting fixes the number of decimals. At 0, halves round away
// from zero (2.5 gives 3, -2.5 gives -3), yet 3e9 keeps a trailing point. At -2, trailing zeros
// and the point go. At -3, exponent form is always used, with 6 decimals.
TEST_F(EngineTest, FloatToText)
{
    const FloatCase cases[] = {
        {-1, 0.0, "0.0"},
        {-1, -0.0, "0.0"},
        {-1, 2.0, "2.0"},
        {-1, 1.5, "1.5"},
        {-1, -0.5, "-0.5"},
        {-1, 1.0 / 3, "0.33333333"},
        {-1, 123456.789, "123456.789"},
        {-1, 999999999.0, "999999999.0"},
        {-1, 1e10, "1.00000000e+010"},
        {-1, -2.5e-7, "-2.50000000e-007"},
        {-1, 0.00001, "1.00000000e-005"},
        {-1, 0.0001, "0.0001"},
        {-1, 1e100, "1.00000000e+100"},
        {-4, 1e10, "1.00000000e+010"},
        {-4, 0.00001, "0.00001"},  // tiny values take exponent form only by default
        {2, 2.0, "2.00"},
        {2, 0.5, "0.50"},
        {4, 1.0 / 3, "0.3333"},
        {2, 1e10, "10000000000.00"},
        {0, 3e9, "3000000000."},
        {0, 2.5, "3"},
        {0, -2.5, "-3"},
        {0, 2147483647.0, "2147483647"},
        {0, 0.0, "0"},
        {-2, 0.5, "0.5"},
        {-2, 2.0, "2"},
        {-2, 1e10, "1e+010"},
        {-3, 2.0, "2.000000e+000"},
        {-3, -1.5e-300, "-1.500000e-300"},
    };
    expect_float_texts(ctx, cases);
}

TEST_F(EngineTest, FloatToTextLimits)
{
    char text[FLOAT_TEXT_SIZE];
    // NaN writes nothing, returns 0 and sets the error in the context.
    EXPECT_EQ(float_to_text(ctx, std::nan(""), text, sizeof text), 0);
    EXPECT_EQ(ctx->error, MSG_MATH_NAN);

    // The largest double with many decimals still fits, and a small buffer cuts.
    ctx->error = 0;
    ctx->decimals = 300;
    // -DBL_MAX has 309 integer digits, plus 300 decimals and a sign: more than 600 characters,
    // which FLOAT_TEXT_SIZE must hold.
    EXPECT_GT(float_to_text(ctx, -std::numeric_limits<double>::max(), text, sizeof text), 600);
    ctx->decimals = -1;
    char small[5];
    // A 5-byte buffer keeps 4 characters and the terminator. The text is cut, not rounded: "0.33".
    EXPECT_EQ(float_to_text(ctx, 1.0 / 3, small, sizeof small), 4);
    EXPECT_STREQ(small, "0.33");
}

// Accepted: a leading blank, a sign, and a missing digit on either side of the point. Rejected:
// exponents marked d, trailing blanks, a lone point, an incomplete exponent, inf, nan and hex.
// Overflow both fails and sets an error; underflow to zero succeeds.
TEST_F(EngineTest, TextToFloat)
{
    struct Case { const char* text; int ok; double value; int32_t error; } cases[] = {
        {"1e5", 1, 100000.0, 0},
        {"1E+5", 1, 100000.0, 0},
        {"  -1.5", 1, -1.5, 0},
        {"+.5", 1, 0.5, 0},
        {"5.", 1, 5.0, 0},
        {"2.5e-3", 1, 0.0025, 0},
        {"1e-999", 1, 0.0, 0},  // underflow to zero is accepted
        {"1d5", 0, 0, 0},
        {"1D5", 0, 0, 0},
        {"5 ", 0, 0, 0},
        {"", 0, 0, 0},
        {" ", 0, 0, 0},
        {".", 0, 0, 0},
        {"1e", 0, 0, 0},
        {"1e+", 0, 0, 0},
        {"abc", 0, 0, 0},
        {"inf", 0, 0, 0},
        {"nan", 0, 0, 0},
        {"0x10", 0, 0, 0},
        {"1e999", 0, 0, MSG_MATH_OVERFLOW},
        {"-1e999", 0, 0, MSG_MATH_OVERFLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        std::wstring wide(c.text, c.text + strlen(c.text));
        // Each text is tried in the narrow and the wide form, which must agree.
        for (int form = 0; form < 2; ++form) {
            ctx->error = 0;
            // A sentinel value, so a read that does not set value would be noticed on the cases
            // that succeed.
            double value = -12345.0;
            int ok = form == 0 ? text_to_float(ctx, c.text, &value)
                               : text_to_float(ctx, wide.c_str(), &value);
            EXPECT_EQ(ok, c.ok) << (form ? "wide" : "narrow");
            if (c.ok) {
                EXPECT_DOUBLE_EQ(value, c.value);
            }
            EXPECT_EQ(ctx->error, c.error);
        }
    }
}

// Values that are exact in binary are read without the C runtime; every
// reading must be the very double the runtime gives, bit for bit.
TEST_F(EngineTest, TextToFloatMatchesTheRuntimeExactly)
{
    const char* texts[] = {
        "4.0", "2.5", "0.125", "-0.75", "100.", "1e3", "1.50e1", "3.0e-1", "0.1",
        "-0.0", "0.000", "9007199254740992", "9007199254740993", "9007199254740992.5",
        "123456789012345678901234567890", "1e22", "1e23", "5e-324", "1e-27",
        "7.450580596923828125e-9", "0.0000000000000000000000000001", "12345.6789e3",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        double ours = -1.0;
        ASSERT_EQ(text_to_float(ctx, text, &ours), 1);
        double theirs = strtod(text, nullptr);
        EXPECT_EQ(memcmp(&ours, &theirs, sizeof ours), 0) << ours << " vs " << theirs;
    }
}

// The switch to exponent form lies between 999999999 and 1e10 (the table
// above has only those two): just above 999999999 in either sign, the
// 32-bit boundary, and at 0.0001 below; at two decimals there is none.
TEST_F(EngineTest, FloatToTextExponentBoundaries)
{
    const FloatCase cases[] = {
        {-1, 999999999.0, "999999999.0"},
        {-1, -999999999.0, "-999999999.0"},
        {-1, 999999999.25, "9.99999999e+008"},
        {-1, 1000000000.0, "1.00000000e+009"},
        {-1, -1000000000.0, "-1.00000000e+009"},
        {-1, 2147483647.0, "2.14748365e+009"},
        {-1, 2147483648.0, "2.14748365e+009"},
        {-1, 9999999999.0, "1.00000000e+010"},
        {-1, 0.0001, "0.0001"},
        {-1, -0.0001, "-0.0001"},
        {-1, 0.0000999, "9.99000000e-005"},
        {-1, -0.00009, "-9.00000000e-005"},
        {-4, 999999999.0, "999999999.0"},
        {-4, 1000000000.0, "1.00000000e+009"},
        {-4, -1000000000.0, "-1.00000000e+009"},
        {2, 999999999.0, "999999999.00"},
        {2, 1000000000.0, "1000000000.00"},
        {2, -1000000000.0, "-1000000000.00"},
    };
    expect_float_texts(ctx, cases);
}
