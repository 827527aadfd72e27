// UTF-16 at the system boundary. The system families call the wide form of
// each Windows function; these helpers take a script argument as UTF-16
// whatever form it arrived in and answer UTF-16 text in the form the call
// runs in (Unicode with the wide flag, else multibyte in the engine's code
// page).
#pragma once
#include "eval.h"
#include "textkit.h"

// Argument `i` as UTF-16: the argument's own wide text, or its multibyte
// text converted with the engine's code page. Memory: MSG_NO_MEMORY is
// stored and ok() is false.
class WideArg {
public:
    WideArg(CallDesc* c, int i);
    const wchar_t* get() const { return p_; }
    size_t size() const { return n_; }
    bool ok() const { return p_ != nullptr; }

private:
    Scratch store_;
    const wchar_t* p_ = nullptr;
    size_t n_ = 0;
};

// UTF-16 [s, s + n) made into multibyte text of the engine's code page in
// `out`; false when memory is short.
bool wide_to_multibyte(const EngineContext* ctx, const wchar_t* s, size_t n, Scratch& out,
                       size_t* len);
// Multibyte text made into UTF-16 in `out`.
bool multibyte_to_wide(const EngineContext* ctx, const char* s, size_t n, Scratch& out,
                       size_t* len);

// Answers UTF-16 text as the call's result: Unicode when the call is wide,
// else multibyte. With `keep_all`, text that the code page can't hold
// whole is answered as Unicode rather than with characters lost (for
// functions without a text argument to take the form from).
void ret_wide_as_call(CallDesc* c, const wchar_t* s, size_t n, bool keep_all = false);
inline void ret_wide_as_call(CallDesc* c, const wchar_t* s) { ret_wide_as_call(c, s, wcslen(s)); }

// Argument i (from 1) as UTF-16 text, without an object to hold it: the
// argument record itself receives its UTF-16 form (as the dispatcher's own
// conversions add forms), so the text lives as long as the call. L"" when
// absent; null with ctx->error set when the string heap is full.
inline const wchar_t* warg(CallDesc* c, int i)
{
    if (!arg_given(c, i))
        return L"";
    ValueRecord* v = &c->args[i];
    if ((!(v->type & VT_KWSTR) || !v->wtext) && !val_make_wtext(c->ctx, v)) {
        if (!c->ctx->error)
            c->ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return nullptr;
    }
    return arg_wtext(c, i);
}
