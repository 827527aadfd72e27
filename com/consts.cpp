// Named constants of an object's type library: ObjectConstantsGet answers an
// object whose properties are the constants (the members of the library's
// enumerations and modules: `c.ForReading`), ObjectConstToArray lists them.
#include "com.h"
#include "arrays.h"
#include "msgids.h"
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace {

// {6B0F4B1E-2A3C-4D5E-9F60-7A8B9CADBECF}: asks a constants object for itself.
constexpr GUID IID_KorConstants = {0x6b0f4b1e, 0x2a3c, 0x4d5e,
                                   {0x9f, 0x60, 0x7a, 0x8b, 0x9c, 0xad, 0xbe, 0xcf}};

// One constant of a type library: its member name and a copy of its value, which the entry owns;
// ~Constants releases it with VariantClear.
struct Constant {
    std::wstring name;
    VARIANT value;
};

// The constants object: read-only properties by name, DISPID = index + 1.
struct Constants : OwnDispatch {
    // Constants in the order they were read from the library; an entry's DISPID is its index plus
    // 1, so DISPID 0 is never handed out.
    std::vector<Constant> items;
    // Only this identifier is accepted here; fn_const_to_array relies on it to tell a constants
    // object from any other object.
    bool answers(REFIID riid) const override { return riid == IID_KorConstants; }
    ~Constants() override
    {
        // Each value was made by VariantCopy in add_constants and is owned by its entry, so each
        // is cleared once here.
        for (Constant& c : items)
            VariantClear(&c.value);
    }
    // Names are matched without regard to case by a linear search, and the first match wins, so a
    // name defined in two enumerations resolves to the earlier one. For example, a name matching
    // items[0] gets DISPID 1.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (size_t k = 0; k < items.size(); ++k)
                if (_wcsicmp(items[k].name.c_str(), names[i]) == 0) {
                    ids[i] = (DISPID)k + 1;
                    break;
                }
            // An unknown name still leaves DISPID_UNKNOWN in its slot while the other names are
            // resolved; the call as a whole then reports DISP_E_UNKNOWNNAME.
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p,
                                     VARIANT* result, EXCEPINFO*, UINT*) override
    {
        // DISPIDs outside 1..items.size() are rejected before the index id - 1 is used.
        if (id < 1 || (size_t)id > items.size())
            return DISP_E_MEMBERNOTFOUND;
        if (!(flags & DISPATCH_PROPERTYGET) || (p && p->cArgs))
            return DISP_E_BADPARAMCOUNT;  // constants take no arguments and no value
        // A caller that passes no result buffer gets S_OK and nothing is copied; otherwise the
        // caller receives its own copy of the stored value.
        return result ? VariantCopy(result, &items[(size_t)id - 1].value) : S_OK;
    }
};

// The constants of one type description: the members of an enumeration or
// a module that have a value.
void add_constants(ITypeInfo* ti, std::vector<Constant>* out)
{
    // The type attributes give the number of variables (cVars); they must be released once the
    // loop is done.
    TYPEATTR* ta = nullptr;
    if (FAILED(ti->GetTypeAttr(&ta)))
        return;
    for (UINT i = 0; i < ta->cVars; ++i) {
        VARDESC* vd = nullptr;
        if (FAILED(ti->GetVarDesc(i, &vd)))
            continue;
        BSTR name = nullptr;
        UINT got = 0;
        // Only members of kind VAR_CONST that have a value and exactly one name are kept; other
        // members are skipped without any error.
        if (vd->varkind == VAR_CONST && vd->lpvarValue &&
            SUCCEEDED(ti->GetNames(vd->memid, &name, 1, &got)) && got == 1) {
            Constant c{name ? name : L"", {}};
            VariantInit(&c.value);
            // The pushed entry takes over the VARIANT filled here, because Constant has no
            // destructor of its own. If the copy fails, the member is left out.
            if (SUCCEEDED(VariantCopy(&c.value, vd->lpvarValue)))
                out->push_back(c);
        }
        // Both the name and the description are freed on every pass, whether or not a constant was
        // kept.
        SysFreeString(name);
        ti->ReleaseVarDesc(vd);
    }
    ti->ReleaseTypeAttr(ta);
}

