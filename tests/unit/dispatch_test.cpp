// The dispatcher: argument conversion by type code with its failure codes,
// the wide flag, routing (3046, host functions through the extender
// contract), result normalisation, and the math family's domain errors.
#include "arrays.h"
#include "dispatch.h"
#include "eval.h"
#include "fixture.h"
#include "keywords.h"
#include "msgids.h"
#include "tokenizer.h"
#include <cstring>
#include <string>

namespace {

// Each test gets a fresh result record and argument block, initialised in SetUp and released in
// TearDown; the setters clear a slot before filling it, so any heap text it held is freed first.
class DispatchTest : public EngineTest {
protected:
    // Receives the result of each call or expression; eval clears it first, so a result never
    // carries forms left by the previous case.
    ValueRecord r{};
    // Argument i of a call sits in arg[i]: the tests fill arg[1] for the first argument, arg[2]
    // for the second, and so on.
    ArgumentBlock args{};

    void SetUp() override
    {
        // Every record starts as a plain value record, so the first val_clear in a setter or in
        // TearDown has a valid record to release.
        vars_init_record(ctx, &r, REC_VALUE, 0);
        for (ValueRecord& a : args.arg)
            vars_init_record(ctx, &a, REC_VALUE, 0);
    }
    void TearDown() override
    {
        val_clear(ctx, &r);
        for (ValueRecord& a : args.arg)
            val_clear(ctx, &a);
    }
    void set_text(int i, const char* s)
    {
        val_clear(ctx, &args.arg[i]);
        args.arg[i].type = VT_KSTR;
        args.arg[i].text = heap_copy(ctx, s);
    }
    void set_wtext(int i, const wchar_t* s)
    {
        val_clear(ctx, &args.arg[i]);
        args.arg[i].type = VT_KWSTR;
        args.arg[i].wtext = heap_copy(ctx, s);
    }
    void set_float(int i, double d)
    {
        val_clear(ctx, &args.arg[i]);
        args.arg[i].type = VT_KFLOAT;
        args.arg[i].real = d;
    }
    // Calls Abs (the integer conversion) or another id with argument 1.
    int call(int id, int argc, uint64_t argtypes)
    {
        // Error code and message are reset so the code returned and the text in err_info belong to
        // this call alone.
        ctx->error = 0;
        err_clear_info(ctx);
        // argtypes holds one nibble per argument, argument 1 lowest; for example 0xF | ARG_ANSI <<
        // 4 leaves argument 1 alone and asks for an ANSI form of argument 2.
        dispatch_call(ctx, kw_name(ctx, id), id, &r, &args, false, argc, argtypes);
        return ctx->error;
    }
    int eval(const char* text)
    {
        val_clear(ctx, &r);
        ctx->error = 0;
        err_clear_info(ctx);
        strcpy(ctx->line, text);
        ctx->prog = ctx->line;
        // Setting TOK_NONE before get_token makes the tokenizer read the first token of the new
        // line, which ProcessSubExpression expects to be already loaded.
        ctx->token_type = TOK_NONE;
        get_token(ctx);
        ProcessSubExpression(ctx, &r, 0, 0, nullptr);
        return ctx->error;
    }
    int id_of(const char* name)
    {
        // Linear search of kw_table by exact name; -1 when no entry matches.
        for (int i = 0; i < NKEYTOKENS; ++i)
            if (strcmp(kw_table[i].name, name) == 0)
                return i;
        return -1;
    }
};

TEST_F(DispatchTest, IntegerConversionOfArguments)
{
    const int abs_id = id_of("abs");
    const struct {
        const char* text;
        int code;
        int32_t value;
    } cases[] = {
        {"2", 0, 2},     {" 12", 0, 12},    {"4294967297", 0, 1},  {"--5", 0, 0},
        {"-7", 0, 7},    {"2.5", 0, 3},     {"-2.5", 0, 3},
        {"12 ", MSG_NOT_A_NUMBER, 0},       {"1+2", MSG_NOT_A_NUMBER, 0},
        {"2147483646.0", MSG_NOT_A_NUMBER, 0}, {"abc", MSG_NOT_A_NUMBER, 0},
        {"1e999", MSG_MATH_OVERFLOW, 0},
    };
    // "4294967297" is 2^32 + 1 and yields 1, as if only the low 32 bits were kept; a leading blank
    // is accepted but a trailing one is not, and halves round away from zero before Abs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        set_text(1, c.text);
        ASSERT_EQ(call(abs_id, 1, ARG_INT), c.code);
        // A failing case must also leave the argument's number in err_info.
        if (c.code)
            EXPECT_NE(std::string(ctx->err_info).find("Argument number 1 could not be converted"),
                      std::string::npos) << ctx->err_info;
        else
            EXPECT_EQ(r.integer, c.value);
    }
    // The argument's number in the line, for a later argument.
    set_text(1, "1");
    set_text(3, "x");
    // Argument 2 is still the zero from SetUp; the failure is reported for argument 3, the one
    // holding "x".
    ASSERT_EQ(call(abs_id, 3, 0x000), MSG_NOT_A_NUMBER);
    EXPECT_NE(std::string(ctx->err_info).find("Argument number 3"), std::string::npos);
    // Floats round half away from zero; only the integer form stays.
    set_float(1, -2.5);
    // The conversion writes back into the argument itself: -2.5 becomes integer -3 and the type
    // keeps only VT_KINT.
    ASSERT_EQ(call(abs_id, 1, ARG_INT), 0);
    EXPECT_EQ(args.arg[1].integer, -3);
    EXPECT_EQ(args.arg[1].type, (uint32_t)VT_KINT);
}

