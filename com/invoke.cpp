// One member call through IDispatch: the member's id, the parameter types
// its type information declares, the arguments as VARIANTs, Invoke, and the
// by-reference arguments copied back into the script variables they came
// from.
#include "com.h"
#include "eval.h"
#include "msgids.h"
#include "tokenizer.h"
#include "vars.h"

namespace {

// The variant type of a declared parameter: pointers become by-reference,
// enumerations integers, interfaces objects, safe arrays arrays.
VARTYPE declared_vt(ITypeInfo* ti, const TYPEDESC* td, int depth = 0)
{
    if (depth > 4)
        return VT_EMPTY;
    switch (td->vt) {
    case VT_PTR: {
        VARTYPE inner = declared_vt(ti, td->lptdesc, depth + 1);
        if (inner == VT_DISPATCH && td->lptdesc->vt == VT_USERDEFINED)
            return VT_DISPATCH;  // an interface pointer: the object itself
        return inner == VT_EMPTY || (inner & VT_BYREF) ? VT_EMPTY : (VARTYPE)(inner | VT_BYREF);
    }
    case VT_SAFEARRAY: {
        VARTYPE inner = declared_vt(ti, td->lptdesc, depth + 1);
        return (VARTYPE)(VT_ARRAY | (inner == VT_EMPTY ? VT_VARIANT : inner));
    }
    case VT_USERDEFINED: {
        ComRef<ITypeInfo> ref;
        if (FAILED(ti->GetRefTypeInfo(td->hreftype, ref.out())))
            return VT_EMPTY;
        TYPEATTR* ta = nullptr;
        if (FAILED(ref->GetTypeAttr(&ta)))
            return VT_EMPTY;
        VARTYPE vt = VT_EMPTY;
        switch (ta->typekind) {
        case TKIND_ENUM: vt = VT_I4; break;
        case TKIND_ALIAS: vt = declared_vt(ref.p, &ta->tdescAlias, depth + 1); break;
        case TKIND_DISPATCH: case TKIND_INTERFACE: case TKIND_COCLASS: vt = VT_DISPATCH; break;
        default: break;
        }
        ref->ReleaseTypeAttr(ta);
        return vt;
    }
    case VT_INT: return VT_I4;
    case VT_UINT: return VT_UI4;
    case VT_HRESULT: case VT_VOID: return VT_EMPTY;
    }
    return td->vt;
}

// The declared types of the first `n` parameters of member `id` called as
// `kind`; VT_EMPTY where nothing is declared.
void declared_types(IDispatch* object, DISPID id, INVOKEKIND kind, size_t n,
                    std::vector<VARTYPE>* out)
{
    out->assign(n, VT_EMPTY);
    ComRef<ITypeInfo> ti;
    if (FAILED(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, ti.out())) || !ti)
        return;
    TYPEATTR* ta = nullptr;
    if (FAILED(ti->GetTypeAttr(&ta)))
        return;
    if (ta->typekind == TKIND_COCLASS) {
        // A class's information: its members are those of its default
        // interface.
        HREFTYPE ref = 0;
        ComRef<ITypeInfo> iface;
        bool found = SUCCEEDED(ti->GetRefTypeOfImplType(0, &ref)) &&
                     SUCCEEDED(ti->GetRefTypeInfo(ref, iface.out()));
        ti->ReleaseTypeAttr(ta);
        ta = nullptr;
        if (!found || FAILED(iface->GetTypeAttr(&ta)))
            return;
        ti.reset(iface.take());
    }
    for (UINT i = 0; i < ta->cFuncs; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(ti->GetFuncDesc(i, &fd)))
            continue;
        const bool match = fd->memid == id && (fd->invkind & kind);
        if (match)
            for (size_t p = 0; p < n && p < (size_t)fd->cParams; ++p)
                (*out)[p] = declared_vt(ti.p, &fd->lprgelemdescParam[p].tdesc);
        ti->ReleaseFuncDesc(fd);
        if (match)
            break;
    }
    ti->ReleaseTypeAttr(ta);
}

