// The token routines: the evaluator and the statement handlers pull the
// tokens of the current statement one at a time from ctx->prog. The current
// token lives in the context (token_type, token, delim_type) and is replaced
// by the next call; a variable name seen for the first time gets its slot at
// once.
#pragma once
#include "charclass.h"
#include "context.h"
#include "scratch.h"

// Longest variable name; with name mangling the "?xx__" prefix takes 5 more.
constexpr int TOK_NAME_MAX = VARNAMESIZE;
constexpr int TOK_MANGLED_NAME_MAX = 25;

extern "C" {
// Reads the next token at ctx->prog and advances past it. Afterwards
// ctx->token_type, ctx->token and (for keywords) ctx->delim_type describe it;
// type 0 is the end of the statement (NUL or `;`). On failure ctx->error is
// set (3054, 3055, 3097, 3338, 3339, 3053) and prog stays where the scan
// stopped. Uses and clears ctx->no_create; sets ctx->address_of for the next
// call when it reads an address-of `&`. Answers the token type.
uint8_t WINAPI get_token(EngineContext* ctx);

// Reads an unquoted word (letters, digits, `@`, `_`) as a string token with
// delim_type -1; type 0 at the end of the statement. Errors 3054, 3053.
uint8_t WINAPI get_string_token(EngineContext* ctx);

// Moves ctx->prog back over the current token so that get_token reads it
// again. Nothing happens after an end-of-statement token.
void WINAPI putback(EngineContext* ctx);
}

// Is c the first byte of a double-byte character in the context's code page?
inline bool tok_lead_byte(const EngineContext* ctx, unsigned char c)
{
    return cc_lead_byte(engine_code_page(ctx), c);
}
