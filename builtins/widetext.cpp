/*
 * Converts text between UTF-16 and the engine's code page in Scratch buffers, each result
 * terminated and its length counted without the terminator. WideArg reads script arguments as
 * UTF-16, and ret_wide_as_call answers results in the call's form.
 */
#include "widetext.h"
#include <cwchar>

bool multibyte_to_wide(const EngineContext* ctx, const char* s, size_t n, Scratch& out,
                       size_t* len)
{
    *len = 0;
    // The buffer has room for n units plus the terminator, so empty input yields an empty,
    // terminated result.
    if (n > 0x3FFFFFF0u || !out.reset((n + 1) * sizeof(wchar_t)))
        return false;
    int got = n ? MultiByteToWideChar(engine_code_page(ctx), 0, s, (int)n, out.as<wchar_t>(),
                                      (int)n)
                : 0;
    if (n && got <= 0)
        return false;
    out.as<wchar_t>()[got] = 0;
    *len = (size_t)got;
    return true;
}

bool wide_to_multibyte(const EngineContext* ctx, const wchar_t* s, size_t n, Scratch& out,
                       size_t* len)
{
    *len = 0;
    UINT cp = engine_code_page(ctx);
    // The first call has no output buffer and only measures the bytes needed; the second converts
    // into a buffer of that size.
    int need = n ? WideCharToMultiByte(cp, 0, s, (int)n, nullptr, 0, nullptr, nullptr) : 0;
    if ((n && need <= 0) || n > 0x3FFFFFF0u || !out.reset((size_t)need + 1))
        return false;
    if (n)
        WideCharToMultiByte(cp, 0, s, (int)n, out.as<char>(), need, nullptr, nullptr);
    out.as<char>()[need] = 0;
    *len = (size_t)need;
    return true;
}

WideArg::WideArg(CallDesc* c, int i)
{
    const ValueRecord& v = c->args[i];
    if (i <= c->argc && (v.type & VT_KWSTR) && v.wtext) {
        p_ = arg_wtext(c, i);
        n_ = wcslen(p_);
        return;
    }
    // Without a wide form, the multibyte text is converted into store_; on failure p_ stays null,
    // so ok() is false.
    const char* s = arg_text(c, i);
    if (multibyte_to_wide(c->ctx, s, strlen(s), store_, &n_))
        p_ = store_.as<wchar_t>();
    else
        c->ctx->error = MSG_NO_MEMORY;
}

// Does the code page hold every character of the text?
static bool fits_code_page(UINT cp, const wchar_t* s, size_t n)
{
    if (cp == CP_UTF8 || !n)
        return true;
    BOOL lost = FALSE;
    // WC_NO_BEST_FIT_CHARS makes a look-alike substitution count as lost.
    WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, s, (int)n, nullptr, 0, nullptr, &lost);
    return !lost;
}

void ret_wide_as_call(CallDesc* c, const wchar_t* s, size_t n, bool keep_all)
{
    if (c->wide || (keep_all && !fits_code_page(engine_code_page(c->ctx), s, n)))
        return ret_wtext(c, s, n);
    Scratch out;
    size_t len;
    if (!wide_to_multibyte(c->ctx, s, n, out, &len)) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    ret_text(c, out.as<char>(), len);
}
