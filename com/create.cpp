// Objects: COM on the script's thread, ObjectCreate (CreateObject),
// ObjectGet (GetObject), ObjectOpen, ObjectAccess and ObjectClose.
#include "com.h"
#include "eval.h"
#include "msgids.h"
#include "tokenizer.h"
#include "vars.h"
#include <cwchar>
#include <iterator>

bool com_start(EngineContext* ctx)
{
    if (ctx->com_initialised)
        return true;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) {
        ctx->error = MSG_OLE_INITIATE_FAILED;
        return false;
    }
    // A thread some other part already initialised in another mode still
    // runs our objects; it is then not ours to uninitialise.
    ctx->com_initialised = SUCCEEDED(hr) ? 1 : 2;
    return true;
}

void com_stop(EngineContext* ctx)
{
    com_events_release(ctx);
    if (ctx->com_initialised == 1)
        CoUninitialize();
    ctx->com_initialised = 0;
}

namespace {

void set_object(EngineContext* ctx, ValueRecord* result, IDispatch* obj)
{
    val_clear(ctx, result);
    result->type = VT_KCOM;
    result->variant.vt = VT_DISPATCH;
    result->variant.pdispVal = obj;  // the caller's reference moves into the value
}

}  // namespace

bool com_class_id(const wchar_t* name, CLSID* out, HRESULT* hr)
{
    while (*name == L' ')
        ++name;
    *hr = *name == L'{' ? CLSIDFromString(const_cast<LPOLESTR>(name), out)
                        : CLSIDFromProgID(name, out);
    if (*hr == REGDB_E_CLASSNOTREG || *hr == REGDB_E_READREGDB || *hr == E_INVALIDARG)
        *hr = CO_E_CLASSSTRING;
    return SUCCEEDED(*hr);
}

namespace {

// A new object of a class (name or CLSID), on `machine` when one is given.
bool create(EngineContext* ctx, const wchar_t* cls, const wchar_t* machine, IDispatch** out)
{
    *out = nullptr;
    CLSID clsid;
    HRESULT hr;
    if (!com_class_id(cls, &clsid, &hr)) {
        com_fail(ctx, hr, "CResultVar::CreateComObject");
        return false;
    }
    if (machine && *machine) {
        // Not in every system's ole32: looked up by name.
        using CreateEx = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, COSERVERINFO*, DWORD, MULTI_QI*);
        auto create_ex = reinterpret_cast<CreateEx>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ole32.dll"), "CoCreateInstanceEx")));
        if (!create_ex) {
            com_fail(ctx, E_NOTIMPL, "CResultVar::CreateComObject");
            return false;
        }
        COSERVERINFO server{};
        server.pwszName = const_cast<LPWSTR>(machine);
        MULTI_QI qi{&IID_IDispatch, nullptr, S_OK};
        hr = create_ex(clsid, nullptr, CLSCTX_REMOTE_SERVER | CLSCTX_LOCAL_SERVER, &server, 1, &qi);
        if (SUCCEEDED(hr))
            hr = qi.hr;
        *out = SUCCEEDED(hr) ? static_cast<IDispatch*>(qi.pItf) : nullptr;
    } else {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(out));
    }
    if (hr == REGDB_E_CLASSNOTREG)
        hr = CO_E_CLASSSTRING;  // a well-formed CLSID of no class: unknown all the same
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        com_fail(ctx, FAILED(hr) ? hr : E_NOINTERFACE, "CResultVar::CreateComObject");
        return false;
    }
    return true;
}

// A running object of a class.
bool active(EngineContext* ctx, const wchar_t* cls, IDispatch** out, bool report)
{
    *out = nullptr;
    CLSID clsid;
    HRESULT hr;
    if (com_class_id(cls, &clsid, &hr)) {
        ComRef<IUnknown> unk;
        hr = GetActiveObject(clsid, nullptr, unk.out());
        if (SUCCEEDED(hr))
            hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    }
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        if (report)
            com_fail(ctx, FAILED(hr) ? hr : E_NOINTERFACE, "GetActiveObject");
        return false;
    }
    return true;
}

// An object named by a moniker ("winmgmts:", a file path, "clsid:...").
bool bind(EngineContext* ctx, const wchar_t* name, IDispatch** out)
{
    *out = nullptr;
    HRESULT hr = CoGetObject(name, nullptr, IID_IDispatch, reinterpret_cast<void**>(out));
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        com_fail(ctx, FAILED(hr) ? hr : E_NOINTERFACE, "CoGetObject");
        return false;
    }
    return true;
}

constexpr const wchar_t* moniker_prefixes[] = {
    L"ADS:", L"GC:", L"IIS:", L"LDAP:", L"NDS:", L"NWCOMPAT:", L"Sample:", L"WinNT:", L"winmgmts:",
};

