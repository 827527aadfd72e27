// The string functions: tables of cases, each run in the ANSI and in the
// UTF-16 form, then the double-byte rules, the Unicode-only functions and
// the functions that take any value.
#include "builtin_call.h"
#include "msgids.h"

// Declared for RefusalIsAnError, which builds a BuiltinCall on its own TestEngine with a chosen
// heap size instead of using the fixture's call.
extern const BuiltinFamily family_strings;

namespace {

// Adds nothing to BuiltinTest; the tests below use its context and its call, check and check_twins
// helpers under this suite name.
class StrFunctions : public BuiltinTest {};

// Start counts from 1 and the length in characters: start 2, length 3 on abcdef takes b, c and d.
// A start of 0, a negative start, a start past the end or a negative length other than -1 each
// give empty text rather than an error. A length longer than what remains is cut, so start 5,
// length 10 gives ef.
TEST_F(StrFunctions, SubstringStartAndLengthRules)
{
    // The last row shows that strcharcount counts the blank as a character too, so ab c gives 4.
    check_twins({
        {"strsub", {S("abcdef"), I(2), I(3)}, T("bcd")},
        {"strsub", {S("abcdef"), I(3), I(-1)}, T("cdef")},   // -1: the rest
        {"strsub", {S("abcdef"), I(6), I(-1)}, T("f")},
        {"strsub", {S("abcdef"), I(7), I(-1)}, T("")},
        {"strsub", {S("abcdef"), I(5), I(10)}, T("ef")},     // cut to what remains
        {"strsub", {S("abcdef"), I(0), I(0)}, T("")},
        {"strsub", {S("abcdef"), I(0), I(2)}, T("")},
        {"strsub", {S("abcdef"), I(-3), I(5)}, T("")},
        {"strsub", {S("abcdef"), I(7), I(1)}, T("")},
        {"strsub", {S("abcdef"), I(2), I(-2)}, T("")},
        {"strsub", {S(""), I(1), I(-1)}, T("")},
        {"strlen", {S("")}, N(0)},
        {"strlen", {S("abc")}, N(3)},
        {"strcharcount", {S("ab c")}, N(4)},
    });
}

// Positions are 1-based and 0 means no match. Forward, a start of 0 searches from the beginning;
// backward, it means from the end. On abcabc, searching back for bc from 5 rejects the match at 5,
// which ends at 6, and finds the one at 2. An empty needle answers the start itself, or the length
// when searching back from 0, unless the start is past the length.
TEST_F(StrFunctions, IndexScansForwardAndBackward)
{
    // strindex matches case exactly, so BC is not found, while strindexnc ignores case. strscan
    // looks for any one character of its set: on a,b;c, forward from 3 finds the semicolon at 4
    // and backward from 3 finds the comma at 2.
    check_twins({
        {"strindex", {S("abcabc"), S("bc"), I(0), I(0)}, N(2)},
        {"strindex", {S("abcabc"), S("bc"), I(3), I(0)}, N(5)},
        {"strindex", {S("abcabc"), S("bc"), I(6), I(0)}, N(0)},
        // Backward, the match must end at or before start.
        {"strindex", {S("abcabc"), S("bc"), I(5), I(1)}, N(2)},
        {"strindex", {S("abcabc"), S("bc"), I(6), I(1)}, N(5)},
        {"strindex", {S("abcabc"), S("bc"), I(0), I(1)}, N(5)},  // 0: from the end
        {"strindex", {S("abcabc"), S("ab"), I(1), I(1)}, N(0)},
        {"strindex", {S("abcabc"), S(""), I(3), I(0)}, N(3)},   // empty: start
        {"strindex", {S("abcabc"), S(""), I(0), I(1)}, N(6)},
        {"strindex", {S("abc"), S(""), I(4), I(0)}, N(0)},      // beyond the length
        {"strindex", {S("abc"), S("a"), I(-1), I(0)}, N(0)},
        {"strindex", {S(""), S(""), I(0), I(0)}, N(0)},
        {"strindex", {S("abcabc"), S("BC"), I(0), I(0)}, N(0)},
        {"strindex", {S("abcabc"), S("abcabcx"), I(0), I(0)}, N(0)},
        {"strindexnc", {S("abcABC"), S("bc"), I(3), I(0)}, N(5)},
        {"strindexnc", {S("abcABC"), S("BC"), I(0), I(1)}, N(5)},
        {"strindexnc", {S("abcABC"), S("Bc"), I(4), I(1)}, N(2)},
        {"strscan", {S("a,b;c"), S(",;"), I(0), I(0)}, N(2)},
        {"strscan", {S("a,b;c"), S(",;"), I(3), I(0)}, N(4)},
        {"strscan", {S("a,b;c"), S(",;"), I(0), I(1)}, N(4)},
        {"strscan", {S("a,b;c"), S(",;"), I(3), I(1)}, N(2)},
        {"strscan", {S("a,b;c"), S(",;"), I(1), I(1)}, N(0)},
        {"strscan", {S("abc"), S(""), I(2), I(0)}, N(2)},
        {"strscan", {S(""), S("x"), I(0), I(0)}, N(0)},
        {"strscan", {S("abc"), S("x"), I(0), I(0)}, N(0)},
    });
}

// Matches do not overlap: in aaaaa, aa is counted at 1 and 3 only, giving 2. Start and end may
// come in either order, and a match only has to begin inside the range, so xabc with start and end
// 2 counts 1. The last argument 0 ignores case and 1 matches it. An empty string answers 0 even
// for start and end 9, which on abc would be refused.
TEST_F(StrFunctions, CountsOccurrencesBetweenStartAndEnd)
{
    check_twins({
        {"strcnt", {S("aaaa"), S("aa"), I(0), I(-1), I(1)}, N(2)},  // non-overlapping
        {"strcnt", {S("aaaa"), S("aa"), I(0), I(0), I(1)}, N(1)},   // end 0: position 1
        {"strcnt", {S("aaaaa"), S("aa"), I(0), I(-1), I(1)}, N(2)},
        {"strcnt", {S("abcabcabc"), S("abc"), I(1), I(5), I(1)}, N(2)},
        {"strcnt", {S("abcabcabc"), S("abc"), I(5), I(1), I(1)}, N(2)},  // either order
        {"strcnt", {S("xabc"), S("abc"), I(2), I(2), I(1)}, N(1)},  // may run past end
        {"strcnt", {S("abcABC"), S("ABC"), I(0), I(-1), I(0)}, N(2)},
        {"strcnt", {S("abcABC"), S("ABC"), I(0), I(-1), I(1)}, N(1)},
        {"strcnt", {S("abc"), S(""), I(0), I(0), I(0)}, N(0)},
        {"strcnt", {S(""), S("a"), I(9), I(9), I(0)}, N(0)},
        {"strcnt", {S("abc"), S("a"), I(4), I(0), I(0)}, E(MSG_STRCNT_BAD_START)},
        {"strcnt", {S("abc"), S("a"), I(-2), I(0), I(0)}, E(MSG_STRCNT_BAD_START)},
        {"strcnt", {S("abc"), S("a"), I(1), I(9), I(0)}, E(MSG_STRCNT_BAD_END)},
    });
}

// strreplace scans left to right without overlap and matches case, so aaa with aa becomes ba, and
// an empty search leaves the text alone. strtrim removes blanks and tabs but keeps carriage
// returns and line feeds. For strclean the fourth argument chooses case matching (1 exact, 0 any)
// and the fifth the mode: 1 replaces each listed character, 2 each unlisted one, so Hello World
// with lo under mode 2 keeps llool. When both are out of range, the match-case error is reported.
TEST_F(StrFunctions, ReplaceTrimAndClean)
{
    check_twins({
        {"strreplace", {S("a.b.c"), S("."), S("--")}, T("a--b--c")},
        {"strreplace", {S("aaa"), S("aa"), S("b")}, T("ba")},
        {"strreplace", {S("abc"), S("b"), S("")}, T("ac")},
        {"strreplace", {S("abc"), S(""), S("x")}, T("abc")},
        {"strreplace", {S(""), S("a"), S("b")}, T("")},
        {"strreplace", {S("aBc"), S("b"), S("x")}, T("aBc")},
        {"strtrim", {S(" \t a b \t ")}, T("a b")},
        {"strtrim", {S("\r\na\n")}, T("\r\na\n")},
        {"strtrim", {S("   ")}, T("")},
        {"strclean", {S("Hello World"), S("lo"), S(""), I(1), I(1)}, T("He Wrd")},
        {"strclean", {S("Hello World"), S("LO"), S(""), I(0), I(1)}, T("He Wrd")},
        {"strclean", {S("Hello World"), S("LO"), S(""), I(1), I(1)}, T("Hello World")},
        {"strclean", {S("Hello World"), S("lo"), S(""), I(1), I(2)}, T("llool")},
        {"strclean", {S("a1b22"), S("0123456789"), S("#"), I(1), I(1)}, T("a#b##")},
        {"strclean", {S("a1b22"), S("0123456789"), S("<>"), I(1), I(2)}, T("<>1<>22")},
        {"strclean", {S("abc"), S("a"), S(""), I(2), I(1)}, E(MSG_STRCLEAN_BAD_MATCHCASE)},
        {"strclean", {S("abc"), S("a"), S(""), I(1), I(3)}, E(MSG_STRCLEAN_BAD_MODE)},
        {"strclean", {S("abc"), S("a"), S(""), I(2), I(3)}, E(MSG_STRCLEAN_BAD_MATCHCASE)},
    });
}

// strfix pads on the right by repeating the pad from its start, or cuts from the right: ab with
// xyz to 7 gives abxyzxy. strfixleft pads on the left and keeps the right end when cutting, so
// abcdef to 3 gives def. strfill repeats its own text to the length, uses blanks for empty text
// and gives empty text for 0 or less, while strfix, strfixleft and strfixbytes refuse -1.
TEST_F(StrFunctions, FixAndFillPadOrCut)
{
    check_twins({
        {"strfix", {S("abc"), S(""), I(5)}, T("abc  ")},      // empty pad: blank
        {"strfix", {S("abcdef"), S("*"), I(3)}, T("abc")},
        {"strfix", {S("ab"), S("xyz"), I(7)}, T("abxyzxy")},
        {"strfix", {S("ab"), S("x"), I(0)}, T("")},
        {"strfixchars", {S("ab"), S("-"), I(4)}, T("ab--")},
        {"strfixleft", {S("abc"), S(""), I(5)}, T("  abc")},
        {"strfixleft", {S("abcdef"), S("*"), I(3)}, T("def")},
        {"strfixleft", {S("ab"), S("xyz"), I(7)}, T("xyzxyab")},
        {"strfixcharsl", {S("ab"), S("-"), I(4)}, T("--ab")},
        {"strfixbytes", {S("abc"), S("-"), I(5)}, T("abc--")},
        {"strfixbytesl", {S("abcdef"), S(""), I(4)}, T("cdef")},
        {"strfix", {S("ab"), S("x"), I(-1)}, E(MSG_STRFIX_BAD_LENGTH)},
        {"strfixleft", {S("ab"), S("x"), I(-1)}, E(MSG_STRFIX_BAD_LENGTH)},
        {"strfixbytes", {S("ab"), S("x"), I(-1)}, E(MSG_STRFIX_BAD_LENGTH)},
        {"strfill", {S("ab"), I(5)}, T("ababa")},
        {"strfill", {S("abc"), I(2)}, T("ab")},
        {"strfill", {S(""), I(3)}, T("   ")},
        {"strfill", {S("xyz"), I(0)}, T("")},
        {"strfill", {S("xyz"), I(-4)}, T("")},
        // Far beyond the string heap: refused, not wrapped around.
        {"strfill", {S("ab"), I(2000000000)}, E(MSG_OUT_OF_STRING_MEMORY)},
        {"strfix", {S("ab"), S("-"), I(2147483647)}, E(MSG_OUT_OF_STRING_MEMORY)},
        {"strfixbytesl", {S("ab"), S("-"), I(2147483647)}, E(MSG_OUT_OF_STRING_MEMORY)},
    });
}

// Wildcard matching ignores case and answers 1-based positions. strindexwild searches from start
// onward, so a from 2 in abcabc finds 4, and an empty pattern answers the start. strlenwild
// matches only at the exact start and takes the shortest match: b*d at 2 on abcdbd stops at the
// first d, giving 3, and at start 1 answers 0. A trailing star takes the rest, and strsubwild
// returns the matched text in its own case.
TEST_F(StrFunctions, WildcardMatches)
{
    check_twins({
        {"strindexwild", {S("abcdef"), S("c*e"), I(0)}, N(3)},
        {"strindexwild", {S("abcdef"), S("?d"), I(0)}, N(3)},
        {"strindexwild", {S("abcABC"), S("b?"), I(3)}, N(5)},  // any case
        {"strindexwild", {S("abcdef"), S("x*"), I(0)}, N(0)},
        {"strindexwild", {S("abcdef"), S(""), I(4)}, N(4)},
        {"strindexwild", {S(""), S("a"), I(0)}, N(0)},
        {"strindexwild", {S("abc"), S("c??"), I(0)}, N(0)},    // too few left
        {"strindexwild", {S("abcabc"), S("a"), I(2)}, N(4)},   // from the start given
        {"strindexwild", {S("abc"), S("*"), I(9)}, N(0)},      // start past the end
        {"strlenwild", {S("abcdef"), S("b*d"), I(2)}, N(3)},
        {"strlenwild", {S("abcdbd"), S("b*d"), I(2)}, N(3)},   // shortest match
        {"strlenwild", {S("abcdef"), S("b*"), I(2)}, N(5)},    // trailing *: the rest
        {"strlenwild", {S("abc"), S("abc**"), I(1)}, N(3)},    // may match nothing
        {"strlenwild", {S("abcdef"), S("A?C"), I(0)}, N(3)},
        {"strlenwild", {S("abcdef"), S("b*d"), I(1)}, N(0)},
        {"strlenwild", {S("abcdef"), S(""), I(1)}, N(0)},
        {"strlenwild", {S("abcdef"), S("a"), I(7)}, N(0)},
        {"strlenwild", {S("abcdef"), S("a"), I(-1)}, N(0)},
        {"strsubwild", {S("abcdef"), S("b*d"), I(2)}, T("bcd")},
        {"strsubwild", {S("abcDEF"), S("C*"), I(3)}, T("cDEF")},  // original case
        {"strsubwild", {S("abcdef"), S("x"), I(1)}, T("")},
    });
}

// In these rows strcmp and stricmp answer -1, 0 or 1; stricmp ignores case.
TEST_F(StrFunctions, CompareAndCaseMapping)
{
    check_twins({
        {"strcmp", {S("a"), S("b")}, N(-1)},
        {"strcmp", {S("b"), S("a")}, N(1)},
        {"strcmp", {S("abc"), S("abc")}, N(0)},
        {"stricmp", {S("ABC"), S("abc")}, N(0)},
        {"stricmp", {S("abd"), S("ABC")}, N(1)},
        {"strupper", {S("aBc1")}, T("ABC1")},
        {"strlower", {S("aBc1")}, T("abc1")},
        {"strlower", {S("")}, T("")},
    });
    // Only a nonzero answer is required, so the test does not fix whether upper or lower case
    // sorts first.
    EXPECT_NE(call("strcmp", {S("ABC"), S("abc")}).integer, 0);
}

// Code page 932: a lead byte and its trail form one character.
class StrDoubleByte : public BuiltinTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that ctx exists before its code page is changed.
        BuiltinTest::SetUp();
        // IsValidCodePage reports whether the system has the code page; without it the byte cases
        // below cannot be judged, so the test is skipped rather than failed.
        if (!IsValidCodePage(932))
            GTEST_SKIP() << "code page 932 not installed";
        // Set on the context, from which the string calls below take their code page.
        ctx->code_page = 932;
    }
};

