// The lines the runner keeps between passes (engine/linecache.h): a kept line
// or token must never stand in for what the buffer, the tables or the
// variables say now.
#include "fixture.h"
#include "errors.h"
#include "linecache.h"
#include "msgids.h"
#include "script_run.h"
#include "udf.h"
#include <cstdio>
#include <string>

namespace {

class LineCacheTest : public EngineTest {
protected:
    void SetUp() override { script_run_prepare(ctx); }
    void TearDown() override
    {
        udf_release_all(ctx);
        lc_release(ctx);
    }
    int32_t int_of(const char* name)
    {
        uint16_t slot = vars_search(ctx, name);
        EXPECT_NE(slot, VAR_NONE) << name;
        return slot == VAR_NONE ? -1 : ctx->vars.slots[slot].integer;
    }
    std::string text_of(const char* name)
    {
        uint16_t slot = vars_search(ctx, name);
        EXPECT_NE(slot, VAR_NONE) << name;
        if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KSTR))
            return "?";
        return heap_text(ctx, ctx->vars.slots[slot].text);
    }
};

// Scripts of one length run one after the other get blocks at the same
// place, often the same address: the second must run its own text.
TEST_F(LineCacheTest, AnotherScriptAtTheSamePlaceRunsItsOwnText)
{
    const char* scripts[][2] = {
        {"x = 1 + 2\n", "3"}, {"x = 5 * 2\n", "10"}, {"x = 7 - 2\n", "5"}, {"x = 1 + 2\n", "3"},
    };
    for (auto& s : scripts) {
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(run_script(ctx, s[0]), RUN_ON) << s[0];
            EXPECT_EQ(std::to_string(int_of("x")), s[1]) << s[0];
        }
    }
    EXPECT_NE(ctx->line_cache, nullptr);  // the lines were kept
}

// A GoTo rewrites its own line in the buffer (the compiled jump) after the
// line was kept; the next pass reads the rewritten line.
TEST_F(LineCacheTest, LineRewrittenByItsJumpIsReadAgain)
{
    ASSERT_EQ(run_script(ctx, "n = 0\n"
                              "t = 0\n"
                              ":top\n"
                              "n = n + 1\n"
                              "t = t + n\n"
                              "If n < 4 Then GoTo top\n"),
              RUN_ON);
    EXPECT_EQ(int_of("n"), 4);
    EXPECT_EQ(int_of("t"), 10);
}

// A word read as a variable on the first pass names a function on the
// second, once the function is defined: the line's tokens are scanned again.
TEST_F(LineCacheTest, FunctionDefinedAfterTheLineWasKept)
{
    EXPECT_EQ(run_script(ctx, "twice = 5\n"
                              "n = 0\n"
                              ":top\n"
                              "n = n + 1\n"
                              "y = twice\n"
                              "#DefineFunction twice(k)\n"
                              "  Return k * 2\n"
                              "#EndFunction\n"
                              "If n < 2 Then GoTo top\n"),
              RUN_STOP);
    EXPECT_EQ(int_of("n"), 2);
    EXPECT_EQ(int_of("y"), 5);
    EXPECT_EQ(err_last(ctx), MSG_NO_OPEN_PAREN);
}

// The same line reads a variable that was dropped and made again in another
// slot, while another variable took its old slot.
TEST_F(LineCacheTest, VariableMadeAgainInAnotherSlot)
{
    ASSERT_EQ(run_script(ctx, "v = 10\n"
                              "r = \"\"\n"
                              "n = 0\n"
                              ":top\n"
                              "n = n + 1\n"
                              "r = r : v : \" \"\n"
                              "If n == 3 Then GoTo done\n"
                              "Drop(v)\n"
                              "If n == 1 Then w1 = 100\n"
                              "If n == 2 Then w2 = 200\n"
                              "v = n * 1000\n"
                              "GoTo top\n"
                              ":done\n"),
              RUN_ON);
    EXPECT_EQ(text_of("r"), "10 1000 2000 ");
    EXPECT_EQ(int_of("w1"), 100);
    EXPECT_EQ(int_of("w2"), 200);
}

// A name read while no such variable exists (kept without a slot) is the
// variable once a later pass made it.
TEST_F(LineCacheTest, VariableMadeAfterTheLineWasKept)
{
    ASSERT_EQ(run_script(ctx, "s = 0\n"
                              "For i = 1 To 3\n"
                              "  If IsDefined(late) Then s = s + late * i\n"
                              "  late = 7\n"
                              "Next\n"),
              RUN_ON);
    EXPECT_EQ(int_of("s"), 7 * 2 + 7 * 3);
}

