// The expression evaluator through ProcessSubExpression: precedence,
// coercion, comparison modes, assignment, pointers, name functions, error
// codes with their hints, deep nesting and heap balance on failure.
#include "eval.h"
#include "fixture.h"
#include "msgtext.h"
#include "msgids.h"
#include "tokenizer.h"
#include <cmath>
#include <cstring>
#include <string>

namespace {

// A case of a results table: every result is checked for its type as well
// as its value, so an integer that should be a float (or the reverse) fails.
struct Case {
    const char* expr;
    char kind;  // 'i' integer, 'f' float, 's' string
    double value;
    const char* str = nullptr;
};

class EvalTest : public EngineTest {
protected:
    ValueRecord r{};

    void SetUp() override { vars_init_record(ctx, &r, REC_VALUE, 0); }
    void TearDown() override { val_clear(ctx, &r); }

    // Evaluates `text` from its first token; answers the error code.
    int run(const char* text, int allow = 0, const char* from = nullptr)
    {
        val_clear(ctx, &r);
        ctx->error = 0;
        ctx->supplement[0] = 0;
        err_clear_info(ctx);
        if (!from) {
            strcpy(ctx->line, text);
            from = ctx->line;
        }
        ctx->prog = from;
        ctx->token_type = TOK_NONE;
        get_token(ctx);
        if (!ctx->error)
            ProcessSubExpression(ctx, &r, allow, 0, nullptr);
        return ctx->error;
    }
    int assign(const char* text) { return run(text, 1); }

    std::string text() const
    {
        if ((r.type & VT_KSTR) && r.text)
            return heap_text(ctx, r.text);
        if ((r.type & VT_KWSTR) && r.wtext) {
            char buf[256];
            WideCharToMultiByte(CP_ACP, 0, heap_wtext(ctx, r.wtext), -1, buf, sizeof buf, nullptr, nullptr);
            return std::string("W:") + buf;
        }
        return "<no text>";
    }
    // The result is of the kind given ('i' integer, 'f' float, 's' string)
    // and has the value given: an integer where a float belongs fails.
    void expect_result(char kind, double value, const char* str)
    {
        switch (kind) {
        case 'i':
            EXPECT_EQ(r.type, (uint32_t)VT_KINT);
            EXPECT_EQ(r.integer, (int32_t)(int64_t)value);
            break;
        case 'f':
            EXPECT_EQ(r.type, (uint32_t)VT_KFLOAT);
            EXPECT_DOUBLE_EQ(r.real, value);
            break;
        case 's':
            EXPECT_EQ(text(), str);
            break;
        }
    }
    template <size_t N>
    void expect_results(const Case (&cases)[N])
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.expr);
            ASSERT_EQ(run(c.expr), 0);
            expect_result(c.kind, c.value, c.str);
        }
    }
    std::string hint(int msg)
    {
        char buf[256] = "";
        msg_load(ctx, msg, buf, sizeof buf);
        return buf;
    }
};

TEST_F(EvalTest, ResultsByPrecedenceCoercionAndMode)
{
    const Case cases[] = {
        {"1 + 2 * 3", 'i', 7},
        {"2 ** 3 ** 2", 'i', 64},
        {"-2 ** 2", 'i', 4},
        {"7 mod -2", 'i', 1},
        {"-7 mod 2", 'i', -1},
        {"7 / 2", 'i', 3},
        {"7.0 / 2", 'f', 3.5},
        {"7.5 mod 2", 'f', 1.5},
        {"-7.5 mod 2", 'f', -1.5},
        {"'10' + 5", 'i', 15},
        {"' 10' + 5", 'i', 15},
        {"'1.5' + 1", 'f', 2.5},
        {"'+-3' + 0", 'i', 0},           // one sign is read; the second stops the digits
        {"1 << 33", 'i', 2},
        {"-8 >> 1", 'i', -4},
        {"2.0 ** -1", 'f', 0.5},
        {"2147483647 + 1", 'i', -2147483648.0},
        {"-2147483648 / -1", 'i', -2147483648.0},
        {"-2147483648 mod -1", 'i', 0},
        {"2 ** 31", 'i', -2147483648.0},
        {"3 ** 0", 'i', 1},
        {"5 & 3", 'i', 1},
        {"5 | 3", 'i', 7},
        {"5 ^ 3", 'i', 6},
        {"0 || 2", 'i', 1},
        {"2 && 0.0", 'i', 0},
        {"~0", 'i', -1},
        {"!0", 'i', 1},
        {"!-0.0", 'i', 1},
        {"- -3", 'i', 3},
        {"1 + 2 == 3", 'i', 1},
        {"1 | 2 == 2", 'i', 1},           // comparison binds tighter than |
        {"1 == 1 && 2 == 3", 'i', 0},
        {"1 : 2 == '12'", 'i', 1},        // the concatenation is compared
        {"1e-200 * 1e-200", 'f', 0},     // underflow to zero
        {"@TRUE + 1", 'i', 2},
        {"'a' : 1 : 2.5", 's', 0, "a12.5"},
        {"'x' : @TAB", 's', 0, "x\t"},
        {"(('a'))", 's', 0, "a"},
    };
    expect_results(cases);
    ASSERT_EQ(run("@PI"), 0);
    EXPECT_DOUBLE_EQ(r.real, 3.141592653589793);
}