// One argument as passed: the converted value, and for a by-reference
// parameter the reference to it that Invoke receives.
struct Passed {
    VARIANT value;     // owned
    VARIANT before;    // a copy of what went in, to see whether it changed
    bool byref = false;
};

// Points `ref` at `value`: as a reference to the variant itself for a
// parameter declared VARIANT*, else as a reference of the value's type.
void make_ref(VARIANT* value, VARIANT* ref, bool as_variant)
{
    VariantInit(ref);
    if (as_variant) {
        ref->vt = VT_BYREF | VT_VARIANT;
        ref->pvarVal = value;
        return;
    }
    ref->vt = VT_BYREF | value->vt;
    ref->byref = value->vt == VT_DECIMAL ? (void*)&value->decVal : (void*)&value->lVal;
}

// The script variable an argument was read from, or none.
VarSlot* source_slot(EngineContext* ctx, const ValueRecord* arg)
{
    if (arg->slot <= 0 || arg->table != ctx->vars.level || (uint16_t)arg->slot >= ctx->vars.used)
        return nullptr;
    return &ctx->vars.slots[arg->slot];
}

void copy_back(EngineContext* ctx, const ValueRecord* arg, Passed* p)
{
    if ((arg->type & (VT_KINT | VT_KBINBUF)) == (VT_KINT | VT_KBINBUF)) {
        com_binary_copy_back(ctx, arg->integer, &p->value);
        return;
    }
    if (!source_slot(ctx, arg))
        return;
    if (p->value.vt == p->before.vt && VarCmp(&p->value, &p->before, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ)
        return;  // unchanged: the variable keeps its own form
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &p->value)))
        return;
    ValueRecord v;
    vars_init_value(&v);
    if (com_take_variant(ctx, &copy, &v))
        vars_store_value(ctx, (uint16_t)arg->slot, &v);
    val_clear(ctx, &v);
}

}  // namespace

