// White-box tests of the statement runner: what a failing run leaves behind.
#include "fixture.h"
#include "prepare.h"
#include "errors.h"
#include "runner.h"
#include "script_run.h"
#include "udf.h"
#include <cstring>
#include <string>

namespace {

int frames_in_use(EngineContext* ctx)
{
    int n = 0;
    for (int level = 1; level <= MAX_FRAME_LEVEL; ++level)
        n += ctx->frames[level].handle != nullptr;
    return n;
}

class RunnerTest : public EngineTest {
protected:
    void SetUp() override { script_run_prepare(ctx); }
    void TearDown() override { udf_release_all(ctx); }
};

// The error arises inside a function, inside a While and an If, called from
// a For loop: the stop must unwind every entry, frame and string.
constexpr char failing[] =
    "#DefineFunction f(a)\n"
    "  s = a : \"xyz\"\n"
    "  While 1\n"
    "    If 1\n"
    "      x = s : (1 / 0)\n"
    "    EndIf\n"
    "  EndWhile\n"
    "#EndFunction\n"
    "t = \"abc\"\n"
    "For i = 1 To 3\n"
    "  y = f(t)\n"
    "Next\n";

TEST_F(RunnerTest, FailingRunTwiceLeavesNothingBehind)
{
    EXPECT_EQ(run_script(ctx, failing), RUN_STOP);
    EXPECT_EQ(ctx->run_stopped, 1);
    EXPECT_EQ(err_last(ctx), 3062);  // reported inside f, passed up as 9015
    uint32_t free_after_first = heap_free_total(ctx);
    uint16_t used_after_first = ctx->vars.used;

    EXPECT_EQ(run_script(ctx, failing), RUN_STOP);
    EXPECT_EQ(ctx->run_stopped, 1);
    EXPECT_EQ(heap_free_total(ctx), free_after_first);
    EXPECT_EQ(ctx->vars.used, used_after_first);
    EXPECT_EQ(ctx->struct_count, 0);
    EXPECT_EQ(ctx->in_loop, 0);
    EXPECT_EQ(ctx->vars.level, 0);
    EXPECT_EQ(frames_in_use(ctx), 0);
    EXPECT_EQ(ctx->udf_running, -1);
    EXPECT_EQ(ctx->udf_count, 1);  // the definition stays, once
}

TEST_F(RunnerTest, CleanRunAfterFailingRunStartsClean)
{
    EXPECT_EQ(run_script(ctx, "While 1\nFor i = 1 To 2\nIf 1\nx = 1 / 0\n"), RUN_STOP);
    EXPECT_EQ(ctx->struct_count, 0);
    EXPECT_EQ(run_script(ctx, "n = 0\nWhile n < 3\nn = n + 1\nEndWhile\n"), RUN_ON);
    EXPECT_EQ(ctx->run_stopped, 0);
    EXPECT_EQ(ctx->struct_count, 0);
    uint16_t slot = vars_search(ctx, "n");
    ASSERT_NE(slot, VAR_NONE);
    EXPECT_EQ(ctx->vars.slots[slot].integer, 3);
}

// GoTo rewrites its keyword as a compiled jump in the scrambled buffer: the
// second pass through the line must land on the same label.
TEST_F(RunnerTest, CompiledJumpLandsOnTheLabel)
{
    EXPECT_EQ(run_script(ctx, "n = 0\n:top\nn = n + 1\nIf n < 5 Then GoTo top\n"), RUN_ON);
    uint16_t slot = vars_search(ctx, "n");
    ASSERT_NE(slot, VAR_NONE);
    EXPECT_EQ(ctx->vars.slots[slot].integer, 5);
}

// Function names are looked up through a hash of the defined names: a name
// used as a variable before its function is defined is the function
// afterwards, and each of several functions is found.
TEST_F(RunnerTest, FunctionsDefinedLaterAreFoundByTheirNames)
{
    EXPECT_EQ(run_script(ctx, "twice = 5\n"
                              "a = twice\n"
                              "#DefineFunction twice(n)\n"
                              "  Return n * 2\n"
                              "#EndFunction\n"
                              "#DefineFunction thrice(n)\n"
                              "  Return n * 3\n"
                              "#EndFunction\n"
                              "b = twice(4) + Thrice(1)\n"),
              RUN_ON);
    uint16_t a = vars_search(ctx, "a"), b = vars_search(ctx, "b");
    ASSERT_NE(a, VAR_NONE);
    ASSERT_NE(b, VAR_NONE);
    EXPECT_EQ(ctx->vars.slots[a].integer, 5);
    EXPECT_EQ(ctx->vars.slots[b].integer, 11);
}

// Every severity under every error mode, through real failing statements
// and through ErrorEvent. Nobody answers a box here (quiet mode, as under
// --batch), so an error that is shown stops the script: only a minor error
// under @OFF lets it go on, with the line abandoned and LastError set.
TEST_F(RunnerTest, EverySeverityUnderEveryErrorMode)
{
    struct Raise {
        const char* statement;
        int severity;  // 0 minor, 1 moderate, 2 severe
        int last;      // LastError after a stop
        int silent;    // LastError after a minor error under @OFF
    } raises[] = {
        {"TimeDiff('bad', 'bad')", 0, 1462, 1462},
        {"StrCat('a' 'b')", 1, 2058},
        {"1 / 0", 2, 3062},
        // A user error that is shown is reported with the script's code.
        {"ErrorEvent(-1, 7001, 'e')", 0, 7001, 1668},
        {"ErrorEvent(-2, 7002, 'e')", 1, 7002},
        {"ErrorEvent(-3, 7003, 'e')", 2, 7003},
    };
    const char* modes[] = {"@OFF", "@CANCEL", "@NOTIFY"};
    for (const Raise& e : raises) {
        for (int mode = 0; mode < 3; ++mode) {
            std::string script = std::string("ErrorMode(") + modes[mode] + ")\n" +
                                 "went = 0\nx = 5\nx = " + e.statement + "\nwent = 1\n";
            SCOPED_TRACE(script);
            const bool goes_on = mode == 0 && e.severity == 0;
            EXPECT_EQ(run_script(ctx, script.c_str()), goes_on ? RUN_ON : RUN_STOP);
            EXPECT_EQ(err_last(ctx), goes_on ? e.silent : e.last);
            uint16_t went = vars_search(ctx, "went"), x = vars_search(ctx, "x");
            ASSERT_NE(went, VAR_NONE);
            ASSERT_NE(x, VAR_NONE);
            EXPECT_EQ(ctx->vars.slots[went].integer, goes_on ? 1 : 0);
            EXPECT_EQ(ctx->vars.slots[x].integer, 5);  // the failing line did nothing
            EXPECT_EQ(ctx->struct_count, 0);
        }
    }
}

}  // namespace
