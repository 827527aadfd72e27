// Helpers for scripts: MsgTextGet (the engine's message texts), ParseData
// (a text split into param0..paramN like a command line), DropWild
// (variables dropped by a wildcard) and Yields. docs/scripthelp.md
// describes them.
#include "msgtext.h"
#include "params.h"
#include "runner.h"
#include "textkit.h"
#include "vars.h"
#include <iterator>

namespace {

constexpr int MSG_TEXT_MAX = 2048;
constexpr int32_t YIELDS_MAX = 100000;

// MsgTextGet(number): the text of message `number`, from the language file
// when one is in use; "" for a number without a text.
void fn_msgtextget(CallDesc* c)
{
    int32_t number = 0;
    if (!(c->wide ? text_int_valued(arg_wtext(c, 1), &number)
                  : text_int_valued(arg_text(c, 1), &number)) || number < 0) {
        c->ctx->error = MSG_MSGTEXT_BAD_NUMBER;
        return;
    }
    if (c->wide) {
        wchar_t text[MSG_TEXT_MAX];
        int n = msg_load_w(c->ctx, (UINT)number, text, MSG_TEXT_MAX);
        ret_wtext(c, text, n > 0 ? (size_t)n : 0);
    } else {
        char text[MSG_TEXT_MAX];
        int n = msg_load(c->ctx, (UINT)number, text, MSG_TEXT_MAX);
        ret_text(c, text, n > 0 ? (size_t)n : 0);
    }
}

// ParseData(text): param1..paramN get the words of the text, param0 their
// number, which is also the result. The words are split as the script's
// own command line is.
void fn_parsedata(CallDesc* c)
{
    int n = params_set(c->ctx, arg_text(c, 1));
    if (!c->ctx->error)
        ret_int(c, n);
}

// DropWild(pattern): drops the variables of the current frame whose names
// match the pattern ('*' any run, '?' one character, case ignored); answers
// how many were dropped.
void fn_dropwild(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const char* pattern = arg_text(c, 1);
    size_t np = strlen(pattern);
    char folded[VARKEYSIZE * 4];
    if (!np || np >= sizeof folded) {
        ret_int(c, 0);
        return;
    }
    memcpy(folded, pattern, np + 1);
    CharLowerBuffA(folded, (DWORD)np);
    Glyphs<char> g(ctx);
    int32_t dropped = 0;
    // Slot 0 is reserved; dropping never moves the other slots.
    for (uint16_t slot = 1; slot < ctx->vars.used; ++slot) {
        const VarSlot& v = ctx->vars.slots[slot];
        if (!v.type)
            continue;
        size_t len = strnlen(v.key, VARKEYSIZE);
        if (len && wild_match(g, v.key, v.key + len, folded, folded + np) == len) {
            vars_drop_slot(ctx, slot);
            ++dropped;
        }
    }
    ret_int(c, dropped);
}

// Yields(n): gives other programs n turns, as n Yield statements would.
void fn_yields(CallDesc* c)
{
    int32_t n = arg_int(c, 1);
    if (n > YIELDS_MAX)
        n = YIELDS_MAX;
    for (int32_t i = 0; i < n && !c->ctx->error && !c->ctx->cancel_request; ++i)
        run_yield(c->ctx);
}

const BuiltinEntry entries[] = {
    {"dropwild", fn_dropwild},
    {"msgtextget", fn_msgtextget},
    {"parsedata", fn_parsedata},
    {"yields", fn_yields},
};

}  // namespace

extern const BuiltinFamily family_scripthelp = {"script helpers", entries, std::size(entries)};
