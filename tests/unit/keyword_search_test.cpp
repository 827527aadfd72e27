// Keyword search over the four id spaces.
#include "keywords.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class Search : public ::testing::Test {
protected:
    EngineContext* ctx = nullptr;
    void SetUp() override { ctx = static_cast<EngineContext*>(calloc(1, sizeof(EngineContext))); }
    void TearDown() override
    {
        kw_release(ctx);
        free(ctx);
    }

    // The id found at the start of text, or -1.
    int find(const char* text, bool ident)
    {
        ctx->prog = text;
        ctx->delim_type = -1;
        return kw_search(ctx, ident) ? ctx->delim_type : -1;
    }
    int id_of(const char* name)
    {
        for (int i = 0; i < NKEYTOKENS; i++)
            if (strcmp(kw_table[i].name, name) == 0)
                return i;
        return -2;
    }
};

}  // namespace

TEST_F(Search, BuiltinsInAnyCaseWithWordBoundary)
{
    struct { const char* text; bool ident; const char* name; } cases[] = {
        {"StrLen(x)", true, "strlen"},
        {"STRLEN (x)", true, "strlen"},
        {"strlenx(x)", true, nullptr},
        {"strlen_(x)", true, nullptr},
        {"strlen@", true, nullptr},
        {"@TRUE", true, "@true"},
        {"@CRLF", true, "@crlf"},
        {"@pi", true, "@pi"},
        {"ENDWHILE", true, "endwhile"},
        {"IsNumber(1)", true, "isnumber"},
        {"IsKeyDown(1)", true, "iskeydown"},
        {"x", true, nullptr},
        {"\xc4strlen", true, nullptr},
    };
    for (auto& c : cases)
        EXPECT_EQ(find(c.text, c.ident), c.name ? id_of(c.name) : -1) << c.text;
}

TEST_F(Search, OperatorsTakeTheLongestMatch)
{
    struct { const char* text; const char* name; } cases[] = {
        {"<=y", "<="}, {"<y", "<"}, {"<<1", "<<"}, {"<>b", "<>"},
        {"**2", "**"}, {"*2", "*"}, {"==1", "=="}, {"=1", "="},
        {"&&b", "&&"}, {"&b", "&"}, {"||b", "||"}, {"!=a", "!="},
        {"mod 3", "mod"}, {"::x", "::"},
    };
    for (auto& c : cases)
        EXPECT_EQ(find(c.text, false), id_of(c.name)) << c.text;
    EXPECT_EQ(find("#", false), -1);
}

TEST_F(Search, IdsAroundTheReservedRecord)
{
    EXPECT_EQ(find("IsKeyDown(", true), 399);
    EXPECT_EQ(find("IsNumber(", true), 401);
    EXPECT_EQ(find("isl?reserved", false), 400);
    EXPECT_EQ(kw_kind(ctx, 400) & KW_UNAVAILABLE, (uint32_t)KW_UNAVAILABLE);
}

TEST_F(Search, QuickLookBoundsEachFirstCharacter)
{
    for (int c = 1; c < 127; c++) {
        uint32_t from = kw_quicklook(c), to = kw_quicklook(c + 1);
        ASSERT_LE(from, to);
        for (uint32_t i = from; i < to; i++)
            ASSERT_EQ((unsigned char)kw_table[i].name[0], c) << kw_table[i].name;
    }
    EXPECT_TRUE(kw_quicklook_intact());
}

TEST_F(Search, OtherTablesInPrecedenceOrder)
{
    KeywordEntry udf[2] = {{0, KW_FUNCTION, 0, 0, 0, 5, "myfun"},
                           {1, KW_FUNCTION, 0, 0, 0, 6, "strlen"}};
    KeywordEntry host[3] = {{0, KW_FUNCTION, 1, 0, 1, 4, "echo"},
                            {1, KW_FUNCTION, 0, 0, 0, 5, "myfun"},
                            {2, 0, 0, 0, 0, 0, ""}};
    ctx->udf_table = udf;
    ctx->udf_count = 2;
    ctx->host_keywords = host;
    EXPECT_EQ(find("MyFun(1)", true), UDFSTART + 0);   // shadows the host's
    EXPECT_EQ(find("strlen(1)", true), id_of("strlen"));  // built-in wins
    EXPECT_EQ(find("Echo('x')", true), PARENTSTART + 0);
    EXPECT_EQ(find("Echo", false), -1);  // host names only in identifier position
    EXPECT_EQ(find("echoes", true), -1);
}

TEST_F(Search, DottedNameIsTheMemberToken)
{
    EXPECT_EQ(find("obj.Method(1)", true), 26);
    EXPECT_EQ(find("obj .Method", true), -1);
}

TEST_F(Search, TableAccessCoversEveryIdSpace)
{
    EXPECT_EQ(kw_count(ctx, id_of("@regmachine")), 0x80000002u);
    EXPECT_EQ(kw_kind(ctx, id_of("while")), (uint32_t)KW_STRUCTURE);
    EXPECT_STREQ(kw_name(ctx, 131), "abs");
    EXPECT_EQ(kw_entry(ctx, NKEYTOKENS), nullptr);
    EXPECT_EQ(kw_entry(ctx, PARENTSTART), nullptr);
}

// Large tables are searched through hashes of their names: every name must
// still be found, a change in place must be seen once the tables are known
// to have changed (as defining a function or starting a run makes known),
// the first of equal names must win, and a name that is no plain word must
// still be found at the text.
namespace {

void set_name(KeywordEntry& k, const char* name)
{
    k.namelen = (int16_t)snprintf(k.name, sizeof k.name, "%s", name);
}

// A table of functions named prefix0, prefix1, ...; `size` records of
// which the last `blank` are nameless (a host table's end).
std::vector<KeywordEntry> numbered_names(const char* prefix, int size, int blank = 0)
{
    std::vector<KeywordEntry> table(size);
    for (int i = 0; i < size - blank; i++) {
        table[i].id = (uint32_t)i;
        table[i].kind = KW_FUNCTION;
        set_name(table[i], (prefix + std::to_string(i)).c_str());
    }
    return table;
}

}  // namespace

TEST_F(Search, LargeTablesThroughTheirNameHashes)
{
    std::vector<KeywordEntry> udf = numbered_names("fn", 300);
    set_name(udf[7], "fn3");
    ctx->udf_table = udf.data();
    ctx->udf_count = 300;
    EXPECT_EQ(find("fn3", true), UDFSTART + 3);  // the first of equal names
    EXPECT_EQ(find("fn0(1)", true), UDFSTART + 0);
    EXPECT_EQ(find("FN299", true), UDFSTART + 299);
    EXPECT_EQ(find("fn300", true), -1);
    EXPECT_EQ(find("fn29x", true), -1);

    set_name(udf[5], "other");
    ctx->kw_generation++;
    EXPECT_EQ(find("Other", true), UDFSTART + 5);
    EXPECT_EQ(find("fn5", true), -1);

    // A host table large enough to be hashed, with a name that isn't one.
    std::vector<KeywordEntry> host = numbered_names("h", 20, 1);
    set_name(host[0], "echo");
    set_name(host[1], "x?y");
    set_name(host[2], "echo");
    ctx->host_keywords = host.data();
    EXPECT_EQ(find("Echo(1)", true), PARENTSTART + 0);
    EXPECT_EQ(find("x?y", true), PARENTSTART + 1);
    EXPECT_EQ(find("x", true), -1);
    EXPECT_EQ(find("H18", true), PARENTSTART + 18);
}