// Counts and positions go by character: a, one double-byte character and z have length 3, and
// substring 2 of length 1 returns both bytes. A byte length that would cut through a character
// ends with a blank instead, so the two-character text fixed to 3 bytes keeps its first character
// and a blank. char2num joins the two bytes as lead times 256 plus trail.
TEST_F(StrDoubleByte, CharactersAreNeverSplit)
{
    const char* hira = "\x82\xa0\x82\xa2";  // two double-byte characters
    // strfix counts the pad in characters: a padded to 4 takes the pad's first, second and first
    // character again, 7 bytes in all.
    for (const Case& k : std::vector<Case>{
             {"strlen", {S("a\x82\xa0z")}, N(3)},
             {"strsub", {S("a\x82\xa0z"), I(2), I(1)}, T("\x82\xa0")},
             {"strsub", {S("a\x82\xa0z"), I(3), I(-1)}, T("z")},
             // A trail byte that looks like 'a' is no match.
             {"strindex", {S("\x82\x61" "a"), S("a"), I(0), I(0)}, N(2)},
             {"strindex", {S("\x82\x61" "a"), S("a"), I(0), I(1)}, N(2)},
             {"strscan", {S("\x82\x61" "a"), S("a"), I(1), I(0)}, N(2)},
             // StrCnt steps byte by byte in the ANSI form.
             {"strcnt", {S("\x82\x61"), S("a"), I(0), I(-1), I(1)}, N(1)},
             {"strfixbytes", {S(hira), S(""), I(3)}, T("\x82\xa0 ")},
             {"strfixbytesl", {S(hira), S(""), I(3)}, T(" \x82\xa2")},
             {"strfixbytes", {S("a"), S(hira), I(4)}, T("a\x82\xa0 ")},
             {"strfix", {S("a"), S(hira), I(4)}, T("a\x82\xa0\x82\xa2\x82\xa0")},
             {"strfill", {S(hira), I(3)}, T("\x82\xa0\x82\xa2\x82\xa0")},
             {"strreplace", {S("\x82\x61" "a"), S("a"), S("b")}, T("\x82\x61" "b")},
             {"itemcount", {S("\x82\x61" "a\x82\x61"), S("a")}, N(2)},
             {"itemextract", {I(2), S("x\x82\xa0y\x82\xa0z"), S("\x82\xa0")}, T("y")},
             {"itemcount", {S("x,y"), S("\x82\xa0\x82\xa0")}, E(MSG_BAD_DELIMITER)},
             {"char2num", {S("\x82\xa0")}, N(0x82 * 256 + 0xa0)},
             {"num2char", {I(0x82a0)}, T("\x82\xa0")},
         }) {
        // The table is written for narrow strings; these byte cases have no
        // UTF-16 twin.
        check(k, false);
    }
}

