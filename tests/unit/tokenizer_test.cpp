// The token routines: token classes, numbers, strings, variable creation on
// first sight, the address-of and no-create flags, name mangling, putback.
#include "fixture.h"
#include "keywords.h"
#include "msgids.h"
#include "tokenizer.h"
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Exercises get_token, get_string_token and putback on statements that the Token fixture places in
// ctx->prog, reading the token type and text after each call. Besides splitting text, the
// tokenizer has side effects checked here. A new name creates a declared variable slot when first
// seen, and the no_create and address_of flags change that for one call. name_mangle prefixes
// names with the function number, and an error stops the scan at the position where it was found.
// start() resets the scan state for every case and keeps the statement text alive, because prog
// points into it.
struct Tok {
    int type;
    std::string text;
    bool operator==(const Tok&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Tok& t)
{
    return os << "{" << t.type << ", \"" << t.text << "\"}";
}

// Exact, case-sensitive lookup in kw_table. The index is the id the tokenizer stores in
// delim_type; -2 means not found and never equals a real id or the -1 of a string token.
int id_of(const char* name)
{
    for (int i = 0; i < NKEYTOKENS; i++)
        if (strcmp(kw_table[i].name, name) == 0)
            return i;
    return -2;
}

class Token : public EngineTest {
protected:
    std::string text;  // keeps the statement alive while prog points into it

    void start(const std::string& statement)
    {
        // The copy is kept in the fixture, because prog must point into storage that outlives the
        // scan.
        text = statement;
        ctx->prog = text.c_str();
        // Clears what an earlier scan left, so a leftover type or error cannot leak into the next
        // case.
        ctx->token_type = TOK_NONE;
        ctx->error = 0;
    }

    Tok next()
    {
        get_token(ctx);
        return {ctx->token_type, ctx->token};
    }

    // All tokens up to the end of the statement or the first error.
    std::vector<Tok> all(const std::string& statement)
    {
        start(statement);
        std::vector<Tok> out;
        // The limit of 100 keeps a tokenizer that never reaches TOK_NONE from hanging the test.
        for (int guard = 0; guard < 100; guard++) {
            Tok t = next();
            // A token that comes with an error is dropped, so the error tables list only the
            // tokens before it.
            if (ctx->error || t.type == TOK_NONE)
                break;
            out.push_back(t);
        }
        return out;
    }

    const VarSlot* slot(const char* name)
    {
        uint16_t i = vars_search(ctx, name);
        // The pointer goes into ctx->vars.slots and is valid only until the table changes.
        return i == VAR_NONE ? nullptr : &ctx->vars.slots[i];
    }
};

}  // namespace

