// Script values as VARIANT arguments. The target type is the parameter's
// declared type, an explicit type the script asked for, or none (VT_EMPTY):
// then the value's natural type is used.
#include "com.h"
#include "binary.h"
#include "datetime.h"
#include "heap.h"
#include "msgids.h"
#include "scratch.h"
#include <cwchar>

namespace {

// A text starting with this prefix, in any letter case, becomes a currency value whatever type the
// parameter declares; the decimal prefix below does the same for DECIMAL.
constexpr wchar_t currency_prefix[] = L"#CURRENCY:";
constexpr wchar_t decimal_prefix[] = L"#DECIMAL:";

// The comparison ignores letter case and fails when s is shorter than the prefix, so
// "#currency:1.5" matches while "#CURR" does not.
bool has_prefix(const std::wstring& s, const wchar_t* prefix)
{
    size_t n = wcslen(prefix);
    return s.size() >= n && _wcsnicmp(s.c_str(), prefix, n) == 0;
}

// The value's text in UTF-16.
std::wstring wide_text(EngineContext* ctx, const ValueRecord* v)
{
    if ((v->type & VT_KWSTR) && v->wtext)
        return heap_wtext(ctx, v->wtext);
    // A value that has neither text form converts as an empty text.
    const char* s = (v->type & VT_KSTR) && v->text ? heap_text(ctx, v->text) : "";
    const UINT cp = engine_code_page(ctx);
    // The measuring call counts the closing null, so "abc" gives n = 4 and a string of 3 units,
    // and the second call writes its null into the string's own closing slot.
    int n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(cp, 0, s, -1, w.data(), n);
    return w;
}

// Converts in place. On failure the variant is cleared and a type mismatch is set, so the caller's
// output holds nothing to free.
bool change(EngineContext* ctx, VARIANT* v, VARTYPE target)
{
    if (target == VT_EMPTY || target == VT_VARIANT || v->vt == target)
        return true;
    HRESULT hr = VariantChangeType(v, v, 0, target);
    if (FAILED(hr)) {
        VariantClear(v);
        ctx->error = MSG_OLE_TYPE_MISMATCH;
        return false;
    }
    return true;
}

// The listed small types are filled directly and simply truncate, so 70000 as VT_I2 keeps its low
// 16 bits, 4464; every other target starts as VT_I4 and goes through change.
bool from_int(EngineContext* ctx, int32_t n, VARTYPE target, VARIANT* out)
{
    switch (target) {
    case VT_I2: out->vt = VT_I2; out->iVal = (SHORT)n; return true;
    case VT_BOOL: out->vt = VT_BOOL; out->boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; return true;
    case VT_I1: out->vt = VT_I1; out->cVal = (CHAR)n; return true;
    case VT_UI1: out->vt = VT_UI1; out->bVal = (BYTE)n; return true;
    case VT_UI2: out->vt = VT_UI2; out->uiVal = (USHORT)n; return true;
    case VT_UI4: out->vt = VT_UI4; out->ulVal = (ULONG)n; return true;
    }
    out->vt = VT_I4;
    out->lVal = n;
    return change(ctx, out, target);
}

// A text of the date form "YYYY:MM:DD:HH:MM:SS" (or its date alone).
bool ymdhms_date(const std::wstring& w, DATE* out)
{
    char text[64];
    // Texts of 64 units or more are refused before the conversion to the ANSI code page, which
    // leaves room for the closing null.
    if (w.size() >= sizeof text ||
        !WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, text, sizeof text, nullptr, nullptr))
        return false;
    YmdHms t;
    if (!time_parse(text, &t, YMD_DATETIME, false))
        return false;
    // Zero-initialised, so milliseconds and the weekday stay 0.
    SYSTEMTIME st{};
    st.wYear = (WORD)t.year;
    st.wMonth = (WORD)t.month;
    st.wDay = (WORD)t.day;
    st.wHour = (WORD)t.hour;
    st.wMinute = (WORD)t.minute;
    st.wSecond = (WORD)t.second;
    double d;
    if (!SystemTimeToVariantTime(&st, &d))
        return false;
    *out = d;
    return true;
}