// The byte forms count length as the text would take in code page 932. Fixing the two characters
// to 6 bytes on the left needs two dashes beside their 4 bytes, while strfixchars to 3 adds a
// single dash because it counts characters.
TEST_F(StrDoubleByte, ByteFormsOfUtf16CountTheAnsiBytes)
{
    // Each hiragana is two bytes in code page 932: a cut through one is a blank.
    Outcome r = call("strfixbytes", {W(L"\x3042\x3044"), S(""), I(3)});
    // UTF-16 input answers UTF-16 text, even though its length was counted in ANSI bytes.
    EXPECT_EQ(r.type, (uint32_t)VT_KWSTR);
    EXPECT_EQ(r.wtext, L"\x3042 ");
    r = call("strfixbytesl", {W(L"\x3042\x3044"), S("-"), I(6)});
    EXPECT_EQ(r.wtext, L"--\x3042\x3044");
    r = call("strfixchars", {W(L"\x3042\x3044"), S("-"), I(3)});
    EXPECT_EQ(r.wtext, L"\x3042\x3044-");
}

// In UTF-16 a character outside the basic plane is a surrogate pair: it
// counts as one character and no count, cut or step separates its halves,
// as ArrayFromStr keeps it one element.
TEST_F(StrFunctions, SurrogatePairsAreOneCharacter)
{
    const wchar_t* smile = L"\xD83D\xDE00";  // U+1F600
    // Each row expects either an integer or text; a null text selects the integer comparison
    // below.
    struct WCase {
        const char* fn;
        std::vector<Arg> args;
        int32_t n;             // the integer result, when `text` is null
        const wchar_t* text;
    };
    // strfixchars to 1 keeps the whole pair, and strsub from 2 for 1 returns both halves, since
    // each pair is one character.
    const WCase cases[] = {
        {"strlen", {W(L"a\xD83D\xDE00z")}, 3, nullptr},
        {"strcharcount", {W(L"a\xD83D\xDE00z")}, 3, nullptr},
        {"strsub", {W(L"a\xD83D\xDE00z"), I(2), I(1)}, 0, smile},
        {"strsub", {W(L"a\xD83D\xDE00z"), I(3), I(-1)}, 0, L"z"},
        {"strindex", {W(L"\xD83D\xDE00z"), W(L"z"), I(0), I(0)}, 2, nullptr},
        {"strfixchars", {W(L"\xD83D\xDE00\xD83D\xDE00"), W(L"-"), I(1)}, 0, smile},
        {"strfill", {W(smile), I(2)}, 0, L"\xD83D\xDE00\xD83D\xDE00"},
        // A lone half is a character of its own.
        {"strlen", {W(L"\xD83Dz")}, 2, nullptr},
        {"strlen", {W(L"z\xDE00\xD83D")}, 3, nullptr},
    };
    for (const WCase& k : cases) {
        Outcome r = call(k.fn, k.args);
        // The trace is set after the call and names the function in any failed expectation that
        // follows.
        SCOPED_TRACE(k.fn);
        // Every row of this table is expected to succeed.
        EXPECT_EQ(r.error, 0);
        if (k.text)
            EXPECT_EQ(r.wtext, k.text);
        else
            EXPECT_EQ(r.integer, k.n);
    }
}