TEST_F(DispatchTest, OtherConversionsAndTheirFailureCodes)
{
    const int abs_id = id_of("abs");  // its worker reads argument 1 only
    const uint64_t any_then = 0xF;    // argument 1 not converted
    // Puts a conversion code in argument 2's nibble while nibble 0xF keeps argument 1 unconverted.
    auto code2 = [&](uint64_t code) { return any_then | code << 4; };

    // Adding a form keeps the value it had.
    args.arg[2].integer = 42;
    // Integer 42 gains a text form "42" and keeps its integer form, so both type bits are set.
    ASSERT_EQ(call(abs_id, 2, code2(ARG_ANSI)), 0);
    EXPECT_EQ(args.arg[2].type, (uint32_t)(VT_KINT | VT_KSTR));
    EXPECT_STREQ(heap_text(ctx, args.arg[2].text), "42");
    set_text(2, "2.5");
    ASSERT_EQ(call(abs_id, 2, code2(ARG_FLOAT)), 0);
    EXPECT_DOUBLE_EQ(args.arg[2].real, 2.5);
    set_wtext(2, L"\u00e9t\u00e9");
    ASSERT_EQ(call(abs_id, 2, code2(ARG_ANSI)), 0);
    EXPECT_TRUE(args.arg[2].type & VT_KSTR);

    const struct {
        uint64_t code;
        int failure;
    } fails[] = {
        {ARG_FLOAT, MSG_NOT_A_FLOAT},   {ARG_ARRAY, MSG_NOT_AN_ARRAY},
        {ARG_ANSI, MSG_NOT_A_STRING},   {ARG_WIDE, MSG_NOT_A_WIDE_STRING},
    };
    for (const auto& f : fails) {
        SCOPED_TRACE(f.code);
        // Text "abc" fails as a float and as an array; for the string codes an array of 2 elements
        // is used instead.
        if (f.code == ARG_FLOAT || f.code == ARG_ARRAY) {
            set_text(2, "abc");
        } else {  // an array converts to no string
            val_clear(ctx, &args.arg[2]);
            ASSERT_EQ(CreateMyArray(ctx, &args.arg[2], 2, 0, 0, 0, 0, 0, 1), 1);
        }
        EXPECT_EQ(call(abs_id, 2, code2(f.code)), f.failure);
    }
}

TEST_F(DispatchTest, WideFlagFollowsCode6Arguments)
{
    const int abs_id = id_of("abs");
    // Arguments 2 and 3 both ask for ARG_STR; argument 3 is the integer 7.
    const uint64_t types = 0xF | (uint64_t)ARG_STR << 4 | (uint64_t)ARG_STR << 8;
    set_text(2, "a");
    args.arg[3].integer = 7;
    ASSERT_EQ(call(abs_id, 3, types), 0);
    EXPECT_TRUE(args.arg[3].type & VT_KSTR);
    // With argument 2 narrow, argument 3 gets a narrow text form; with argument 2 wide, as below,
    // it gets a wide one.
    EXPECT_FALSE(args.arg[3].type & VT_KWSTR);

    set_wtext(2, L"a");
    // Cleared so the narrow text form from the first call does not remain on argument 3.
    val_clear(ctx, &args.arg[3]);
    args.arg[3].integer = 7;
    ASSERT_EQ(call(abs_id, 3, types), 0);
    EXPECT_TRUE(args.arg[3].type & VT_KWSTR);
    EXPECT_STREQ(heap_wtext(ctx, args.arg[3].wtext), L"7");
}