void fn_constants_get(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    IDispatch* obj = nullptr;
    // COM is started before the object argument (args[1]) is read; either failure returns and
    // leaves the error set by those calls.
    if (!com_start(ctx) || !com_object_of(ctx, &c->args[1], &obj))
        return;
    ComRef<IDispatch> held(obj);
    ComRef<ITypeInfo> ti;
    ComRef<ITypeLib> lib;
    UINT index = 0;
    // The constants come from the library that holds the object's first type description. A call
    // that succeeds but returns no type info is treated as TYPE_E_ELEMENTNOTFOUND.
    HRESULT hr = obj->GetTypeInfo(0, LOCALE_USER_DEFAULT, ti.out());
    if (SUCCEEDED(hr) && !ti)
        hr = TYPE_E_ELEMENTNOTFOUND;
    if (SUCCEEDED(hr))
        hr = ti->GetContainingTypeLib(lib.out(), &index);
    if (FAILED(hr)) {
        com_fail(ctx, hr, "ObjectConstantsGet");
        return;
    }
    Constants* consts = new Constants;
    const UINT n = lib->GetTypeInfoCount();
    // Every type description in the library is visited, but only enumerations and modules add
    // constants.
    for (UINT i = 0; i < n; ++i) {
        TYPEKIND kind;
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || (kind != TKIND_ENUM && kind != TKIND_MODULE))
            continue;
        ComRef<ITypeInfo> t;
        if (SUCCEEDED(lib->GetTypeInfo(i, t.out())))
            add_constants(t.p, &consts->items);
    }
    // The old result is cleared before the result becomes a COM object holding the constants
    // object.
    val_clear(ctx, c->result);
    c->result->type = VT_KCOM;
    c->result->variant.vt = VT_DISPATCH;
    c->result->variant.pdispVal = consts;
}

// ObjectConstToArray(constants): a two-dimensional array of one row per
// constant: column 0 its name, column 1 its value.
void fn_const_to_array(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    IDispatch* obj = nullptr;
    if (!com_object_of(ctx, &c->args[1], &obj))
        return;
    ComRef<IDispatch> held(obj);
    Constants* consts = nullptr;
    // QueryInterface with the private identifier succeeds only on a Constants object, so the
    // pointer it returns is that object itself; any other object gives a type mismatch.
    if (FAILED(obj->QueryInterface(IID_KorConstants, reinterpret_cast<void**>(&consts))) || !consts) {
        ctx->error = MSG_OLE_TYPE_MISMATCH;
        return;
    }
    // Holds the reference that QueryInterface added, so the constants stay alive while they are
    // read.
    ComRef<IDispatch> kept(consts);
    ValueRecord made;
    vars_init_value(&made);
    const int32_t rows = (int32_t)consts->items.size();
    // No constants: an array without dimensions (a size of 0 must be last).
    if (CreateMyArray(ctx, &made, rows, rows ? 2 : 0, 0, 0, 0, 0, rows ? 2 : 0) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    for (int32_t r = 0; a && r < rows; ++r) {
        const Constant& k = consts->items[(size_t)r];
        ValueRecord name, value;
        vars_init_value(&name);
        vars_init_value(&value);
        // The name is copied to the engine heap as a wide string. The value is a fresh copy of the
        // constant, passed to com_take_variant, so the stored entry is left untouched.
        name.wtext = heap_copy(ctx, k.name.c_str(), k.name.size());
        name.type = VT_KWSTR;
        VARIANT copy;
        VariantInit(&copy);
        bool ok = name.wtext && SUCCEEDED(VariantCopy(&copy, const_cast<VARIANT*>(&k.value))) &&
                  com_take_variant(ctx, &copy, &value);
        int32_t at_name[2] = {r, 0}, at_value[2] = {r, 1};
        ValueCell* cn = ok ? arr_element(ctx, a, at_name, 2) : nullptr;
        ValueCell* cv = ok ? arr_element(ctx, a, at_value, 2) : nullptr;
        // Row r gets the name in column 0 and the value in column 1; the row is stored only if
        // both cells exist and both stores succeed.
        ok = cn && cv && arr_store(ctx, cn, &name) && arr_store(ctx, cv, &value);
        // Both temporary records are cleared whether the store worked or not.
        val_clear(ctx, &name);
        val_clear(ctx, &value);
        // A failure throws away the whole array; out of string memory is reported only when no
        // more specific error was set.
        if (!ok) {
            val_clear(ctx, &made);
            if (!ctx->error)
                ctx->error = MSG_OUT_OF_STRING_MEMORY;
            return;
        }
    }
    val_clear(ctx, c->result);
    *c->result = made;
}

// Script names of the two built-in functions, in lower case.
const BuiltinEntry entries[] = {
    {"objectconstantsget", fn_constants_get},
    {"objectconsttoarray", fn_const_to_array},
};

}  // namespace

// Registers these functions as a built-in family.
extern const BuiltinFamily family_com_constants = {"COM constants", entries, std::size(entries)};