// strinsert takes the text, the new text, a pad, a 1-based start and a length; without a start, or
// with -1, it appends. A start past the end fills the gap with the pad: ab at 5 adds -. then XY. A
// length pads or cuts the new text, so X with pad 12 and length 4 inserts X121. stroverlay writes
// over instead of shifting, fills a gap with blanks for an empty pad and changes nothing for
// length 0.
TEST_F(StrFunctions, InsertAndOverlayAreUnicode)
{
    struct Row {
        const char* fn;
        std::vector<Arg> args;
        const wchar_t* want;
        int32_t error;
    };
    const std::vector<Row> rows = {
        {"strinsert", {W(L"abcdef"), W(L"XY"), W(L""), I(3)}, L"abXYcdef", 0},
        {"strinsert", {W(L"abcdef"), W(L"XY")}, L"abcdefXY", 0},
        {"strinsert", {W(L"abc"), W(L"XY"), W(L""), I(-1)}, L"abcXY", 0},
        {"strinsert", {W(L"ab"), W(L"XY"), W(L"-."), I(5)}, L"ab-.XY", 0},  // fill from its start
        {"strinsert", {W(L"abc"), W(L"X"), W(L"12"), I(2), I(4)}, L"aX121bc", 0},
        {"strinsert", {W(L"abc"), W(L"XYZ"), W(L""), I(2), I(1)}, L"aXbc", 0},
        {"stroverlay", {W(L"abcdef"), W(L"XY"), W(L""), I(2)}, L"aXYdef", 0},
        {"stroverlay", {W(L"abcdef"), W(L"X"), W(L"*"), I(2), I(3)}, L"aX**ef", 0},
        {"stroverlay", {W(L"ab"), W(L"XY"), W(L""), I(4)}, L"ab XY", 0},
        {"stroverlay", {W(L"abcdef"), W(L"XYZ"), W(L""), I(5), I(0)}, L"abcdef", 0},
        {"strinsert", {W(L"abc"), W(L"X"), W(L""), I(0)}, nullptr, MSG_BAD_START},
        {"stroverlay", {W(L"abc"), W(L"X"), W(L""), I(-2)}, nullptr, MSG_BAD_START},
        {"strinsert", {W(L"abc"), W(L"X"), W(L""), I(1), I(-1)}, nullptr, MSG_BAD_LENGTH},
    };
    for (const Row& row : rows) {
        Outcome r = call(row.fn, row.args);
        // Success rows are traced by their expected text, error rows by a fixed label.
        SCOPED_TRACE(narrow(row.want ? row.want : L"(error)"));
        // The error is compared on every row, so a success row also requires 0.
        EXPECT_EQ(r.error, row.error);
        if (row.want) {
            EXPECT_EQ(r.type, (uint32_t)VT_KWSTR);
            EXPECT_EQ(r.wtext, row.want);
        }
    }
    // Off the NT family they are refused.
    bool nt = platform.nt;
    // The flag is saved before and restored after the call; EXPECT_EQ does not return on failure,
    // so the restore still runs and later tests see the platform as it was.
    platform.nt = false;
    EXPECT_EQ(call("strinsert", {W(L"a"), W(L"b")}).error, MSG_NOT_SUPPORTED_ON_WINDOWS);
    platform.nt = nt;
}

