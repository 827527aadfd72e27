// Characters, code pages, hex forms of text, and the number tests.
#include "dispatch.h"
#include "eval.h"
#include "numconv.h"
#include "textkit.h"
#include <iterator>

namespace {

// --- Char2Num, Num2Char: codes of the engine code page; a double-byte
// character is lead * 256 + trail.

void char_to_num(CallDesc* c)
{
    // An empty argument answers 0 from s[0], and the `*s` test keeps the width check from reading
    // past it. Otherwise, when the first character takes two bytes, the answer is lead * 256 +
    // trail; for example, bytes 0x82 0xA0 give 33440.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(arg_text(c, 1));
    Glyphs<char> g(c->ctx);
    const char* p = reinterpret_cast<const char*>(s);
    if (*s && g.width(p, p + 2) == 2)
        ret_int(c, s[0] * 256 + s[1]);
    else
        ret_int(c, s[0]);
}

// Only the low sixteen bits of the argument are used. For example, 0x141 has a second byte that is
// not a lead byte, so it answers the one-byte text 0x41.
void num_to_char(CallDesc* c)
{
    uint32_t v = (uint32_t)arg_int(c, 1);
    char text[3] = {(char)(v & 0xFF), 0, 0};
    Glyphs<char> g(c->ctx);
    unsigned char second = (v >> 8) & 0xFF;
    // A lead byte is written only under a double-byte engine code page, and only with a nonzero
    // trail, since a zero trail would end the text after the lead alone. A zero low byte answers
    // the empty text.
    if (g.dbcs && g.is_lead(second) && text[0]) {
        text[0] = (char)second;
        text[1] = (char)(v & 0xFF);
    }
    ret_text(c, text);
}

// --- code pages

// The ANSI code page of a locale (ChrGetCodePage 1 and 2); 0 on failure.
UINT locale_code_page(LCID locale)
{
    char text[8];
    // GetLocaleInfoA answers 0 when it fails, and that 0 becomes this function's failure value.
    // Its decimal digits are parsed as the page number.
    if (!GetLocaleInfoA(locale, LOCALE_IDEFAULTANSICODEPAGE, text, sizeof text))
        return 0;
    return (UINT)strtoul(text, nullptr, 10);
}

UINT current_code_page(const EngineContext* ctx)
{
    // A stored 0 counts as unset and falls back to the system ANSI page. That includes CP_ACP,
    // which ChrSetCodePage accepts.
    return ctx->code_page ? ctx->code_page : GetACP();
}

void chr_get_code_page(CallDesc* c)
{
    UINT cp;
    // Only requests 0, 1 and 2 are known; any other number is a bad request.
    switch (arg_int(c, 1)) {
    case 0:
        cp = current_code_page(c->ctx);
        break;
    case 1:
        cp = locale_code_page(LOCALE_SYSTEM_DEFAULT);
        break;
    case 2:
        cp = locale_code_page(LOCALE_USER_DEFAULT);
        break;
    default:
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    if (!cp) {
        c->ctx->error = MSG_CODEPAGE_ERROR;
        return;
    }
    ret_int(c, (int32_t)cp);
}

// A code page the system can't convert with would turn every later
// conversion into an empty string, so only installed ones are taken.
void chr_set_code_page(CallDesc* c)
{
    UINT cp = (UINT)arg_int(c, 1);
    // CP_ACP is let through without the validity check, because current_code_page reads it as the
    // system page.
    if (cp != CP_ACP && !IsValidCodePage(cp)) {
        c->ctx->error = MSG_BAD_VALUE;
        return;
    }
    // The effective page is read before the store, so the answer can be passed back to restore the
    // earlier setting.
    UINT previous = current_code_page(c->ctx);
    c->ctx->code_page = cp;
    ret_int(c, (int32_t)previous);
}

void chr_string_to_unicode(CallDesc* c)
{
    const char* s = arg_text(c, 1);
    UINT cp = engine_code_page(c->ctx);
    // With length -1, the sizing count includes the terminator, so the result gets n - 1 units. A
    // failed count of 0 answers the empty text.
    int n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
    uint32_t off;
    wchar_t* out = new_result<wchar_t>(c, n > 0 ? n - 1 : 0, &off);
    if (!out)
        return;
    // For an empty argument (n of 1), the second conversion is skipped.
    if (n > 1)
        MultiByteToWideChar(cp, 0, s, -1, out, n);
    give_result<wchar_t>(c, off);
}

void chr_unicode_to_string(CallDesc* c)
{
    const wchar_t* s = arg_wtext(c, 1);
    UINT cp = engine_code_page(c->ctx);
    // This is sized the same way as ChrStringToUnicode: the count holds the terminator, and 0 on
    // failure answers the empty text.
    int n = WideCharToMultiByte(cp, 0, s, -1, nullptr, 0, nullptr, nullptr);
    uint32_t off;
    char* out = new_result<char>(c, n > 0 ? n - 1 : 0, &off);
    if (!out)
        return;
    if (n > 1)
        WideCharToMultiByte(cp, 0, s, -1, out, n, nullptr, nullptr);
    give_result<char>(c, off);
}

// --- hex forms: two digits per byte; a UTF-16 unit is its low byte's two
// digits followed by its high byte's.

// Checks a hex argument whose length must be a multiple of `group` digits;
// answers its length, or -1 with 1819.
int64_t hex_arg(CallDesc* c, const char* hex, size_t group)
{
    size_t n = text_len(hex);
    // An empty text passes with length 0. A bad length fails before any digit is looked at; for
    // example, five digits against a group of 4.
    bool ok = n % group == 0;
    for (size_t i = 0; ok && i < n; ++i)
        ok = hex_value(hex[i]) >= 0;
    if (!ok) {
        c->ctx->error = MSG_BAD_HEX_STRING;
        return -1;
    }
    return (int64_t)n;
}

void chr_string_to_hex(CallDesc* c)
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(arg_text(c, 1));
    size_t n = text_len(s);
    uint32_t off;
    // The byte is read unsigned, its high nibble's digit first; for example, 0x41 becomes "41".
    // The 64-bit product keeps a long text's size from wrapping.
    char* out = new_result<char>(c, (uint64_t)n * 2, &off);
    if (!out)
        return;
    for (size_t i = 0; i < n; ++i) {
        *out++ = hex_digits[s[i] >> 4];
        *out++ = hex_digits[s[i] & 15];
    }
    give_result<char>(c, off);
}

void chr_unicode_to_hex(CallDesc* c)
{
    const wchar_t* s = arg_wtext(c, 1);
    size_t n = text_len(s);
    uint32_t off;
    char* out = new_result<char>(c, (uint64_t)n * 4, &off);
    if (!out)
        return;
    // For example, u = 0x20AC gives "AC20": the low byte AC comes before the high byte 20.
    for (size_t i = 0; i < n; ++i) {
        unsigned u = s[i];
        *out++ = hex_digits[(u >> 4) & 15];
        *out++ = hex_digits[u & 15];
        *out++ = hex_digits[(u >> 12) & 15];
        *out++ = hex_digits[(u >> 8) & 15];
    }
    give_result<char>(c, off);
}

void chr_hex_to_string(CallDesc* c)
{
    const char* hex = arg_text(c, 1);
    int64_t n = hex_arg(c, hex, 2);
    if (n < 0)
        return;
    uint32_t off;
    char* out = new_result<char>(c, n / 2, &off);
    if (!out)
        return;
    // hex_arg has already checked every digit, so hex_value is never negative here. A "00" pair
    // puts a zero byte into the result.
    for (int64_t i = 0; i < n; i += 2)
        *out++ = (char)(hex_value(hex[i]) * 16 + hex_value(hex[i + 1]));
    give_result<char>(c, off);
}

void chr_hex_to_unicode(CallDesc* c)
{
    const char* hex = arg_text(c, 1);
    int64_t n = hex_arg(c, hex, 4);
    if (n < 0)
        return;
    uint32_t off;
    wchar_t* out = new_result<wchar_t>(c, n / 4, &off);
    if (!out)
        return;
    for (int64_t i = 0; i < n; i += 4) {
        // This is the reverse of ChrUnicodeToHex: "AC20" gives lo 0xAC and hi 0x20, so the unit is
        // 0x20AC.
        unsigned lo = hex_value(hex[i]) * 16 + hex_value(hex[i + 1]);
        unsigned hi = hex_value(hex[i + 2]) * 16 + hex_value(hex[i + 3]);
        *out++ = (wchar_t)(hi << 8 | lo);
    }
    give_result<wchar_t>(c, off);
}

// --- Int, IsInt, IsNumber, IsFloat

// The argument arrives converted by the integer rule (a float rounded half
// away from zero).
void num_int(CallDesc* c) { ret_int(c, arg_int(c, 1)); }

// Integer types of a COM value.
bool variant_is_integer(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_UINT:
        return true;
    default:
        return false;
    }
}