TEST_F(Token, StatementsSplitIntoTokens)
{
    struct {
        const char* text;
        std::vector<Tok> tokens;
    } cases[] = {
        {"x = 1 ; comment", {{2, "x"}, {1, "="}, {3, "1"}}},
        {"\t y=x+1", {{2, "y"}, {1, "="}, {2, "x"}, {1, "+"}, {3, "1"}}},
        {"a<=b", {{2, "a"}, {1, "<="}, {2, "b"}}},
        {"a mod 3", {{2, "a"}, {1, "mod"}, {3, "3"}}},
        {"If A Then", {{1, "If"}, {2, "a"}, {1, "Then"}}},
        {"STRLEN(s)", {{1, "STRLEN"}, {1, "("}, {2, "s"}, {1, ")"}}},
        {"@Tab", {{1, "@Tab"}}},
        {"MyVar_2 = @x", {{2, "myvar_2"}, {1, "="}, {2, "@x"}}},
        {"strlenx", {{2, "strlenx"}}},
        {"obj.Item.Count + 1", {{1, "obj.Item.Count"}, {1, "+"}, {3, "1"}}},
        {"x = 'a;b' ; c", {{2, "x"}, {1, "="}, {4, "a;b"}}},
        {"", {}},
        {"   ; only a comment", {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(all(c.text), c.tokens) << c.text;
        EXPECT_EQ(ctx->error, 0) << c.text;
    }
}

TEST_F(Token, KeywordsInAnyCaseCarryTheirId)
{
    struct { const char* text; const char* name; } cases[] = {
        {"StrLen(", "strlen"}, {"strlen(", "strlen"}, {"STRLEN(", "strlen"},
        {"EndWhile", "endwhile"}, {"@TRUE", "@true"}, {"By", "by"}, {"**", "**"},
    };
    for (auto& c : cases) {
        start(c.text);
        EXPECT_EQ(get_token(ctx), TOK_KEYWORD) << c.text;
        EXPECT_EQ(ctx->delim_type, id_of(c.name)) << c.text;
        // The token keeps the case as typed and spans only the keyword, so "StrLen(" gives
        // "StrLen" and leaves "(" for the next call.
        EXPECT_EQ(std::string(ctx->token), std::string(c.text, strlen(c.name))) << c.text;
    }
    // A dotted name followed by "(" takes the ?oleobject id, and the scan stops before the
    // parenthesis.
    start("obj.Method(1)");
    get_token(ctx);
    EXPECT_EQ(ctx->delim_type, id_of("?oleobject"));
    EXPECT_STREQ(ctx->token, "obj.Method");
    EXPECT_EQ(*ctx->prog, '(');
}

TEST_F(Token, EndOfStatementStaysTheEnd)
{
    // After the ;, every call gives TOK_NONE and prog stays on the ;, so the y behind it is never
    // read and gets no slot.
    start("x ; y");
    next();
    EXPECT_EQ(next(), (Tok{TOK_NONE, ""}));
    EXPECT_EQ(next(), (Tok{TOK_NONE, ""}));
    EXPECT_EQ(*ctx->prog, ';');
    EXPECT_EQ(slot("y"), nullptr);
}

TEST_F(Token, Strings)
{
    // Each quote kind is escaped by doubling itself, and the other kinds are plain characters. An
    // unclosed string runs to the end of the text without error; rest is where prog stops.
    struct { const char* text; const char* content; const char* rest; } cases[] = {
        {R"("a""b" x)", R"(a"b)", " x"},
        {"'it''s'", "it's", ""},
        {"`x``y`", "x`y", ""},
        {R"('say "hi"')", R"(say "hi")", ""},
        {R"("it's")", "it's", ""},
        {"'a;b';c", "a;b", ";c"},
        {"\"\"", "", ""},
        {"\"open to the end", "open to the end", ""},
        {"'ends on a doubled quote''", "ends on a doubled quote'", ""},
    };
    for (auto& c : cases) {
        start(c.text);
        EXPECT_EQ(next(), (Tok{TOK_STRING, c.content})) << c.text;
        EXPECT_STREQ(ctx->prog, c.rest) << c.text;
        EXPECT_EQ(ctx->error, 0) << c.text;
    }
}

TEST_F(Token, StringLengthLimit)
{
    // 'sss...' with the longest content a token holds.
    std::string quoted(TOKEN_BUF + 1, 's');
    // TOKEN_BUF + 1 characters with a quote at each end leave TOKEN_BUF − 1 of content, which
    // fills the buffer together with its terminating null.
    quoted.front() = quoted.back() = '\'';
    start(quoted);
    EXPECT_EQ(next().text.size(), size_t(TOKEN_BUF - 1));
    EXPECT_EQ(ctx->error, 0);

    // Refused rather than cut, so its tail is never read as statement text.
    quoted.insert(1, "s");
    start(quoted.append(" + x"));
    next();
    EXPECT_EQ(ctx->error, MSG_STRING_TOO_LONG);
    EXPECT_EQ(ctx->token_type, TOK_NONE);
    EXPECT_EQ(slot("x"), nullptr);
}

TEST_F(Token, DoubleByteTrailNeverClosesAString)
{
    // The backquote after the lead byte is taken as the character's trail byte. The next backquote
    // closes the string, leaving "+1".
    ctx->code_page = 932;  // 0x83 leads; 0x60 (backquote) is a valid trail byte
    start("`\x83``+1");
    EXPECT_EQ(next(), (Tok{TOK_STRING, "\x83`"}));
    EXPECT_STREQ(ctx->prog, "+1");
}

TEST_F(Token, Numbers)
{
    // A dot or an exponent makes a real number. A sign right after e or E belongs to the exponent,
    // and elsewhere + and − are operators. A leading dot is part of the number, but a dot followed
    // by a space is refused.
    struct { const char* text; std::vector<Tok> tokens; int error; } cases[] = {
        {"1.5e-3", {{5, "1.5e-3"}}, 0},
        {"2E+10", {{5, "2E+10"}}, 0},
        {"1e5", {{5, "1e5"}}, 0},
        {"5.", {{5, "5."}}, 0},
        {".5", {{5, ".5"}}, 0},
        {"42", {{3, "42"}}, 0},
        {"007,", {{3, "007"}, {1, ","}}, 0},
        {"1+2", {{3, "1"}, {1, "+"}, {3, "2"}}, 0},
        {"1-2", {{3, "1"}, {1, "-"}, {3, "2"}}, 0},
        {"1e-3-2", {{5, "1e-3"}, {1, "-"}, {3, "2"}}, 0},
        {"1..2", {}, MSG_TOO_MANY_DOTS},
        {"1.2.3", {}, MSG_TOO_MANY_DOTS},
        {"1e5e3", {}, MSG_TOO_MANY_EXPONENTS},
        {"1ex", {}, MSG_UNRECOGNIZED_ITEM},
        {"1e+x", {}, MSG_UNRECOGNIZED_ITEM},
        {"1e", {}, MSG_UNRECOGNIZED_ITEM},
        {". 5", {}, MSG_UNRECOGNIZED_ITEM},
    };
    for (auto& c : cases) {
        EXPECT_EQ(all(c.text), c.tokens) << c.text;
        EXPECT_EQ(ctx->error, c.error) << c.text;
    }
}

TEST_F(Token, ErrorsLeaveTheScanWhereItStopped)
{
    // prog stops where the fault was found: at the second dot, at the second e, or at the $.
    struct { const char* text; int error; const char* at; } cases[] = {
        {"x = 1..2", MSG_TOO_MANY_DOTS, ".2"},
        {"x = 1e5e3", MSG_TOO_MANY_EXPONENTS, "e3"},
        {"x = $y", MSG_UNRECOGNIZED_ITEM, "$y"},
    };
    for (auto& c : cases) {
        all(c.text);
        EXPECT_EQ(ctx->error, c.error) << c.text;
        EXPECT_STREQ(ctx->prog, c.at) << c.text;
        EXPECT_EQ(ctx->token_type, TOK_NONE) << c.text;
    }
}

TEST_F(Token, NewNameCreatesADeclaredSlotOnce)
{
    uint16_t used = ctx->vars.used;
    // Three spellings share one slot, so used rises by exactly one. The new slot is VT_KDECL with
    // integer -1, text 0 and the lowered key.
    all("Fresh = Fresh + FRESH");
    const VarSlot* s = slot("fresh");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, VT_KDECL);
    EXPECT_EQ(s->integer, -1);
    EXPECT_EQ(s->text, 0u);
    EXPECT_STREQ(s->key, "fresh");
    EXPECT_EQ(ctx->vars.used, used + 1);
}

TEST_F(Token, NewNameSurvivesAFailedStatement)
{
    // The slot is made when the name is read, before the number error later in the statement, and
    // it stays afterwards.
    all("newvar = 1..2");
    EXPECT_EQ(ctx->error, MSG_TOO_MANY_DOTS);
    EXPECT_NE(slot("newvar"), nullptr);
}

TEST_F(Token, ExistingVariableIsLeftAlone)
{
    vars_set_int(ctx, "n", 7);
    uint16_t used = ctx->vars.used;
    all("N");
    EXPECT_EQ(ctx->vars.used, used);
    EXPECT_EQ(slot("n")->type, VT_KINT);
    EXPECT_EQ(slot("n")->integer, 7);
}

TEST_F(Token, NewNameTakesTheLastFreeSlotPassed)
{
    vars_set_int(ctx, "a", 1);
    uint16_t b = vars_set_int(ctx, "b", 2);
    uint16_t c = vars_set_int(ctx, "c", 3);
    vars_set_int(ctx, "d", 4);
    vars_drop(ctx, "b");
    vars_drop(ctx, "c");
    uint16_t used = ctx->vars.used;
    // After b and c are dropped, e takes c's slot and f takes b's, so used does not grow.
    all("e f");
    EXPECT_EQ(vars_search(ctx, "e"), c);
    EXPECT_EQ(vars_search(ctx, "f"), b);
    EXPECT_EQ(ctx->vars.used, used);
}

TEST_F(Token, NameLengthLimits)
{
    std::string n30(30, 'n'), n31(31, 'n');
    all(n30);
    EXPECT_EQ(ctx->error, 0);
    EXPECT_NE(slot(n30.c_str()), nullptr);

    uint16_t used = ctx->vars.used;
    // 31 characters is one more than allowed, and the error comes before any slot is made.
    all(n31);
    EXPECT_EQ(ctx->error, MSG_NAME_TOO_LONG);
    EXPECT_EQ(ctx->vars.used, used);
}

TEST_F(Token, MangledNamesArePerFunction)
{
    ctx->name_mangle = 1;
    ctx->udf_number = 5;
    std::string n25(25, 'p');
    // The prefix is "?", the function number as two lowercase hex digits, and "__", so 5 gives
    // "?05__counter" and 0x1c gives "?1c__counter". These five characters count toward the
    // 30-character limit: 25 p's fit, and 26 are too long.
    all("Counter "s + n25);
    EXPECT_EQ(ctx->error, 0);
    EXPECT_NE(slot("?05__counter"), nullptr);
    EXPECT_NE(slot(("?05__"s + n25).c_str()), nullptr);
    EXPECT_EQ(slot("counter"), nullptr);

    ctx->udf_number = 0x1c;
    start("Counter");
    EXPECT_EQ(next(), (Tok{TOK_VARIABLE, "?1c__counter"}));

    all(std::string(26, 'p'));
    EXPECT_EQ(ctx->error, MSG_NAME_TOO_LONG);
}

TEST(TokenCapacity, FullTableRefusesANewNameWithoutWritingIt)
{
    TestEngine engine({.capacity = 4});
    EngineContext* ctx = engine.ctx;
    // Slot 0 is reserved and the used count may never reach the capacity:
    // two variables fit.
    const char* names[] = {"one", "two", "three"};
    int errors[] = {0, 0, MSG_OUT_OF_VARIABLE_MEMORY};
    for (int i = 0; i < 3; i++) {
        ctx->error = 0;
        ctx->prog = names[i];
        get_token(ctx);
        EXPECT_EQ(ctx->error, errors[i]) << names[i];
    }
    // The failed third name leaves used at 3 and slot 3's key empty, so vars_search finds nothing
    // half-written.
    EXPECT_EQ(ctx->vars.used, 3);
    EXPECT_EQ(ctx->token_type, TOK_NONE);
    EXPECT_EQ(ctx->vars.slots[3].key[0], 0);
    EXPECT_EQ(vars_search(ctx, "three"), VAR_NONE);

    // A freed slot makes room again.
    vars_drop(ctx, "one");
    ctx->error = 0;
    ctx->prog = "three";
    get_token(ctx);
    EXPECT_EQ(ctx->error, 0);
    // The slot freed by dropping "one" is slot 1, and the retried name takes it.
    EXPECT_EQ(vars_search(ctx, "three"), 1);
}

TEST_F(Token, NoCreateParksTheNameInSlotZero)
{
    uint16_t used = ctx->vars.used;
    start("Ghost Ghost");
    // With the flag set, the name is not entered. It is written into slot 0 with the high bit set
    // on its first byte and typed VT_KDECL, and get_token clears the flag, so the second Ghost
    // makes a real slot.
    ctx->no_create = 1;
    EXPECT_EQ(next(), (Tok{TOK_VARIABLE, "ghost"}));
    EXPECT_EQ(ctx->no_create, 0);
    EXPECT_EQ((unsigned char)ctx->vars.slots[0].key[0], 'g' | 0x80);
    EXPECT_STREQ(ctx->vars.slots[0].key + 1, "host");
    EXPECT_EQ(ctx->vars.slots[0].type, VT_KDECL);
    EXPECT_EQ(slot("ghost"), nullptr);
    EXPECT_EQ(ctx->vars.used, used);

    // The flag held for one call only.
    next();
    EXPECT_NE(slot("ghost"), nullptr);
}

TEST_F(Token, AddressOfMakesANewNameAnInteger)
{
    // After a unary &, at the start of an operand, a new name becomes VT_KINT. After a name, a
    // ")", a constant or a number, & is binary and the name stays VT_KDECL; && is an operator of
    // its own. address_of is cleared once the name is read.
    struct { const char* text; const char* name; uint32_t type; } cases[] = {
        {"p = &target", "target", VT_KINT},
        {"f(&arg1)", "arg1", VT_KINT},
        {"a & other", "other", VT_KDECL},
        {"(a) & inparen", "inparen", VT_KDECL},
        {"@true & afterconst", "afterconst", VT_KDECL},
        {"x = y && andand", "andand", VT_KDECL},
        {"x = 1 & afternumber", "afternumber", VT_KDECL},
    };
    for (auto& c : cases) {
        all(c.text);
        ASSERT_NE(slot(c.name), nullptr) << c.text;
        EXPECT_EQ(slot(c.name)->type, c.type) << c.text;
        EXPECT_EQ(ctx->address_of, 0) << c.text;
    }

    // The flag is set by the `&` token itself and holds for the next call.
    start("= &x");
    next();
    EXPECT_EQ(next(), (Tok{TOK_KEYWORD, "&"}));
    EXPECT_EQ(ctx->address_of, 1);
}

TEST_F(Token, PutbackRereadsTheSameToken)
{
    // Two leading spaces show that putback returns prog to the token's start, past the whitespace,
    // so the token reads back identical and ends at the same place.
    const char* statements[] = {
        "  StrLen (x)", "  name + 1", "  1.5e-3 * 2", R"(  "a""b" , 1)",
        "  'x' + 1", "  obj.Prop.Sub = 1", "  <= 2", "  @crlf",
    };
    for (const char* s : statements) {
        start(s);
        Tok first = next();
        const char* after = ctx->prog;
        putback(ctx);
        EXPECT_STREQ(ctx->prog, s + 2) << s;
        EXPECT_EQ(next(), first) << s;
        EXPECT_EQ(ctx->prog, after) << s;
    }

    // At the end of a statement there is nothing to put back, and prog does not move.
    start("x ;");
    next();
    next();
    const char* end = ctx->prog;
    putback(ctx);
    EXPECT_EQ(ctx->prog, end);
}

TEST_F(Token, PutbackAfterTheTokenStateWasRestored)
{
    // An evaluator saves prog and the token fields, reads another text and
    // restores them before putting the token back.
    struct { const char* text; uint8_t mangle; } cases[] = {
        {"  StrLen (x)", 0}, {"  counter = 1", 0}, {"  counter = 1", 1}, {"  12 + 1", 0},
    };
    for (auto& c : cases) {
        ctx->name_mangle = c.mangle;
        ctx->udf_number = 3;
        start(c.text);
        Tok first = next();
        const char* prog = ctx->prog;
        std::string nested = "other + 2";
        ctx->prog = nested.c_str();
        get_token(ctx);
        get_token(ctx);
        ctx->prog = prog;
        ctx->token_type = (uint8_t)first.type;
        strcpy(ctx->token, first.text.c_str());
        putback(ctx);
        EXPECT_STREQ(ctx->prog, c.text + 2) << c.text;
    }
}

TEST_F(Token, StringTokens)
{
    // Reads one word as plain text, with no keyword lookup. Names with @ and leading digits are
    // taken and the case is kept. A string result sets delim_type to -1, and the 77 written first
    // shows the change. A ; or the end gives TOK_NONE, and a non-word character gives
    // MSG_UNRECOGNIZED_ITEM. TOKEN_BUF − 1 characters fit, while TOKEN_BUF are too long.
    struct { std::string text; int type; std::string content; int error; } cases[] = {
        {"  MyLabel rest", TOK_STRING, "MyLabel", 0},
        {"@x_1+2", TOK_STRING, "@x_1", 0},
        {"9lives", TOK_STRING, "9lives", 0},
        {"  ; comment", TOK_NONE, "", 0},
        {"", TOK_NONE, "", 0},
        {"+x", TOK_NONE, "", MSG_UNRECOGNIZED_ITEM},
        {std::string(TOKEN_BUF - 1, 'w'), TOK_STRING, std::string(TOKEN_BUF - 1, 'w'), 0},
        {std::string(TOKEN_BUF, 'w'), TOK_NONE, "", MSG_STRING_TOO_LONG},
    };
    for (auto& c : cases) {
        start(c.text);
        ctx->delim_type = 77;
        get_string_token(ctx);
        EXPECT_EQ(ctx->error, c.error) << c.text;
        EXPECT_EQ(ctx->token_type, c.type) << c.text;
        if (!c.error) {
            EXPECT_EQ(std::string(ctx->token), c.content) << c.text;
        }
        if (c.type == TOK_STRING) {
            EXPECT_EQ(ctx->delim_type, -1) << c.text;
        }
    }
    // A word read this way is no variable.
    EXPECT_EQ(slot("mylabel"), nullptr);
}