// A line with `%` is substituted afresh on every pass.
TEST_F(LineCacheTest, SubstitutedLineRunsWithEachValue)
{
    ASSERT_EQ(run_script(ctx, "r = \"\"\n"
                              "For i = 1 To 3\n"
                              "  a = i * 11\n"
                              "  r = r : \"%a%,\"\n"
                              "  v = %a% + 1\n"
                              "Next\n"),
              RUN_ON);
    EXPECT_EQ(text_of("r"), "11,22,33,");
    EXPECT_EQ(int_of("v"), 34);
}

// An error in a line that ran before: the report names that line, with its
// text and place, as when the line fails on its first pass.
TEST_F(LineCacheTest, ErrorInAKeptLineNamesThatLine)
{
    const char* script = "d = %d\n"
                         "x = 0\n"
                         "While 1\n"
                         "  x = x + 100 / d\n"
                         "  d = d - 2\n"
                         "EndWhile\n";
    char first[200], later[200];
    snprintf(first, sizeof first, script, 0);
    snprintf(later, sizeof later, script, 4);
    EXPECT_EQ(run_script(ctx, first), RUN_STOP);
    EXPECT_EQ(err_last(ctx), MSG_DIVIDE_BY_ZERO);
    EXPECT_STREQ(ctx->err_line, "x = x + 100 / d");
    const uint32_t place = ctx->err_line_pos;
    EXPECT_EQ(run_script(ctx, later), RUN_STOP);
    EXPECT_EQ(err_last(ctx), MSG_DIVIDE_BY_ZERO);
    EXPECT_EQ(int_of("x"), 75);  // the line ran twice before it failed
    EXPECT_STREQ(ctx->err_line, "x = x + 100 / d");
    EXPECT_EQ(ctx->err_line_pos, place);
}

// A function's lines and the caller's line around the call: after the call
// the rest of the caller's line is read from the caller's kept line.
TEST_F(LineCacheTest, CallerLineGoesOnAfterTheCall)
{
    ASSERT_EQ(run_script(ctx, "#DefineFunction f(k)\n"
                              "  q = k + 1\n"
                              "  Return q * 2\n"
                              "#EndFunction\n"
                              "t = 0\n"
                              "For i = 1 To 3\n"
                              "  t = t + f(i) + f(i + 10) * 100\n"
                              "Next\n"),
              RUN_ON);
    // f(i) = 2i + 2, f(i + 10) = 2i + 22
    EXPECT_EQ(int_of("t"), (4 + 2400) + (6 + 2600) + (8 + 2800));
}

// The numbers of a kept line keep the values they read as, each its own:
// an integer, one too large for an integer (a float), a float, the most
// negative integer.
TEST_F(LineCacheTest, NumbersOfAKeptLine)
{
    ASSERT_EQ(run_script(ctx, "For i = 1 To 3\n"
                              "  a = 2500000000 + i\n"
                              "  b = 4.5 * i + 0.25\n"
                              "  c = 2147483647 - i\n"
                              "  d = -2147483648 + i\n"
                              "  e = i * 7 mod 5\n"
                              "Next\n"),
              RUN_ON);
    const VarSlot& a = ctx->vars.slots[vars_search(ctx, "a")];
    EXPECT_TRUE(a.type & VT_KFLOAT);
    EXPECT_EQ(a.real, 2500000003.0);
    const VarSlot& b = ctx->vars.slots[vars_search(ctx, "b")];
    EXPECT_TRUE(b.type & VT_KFLOAT);
    EXPECT_EQ(b.real, 13.75);
    EXPECT_EQ(int_of("c"), 2147483644);
    EXPECT_EQ(int_of("d"), -2147483645);
    EXPECT_EQ(int_of("e"), 1);
}

// A variable that held text and then a number, read by a kept line each
// time: each pass sees what it holds now.
TEST_F(LineCacheTest, KeptLineReadsTextThenNumber)
{
    ASSERT_EQ(run_script(ctx, "r = \"\"\n"
                              "For i = 1 To 4\n"
                              "  If i mod 2 Then v = \"t\" : i\n"
                              "  Else v = i * 10\n"
                              "  r = r : v : \",\"\n"
                              "Next\n"),
              RUN_ON);
    EXPECT_EQ(text_of("r"), "t1,20,t3,40,");
    EXPECT_EQ(int_of("v"), 40);
}

}  // namespace
