// Typed variants: ObjectType (by type name) and DataCast (by type number)
// make a COM value of the variant type a script asks for. Such a value is
// marked as explicitly typed (the companion bit 0x400) and is passed to a
// member as it is, whatever the parameter declares.
#include "com.h"
#include "msgids.h"
#include "tokenizer.h"
#include <cstring>
#include <iterator>

namespace {

struct TypeName {
    const char* name;
    VARTYPE vt;
};

constexpr TypeName type_names[] = {
    {"ARRAY", VT_ARRAY}, {"BOOL", VT_BOOL},         {"BSTR", VT_BSTR}, {"CY", VT_CY},
    {"DATE", VT_DATE},   {"DECIMAL", VT_DECIMAL},   {"DISPATCH", VT_DISPATCH},
    {"I1", VT_I1},       {"I2", VT_I2},             {"I4", VT_I4},     {"I8", VT_I8},
    {"NULL", VT_NULL},   {"R4", VT_R4},             {"R8", VT_R8},     {"UI1", VT_UI1},
    {"UI2", VT_UI2},     {"UI4", VT_UI4},           {"UI8", VT_UI8},
};

// One name, with or without "VT_", any case.
bool one_type(const char* s, size_t len, VARTYPE* out)
{
    while (len && *s == ' ')
        ++s, --len;
    while (len && s[len - 1] == ' ')
        --len;
    if (len > 3 && _strnicmp(s, "VT_", 3) == 0)
        s += 3, len -= 3;
    for (const TypeName& t : type_names)
        if (strlen(t.name) == len && _strnicmp(s, t.name, len) == 0) {
            *out = t.vt;
            return true;
        }
    return false;
}

}  // namespace

bool com_type_from_name(const char* name, VARTYPE* out)
{
    // "ARRAY|UI1": the names joined by `|` add up.
    VARTYPE vt = 0;
    const char* p = name;
    for (;;) {
        const char* bar = strchr(p, '|');
        size_t len = bar ? (size_t)(bar - p) : strlen(p);
        VARTYPE one;
        if (!one_type(p, len, &one))
            return false;
        vt |= one;
        if (!bar)
            break;
        p = bar + 1;
    }
    if (vt == VT_ARRAY)
        vt |= VT_VARIANT;  // an array of no stated type: of variants
    *out = vt;
    return true;
}

bool com_typed_value(EngineContext* ctx, const ValueRecord* value, VARTYPE vt, ValueRecord* out)
{
    Variant v;
    if (vt == VT_NULL) {
        v.v.vt = VT_NULL;
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        IDispatch* obj = nullptr;
        if (!com_object_of(ctx, value, &obj))
            return false;
        if (vt == VT_UNKNOWN) {
            IUnknown* unk = nullptr;
            HRESULT hr = obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk));
            obj->Release();
            if (FAILED(hr)) {
                com_fail(ctx, hr, "VariantCopy");
                return false;
            }
            v.v.vt = VT_UNKNOWN;
            v.v.punkVal = unk;
        } else {
            v.v.vt = VT_DISPATCH;
            v.v.pdispVal = obj;
        }
    } else if ((vt & VT_ARRAY) && (value->type & VT_KARRAY)) {
        if (!com_array_to_safearray(ctx, value, vt & VT_TYPEMASK, &v.v))
            return false;
    } else if (!com_to_variant(ctx, value, vt, &v.v)) {
        return false;
    } else if (v.v.vt != vt) {
        HRESULT hr = VariantChangeType(&v.v, &v.v, 0, vt);
        if (FAILED(hr)) {
            ctx->error = MSG_OLE_TYPE_MISMATCH;
            return false;
        }
    }
    val_clear(ctx, out);
    out->variant = v.v;
    out->type = VT_KCOM | VT_KCOM2;
    VariantInit(&v.v);
    return true;
}

namespace {

// ObjectType(type, value): the value as a variant of the named type
// ("BSTR", "VT_I2", "ARRAY|UI1"...); 1260 for a name of no type.
void fn_object_type(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    ComCall call;
    bool ok = com_read_args(ctx, &call, OP_RPAREN);
    if (ok && call.args.size() != 2) {
        ctx->error = MSG_WRONG_ARG_COUNT;
        ok = false;
    }
    VARTYPE vt = 0;
    if (ok && !val_make_text(ctx, &call.args[0])) {
        if (!ctx->error)
            ctx->error = MSG_NOT_A_STRING;
        ok = false;
    }
    if (ok && !com_type_from_name(heap_text(ctx, call.args[0].text), &vt)) {
        ctx->error = MSG_OLE_BAD_VAR_TYPE;
        ok = false;
    }
    if (ok && com_start(ctx))
        com_typed_value(ctx, &call.args[1], vt, c->result);
    com_clear_args(ctx, &call);
}

// DataCast(value, type): the value as a variant of the type number (a
// VARENUM value: 8 a string, 9 an object's IDispatch, 13 its IUnknown...).
void fn_data_cast(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const int32_t vt = arg_int(c, 2);
    const VARTYPE base = (VARTYPE)(vt & VT_TYPEMASK);
    if (vt < 0 || vt > 0xFFFF || (vt & ~(VT_TYPEMASK | VT_ARRAY)) || !*com_vt_name(base) ||
        strcmp(com_vt_name(base), "<unknown>") == 0) {
        ctx->error = MSG_OLE_BAD_VAR_TYPE;
        return;
    }
    if (com_start(ctx))
        com_typed_value(ctx, &c->args[1], (VARTYPE)vt, c->result);
}

const BuiltinEntry entries[] = {
    {"datacast", fn_data_cast},
    {"objecttype", fn_object_type},
};

}  // namespace

extern const BuiltinFamily family_com_types = {"COM typed values", entries, std::size(entries)};