// Mode 0 answers the type bits shared by every character and mode 1 those found in any, as decimal
// text: Ab has alpha in common but upper and lower only together. Empty text answers 0. Mode -1
// reads its string as a number and names the bits it holds, each name followed by a blank; 0 gives
// empty text, a non-number a bad value and mode 5 a bad request.
TEST_F(StrFunctions, TypeInfoOfCharacters)
{
    // Checks that the call succeeded and answered ANSI text, then reads that text as an integer
    // with atoi.
    auto bits = [&](Arg s, int mode) {
        Outcome r = call("strtypeinfo", {s, I(mode)});
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.type, (uint32_t)VT_KSTR);
        return atoi(r.text.c_str());
    };
    // The same expectations must hold when the strings are passed in UTF-16.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16" : "ANSI");
        Arg a_abc = wide ? W(L"ABC") : S("ABC");
        Arg a_ab = wide ? W(L"Ab") : S("Ab");
        Arg a_empty = wide ? W(L"") : S("");
        int all = bits(a_abc, 0);
        EXPECT_TRUE(all & C1_UPPER);
        EXPECT_TRUE(all & C1_ALPHA);
        EXPECT_FALSE(all & C1_LOWER);
        int common = bits(a_ab, 0), any = bits(a_ab, 1);
        EXPECT_FALSE(common & (C1_UPPER | C1_LOWER));
        EXPECT_TRUE(common & C1_ALPHA);
        EXPECT_EQ(any & (C1_UPPER | C1_LOWER), C1_UPPER | C1_LOWER);
        EXPECT_EQ(bits(a_empty, 0), 0);
    }
    Outcome r = call("strtypeinfo", {S("257"), I(-1)});
    EXPECT_EQ(r.text, "Upper Alpha ");
    r = call("strtypeinfo", {W(L"132"), I(-1)});
    EXPECT_EQ(r.text, "Digit HexDg ");
    EXPECT_EQ(call("strtypeinfo", {S("0"), I(-1)}).text, "");
    EXPECT_EQ(call("strtypeinfo", {S("x"), I(-1)}).error, MSG_BAD_VALUE);
    EXPECT_EQ(call("strtypeinfo", {S("12"), I(5)}).error, MSG_BAD_REQUEST);
}

