// Characters, code pages, hex forms and the number tests.
#include "builtin_call.h"
#include "msgids.h"

namespace {

// The fixture adds nothing to BuiltinTest; each test below finds a worker by name through call and
// reads its Outcome, with ctx kept across the calls of one test.
class ChrFunctions : public BuiltinTest {};

TEST_F(ChrFunctions, HexFormsOfText)
{
    // Every row runs with wide_form false, so a text result must come back as ANSI even where a W
    // argument makes the call itself wide, as with chrunicodetohex.
    for (const Case& k : std::vector<Case>{
             {"chrstringtohex", {S("Az\x7f\xff")}, T("417A7FFF")},
             {"chrstringtohex", {S("")}, T("")},
             {"chrhextostring", {S("417a")}, T("Az")},
             {"chrhextostring", {S("")}, T("")},
             {"chrhextostring", {S("417")}, E(MSG_BAD_HEX_STRING)},
             {"chrhextostring", {S("41zz")}, E(MSG_BAD_HEX_STRING)},
             {"chrhextostring", {S("41 42")}, E(MSG_BAD_HEX_STRING)},
             {"chrunicodetohex", {W(L"A")}, T("4100")},   // low byte first
             {"chrunicodetohex", {W(L"\x20AC\x1234")}, T("AC203412")},
             {"chrhextounicode", {S("41")}, E(MSG_BAD_HEX_STRING)},
             {"chrhextounicode", {S("410g")}, E(MSG_BAD_HEX_STRING)},
         })
        check(k, false);
    // This success case stays out of the table because check compares only the narrowed text; here
    // the UTF-16 result is checked as it was, with "4100ac20" read low byte first into 0x0041 and
    // 0x20AC.
    Outcome r = call("chrhextounicode", {S("4100ac20")});
    EXPECT_EQ(r.type, (uint32_t)VT_KWSTR);
    EXPECT_EQ(r.wtext, L"A\x20AC");
}

TEST_F(ChrFunctions, ConversionsFollowTheEngineCodePage)
{
    // The page set here stays in ctx for the later calls of this test, and a request of 0 answers
    // it.
    Outcome r = call("chrsetcodepage", {I(1252)});
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(call("chrgetcodepage", {I(0)}).integer, 1252);
    EXPECT_EQ(call("chrstringtounicode", {S("a\x80")}).wtext, L"a\x20AC");
    EXPECT_EQ(call("chrunicodetostring", {W(L"\x20AC")}).text, "\x80");
    // Page 437 is tried only where the system has it; the same byte then converts to a different
    // UTF-16 unit than under 1252, and back again.
    if (IsValidCodePage(437)) {
        r = call("chrsetcodepage", {I(437)});
        EXPECT_EQ(r.integer, 1252);  // the previous one
        EXPECT_EQ(call("chrstringtounicode", {S("\x80")}).wtext, L"\x00C7");
        Outcome back = call("chrunicodetostring", {W(L"\x00C7")});
        EXPECT_EQ(back.type, (uint32_t)VT_KSTR);
        EXPECT_EQ(back.text, "\x80");
    }
    // A code page the system doesn't know is refused and the old one kept.
    UINT before = ctx->code_page;
    EXPECT_EQ(call("chrsetcodepage", {I(12345)}).error, MSG_BAD_VALUE);
    EXPECT_EQ(ctx->code_page, before);
    EXPECT_EQ(call("chrgetcodepage", {I(3)}).error, MSG_BAD_REQUEST);
    EXPECT_EQ(call("chrgetcodepage", {I(1)}).integer, (int32_t)GetACP());
    EXPECT_GT(call("chrgetcodepage", {I(2)}).integer, 0);
    // With the engine's page cleared, a request of 0 answers the system ANSI page, as a request of
    // 1 does.
    ctx->code_page = 0;
    EXPECT_EQ(call("chrgetcodepage", {I(0)}).integer, (int32_t)GetACP());
}

TEST_F(ChrFunctions, CharacterCodes)
{
    for (const Case& k : std::vector<Case>{
             {"char2num", {S("A")}, N(65)},
             {"char2num", {S("Az")}, N(65)},
             {"char2num", {S("")}, N(0)},
             {"char2num", {S("\xe9")}, N(0xe9)},  // never negative
             {"num2char", {I(65)}, T("A")},
             {"num2char", {I(0x142)}, T("B")},    // the low byte
             {"num2char", {I(0)}, T("")},
         })
        check(k, false);
}

TEST_F(ChrFunctions, NumberTests)
{
    // is_int is what isint must answer; is_number holds for both isnumber and isfloat.
    struct Row {
        Arg value;
        int is_int, is_number;
    };
    const std::vector<Row> rows = {
        {I(5), 1, 1},
        {F(2.0), 0, 1},
        {S("12"), 1, 1},
        {S(" -3"), 1, 1},
        {S("--5"), 1, 0},  // an integer to the integer rule, no float to the parser
        {S("12 "), 0, 0},  // no trailing blank
        {S("1+2"), 0, 0},
        {S("1.5"), 0, 1},
        {S("1e5"), 0, 1},
        {S("1d5"), 0, 0},
        {S("abc"), 0, 0},
        {S(""), 0, 0},
        {S("1e999"), 0, 0},  // overflows: not a number, and no error left
        {W(L"7"), 1, 1},
        {W(L"2.5"), 0, 1},
    };
    for (const Row& row : rows) {
        // Integer and float rows have neither s nor w, so they are labelled "(number)".
        SCOPED_TRACE(row.value.s ? row.value.s : row.value.w ? narrow(row.value.w).c_str() : "(number)");
        Outcome r = call("isint", {row.value});
        // Every row, including the overflowing "1e999", must leave no error.
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.integer, row.is_int);
        // isnumber and isfloat share one expectation on every row; "--5" shows how isint can
        // differ from them.
        for (const char* fn : {"isnumber", "isfloat"}) {
            r = call(fn, {row.value});
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.integer, row.is_number) << fn;
        }
    }
}

}  // namespace
