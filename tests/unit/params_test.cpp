// param1..paramN and Param0 from a command line, in both text forms.
#include "fixture.h"
#include "params.h"
#include <string>
#include <vector>

namespace {

std::string text_of(EngineContext* ctx, const char* name)
{
    char buf[300];
    return vars_to_text(ctx, name, buf, sizeof buf) ? buf : "<none>";
}

}  // namespace

// Words split on blanks and tabs. Double quotes, single quotes and backquotes all group words. A
// doubled quote inside a quoted word gives one quote, and quoted and bare pieces next to each
// other join. An unclosed quote runs to the end of the line.
TEST_F(EngineTest, ParamsSplitQuotedWords)
{
    struct { const char* line; std::vector<const char*> words; } cases[] = {
        {"a \"b c\" d\"\"e", {"a", "b c", "de"}},
        {"  one\ttwo  ", {"one", "two"}},
        {"'it''s' `x y`z", {"it's", "x yz"}},
        {"\"unclosed word", {"unclosed word"}},
        {"", {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(params_set(ctx, c.line), (int)c.words.size()) << c.line;
        EXPECT_EQ(text_of(ctx, "Param0"), std::to_string(c.words.size())) << c.line;
        for (size_t i = 0; i < c.words.size(); i++)
            EXPECT_EQ(text_of(ctx, ("param" + std::to_string(i + 1)).c_str()), c.words[i]) << c.line;
        // Each call removes the parameters of the one before, so the word after the last must be
        // unset.
        EXPECT_EQ(text_of(ctx, ("param" + std::to_string(c.words.size() + 1)).c_str()), "<none>")
            << "earlier parameters are gone: " << c.line;
    }
}

TEST_F(EngineTest, WideParamsAreWideStrings)
{
    EXPECT_EQ(params_set_w(ctx, L"\x20ac \"b c\""), 2);
    uint16_t slot = vars_search(ctx, "param1");
    ASSERT_NE(slot, VAR_NONE);
    const VarSlot& s = ctx->vars.slots[slot];
    // The wide form stores each word as a wide string, so the euro sign survives.
    EXPECT_EQ(s.type, (uint32_t)VT_KWSTR);
    EXPECT_STREQ(heap_wtext(ctx, s.wtext), L"\x20ac");
    EXPECT_EQ(text_of(ctx, "param2"), "b c");
}

TEST_F(EngineTest, ResettingParamsFreesTheirStrings)
{
    params_set(ctx, "");
    uint32_t before = heap_free_total(ctx);
    params_set(ctx, "alpha beta gamma");
    params_set(ctx, "");
    // The heap's free total returns to its earlier value only if every parameter string was freed.
    EXPECT_EQ(heap_free_total(ctx), before);
    EXPECT_EQ(text_of(ctx, "param1"), "<none>");
}