// An expression whose first operand is a variable is read differently from
// one that starts with a constant (the variable could have been the target
// of an assignment): the operators after it must group the same way.
TEST_F(EvalTest, ExpressionsStartingWithAVariable)
{
    ASSERT_EQ(assign("v = 3"), 0);
    ASSERT_EQ(assign("w = 4"), 0);
    ASSERT_EQ(assign("s = 'ab'"), 0);
    ASSERT_EQ(assign("f = 1.5"), 0);
    const Case cases[] = {
        {"v", 'i', 3},
        {"v + w * 2", 'i', 11},
        {"v * w + 2", 'i', 14},
        {"v - 1 - 1", 'i', 1},
        {"v ** 2 ** 2", 'i', 81},
        {"v == 3 && w == 4", 'i', 1},
        {"v < w", 'i', 1},
        {"v | w == 4", 'i', 3},
        {"f * 2", 'f', 3.0},
        {"v : w + 1", 's', 0, "35"},
        {"s : v", 's', 0, "ab3"},
    };
    expect_results(cases);
    // The variable read alone remembers where it came from.
    ASSERT_EQ(run("w"), 0);
    EXPECT_EQ(r.slot, (int16_t)vars_search(ctx, "w"));
    EXPECT_EQ(r.table, (int16_t)ctx->vars.level);
    EXPECT_EQ(run("v = 1"), MSG_ASSIGNMENT_NOT_LEGAL);
    EXPECT_EQ(run("v + nosuchvalue"), MSG_UNINITIALIZED_VARIABLE);
}

