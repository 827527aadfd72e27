// Families that talk to the system only through its UTF-16 calls (the
// registry, program launching) serve both twins of a function with one
// algorithm: string arguments are read in their UTF-16 form, whichever form
// the script gave, and results are handed back in the form of the call.
#pragma once
#include "eval.h"
#include "textkit.h"

// Argument i (from 1) as UTF-16 text: L"" when absent; null with ctx->error
// set when it can't be converted (the string heap is full).
inline const wchar_t* warg(CallDesc* c, int i)
{
    if (!arg_given(c, i))
        return L"";
    ValueRecord* v = &c->args[i];
    if (!(v->type & VT_KWSTR) || !v->wtext) {
        if (!val_make_wtext(c->ctx, v)) {
            if (!c->ctx->error)
                c->ctx->error = MSG_OUT_OF_STRING_MEMORY;
            return nullptr;
        }
    }
    return arg_wtext(c, i);
}

// Stores `n` units of UTF-16 text as the result: as they are in a wide call,
// else converted with the engine's code page.
inline void ret_wide(CallDesc* c, const wchar_t* s, size_t n)
{
    if (c->wide) {
        ret_wtext(c, s, n);
        return;
    }
    UINT cp = engine_code_page(c->ctx);
    int need = n ? WideCharToMultiByte(cp, 0, s, (int)n, nullptr, 0, nullptr, nullptr) : 0;
    uint32_t off;
    char* out = new_result<char>(c, need > 0 ? (uint64_t)need : 0, &off);
    if (!out)
        return;
    if (need > 0)
        WideCharToMultiByte(cp, 0, s, (int)n, out, need, nullptr, nullptr);
    give_result<char>(c, off);
}
