// COM values: their text and numbers as scripts use them, their type names,
// the objects they hold, and the hook table through which the evaluator and
// the dispatcher reach this layer.
#include "com.h"
#include "heap.h"
#include "msgids.h"
#include "numconv.h"
#include "scratch.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

// One row per base variant type: its bare name and its by-reference name, both matched by
// com_vt_name after the VT_BYREF bit is masked off.
struct VtName {
    VARTYPE vt;
    const char* name;
    const char* byref;  // the name of its by-reference form
};

// The row's names come from stringizing the constant, so VT_ROW(VT_I4) gives {VT_I4, "VT_I4",
// "VT_BYREF|VT_I4"}.
#define VT_ROW(t) {t, #t, "VT_BYREF|" #t}
constexpr VtName vt_names[] = {
    VT_ROW(VT_EMPTY),   VT_ROW(VT_NULL),    VT_ROW(VT_I2),      VT_ROW(VT_I4),
    VT_ROW(VT_R4),      VT_ROW(VT_R8),      VT_ROW(VT_CY),      VT_ROW(VT_DATE),
    VT_ROW(VT_BSTR),    VT_ROW(VT_DISPATCH), VT_ROW(VT_ERROR),  VT_ROW(VT_BOOL),
    VT_ROW(VT_VARIANT), VT_ROW(VT_UNKNOWN), VT_ROW(VT_DECIMAL), VT_ROW(VT_I1),
    VT_ROW(VT_UI1),     VT_ROW(VT_UI2),     VT_ROW(VT_UI4),     VT_ROW(VT_I8),
    VT_ROW(VT_UI8),     VT_ROW(VT_INT),     VT_ROW(VT_UINT),
};
#undef VT_ROW

// The shortest decimal text that reads back as the same single-precision
// number: 0.1f is "0.1", not 0.100000001490116.
double r4_value(float f)
{
    char text[32];
    // Nine significant digits always round-trip a float, so the loop ends with a match for every
    // finite value.
    for (int digits = 1; digits <= 9; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, (double)f);
        if ((float)strtod(text, nullptr) == f)
            return strtod(text, nullptr);
    }
    // Reached when no text reads back equal, as for a NaN, which never compares equal to itself.
    return f;
}

// A by-reference value read through its reference.
bool direct(const VARIANT* v, VARIANT* out)
{
    // VariantCopyInd copies a value that is not by reference as it is, so callers can pass either
    // form.
    VariantInit(out);
    return SUCCEEDED(VariantCopyInd(out, const_cast<VARIANT*>(v)));
}

bool is_fraction_type(VARTYPE vt)
{
    switch (vt) {
    // Types that can hold a fractional part; hook_to_int refuses them rather than rounding 1.5 to
    // a whole number.
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_DECIMAL:
        return true;
    }
    return false;
}

bool variant_float(const VARIANT* v, double* out)
{
    Variant d;
    if (!direct(v, &d.v))
        return false;
    if (d.v.vt == VT_R4) {
        *out = r4_value(d.v.fltVal);
        return true;
    }
    // Objects and arrays are refused outright rather than handed to VariantChangeType.
    if (d.v.vt == VT_DISPATCH || d.v.vt == VT_UNKNOWN || (d.v.vt & VT_ARRAY))
        return false;
    // Any other type, such as I4 or a numeric BSTR, is converted in place to a double.
    if (FAILED(VariantChangeType(&d.v, &d.v, 0, VT_R8)))
        return false;
    *out = d.v.dblVal;
    return true;
}

// Returns 1 with *out set, or 0 with *out untouched, for any value that is not a whole-number type
// or cannot become a 32-bit integer.
int hook_to_int(EngineContext*, const VARIANT* value, int32_t* out)
{
    Variant d;
    if (!direct(value, &d.v) || is_fraction_type(d.v.vt) || d.v.vt == VT_DISPATCH ||
        d.v.vt == VT_UNKNOWN || (d.v.vt & VT_ARRAY))
        return 0;
    if (FAILED(VariantChangeType(&d.v, &d.v, 0, VT_I4)))
        return 0;
    *out = d.v.lVal;
    return 1;
}