void num_is_int(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const ValueRecord& v = c->args[1];
    int32_t n;
    bool yes = false;
    // The array bit is tested first, so an array answers 0 whatever other type bits it carries.
    if (v.type & VT_KARRAY)
        yes = false;
    else if (v.type & VT_KINT)
        yes = true;
    else if (v.type & VT_KFLOAT)
        yes = false;
    else if ((v.type & VT_KSTR) && v.text)
        yes = eval_int_valued(heap_text(ctx, v.text), &n);
    else if ((v.type & VT_KWSTR) && v.wtext)
        yes = eval_int_valued(heap_wtext(ctx, v.wtext), &n);
    else if (v.type & VT_KCOM) {
        // VT_BYREF is masked off so that by-reference integers count. A non-string COM value is
        // judged only by its type, so a double holding 3.0 answers 0.
        VARTYPE vt = V_VT(&v.variant) & ~VT_BYREF;
        if (vt == VT_BSTR) {
            const BSTR* b = (V_VT(&v.variant) & VT_BYREF) ? V_BSTRREF(&v.variant) : &V_BSTR(&v.variant);
            yes = b && *b && eval_int_valued(*b, &n);
        } else {
            yes = variant_is_integer(vt);
        }
    }
    // Any error left by the parsing is cleared, so IsInt answers 0 rather than failing.
    ctx->error = 0;
    ret_int(c, yes);
}

