// Collections: the enumerator of an object's `_NewEnum` member, for ForEach
// and for ObjectCollectionOpen, ObjectCollectionNext, ObjectCollectionClose.
// An enumerator is an ordinary COM value (its IEnumVARIANT as VT_UNKNOWN),
// released with the value that holds it.
#include "com.h"
#include "msgids.h"
#include "vars.h"
#include <iterator>

namespace {

// The value must be a COM value that holds VT_UNKNOWN or VT_DISPATCH. On success *out holds a
// reference of the caller's own, taken from QueryInterface.
bool enum_of(EngineContext* ctx, const ValueRecord* v, IEnumVARIANT** out)
{
    *out = nullptr;
    const bool object_type = (v->type & VT_KCOM) &&
                             (v->variant.vt == VT_UNKNOWN || v->variant.vt == VT_DISPATCH);
    IUnknown* unk = object_type ? v->variant.punkVal : nullptr;
    if (!unk) {
        // A COM value whose pointer is null reports the null-object error; any other value is
        // reported as not a collection.
        ctx->error = object_type ? MSG_OLE_NULL_OBJECT : MSG_OLE_NOT_COLLECTION;
        return false;
    }
    if (FAILED(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(out))) || !*out) {
        ctx->error = MSG_OLE_NOT_COLLECTION;
        return false;
    }
    return true;
}

void fn_collection_open(CallDesc* c)
{
    // Argument 1 is the collection; the result gets the enumerator, or ctx->error is set.
    com_enumerator_of(c->ctx, &c->args[1], c->result);
}

void fn_collection_next(CallDesc* c)
{
    ValueRecord item;
    vars_init_value(&item);
    // The result is replaced only when an item was fetched; at the end of the collection, or on
    // failure, it stays as it was.
    if (com_enumerator_next(c->ctx, &c->args[1], &item) == 1) {
        val_clear(c->ctx, c->result);
        *c->result = item;  // taken over
        c->result->slot = -1;
    }
}

}  // namespace

// Calls the object's _NewEnum member (DISPID_NEWENUM) with no arguments, as a method or a property
// get, and keeps the IEnumVARIANT that it yields.
bool com_enumerator_of(EngineContext* ctx, const ValueRecord* collection, ValueRecord* out)
{
    if (!com_start(ctx))
        return false;
    IDispatch* obj = nullptr;
    if (!com_object_of(ctx, collection, &obj))
        return false;
    // held releases the reference com_object_of gave, on every return.
    ComRef<IDispatch> held(obj);
    DISPPARAMS none{};
    Variant got;
    EXCEPINFO info{};
    HRESULT hr = obj->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_USER_DEFAULT,
                             DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &got.v, &info, nullptr);
    // An object without that member is reported as not a collection rather than as a missing
    // member.
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME)
        hr = DISP_E_NOTACOLLECTION;
    if (FAILED(hr)) {
        com_fail(ctx, hr, "InvokeMember", &info);
        // The exception strings Invoke may have filled are freed once com_fail has reported them.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        return false;
    }
    // got releases the returned object itself, so only the reference from QueryInterface lives on
    // in out.
    IUnknown* unk = (got.v.vt == VT_UNKNOWN || got.v.vt == VT_DISPATCH) ? got.v.punkVal : nullptr;
    IEnumVARIANT* en = nullptr;
    if (!unk || FAILED(unk->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en))) || !en) {
        com_fail(ctx, DISP_E_NOTACOLLECTION, "InvokeMember");
        return false;
    }
    // out is cleared only after success, so a failure leaves it untouched.
    val_clear(ctx, out);
    out->type = VT_KCOM;
    out->variant.vt = VT_UNKNOWN;
    out->variant.punkVal = en;  // the reference QueryInterface gave
    return true;
}

// Returns 1 with the next element in item, and 0 at the end of the collection or on failure.
int com_enumerator_next(EngineContext* ctx, const ValueRecord* enumerator, ValueRecord* item)
{
    IEnumVARIANT* en = nullptr;
    if (!enum_of(ctx, enumerator, &en))
        return 0;
    // Releases the extra reference from enum_of; the enumerator value keeps its own.
    ComRef<IEnumVARIANT> held(en);
    VARIANT v;
    VariantInit(&v);
    ULONG fetched = 0;
    HRESULT hr = en->Next(1, &v, &fetched);
    if (FAILED(hr)) {
        com_fail(ctx, hr, "IEnumVARIANT::Next");
        return 0;
    }
    // S_FALSE, or no element fetched, marks the end; v is cleared in case anything was left in it.
    if (hr != S_OK || fetched != 1) {
        VariantClear(&v);
        return 0;
    }
    return com_take_variant(ctx, &v, item) ? 1 : 0;
}

// ObjectCollectionClose uses create.cpp's release of the object held by the variable.
const BuiltinEntry com_collection_entries[] = {
    {"objectcollectionclose", com_fn_release_variable},
    {"objectcollectionnext", fn_collection_next},
    {"objectcollectionopen", fn_collection_open},
};
extern const BuiltinFamily family_com_collections = {"COM collections", com_collection_entries,
                                                     std::size(com_collection_entries)};