bool is_moniker(const wchar_t* name)
{
    if (wcsstr(name, L"://"))
        return true;
    for (const wchar_t* p : moniker_prefixes)
        if (_wcsnicmp(name, p, wcslen(p)) == 0)
            return true;
    return false;
}

void fn_create(CallDesc* c)
{
    IDispatch* obj = nullptr;
    if (com_start(c->ctx) && create(c->ctx, arg_wtext(c, 1), arg_wtext(c, 2), &obj))
        set_object(c->ctx, c->result, obj);
}

// ObjectOpen(name): a moniker name is bound, any other a class created.
void fn_open(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    if (!com_start(ctx))
        return;
    const wchar_t* name = arg_wtext(c, 1);
    IDispatch* obj = nullptr;
    bool ok = is_moniker(name) ? bind(ctx, name, &obj) : create(ctx, name, nullptr, &obj);
    if (ok)
        set_object(ctx, c->result, obj);
    else if (ctx->error == MSG_OLE_UNKNOWN_ERROR)
        ctx->error = MSG_OLE_INITIATE_FAILED;
}

// ObjectAccess(class [, create]): the running object of the class, or a
// new one when none runs and `create` is not 0.
void fn_access(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    if (!com_start(ctx))
        return;
    const bool make = arg_given(c, 2) && arg_int(c, 2) != 0;
    IDispatch* obj = nullptr;
    if (active(ctx, arg_wtext(c, 1), &obj, !make) ||
        (make && create(ctx, arg_wtext(c, 1), nullptr, &obj)))
        set_object(ctx, c->result, obj);
}

// The text of a raw argument (a missing one is empty).
std::wstring raw_text(EngineContext* ctx, ValueRecord* v)
{
    if (!(v->type & VT_KVALUE_MASK))
        return std::wstring();
    if (!val_make_wtext(ctx, v)) {
        if (!ctx->error)
            ctx->error = MSG_NOT_A_WIDE_STRING;
        return std::wstring();
    }
    return heap_wtext(ctx, v->wtext);
}

// ObjectGet([name] [, class]) as a script writes it: a name alone binds it
// as a moniker (a file, "winmgmts:..."); a class alone finds its running
// object; an empty name with a class creates one; a name with a class
// binds the name.
void fn_get(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    ComCall call;
    if (!com_read_args(ctx, &call, OP_RPAREN)) {
        com_clear_args(ctx, &call);
        return;
    }
    const size_t n = call.args.size();
    std::wstring name, cls;
    bool given_name = n >= 1 && (call.args[0].type & VT_KVALUE_MASK);
    if (n > 2) {
        ctx->error = MSG_WRONG_ARG_COUNT;
    } else {
        if (given_name)
            name = raw_text(ctx, &call.args[0]);
        if (n == 2 && !ctx->error)
            cls = raw_text(ctx, &call.args[1]);
    }
    com_clear_args(ctx, &call);
    if (ctx->error || !com_start(ctx))
        return;
    IDispatch* obj = nullptr;
    bool ok;
    if (!name.empty())
        ok = bind(ctx, name.c_str(), &obj);
    else if (cls.empty())
        ok = (ctx->error = MSG_OLE_INVALID_PARAM, false);
    else if (given_name)
        ok = create(ctx, cls.c_str(), nullptr, &obj);
    else
        ok = active(ctx, cls.c_str(), &obj, true);
    if (ok)
        set_object(ctx, c->result, obj);
}

const BuiltinEntry entries[] = {
    {"createobject", fn_create},
    {"getobject", fn_get},
    {"objectaccess", fn_access},
    {"objectclose", com_fn_release_variable},
    {"objectcreate", fn_create},
    {"objectget", fn_get},
    {"objectopen", fn_open},
};

}  // namespace

void com_fn_release_variable(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const ValueRecord* arg = &c->args[1];
    if (!(arg->type & VT_KCOM) || (arg->variant.vt != VT_DISPATCH && arg->variant.vt != VT_UNKNOWN)) {
        ctx->error = MSG_OLE_NOT_OBJECT;
        return;
    }
    if (!arg->variant.punkVal) {
        ctx->error = MSG_OLE_NULL_OBJECT;
        return;
    }
    // The variable's own reference is dropped and the variable keeps an
    // empty object: a later use of it fails with 1540.
    if (arg->slot > 0 && arg->table == ctx->vars.level && (uint16_t)arg->slot < ctx->vars.used) {
        VarSlot& s = ctx->vars.slots[arg->slot];
        if ((s.type & VT_KCOM) && s.variant.punkVal == arg->variant.punkVal) {
            VARTYPE vt = s.variant.vt;
            VariantClear(&s.variant);
            s.variant.vt = vt;
            s.variant.punkVal = nullptr;
        }
    }
    ret_int(c, 1);
}

// COM stays initialised while the context lives: objects in variables
// outlive a run.
extern const BuiltinFamily family_com_objects = {"COM objects", entries, std::size(entries),
                                                 nullptr, com_stop};