int hook_to_float(EngineContext*, const VARIANT* value, double* out)
{
    return variant_float(value, out) ? 1 : 0;
}

// Returns the heap offset of the value's text as wide characters, or 0 with ctx->error set by
// com_variant_text.
uint32_t hook_to_wtext(EngineContext* ctx, const VARIANT* value)
{
    std::wstring text;
    if (!com_variant_text(ctx, value, &text))
        return 0;
    return heap_copy(ctx, text.c_str(), text.size());
}

// Like hook_to_wtext but converted to the engine's code page through com_heap_text.
uint32_t hook_to_text(EngineContext* ctx, const VARIANT* value)
{
    std::wstring text;
    if (!com_variant_text(ctx, value, &text))
        return 0;
    return com_heap_text(ctx, text.c_str(), text.size());
}

const char* hook_type_name(EngineContext*, const VARIANT* value)
{
    return com_vt_name(value->vt);
}

int hook_enum_open(EngineContext* ctx, const ValueRecord* collection, ValueRecord* enumerator)
{
    return com_enumerator_of(ctx, collection, enumerator) ? 1 : 0;
}

}  // namespace

// Positional initialisation: the entries must stay in the order of ComHooks' members.
const ComHooks com_layer_hooks = {
    nullptr,  // release: VariantClear drops the held reference
    nullptr,  // addref: VariantCopy adds one
    hook_to_text,
    hook_to_wtext,
    hook_to_int,
    hook_to_float,
    nullptr,  // make_variant: the natural variant of a plain value
    com_member_read_element,
    com_member_assign_element,
    hook_type_name,
    hook_enum_open,
    com_enumerator_next,
};

const char* com_vt_name(VARTYPE vt)
{
    // Array types are named without their element type: VT_ARRAY|VT_UI1 gives "VT_ARRAY".
    if ((vt & (VT_BYREF | VT_ARRAY)) == (VT_BYREF | VT_ARRAY))
        return "VT_BYREF|VT_ARRAY";
    if (vt & VT_ARRAY)
        return "VT_ARRAY";
    for (const VtName& n : vt_names)
        if (n.vt == (vt & ~VT_BYREF))
            return vt & VT_BYREF ? n.byref : n.name;
    // DataCast compares against this exact text to reject a type number with no name.
    return "<unknown>";
}

uint32_t com_heap_text(EngineContext* ctx, const wchar_t* text, size_t len)
{
    // The first conversion only measures the bytes; an empty text skips both conversions and
    // yields a one-byte terminated string.
    const UINT cp = engine_code_page(ctx);
    int bytes = len ? WideCharToMultiByte(cp, 0, text, (int)len, nullptr, 0, nullptr, nullptr) : 0;
    // One byte more for the terminator written after the converted bytes.
    uint32_t off = VMalloc(ctx, (uint32_t)bytes + 1);
    if (!off) {
        if (!ctx->error)
            ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return 0;
    }
    char* out = heap_text(ctx, off);
    if (bytes)
        WideCharToMultiByte(cp, 0, text, (int)len, out, bytes, nullptr, nullptr);
    out[bytes] = 0;
    return off;
}

