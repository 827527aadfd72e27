// Script arrays and SAFEARRAYs, both ways, up to five dimensions. Subscripts
// keep their order: the first subscript of a script array is the first
// index of the SAFEARRAY; a SAFEARRAY's lower bounds become 0.
#include "com.h"
#include "arrays.h"
#include "msgids.h"

namespace {

// Steps the subscripts `subs` (sizes `dims`, `n` of them) to the next
// element, the last subscript fastest; false after the last element.
bool next_subscripts(int32_t* subs, const int32_t* dims, int n)
{
    // Walks from the last dimension back: it bumps that subscript, and when it reaches its size it
    // resets it to 0 and carries into the one before. With dims {2,3}, {0,2} bumps to {0,3}, which
    // is not below 3, so it resets to {0,0} and carries to give {1,0}.
    for (int d = n - 1; d >= 0; --d) {
        if (++subs[d] < dims[d])
            return true;
        subs[d] = 0;
    }
    // Every subscript has carried past its end and is back at 0, so the walk is over.
    return false;
}

// The address SafeArrayPutElement wants for one element held in `v`.
void* element_data(VARIANT* v)
{
    // A BSTR or interface element is handed over as the pointer itself, which is how
    // SafeArrayPutElement takes those types; any other type is handed over by the address of its
    // data.
    switch (v->vt) {
    case VT_BSTR: return v->bstrVal;
    case VT_DISPATCH: case VT_UNKNOWN: return v->punkVal;
    case VT_DECIMAL: return &v->decVal;
    }
    // Union members all start at the same address, so lVal's address serves for any scalar type.
    return &v->lVal;
}

}  // namespace

bool com_array_to_safearray(EngineContext* ctx, const ValueRecord* array, VARTYPE element,
                            VARIANT* out)
{
    VariantInit(out);
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return false;
    // VT_EMPTY asks for a SAFEARRAY of VARIANTs.
    if (element == VT_EMPTY)
        element = VT_VARIANT;
    const int n = a->ndims;
    SAFEARRAYBOUND bounds[ARR_MAX_DIMS] = {};
    int32_t dims[ARR_MAX_DIMS] = {};
    for (int d = 0; d < n; ++d) {
        bounds[d].cElements = a->dims[d];
        dims[d] = (int32_t)a->dims[d];
    }
    // A script array with no dimensions becomes an empty one-dimensional vector.
    SAFEARRAY* sa = n ? SafeArrayCreate(element, (UINT)n, bounds) : SafeArrayCreateVector(element, 0, 0);
    if (!sa) {
        ctx->error = MSG_COM_OUT_OF_MEMORY;
        return false;
    }
    int32_t subs[ARR_MAX_DIMS] = {};
    // There is nothing to visit without dimensions or elements; otherwise the walk starts at
    // all-zero subscripts.
    bool more = n > 0 && a->count > 0;
    while (more) {
        ValueCell* cell = arr_element(ctx, a, subs, n);
        if (!cell) {
            SafeArrayDestroy(sa);
            return false;
        }
        ValueRecord view;
        vars_init_value(&view);
        // Only the cell's fields before `unused` are copied, into a full record that
        // com_to_variant can read as a value.
        memcpy(&view, cell, offsetof(ValueCell, unused));
        view.slot = -2;  // the element's own strings and objects: never released here
        Variant v;
        // An element that holds no value leaves v empty, so it is stored as VT_EMPTY or as the
        // type's zero.
        if (view.type & VT_KVALUE_MASK) {
            // For a VARIANT array the value picks its own type; otherwise it is converted to the
            // element type.
            if (!com_to_variant(ctx, &view, element == VT_VARIANT ? VT_EMPTY : element, &v.v)) {
                SafeArrayDestroy(sa);
                return false;
            }
        }
        LONG idx[ARR_MAX_DIMS];
        for (int d = 0; d < n; ++d)
            idx[d] = subs[d];
        // The Variant clears v at the end of each pass, after SafeArrayPutElement has copied the
        // data into the array.
        HRESULT hr = element == VT_VARIANT ? SafeArrayPutElement(sa, idx, &v.v)
                                           : SafeArrayPutElement(sa, idx, element_data(&v.v));
        if (FAILED(hr)) {
            SafeArrayDestroy(sa);
            com_fail(ctx, hr, "BuildParams");
            return false;
        }
        more = next_subscripts(subs, dims, n);
    }
    // Only here does out get the array, so every failure leaves out as VariantInit set it.
    out->vt = VT_ARRAY | element;
    out->parray = sa;
    return true;
}