bool com_invoke(EngineContext* ctx, IDispatch* object, const wchar_t* member, ComCall* call,
                const ValueRecord* put, ValueRecord* result)
{
    DISPID id = DISPID_VALUE;
    if (member) {
        LPOLESTR name = const_cast<LPOLESTR>(member);
        HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            com_fail(ctx, hr == DISP_E_UNKNOWNNAME ? DISP_E_MEMBERNOTFOUND : hr, "InvokeMember");
            return false;
        }
    }
    const size_t n = call->args.size();
    const size_t total = n + (put ? 1 : 0);
    std::vector<VARTYPE> declared;
    declared_types(object, id, put ? INVOKEKIND(INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF) : INVOKEKIND(INVOKE_FUNC | INVOKE_PROPERTYGET),
                   total, &declared);

    std::vector<Passed> passed(total);
    std::vector<VARIANT> rg(total);  // Invoke's arguments: the last one first
    for (size_t i = 0; i < total; ++i) {
        VariantInit(&passed[i].value);
        VariantInit(&passed[i].before);
        VariantInit(&rg[i]);
    }
    struct Cleanup {
        std::vector<Passed>& p;
        ~Cleanup()
        {
            for (Passed& x : p) {
                VariantClear(&x.value);
                VariantClear(&x.before);
            }
        }
    } cleanup{passed};

    for (size_t i = 0; i < total; ++i) {
        const ValueRecord* arg = i < n ? &call->args[i] : put;
        // A value typed by ObjectType or DataCast goes as it is.
        VARTYPE want = (arg->type & (VT_KCOM | VT_KCOM2)) == (VT_KCOM | VT_KCOM2) ? VT_EMPTY
                       : i < call->types.size() && call->types[i] != VT_EMPTY ? call->types[i]
                                                                            : declared[i];
        VARIANT& slot = rg[total - 1 - i];
        Passed& p = passed[i];
        if (!(arg->type & VT_KVALUE_MASK)) {
            // An argument left out: the parameter's default.
            slot.vt = VT_ERROR;
            slot.scode = DISP_E_PARAMNOTFOUND;
            continue;
        }
        if (!com_to_variant(ctx, arg, want, &p.value))
            return false;
        const bool binary_out = (arg->type & (VT_KINT | VT_KBINBUF)) == (VT_KINT | VT_KBINBUF) &&
                                com_binary_passed_out(ctx, arg->integer);
        if (i < n && ((want & VT_BYREF) || binary_out) && !(p.value.vt & VT_BYREF) &&
            (binary_out || source_slot(ctx, arg))) {
            p.byref = true;
            VariantCopy(&p.before, &p.value);
            make_ref(&p.value, &slot, (want & ~VT_BYREF) == VT_VARIANT || (want & ~VT_BYREF) == VT_EMPTY);
        } else {
            slot = p.value;  // a bitwise view; `passed` owns it
        }
    }

    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS dp{rg.data(), put ? &named : nullptr, (UINT)total, put ? 1u : 0u};
    EXCEPINFO info{};
    UINT bad_arg = (UINT)-1;
    Variant out;
    HRESULT hr;
    if (put) {
        const bool object_value = (put->type & VT_KCOM) &&
                                  ((put->variant.vt & ~VT_BYREF) == VT_DISPATCH ||
                                   (put->variant.vt & ~VT_BYREF) == VT_UNKNOWN);
        hr = DISP_E_MEMBERNOTFOUND;
        if (object_value)
            hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &dp,
                                nullptr, &info, &bad_arg);
        if (FAILED(hr) && hr != DISP_E_EXCEPTION)
            hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &dp,
                                nullptr, &info, &bad_arg);
    } else {
        hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT,
                            DISPATCH_METHOD | DISPATCH_PROPERTYGET, &dp, &out.v, &info, &bad_arg);
    }
    if (FAILED(hr)) {
        if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && bad_arg < total) {
            size_t i = total - 1 - bad_arg;
            const ValueRecord* arg = i < n ? &call->args[i] : put;
            const VarSlot* s = source_slot(ctx, arg);
            char name[VARKEYSIZE] = "";
            if (s)
                lstrcpynA(name, s->key, VARNAMESIZE + 1);
            com_param_report(ctx, name, (int)i + 1);
        }
        com_fail(ctx, hr, "InvokeMember", &info);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        return false;
    }
    for (size_t i = 0; i < n; ++i)
        if (passed[i].byref)
            copy_back(ctx, &call->args[i], &passed[i]);
    if (ctx->error)
        return false;
    return put || com_take_variant(ctx, &out.v, result);
}

bool com_read_args(EngineContext* ctx, ComCall* call, int close_op)
{
    get_token(ctx);  // past the opening bracket
    if (ctx->error)
        return false;
    auto at = [&](int op) { return ctx->token_type == TOK_KEYWORD && ctx->delim_type == op; };
    if (at(close_op))
        return true;
    for (;;) {
        ValueRecord v;
        vars_init_value(&v);
        if (at(OP_COMMA) || at(close_op)) {
            v.type = 0;  // left out: the parameter's default
        } else if (!ProcessSubExpression(ctx, &v, 0, 0, nullptr)) {
            return false;
        }
        call->args.push_back(v);
        if (at(close_op))
            return true;
        if (!at(OP_COMMA)) {
            ctx->error = MSG_BAD_ARG_DELIMITER;
            eval_supplement(ctx, MSG_HINT_MORE_PARAMS);
            return false;
        }
        get_token(ctx);
        if (ctx->error)
            return false;
    }
}

void com_clear_args(EngineContext* ctx, ComCall* call)
{
    for (ValueRecord& v : call->args)
        val_clear(ctx, &v);
    call->args.clear();
    call->types.clear();
}