// Mode 0 counts bytes in the ANSI form, 1 in UTF-16 and -1 in the value's own form. Numbers count
// as their text: -1234 is 5 bytes in ANSI, 42 is 4 bytes in UTF-16 and 1.5 is 3 bytes in its own
// form.
TEST_F(StrFunctions, ByteCountOfEitherForm)
{
    // Fixed to 1252 so that the euro sign converts to a single ANSI byte whatever the context held
    // before.
    ctx->code_page = 1252;
    // The rows mix ANSI, UTF-16 and numeric arguments, so each is checked once without a UTF-16
    // twin.
    for (const Case& k : std::vector<Case>{
             {"strbytecount", {S("abc"), I(0)}, N(3)},
             {"strbytecount", {S("abc"), I(1)}, N(6)},
             {"strbytecount", {S("abc"), I(-1)}, N(3)},
             {"strbytecount", {W(L"abc"), I(-1)}, N(6)},
             {"strbytecount", {W(L"\x20AC"), I(0)}, N(1)},  // the euro sign in 1252
             {"strbytecount", {W(L"\x20AC"), I(1)}, N(2)},
             {"strbytecount", {I(-1234), I(0)}, N(5)},
             {"strbytecount", {I(42), I(1)}, N(4)},
             {"strbytecount", {F(1.5), I(-1)}, N(3)},
             {"strbytecount", {S("x"), I(2)}, E(MSG_BAD_REQUEST)},
         })
        check(k, false);
}