TEST_F(DispatchTest, UnbuiltAndUnknownIdsAnswer3046)
{
    // A keyword-table name, an id past the table and an add-on id all answer
    // MSG_FUNCTION_NOT_DEFINED.
    EXPECT_EQ(call(id_of("isl?reserved"), 0, 0), MSG_FUNCTION_NOT_DEFINED);
    EXPECT_EQ(call(3000, 0, 0), MSG_FUNCTION_NOT_DEFINED);
    EXPECT_EQ(call(ADDONSTART + 7, 0, 0), MSG_FUNCTION_NOT_DEFINED);
}

// A host entry speaking the version-4 contract: Echo answers "echo:" and its
// argument; Fail answers an error; Both leaves an integer with a text.
struct HostLog {
    // Sentinel values let the tests tell whether host_entry was reached at all.
    int request = -99;
    int count = -1;
    std::string arg;
};
// Global because host_entry is a plain function pointer and has no other way to report back.
HostLog host_log;

int32_t WINAPI host_entry(HWND, HINSTANCE, uint32_t magic, int32_t request, ExtAnswerProc answer,
                          ExtenderServices* services, uint32_t*, void* data, int32_t count,
                          ExtValue* out)
{
    // Any call without KOREXT_MAGIC is refused with -3 before anything is logged.
    if (magic != KOREXT_MAGIC)
        return -3;
    host_log.request = request;
    host_log.count = count;
    const ExtValue* a = static_cast<const ExtValue*>(data);
    // Static so the text pointed to by out->text outlives the function's frame.
    static char text[64];
    switch (request) {
    case 0:
        host_log.arg = (a[0].type & VT_KSTR) ? reinterpret_cast<const char*>(a[0].text) : "?";
        snprintf(text, sizeof text, "echo:%s", host_log.arg.c_str());
        out->type = VT_KSTR;
        out->text = (uintptr_t)text;
        return answer(0, magic, services, out);
    case 1:
        out->type = VT_KSTR;
        out->text = (uintptr_t) "204: Invalid handle.";
        // Answering -3 with a text makes the engine report MSG_EXT_SEVERE_ERROR and carry the text
        // into err_info.
        return answer(-3, magic, services, out);
    default: {
        EngineContext* ctx = static_cast<EngineContext*>(services->context);
        // This branch writes straight into services->result without calling answer; the test
        // expects only the integer 5 to survive, giving 6 for "Both() + 1".
        services->result->text = heap_copy(ctx, "left behind");
        services->result->type = VT_KINT | VT_KSTR;
        services->result->integer = 5;
        return 0;
    }
    }
}

TEST_F(DispatchTest, HostFunctionsThroughTheExtenderContract)
{
    KeywordEntry table[5] = {};
    const char* names[] = {"echo", "fail", "both", "gone"};
    for (int i = 0; i < 4; ++i) {
        table[i].id = (uint32_t)i;
        // Only "gone" is flagged unavailable; only "echo" declares one ARG_STR argument.
        table[i].kind = KW_FUNCTION | (i == 3 ? KW_UNAVAILABLE : 0);
        table[i].argtypes_lo = i == 0 ? ARG_STR : 0;
        table[i].count = i == 0 ? 1 : 0;
        table[i].namelen = (int16_t)strlen(names[i]);
        strcpy(table[i].name, names[i]);
    }
    ctx->host_keywords = table;

    // With no host entry set, calling a host keyword is not an error and has no effect.
    EXPECT_EQ(eval("Echo(12)"), 0);  // no entry: nothing happens
    ctx->host_entry = host_entry;
    ASSERT_EQ(eval("Echo(12)"), 0);
    EXPECT_EQ(host_log.request, 0);
    EXPECT_EQ(host_log.count, 1);
    // The integer 12 reaches the host as the text "12" because of its ARG_STR type code.
    EXPECT_EQ(host_log.arg, "12");
    ASSERT_TRUE(r.type & VT_KSTR);
    EXPECT_STREQ(heap_text(ctx, r.text), "echo:12");

    EXPECT_EQ(eval("Fail()"), MSG_EXT_SEVERE_ERROR);
    EXPECT_NE(std::string(ctx->err_info).find("204: Invalid handle."), std::string::npos);

    ASSERT_EQ(eval("Both() + 1"), 0);  // the text the entry left is gone
    EXPECT_EQ(r.type, (uint32_t)VT_KINT);
    EXPECT_EQ(r.integer, 6);

    // Gone(1/0) must fail as unavailable before its argument is evaluated, so no division error
    // and no host call, which the reset sentinel shows.
    host_log.request = -99;
    EXPECT_EQ(eval("Gone(1/0)"), MSG_FUNCTION_UNAVAILABLE);
    EXPECT_EQ(host_log.request, -99);
}