bool from_text(EngineContext* ctx, const ValueRecord* value, VARTYPE target, VARIANT* out)
{
    std::wstring w = wide_text(ctx, value);
    // A prefixed text asks for its type whatever the parameter declares.
    if (has_prefix(w, currency_prefix) || (target == VT_CY && !has_prefix(w, decimal_prefix))) {
        const bool prefixed = has_prefix(w, currency_prefix);
        CY cy;
        const wchar_t* number = w.c_str() + (prefixed ? wcslen(currency_prefix) : 0);
        // 1024 is the user's default locale, so separators follow the user's settings.
        if (SUCCEEDED(VarCyFromStr(const_cast<wchar_t*>(number), 1024, 0, &cy))) {
            out->vt = VT_CY;
            out->cyVal = cy;
            return change(ctx, out, target);
        }
        // An unreadable text without the prefix falls through and is passed as a BSTR, which
        // change then tries to convert to the target.
        if (prefixed) {
            ctx->error = MSG_BAD_CURRENCY_STRING;
            return false;
        }
    } else if (has_prefix(w, decimal_prefix) || target == VT_DECIMAL) {
        const bool prefixed = has_prefix(w, decimal_prefix);
        DECIMAL dec;
        const wchar_t* number = w.c_str() + (prefixed ? wcslen(decimal_prefix) : 0);
        if (SUCCEEDED(VarDecFromStr(const_cast<wchar_t*>(number), 1024, 0, &dec))) {
            out->decVal = dec;
            out->vt = VT_DECIMAL;  // after the value: the two share their first bytes
            return change(ctx, out, target);
        }
        if (prefixed) {
            ctx->error = MSG_BAD_DECIMAL_STRING;
            return false;
        }
    } else if (target == VT_DATE) {
        DATE d;
        if (ymdhms_date(w, &d) ||
            SUCCEEDED(VarDateFromStr(const_cast<wchar_t*>(w.c_str()), 1024, 0, &d))) {
            out->vt = VT_DATE;
            out->date = d;
            return true;
        }
        // With VT_EMPTY the BSTR below is kept as it is, so no type mismatch is raised.
        target = VT_EMPTY;  // unreadable as a date: the text itself
    } else if (target == (VT_ARRAY | VT_UI1)) {
        // The text's UTF-16 units as bytes (at least one).
        size_t bytes = w.size() * sizeof(wchar_t);
        // An empty text still gets a one-byte array; "ab" gives 4 bytes.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, (ULONG)(bytes ? bytes : 1));
        if (!sa) {
            ctx->error = MSG_COM_OUT_OF_MEMORY;
            return false;
        }
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(sa, &data))) {
            memcpy(data, w.data(), bytes);
            SafeArrayUnaccessData(sa);
        }
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = sa;
        return true;
    }
    // Every branch that did not return ends here, including the unreadable currency, decimal and
    // date cases.
    out->bstrVal = SysAllocStringLen(w.data(), (UINT)w.size());
    if (!out->bstrVal) {
        ctx->error = MSG_COM_OUT_OF_MEMORY;
        return false;
    }
    out->vt = VT_BSTR;
    return change(ctx, out, target == VT_BSTR ? VT_EMPTY : target);
}

}  // namespace

bool com_to_variant(EngineContext* ctx, const ValueRecord* value, VARTYPE target, VARIANT* out)
{
    // The by-reference flag is dropped, so a by-reference parameter is filled as its base type.
    VariantInit(out);
    target &= ~VT_BYREF;
    if (target == VT_VARIANT)
        target = VT_EMPTY;
    const uint32_t t = value->type;
    if (t & VT_KCOM) {
        HRESULT hr = VariantCopy(out, const_cast<VARIANT*>(&value->variant));
        if (FAILED(hr)) {
            com_fail(ctx, hr, "VariantCopy");
            return false;
        }
        // A copied variant that holds a reference, or one with no target, is kept as it is.
        if (target == VT_EMPTY || (out->vt & VT_BYREF))
            return true;
        return change(ctx, out, target);
    }
    // Only an array target passes its element type on, e.g. VT_ARRAY | VT_I4 gives VT_I4; any
    // other target leaves the elements in their own types.
    if (t & VT_KARRAY)
        return com_array_to_safearray(ctx, value, (VARTYPE)(target & VT_ARRAY ? target & VT_TYPEMASK : VT_EMPTY),
                                      out);
    // This test must come before the plain integer one, since such a value also carries VT_KINT.
    if ((t & (VT_KINT | VT_KBINBUF)) == (VT_KINT | VT_KBINBUF))
        return com_binary_to_variant(ctx, value->integer, out);
    if (t & VT_KINT)
        return from_int(ctx, value->integer, target, out);
    if (t & VT_KFLOAT) {
        out->vt = VT_R8;
        out->dblVal = value->real;
        return change(ctx, out, target);
    }
    if (t & (VT_KSTR | VT_KWSTR))
        return from_text(ctx, value, target, out);
    // No known kind bit is set.
    ctx->error = MSG_OLE_TYPE_MISMATCH;
    return false;
}
