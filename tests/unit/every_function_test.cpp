// Every function of the keyword table is built: a call of each name with
// plausible arguments must reach a worker, never "Function not defined"
// (3046). The names come from the table itself, so a name added to it is
// covered at once.
//
// `not_yet_built` holds the names of the families still being built, one
// group per family; a family that lands takes its names out, and the list is
// empty when the language is complete. A name listed there that has been
// built fails the test too, so the list never keeps a stale name.
#include "dispatch.h"
#include "eval.h"
#include "fixture.h"
#include "keywords.h"
#include "msgids.h"
#include "tokenizer.h"
#include <cstring>
#include <set>
#include <span>
#include <string>

std::span<const BuiltinFamily* const> dispatch_families();

namespace {

const std::set<std::string> not_yet_built = {
    // extenders
    // DllCall
};

// Called only through the check that a family names them: they end the run
// or the session, change the machine, or hold the keyboard and mouse.
const std::set<std::string> not_called = {
    "exit", "runexit", "terminate", "endsession", "computernameset", "wallpaper", "sysparaminfo",
    "exclusive", "ignoreinput", "terminateapp",
};

// A jump of the statement runner: it stands only as a statement, never as a
// value.
const std::set<std::string> statements_only = {"goto"};

bool has_worker(const char* name)
{
    for (const BuiltinFamily* family : dispatch_families())
        for (size_t i = 0; family && i < family->count; ++i)
            if (strcmp(family->entries[i].name, name) == 0)
                return true;
    return false;
}

bool in_table(const std::string& name)
{
    for (int id = 0; id < NKEYTOKENS; ++id)
        if (name == kw_table[id].name)
            return true;
    return false;
}

// A plausible argument for each type code: harmless values that a worker
// must take without crashing (it may well refuse them with an error).
const char* plausible(int code)
{
    switch (code) {
    case 1: case 5: case 6: case 7: case 8: return "\"\"";
    case 2: return "0.0";
    case 3: return "probe_array";
    default: return "0";
    }
}

class EveryFunction : public EngineTest {
protected:
    ValueRecord r{};
    void SetUp() override
    {
        ctx->report_stderr = 1;  // questions fail at once, reports go to stderr
        vars_init_record(ctx, &r, REC_VALUE, 0);
        ASSERT_EQ(eval("probe_array = ArrDimension(2)", 1), 0);
        ASSERT_EQ(eval("probe = 1", 1), 0);
    }
    void TearDown() override { val_clear(ctx, &r); }
    int eval(const std::string& text, int allow_assignment = 0)
    {
        val_clear(ctx, &r);
        ctx->error = 0;
        err_clear_info(ctx);
        strcpy(ctx->line, text.c_str());
        ctx->prog = ctx->line;
        ctx->token_type = TOK_NONE;
        get_token(ctx);
        ProcessSubExpression(ctx, &r, allow_assignment, 0, nullptr);
        return ctx->error;
    }
};

std::string call_text(const KeywordEntry& k)
{
    std::string text = k.name;
    text += "(";
    int required = k.count & 0xFF;
    if (required == 255) {
        text += "1, 2";  // reads its own list
    } else {
        uint64_t types = k.argtypes_lo | (uint64_t)k.argtypes_hi << 32;
        for (int i = 1; i <= required; ++i) {
            if (i > 1)
                text += ", ";
            // Functions of kind 6 take variable names.
            text += k.kind == 6 ? "probe" : plausible((int)(types >> (4 * (i - 1)) & 0xF));
        }
    }
    return text + ")";
}

TEST_F(EveryFunction, EveryNameOfTheTableReachesAWorker)
{
    int functions = 0;
    for (int id = 0; id < NKEYTOKENS; ++id) {
        const KeywordEntry& k = kw_table[id];
        if ((k.kind & 0xFF) != 2 && (k.kind & 0xFF) != 4 && (k.kind & 0xFF) != 6)
            continue;
        if (k.name[0] == '?')  // internal tokens, reached only through operators
            continue;
        ++functions;
        SCOPED_TRACE(k.name);
        const bool listed = not_yet_built.count(k.name) != 0;
        if (listed) {
            EXPECT_FALSE(has_worker(k.name)) << "built: take it out of not_yet_built";
            continue;
        }
        if (statements_only.count(k.name))
            continue;
        if (not_called.count(k.name)) {
            EXPECT_TRUE(has_worker(k.name)) << "no family names it";
            continue;
        }
        std::string text = call_text(k);
        EXPECT_NE(eval(text), MSG_FUNCTION_NOT_DEFINED) << text;
        ctx->cancel_request = 0;
    }
    EXPECT_GT(functions, 400);
    for (const std::string& name : not_yet_built)
        EXPECT_TRUE(in_table(name)) << name << " is not a name of the table";
}

}  // namespace