// Abs(-2147483648) stays negative since 2147483648 does not fit in int32; Average of integers
// truncates (1, 2 gives 1) but any float makes the result float.
TEST_F(DispatchTest, MathFamily)
{
    const struct {
        const char* expr;
        int code;
        char kind;
        double value;
    } cases[] = {
        {"Abs(-5)", 0, 'i', 5},           {"Abs(-2147483648)", 0, 'i', -2147483648.0},
        {"Sqrt(16)", 0, 'f', 4},          {"Fabs(-1.5)", 0, 'f', 1.5},
        {"Floor(-1.5)", 0, 'f', -2},      {"Ceiling(1.2)", 0, 'f', 2},
        {"LogE(@E)", 0, 'f', 1},          {"Log10(1000)", 0, 'f', 3},
        {"Max(1, 5, 3)", 0, 'i', 5},      {"Min(4, '2', 3)", 0, 'i', 2},
        {"Max(1, 2.5)", 0, 'f', 2.5},     {"Average(1, 2)", 0, 'i', 1},
        {"Average(1, 2.0)", 0, 'f', 1.5}, {"Random(0)", 0, 'i', 0},
        {"Sqrt(-1)", MSG_MATH_DOMAIN},    {"LogE(0)", MSG_MATH_SINGULARITY},
        {"LogE(-1)", MSG_MATH_DOMAIN},    {"ASin(2)", MSG_MATH_DOMAIN},
        {"Exp(1000)", MSG_MATH_OVERFLOW}, {"Min()", MSG_WRONG_ARG_COUNT},
        {"Max(1 2)", MSG_BAD_ARG_DELIMITER}, {"Max(1, 'x')", MSG_NOT_A_NUMBER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expr);
        ASSERT_EQ(eval(c.expr), c.code);
        if (c.kind == 'i') {
            EXPECT_EQ(r.type, (uint32_t)VT_KINT);
            // Converting through int64_t first keeps -2147483648.0 exact on its way to int32.
            EXPECT_EQ(r.integer, (int32_t)(int64_t)c.value);
        } else if (c.kind == 'f') {
            EXPECT_EQ(r.type, (uint32_t)VT_KFLOAT);
            EXPECT_NEAR(r.real, c.value, 1e-12);
        }
    }
    // Random(n) must stay within 0..n inclusive over many draws.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(eval("Random(3)"), 0);
        EXPECT_GE(r.integer, 0);
        EXPECT_LE(r.integer, 3);
    }
    // Decimals returns -1 here and sets ctx->decimals, which then limits 1.0 / 3 to "0.33" when
    // joined to text; 99 is clamped to 10.
    ASSERT_EQ(eval("Decimals(2)"), 0);
    EXPECT_EQ(r.integer, -1);
    EXPECT_EQ(ctx->decimals, 2);
    ASSERT_EQ(eval("'' : 1.0 / 3"), 0);
    EXPECT_STREQ(heap_text(ctx, r.text), "0.33");
    ASSERT_EQ(eval("Decimals(99)"), 0);
    EXPECT_EQ(ctx->decimals, 10);
}

// StrCat takes any mix of value types, including none, and needs commas between items.
TEST_F(DispatchTest, StrCatReadsItsOwnList)
{
    ASSERT_EQ(eval("StrCat('a', 1, 2.5) : '!'"), 0);
    EXPECT_STREQ(heap_text(ctx, r.text), "a12.5!");
    ASSERT_EQ(eval("StrCat()"), 0);
    EXPECT_STREQ(heap_text(ctx, r.text), "");
    EXPECT_EQ(eval("StrCat('a' 'b')"), MSG_STRCAT_SYNTAX);
    std::string many = "StrCat(";
    for (int i = 0; i < 1025; ++i)
        many += i ? ",1" : "1";
    many += ")";
    val_clear(ctx, &r);
    ctx->error = 0;
    // The 1025-item line is read straight from the std::string instead of being copied into
    // ctx->line, so the string must live until evaluation ends.
    ctx->prog = many.c_str();
    ctx->token_type = TOK_NONE;
    get_token(ctx);
    ProcessSubExpression(ctx, &r, 0, 0, nullptr);
    // More than 1024 items make StrCat fail with MSG_STRCAT_SYNTAX.
    EXPECT_EQ(ctx->error, MSG_STRCAT_SYNTAX);
}

}  // namespace