bool com_variant_text(EngineContext* ctx, const VARIANT* value, std::wstring* out)
{
    Variant d;
    if (!direct(value, &d.v)) {
        ctx->error = MSG_OLE_TYPE_MISMATCH;
        return false;
    }
    VARIANT& v = d.v;
    char text[FLOAT_TEXT_SIZE];
    text[0] = 0;
    switch (v.vt) {
    // An empty variant reads as an empty text.
    case VT_EMPTY:
        out->clear();
        return true;
    case VT_R4:
    case VT_R8:
        // Single-precision values go through r4_value first, so 0.1f becomes "0.1".
        if (!float_to_text(ctx, v.vt == VT_R4 ? r4_value(v.fltVal) : v.dblVal, text, sizeof text))
            return false;
        break;
    case VT_CY: {
        BSTR s = nullptr;
        if (FAILED(VarBstrFromCy(v.cyVal, 1024, 0, &s))) {
            ctx->error = MSG_OLE_TYPE_MISMATCH;
            return false;
        }
        out->assign(s ? s : L"");
        SysFreeString(s);
        return true;
    }
    case VT_DATE: {
        SYSTEMTIME st{};
        // A date becomes year:month:day:hour:minute:second with colons, e.g.
        // "2000:01:02:03:04:05"; one the system cannot convert reads as all zeros.
        if (VariantTimeToSystemTime(v.date, &st))
            snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d", st.wYear, st.wMonth,
                     st.wDay, st.wHour, st.wMinute, st.wSecond);
        else
            lstrcpyA(text, "0000:00:00:00:00:00");
        break;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // An object reads as the numeric value of its interface pointer.
        snprintf(text, sizeof text, "%lu", (unsigned long)(uintptr_t)v.punkVal);
        break;
    default:
        if (FAILED(VariantChangeType(&v, &v, 0, VT_BSTR))) {
            ctx->error = MSG_OLE_TYPE_MISMATCH;
            return false;
        }
        // The length comes from SysStringLen, so embedded null characters are kept.
        out->assign(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
        return true;
    }
    out->assign(text, text + strlen(text));  // digits and punctuation only
    return true;
}

bool com_dispatch_of(EngineContext* ctx, const VARIANT* v, IDispatch** out)
{
    *out = nullptr;
    // Both direct and by-reference object variants are read; a by-reference one with a null
    // pointer counts as a null object.
    VARTYPE vt = v->vt & ~VT_BYREF;
    IUnknown* unk = nullptr;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN)
        unk = v->vt & VT_BYREF ? (v->ppunkVal ? *v->ppunkVal : nullptr) : v->punkVal;
    else if (vt != VT_EMPTY)
        return ctx->error = MSG_OLE_NOT_OBJECT, false;
    // An empty variant falls through to here and is reported as a null object.
    if (!unk)
        return ctx->error = MSG_OLE_NULL_OBJECT, false;
    if (vt == VT_DISPATCH) {
        // The caller gets its own reference in both branches (AddRef here, QueryInterface below)
        // and must Release it.
        unk->AddRef();
        *out = static_cast<IDispatch*>(unk);
        return true;
    }
    if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out))) || !*out)
        return ctx->error = MSG_OLE_NOT_OBJECT, false;
    return true;
}

bool com_object_of(EngineContext* ctx, const ValueRecord* v, IDispatch** out)
{
    *out = nullptr;
    // Only values marked as COM values are examined.
    if (!(v->type & VT_KCOM)) {
        ctx->error = MSG_OLE_NOT_OBJECT;
        return false;
    }
    return com_dispatch_of(ctx, &v->variant, out);
}

// Takes over *v: on success it is left empty, moved into out or cleared, and on failure it is
// cleared too.
bool com_take_variant(EngineContext* ctx, VARIANT* v, ValueRecord* out)
{
    val_clear(ctx, out);
    // A by-reference value is first replaced by a copy of its target, and the reference itself is
    // cleared.
    if (v->vt & VT_BYREF) {
        VARIANT d;
        VariantInit(&d);
        HRESULT hr = VariantCopyInd(&d, v);
        VariantClear(v);
        if (FAILED(hr)) {
            com_fail(ctx, hr, "VariantCopy");
            return false;
        }
        *v = d;
    }
    if (v->vt & VT_ARRAY) {
        // Arrays become engine arrays, and the SAFEARRAY is cleared whether or not that succeeded.
        bool ok = com_safearray_to_array(ctx, v->parray, v->vt & VT_TYPEMASK, out);
        VariantClear(v);
        return ok;
    }
    out->variant = *v;
    // Plain VT_KCOM, without the VT_KCOM2 bit that com_typed_value sets.
    out->type = VT_KCOM;
    VariantInit(v);
    return true;
}