TEST_F(EvalTest, ComparisonModes)
{
    const struct {
        const char* expr;
        int expected;
    } cases[] = {
        {"'abc' == 'ABC'", 0},
        {"'10' == 10", 1},
        {"'010' == '10'", 1},           // both integer-valued
        {"'12345678901' > '9'", 1},     // long numbers by digits
        {"'-12345678901' < '-9'", 1},
        {"'00000000000' == '-0'", 1},
        {"'1.50' == 1.5", 1},           // floats equal by formatted text
        {"1.000000001 == 1", 1},        // ... at the current decimals
        {"1.000000001 > 1", 1},         // ordering uses the difference
        {"'2' < '10'", 1},
        {"'b' > 'a10'", 1},
        {"10 < 'abc'", 1},              // text mode: "10" before "abc"
        {"'1e1' == 10", 1},
        {"2 <> 3", 1},
        {"2 != 2", 0},
        {"3 >= 3", 1},
        {"3 <= 2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(run(c.expr), 0);
        EXPECT_EQ(r.type, (uint32_t)VT_KINT);
        EXPECT_EQ(r.integer, c.expected);
    }

    // The case-insensitive form for Switch and the array functions.
    ValueRecord a{}, b{};
    vars_init_record(ctx, &a, REC_VALUE, 0);
    vars_init_record(ctx, &b, REC_VALUE, 0);
    a.type = b.type = VT_KSTR;
    a.text = heap_copy(ctx, "abc");
    b.text = heap_copy(ctx, "ABC");
    EXPECT_EQ(eval_compare(ctx, OP_EQ, &a, &b, false, true), 1);
    EXPECT_EQ(eval_compare(ctx, OP_EQ, &a, &b, false, false), 0);
    EXPECT_STREQ(heap_text(ctx, a.text), "abc");  // kept without release
    val_clear(ctx, &a);
    val_clear(ctx, &b);
}

TEST_F(EvalTest, ErrorsAndHints)
{
    const struct {
        const char* expr;
        int allow;
        int code;
        int hint;  // 0: no supplementary line
    } cases[] = {
        {"'10 ' + 5", 0, MSG_NOT_A_NUMBER, 0},
        {"'1d2' + 1", 0, MSG_NOT_A_NUMBER, 0},
        {"'abc' + 1", 0, MSG_NOT_A_NUMBER, 0},
        {"1 && 0 / 0", 0, MSG_DIVIDE_BY_ZERO, 0},
        {"1 / 0.0", 0, MSG_DIVIDE_BY_ZERO, 0},
        {"5 mod 0", 0, MSG_DIVIDE_BY_ZERO, 0},
        {"1.5 & 1", 0, MSG_BAD_BINARY_OPERAND, 0},
        {"1.5 << 1", 0, MSG_BAD_BINARY_OPERAND, 0},
        {"~1.5", 0, MSG_BAD_UNARY_OPERAND, 0},
        {"-'x'", 0, MSG_NOT_A_NUMBER, 0},
        {"2 ** -1", 0, MSG_MATH_BAD_POWER_ARG, 0},
        {"1e300 * 1e10", 0, MSG_MATH_OVERFLOW, 0},
        {"(-8.0) ** 0.5", 0, MSG_MATH_DOMAIN, 0},
        {"(1 + 2", 0, MSG_UNBALANCED_PARENS, 0},
        {"1 +", 0, MSG_ILLEGAL_SYNTAX, 0},
        {"1 = 2", 0, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ},
        {"x = 5", 0, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ},
        {"a = 1 )", 1, MSG_EXTRA_AFTER_END, MSG_HINT_PAST_END},
        {"StrLen('a' 'b')", 0, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS},
        {"StrLen()", 0, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS},
        {"StrLen('a', 'b')", 0, MSG_WRONG_ARG_COUNT, MSG_HINT_MISSING_PAREN},
        {"StrLen('a'", 0, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS},
        {"&5", 0, MSG_BAD_ADDRESS_OF, 0},
        {"*'nonsense'", 0, MSG_NOT_A_POINTER, 0},
        {"*5", 0, MSG_BAD_UNARY_OPERAND, 0},
        {"Drop(5)", 0, MSG_DROP_NOT_VARIABLE, 0},
        {"neverassigned + 1", 0, MSG_UNINITIALIZED_VARIABLE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(run(c.expr, c.allow), c.code);
        if (c.hint)
            EXPECT_EQ(ctx->supplement, hint(c.hint));
        EXPECT_EQ(r.type, (uint32_t)VT_KINT);  // a failed evaluation holds nothing
    }
    EXPECT_EQ(run("StrLen 'a'"), MSG_NO_OPEN_PAREN);
    EXPECT_EQ(ctx->supplement, "StrLen " + hint(MSG_HINT_NO_OPEN_PAREN));
    EXPECT_EQ(run("neverassigned2"), MSG_UNINITIALIZED_VARIABLE);
    EXPECT_NE(std::string(ctx->supplement).find("neverassigned2"), std::string::npos);
}

TEST_F(EvalTest, AssignmentStoresAndKeepsOldValueOnFailure)
{
    ASSERT_EQ(assign("x = 'ab' : 'c'"), 0);
    ASSERT_EQ(run("x : 'd'"), 0);
    EXPECT_EQ(text(), "abcd");
    EXPECT_EQ(ctx->assign_slot, (int32_t)vars_search(ctx, "x"));

    ASSERT_EQ(assign("n = 1"), 0);
    EXPECT_EQ(assign("n = 1 / 0"), MSG_DIVIDE_BY_ZERO);
    ASSERT_EQ(run("n"), 0);
    EXPECT_EQ(r.integer, 1);

    // A string variable's copy is the reader's own: changing it later
    // doesn't change what was read.
    ASSERT_EQ(assign("y = x"), 0);
    ASSERT_EQ(assign("x = 'new'"), 0);
    ASSERT_EQ(run("y"), 0);
    EXPECT_EQ(text(), "abc");
}

TEST_F(EvalTest, ArrayElementsAndSharing)
{
    ASSERT_EQ(assign("a = ArrDimension(3)"), 0);
    ASSERT_EQ(assign("a[1] = 7"), 0);
    ASSERT_EQ(assign("i = 1"), 0);
    ASSERT_EQ(run("a[i] + a[i]"), 0);
    EXPECT_EQ(r.integer, 14);
    EXPECT_EQ(run("a[0]"), MSG_ARR_UNINIT_ELEMENT);
    EXPECT_EQ(run("a[3]"), MSG_ARR_OUT_OF_BOUNDS);
    EXPECT_EQ(run("a[1, 0]"), MSG_ARR_SYNTAX);
    EXPECT_EQ(run("a['x']"), MSG_ARR_SUBSCRIPT_NOT_NUMERIC);
    EXPECT_EQ(assign("a[0] = a"), MSG_EMBEDDED_ARRAY);

    ASSERT_EQ(assign("b = a"), 0);  // shared, not copied
    ASSERT_EQ(assign("b[2] = 'z'"), 0);
    ASSERT_EQ(run("a[2]"), 0);
    EXPECT_EQ(text(), "z");
    ASSERT_EQ(assign("a = a"), 0);  // the very array: nothing released
    ASSERT_EQ(assign("a = 0"), 0);
    ASSERT_EQ(run("b[1]"), 0);      // b still holds it
    EXPECT_EQ(r.integer, 7);
}

TEST_F(EvalTest, PointersRoundTripAcrossFrames)
{
    ASSERT_EQ(assign("x = 5"), 0);
    ASSERT_EQ(assign("p = &x"), 0);
    ASSERT_EQ(run("p"), 0);
    EXPECT_EQ(text().substr(0, 13), "#VAR$PTR#0000");
    EXPECT_EQ(text().size(), 38u);
    ASSERT_EQ(run("*p + 1"), 0);
    EXPECT_EQ(r.integer, 6);

    // Assignment through the pointer, as the runner starts a `*p = ...` line.
    strcpy(ctx->line, "*p = 42");
    ctx->prog = ctx->line;
    ctx->error = 0;
    get_token(ctx);
    ctx->no_create = 1;
    get_token(ctx);
    ASSERT_EQ(ProcessSubExpression(ctx, &r, 1, 1, nullptr), 1);
    ASSERT_EQ(run("x"), 0);
    EXPECT_EQ(r.integer, 42);

    // A variable of another frame, read from here through its pointer.
    uint32_t id = vars_create_table(ctx, 20);
    int level = (int)(id & 0xFFFF);
    ASSERT_GT(level, 0);
    VarBinding save;
    ASSERT_TRUE(vars_enter(ctx, level, &save));
    vars_reserve_slot0(ctx);
    ASSERT_EQ(assign("local = 'deep'"), 0);
    ASSERT_EQ(run("&local"), 0);
    std::string pointer = text();
    ASSERT_TRUE(vars_leave(ctx, &save));
    vars_set_text(ctx, "q", pointer.c_str());
    ASSERT_EQ(run("*q"), 0);
    EXPECT_EQ(text(), "deep");

    // The frame goes away, and a new one takes its level: stale either way.
    vars_delete_table(ctx, level);
    EXPECT_EQ(run("*q"), MSG_INVALID_POINTER);
    ASSERT_EQ((int)(vars_create_table(ctx, 20) & 0xFFFF), level);
    EXPECT_EQ(run("*q"), MSG_INVALID_POINTER);

    ASSERT_EQ(assign("d = '#VAR$PTR#00650000000000000000000000000x'"), 0);
    EXPECT_EQ(run("*d"), MSG_INVALID_POINTER);  // level above 100
    ASSERT_EQ(assign("e = &gone"), 0);
    ASSERT_EQ(run("Drop(gone)"), 0);
    EXPECT_EQ(run("*e"), MSG_POINTER_UNINITIALIZED);
}

TEST_F(EvalTest, NameFunctions)
{
    ASSERT_EQ(assign("x = 1"), 0);
    ASSERT_EQ(assign("s = 'a'"), 0);
    const struct {
        const char* expr;
        int32_t expected;
    } cases[] = {
        {"IsDefined(x)", 1},  {"IsDefined(nosuch)", 0}, {"IsDefined(5)", -1},
        {"VarType(x)", 1},    {"VarType(s)", 2},        {"VarType(nosuch)", 0},
        {"Drop(x, nosuch)", 1}, {"IsDefined(x)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(run(c.expr), 0);
        EXPECT_EQ(r.integer, c.expected);
    }
    EXPECT_EQ(vars_search(ctx, "nosuch"), VAR_NONE);  // looked at, never created
    EXPECT_EQ(run("IsDefined(s"), MSG_WRONG_ARG_COUNT);
    EXPECT_EQ(run("IsDefined s"), MSG_NO_OPEN_PAREN);

    // Drop leaves the target of the assignment in progress alone.
    ASSERT_EQ(assign("t = 1"), 0);
    EXPECT_EQ(assign("t = Drop(t) + 1"), 0);
    ASSERT_EQ(run("t"), 0);
    EXPECT_EQ(r.integer, 2);

    // Global pointers: defined in the main script, used from a function frame.
    ASSERT_EQ(assign("g = 3"), 0);
    ASSERT_EQ(run("PtrGlobalDefine(g)"), 0);
    uint32_t id = vars_create_table(ctx, 20);
    VarBinding save;
    ASSERT_TRUE(vars_enter(ctx, (int)(id & 0xFFFF), &save));
    vars_reserve_slot0(ctx);
    ASSERT_EQ(run("*PtrGlobal(g) * 2"), 0);
    EXPECT_EQ(r.integer, 6);
    ASSERT_EQ(run("PtrGlobalTest(s)"), 0);
    EXPECT_EQ(r.integer, 0);  // exists, but not global
    EXPECT_EQ(run("PtrGlobal(s)"), MSG_POINTER_ERROR);
    EXPECT_EQ(ctx->supplement, hint(MSG_HINT_NOT_GLOBAL));
    EXPECT_EQ(run("PtrGlobal(nosuch)"), MSG_POINTER_ERROR);
    EXPECT_EQ(ctx->supplement, hint(MSG_HINT_VARIABLE_NOT_FOUND));
    EXPECT_EQ(run("PtrGlobalDefine(g)"), MSG_POINTER_ERROR);
    EXPECT_EQ(ctx->supplement, hint(MSG_HINT_PTRGLOBALDEFINE_MAIN));
    // Persistent: the initial value only the first time.
    ASSERT_EQ(assign("pp = PtrPersistent(counter, 10)"), 0);
    ASSERT_EQ(run("*pp"), 0);
    EXPECT_EQ(r.integer, 10);
    ASSERT_EQ(assign("pp = PtrPersistent(counter, 99)"), 0);
    ASSERT_EQ(run("*pp"), 0);
    EXPECT_EQ(r.integer, 10);
    ASSERT_TRUE(vars_leave(ctx, &save));
}

TEST_F(EvalTest, DeepNestingFailsCleanly)
{
    std::string ok = std::string(100, '(') + "1" + std::string(100, ')');
    ASSERT_EQ(run(nullptr, 0, ok.c_str()), 0);
    EXPECT_EQ(r.integer, 1);
    for (std::string deep : {std::string(5000, '(') + "1" + std::string(5000, ')'),
                             std::string(5000, '-') + "1",
                             std::string(3000, '(') + "StrCat(" + std::string(3000, '(')}) {
        EXPECT_EQ(run(nullptr, 0, deep.c_str()), MSG_NESTING_TOO_DEEP);
        EXPECT_EQ(ctx->eval_depth, 0);
    }
}

TEST_F(EvalTest, FailingExpressionsLeaveNoStringsBehind)
{
    ASSERT_EQ(assign("s = 'some text'"), 0);
    ASSERT_EQ(assign("a = ArrDimension(2)"), 0);
    ASSERT_EQ(assign("a[0] = 'element'"), 0);
    val_clear(ctx, &r);
    const uint32_t start = heap_free_total(ctx);
    const char* failing[] = {
        "s : 'x' : (1 / 0)",      "'abc' : s + 1",          "s : a",
        "StrCat(s, s, 1/0)",      "Max(s, 'x' : s)",        "a[0] : a[5]",
        "(s : s : (s",            "*(s : 'x')",             "Abs(s : 'q')",
        "s : s == s : s : 1/0",   "ArrDimension(2) : 'x'",  "'x' : s = 1",
        "StrLen(s : s, s : s)",   "&(s : s)",               "StrCat(s : s s)",
    };
    for (int round = 0; round < 20; ++round)
        for (const char* e : failing) {
            SCOPED_TRACE(e);
            EXPECT_NE(run(e), 0);
        }
    val_clear(ctx, &r);
    EXPECT_EQ(heap_free_total(ctx), start);
}

// Precedence of every operator against the levels beside it, and the
// grouping within a level. Each case gives the grouping that the levels
// mean and the one a misplaced level would give; the two must differ (so
// the case can tell them apart) and the bare expression must equal the
// first. Levels, loosest first: && || / & ^ | / comparisons / : / << >> /
// + - / * / mod / ** / unary.
TEST_F(EvalTest, PrecedenceOfEveryLevelAgainstItsNeighbours)
{
    struct Grouping { const char* expr; const char* meant; const char* wrong; } cases[] = {
        // logical against bitwise
        {"0 && 1 | 2", "0 && (1 | 2)", "(0 && 1) | 2"},
        {"1 || 0 & 0", "1 || (0 & 0)", "(1 || 0) & 0"},
        {"0 && 1 ^ 1", "0 && (1 ^ 1)", "(0 && 1) ^ 1"},
        {"2 & 1 || 1", "(2 & 1) || 1", "2 & (1 || 1)"},
        {"2 | 1 && 0", "(2 | 1) && 0", "2 | (1 && 0)"},
        // bitwise against comparison
        {"1 | 2 == 2", "1 | (2 == 2)", "(1 | 2) == 2"},
        {"2 == 2 & 2", "(2 == 2) & 2", "2 == (2 & 2)"},
        {"3 ^ 1 < 2", "3 ^ (1 < 2)", "(3 ^ 1) < 2"},
        {"2 & 3 != 0", "2 & (3 != 0)", "(2 & 3) != 0"},
        {"2 | 3 <> 3", "2 | (3 <> 3)", "(2 | 3) <> 3"},
        {"2 & 2 <= 3", "2 & (2 <= 3)", "(2 & 2) <= 3"},
        {"2 & 3 > 1", "2 & (3 > 1)", "(2 & 3) > 1"},
        {"2 ^ 3 >= 3", "2 ^ (3 >= 3)", "(2 ^ 3) >= 3"},
        // comparison against concatenation
        {"1 : 2 == '12'", "(1 : 2) == '12'", "1 : (2 == '12')"},
        {"'12' == 1 : 2", "'12' == (1 : 2)", "('12' == 1) : 2"},
        {"1 : 9 > 2", "(1 : 9) > 2", "1 : (9 > 2)"},
        {"3 < 1 : 0", "3 < (1 : 0)", "(3 < 1) : 0"},
        // concatenation against shifts
        {"1 : 1 << 2", "1 : (1 << 2)", "(1 : 1) << 2"},
        {"1 << 2 : 1", "(1 << 2) : 1", "1 << (2 : 1)"},
        {"8 >> 1 : 1", "(8 >> 1) : 1", "8 >> (1 : 1)"},
        // shifts against additive
        {"1 << 2 + 1", "1 << (2 + 1)", "(1 << 2) + 1"},
        {"1 + 1 << 2", "(1 + 1) << 2", "1 + (1 << 2)"},
        {"16 >> 1 + 1", "16 >> (1 + 1)", "(16 >> 1) + 1"},
        {"8 >> 2 - 1", "8 >> (2 - 1)", "(8 >> 2) - 1"},
        {"3 - 1 << 2", "(3 - 1) << 2", "3 - (1 << 2)"},
        // additive against multiplicative
        {"1 + 2 * 3", "1 + (2 * 3)", "(1 + 2) * 3"},
        {"2 * 3 + 1", "(2 * 3) + 1", "2 * (3 + 1)"},
        {"7 - 4 / 2", "7 - (4 / 2)", "(7 - 4) / 2"},
        {"5 + 7 mod 4", "5 + (7 mod 4)", "(5 + 7) mod 4"},
        {"7 mod 4 - 1", "(7 mod 4) - 1", "7 mod (4 - 1)"},
        {"1.5 + 2 * 3", "1.5 + (2 * 3)", "(1.5 + 2) * 3"},
        // multiplicative against power
        {"2 * 3 ** 2", "2 * (3 ** 2)", "(2 * 3) ** 2"},
        {"3 ** 2 * 2", "(3 ** 2) * 2", "3 ** (2 * 2)"},
        {"64 / 2 ** 2", "64 / (2 ** 2)", "(64 / 2) ** 2"},
        {"11 mod 2 ** 3", "11 mod (2 ** 3)", "(11 mod 2) ** 3"},
        // power against unary
        {"-2 ** 2", "(-2) ** 2", "-(2 ** 2)"},
        {"~0 ** 2", "(~0) ** 2", "~(0 ** 2)"},
        {"!0 ** 0", "(!0) ** 0", "!(0 ** 0)"},
        {"-2.0 ** 2", "(-2.0) ** 2", "-(2.0 ** 2)"},
        // left to right within a level
        {"0 && 0 || 1", "(0 && 0) || 1", "0 && (0 || 1)"},
        {"1 || 0 && 0", "(1 || 0) && 0", "1 || (0 && 0)"},
        {"6 & 3 | 8", "(6 & 3) | 8", "6 & (3 | 8)"},
        {"1 | 2 & 4", "(1 | 2) & 4", "1 | (2 & 4)"},
        {"3 > 2 > 1", "(3 > 2) > 1", "3 > (2 > 1)"},
        {"1 << 2 << 3", "(1 << 2) << 3", "1 << (2 << 3)"},
        {"10 - 2 + 3", "(10 - 2) + 3", "10 - (2 + 3)"},
        {"8 - 4 - 2", "(8 - 4) - 2", "8 - (4 - 2)"},
        {"20 / 2 * 5", "(20 / 2) * 5", "20 / (2 * 5)"},
        {"7 mod 5 mod 3", "(7 mod 5) mod 3", "7 mod (5 mod 3)"},
        {"2 * 3 / 4", "(2 * 3) / 4", "2 * (3 / 4)"},
        {"2 ** 3 ** 2", "(2 ** 3) ** 2", "2 ** (3 ** 2)"},
    };
    // The result as kind and value, to compare three evaluations.
    auto eval = [&](const char* e) {
        if (run(e) != 0)
            return "error " + std::to_string(ctx->error);
        if (r.type == (uint32_t)VT_KINT)
            return "i " + std::to_string(r.integer);
        if (r.type == (uint32_t)VT_KFLOAT)
            return "f " + std::to_string(r.real);
        return "s " + text();
    };
    for (const Grouping& c : cases) {
        SCOPED_TRACE(c.expr);
        const std::string meant = eval(c.meant), wrong = eval(c.wrong);
        EXPECT_NE(meant, wrong);
        EXPECT_EQ(eval(c.expr), meant);
    }
}

// A decimal literal too large for a 32-bit integer is a float of its value,
// not its remainder; -2147483648 is still the integer it reads as.
TEST_F(EvalTest, LiteralsBeyondTheIntegerRangeAreFloats)
{
    const Case cases[] = {
        {"2147483647", 'i', 2147483647.0},
        {"2147483648", 'f', 2147483648.0},
        {"2500000000", 'f', 2500000000.0},
        {"4294967296", 'f', 4294967296.0},  // would wrap to 0
        {"4294967297 - 1", 'f', 4294967296.0},
        {"99999999999999999999", 'f', 1e20},
        {"00000000002147483647", 'i', 2147483647.0},
        {"02147483648", 'f', 2147483648.0},
        {"-2147483647", 'i', -2147483647.0},
        {"-2147483648", 'i', -2147483648.0},
        {"- 2147483648", 'i', -2147483648.0},
        {"-2147483648 - 1", 'i', 2147483647.0},  // integer arithmetic wraps
        {"-(2147483648)", 'f', -2147483648.0},
        {"-2147483649", 'f', -2147483649.0},
        {"-2500000000", 'f', -2500000000.0},
        {"2.0 * 2500000000", 'f', 5e9},
        {"2500000000 / 2", 'f', 1250000000.0},
        {"2500000000 > 2147483647", 'i', 1},
        {"2500000000 : ''", 's', 0, "2.50000000e+009"},
    };
    expect_results(cases);
    ASSERT_EQ(assign("y = 2500000000"), 0);
    ASSERT_EQ(run("y"), 0);
    expect_result('f', 2500000000.0, nullptr);
    // Beyond the double range the literal is an error, not infinity.
    EXPECT_EQ(run(("1" + std::string(400, '0')).c_str()), MSG_MATH_OVERFLOW);
}

}  // namespace