// The free address space reserved (no memory is committed), in blocks from
// 1 GB down to 64 KB, so that the next system call that needs new address
// space fails.
class AddressSpaceFull {
public:
    // Each size is reserved again and again until the system refuses, then halved: 1 << 30 is 1
    // GB, and after the last round at 0x10000 no block of 64 KB or more can still be reserved.
    AddressSpaceFull()
    {
        for (SIZE_T size = (SIZE_T)1 << 30; size >= 0x10000; size /= 2)
            while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                held_.push_back(p);
    }
    // Releases every reservation made, giving the address space back when the object leaves scope.
    ~AddressSpaceFull()
    {
        // With MEM_RELEASE the size must be 0, and the whole reservation starting at p is freed.
        for (void* p : held_)
            VirtualFree(p, 0, MEM_RELEASE);
    }

private:
    // Base addresses of the reservations, kept only so that they can be released.
    std::vector<void*> held_;
};

// StrUpper and StrLower map through LCMapString; when the system refuses
// (here: no address space for its wide copy of a long ANSI text), the call
// fails with 1825 instead of answering an empty string.
TEST(StrCaseMapping, RefusalIsAnError)
{
    // Each name gets a fresh engine and a fresh call, so the second name inherits nothing from the
    // first.
    for (const char* name : {"strupper", "strlower"}) {
        SCOPED_TRACE(name);
        // The 1 MB text fits in this 4 MB committed heap, so what refuses is the system's mapping,
        // not the engine's own heap.
        TestEngine engine({.heap_commit = 4 << 20, .heap_reserve = 8 << 20});
        // BuiltinCall reaches the strings family directly with this engine's context.
        BuiltinCall call(engine.ctx, family_strings, name);
        // A text of 1 << 20 characters, that is 1,048,576 copies of a.
        call.text(std::string(1 << 20, 'a'));
        int error;
        {
            // The block ends before the checks, so the destructor has released the space by the
            // time the failure is examined and the call is repeated.
            AddressSpaceFull full;
            error = call.run();
        }
        EXPECT_EQ(error, MSG_FUNCTION_FAILED);
        // The refused call must leave no result of string type.
        EXPECT_FALSE(call.result().type & VT_KSTR);
        // err_info must name the system call that refused, and is printed when it does not.
        EXPECT_NE(std::string(engine.ctx->err_info).find("LCMapString"), std::string::npos)
            << engine.ctx->err_info;
        // With the address space back, the same call succeeds.
        EXPECT_EQ(call.run(), 0);
        // The mapped text keeps the full length of the input.
        EXPECT_EQ(call.result_text().size(), 1u << 20);
    }
}

}  // namespace