// IsNumber and IsFloat: does the value convert to floating point?
void num_is_number(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const ValueRecord& v = c->args[1];
    double d;
    bool yes = false;
    if (v.type & VT_KARRAY)
        yes = false;
    else if (v.type & (VT_KINT | VT_KFLOAT))
        yes = true;
    else if ((v.type & VT_KSTR) && v.text)
        yes = text_to_float(ctx, heap_text(ctx, v.text), &d);
    else if ((v.type & VT_KWSTR) && v.wtext)
        yes = text_to_float(ctx, heap_wtext(ctx, v.wtext), &d);
    else if (v.type & VT_KCOM) {
        VARIANT t;
        VariantInit(&t);
        VARTYPE vt = V_VT(&v.variant) & ~VT_BYREF;
        if (vt == VT_BSTR) {
            const BSTR* b = (V_VT(&v.variant) & VT_BYREF) ? V_BSTRREF(&v.variant) : &V_BSTR(&v.variant);
            yes = b && *b && text_to_float(ctx, *b, &d);
        } else {
            // The conversion goes into the local t, which VariantClear releases afterwards. The
            // const_cast is needed only because VariantChangeType takes a non-const source.
            yes = SUCCEEDED(VariantChangeType(&t, const_cast<VARIANT*>(&v.variant), 0, VT_R8));
        }
        VariantClear(&t);
    }
    ctx->error = 0;
    ret_int(c, yes);
}

// IsFloat and IsNumber share one handler, so they answer alike for every value.
const BuiltinEntry char_entries[] = {
    {"char2num", char_to_num},
    {"chrgetcodepage", chr_get_code_page},
    {"chrhextostring", chr_hex_to_string},
    {"chrhextounicode", chr_hex_to_unicode},
    {"chrsetcodepage", chr_set_code_page},
    {"chrstringtohex", chr_string_to_hex},
    {"chrstringtounicode", chr_string_to_unicode},
    {"chrunicodetohex", chr_unicode_to_hex},
    {"chrunicodetostring", chr_unicode_to_string},
    {"int", num_int},
    {"isfloat", num_is_number},
    {"isint", num_is_int},
    {"isnumber", num_is_number},
    {"num2char", num_to_char},
};

}  // namespace

// The entry count is taken from the table itself, so it follows any added entry.
extern const BuiltinFamily family_chars = {"chars", char_entries, std::size(char_entries)};