bool com_safearray_to_array(EngineContext* ctx, SAFEARRAY* sa, VARTYPE vt, ValueRecord* out)
{
    // Clearing out first means any failure leaves it empty.
    val_clear(ctx, out);
    if (!sa) {
        ctx->error = MSG_OLE_NULL_OBJECT;
        return false;
    }
    const UINT n = SafeArrayGetDim(sa);
    if (n > ARR_MAX_DIMS) {
        ctx->error = MSG_COM_SAFEARRAY_DIMS;
        return false;
    }
    // VT_EMPTY takes the SAFEARRAY's own element type; if that cannot be read, got stays VT_EMPTY.
    if (vt == VT_EMPTY) {
        VARTYPE got = VT_EMPTY;
        SafeArrayGetVartype(sa, &got);
        vt = got;
    }
    int32_t dims[ARR_MAX_DIMS] = {};
    LONG lower[ARR_MAX_DIMS] = {};
    for (UINT d = 0; d < n; ++d) {
        // hi starts below lo, so a failed bound call gives a dimension of size 0. Bounds 1..3 give
        // lower 1 and size 3.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(sa, d + 1, &lo);
        SafeArrayGetUBound(sa, d + 1, &hi);
        lower[d] = lo;
        dims[d] = hi >= lo ? (int32_t)(hi - lo + 1) : 0;
    }
    ValueRecord made;
    vars_init_value(&made);
    // Unused dimensions pass 0; the last argument says how many count.
    if (CreateMyArray(ctx, &made, dims[0], dims[1], dims[2], dims[3], dims[4], 0, (int32_t)n) < 0)
        return false;
    ArrayHeader* a = arr_header(made.text);
    int32_t subs[ARR_MAX_DIMS] = {};
    bool more = a && a->count > 0;
    while (more) {
        LONG idx[ARR_MAX_DIMS];
        for (UINT d = 0; d < n; ++d)
            idx[d] = lower[d] + subs[d];
        VARIANT v;
        VariantInit(&v);
        HRESULT hr;
        if (vt == VT_VARIANT) {
            hr = SafeArrayGetElement(sa, idx, &v);
        } else {
            // A typed element is read straight into the union: DECIMAL overlays the whole VARIANT,
            // so it goes to decVal, and every other type goes to lVal. The vt is set only when the
            // read succeeded.
            hr = SafeArrayGetElement(sa, idx, vt == VT_DECIMAL ? (void*)&v.decVal : (void*)&v.lVal);
            if (SUCCEEDED(hr))
                v.vt = vt;
        }
        ValueRecord item;
        vars_init_value(&item);
        bool ok = SUCCEEDED(hr);
        if (!ok)
            com_fail(ctx, hr, "CResultVar::SafeArrayToArray");
        else
            ok = com_take_variant(ctx, &v, &item);
        ValueCell* cell = ok ? arr_element(ctx, a, subs, (int)n) : nullptr;
        ok = cell && arr_store(ctx, cell, &item);
        // item and v are released on every pass, whether the store worked or not.
        val_clear(ctx, &item);
        VariantClear(&v);
        if (!ok) {
            // On failure the partly filled array is freed, and out stays cleared.
            val_clear(ctx, &made);
            return false;
        }
        more = next_subscripts(subs, dims, (int)n);
    }
    *out = made;
    return true;
}
