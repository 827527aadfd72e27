// Events: ObjectEventAdd connects a user-defined function (or subroutine)
// to an event of an object through the object's connection point;
// ObjectEventRemove disconnects it. An event runs its function when the
// object raises it: at once when the object raises it during a call, and
// while the script waits (Delay, Yield, the wait loops) when it comes
// through the thread's messages. Connections last until removed or until
// the run ends.
//
// An event function never runs inside another: the line loop and the waits
// pump messages, so an object's timer may raise its next event while the
// function of the last one still runs. Such an event is copied into a queue
// and its function runs when the running one has returned, in the order the
// events came; the object gets no result for it.
#include "com.h"
#include "msgids.h"
#include "udf.h"
#include <ocidl.h>
#include <olectl.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Handler {
    DISPID id;
    std::wstring event;
    std::string function;
};

// One connection: a sink for the source interface of one object.
struct Sink : OwnDispatch {
    EngineContext* ctx = nullptr;
    IUnknown* identity = nullptr;  // the object, held while connected
    IID iid{};
    ITypeInfo* info = nullptr;     // the source interface
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    std::vector<Handler> handlers;

    bool answers(REFIID riid) const override { return riid == iid; }
    ~Sink() override
    {
        if (info)
            info->Release();
        if (identity)
            identity->Release();
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override
    {
        return info ? info->GetIDsOfNames(names, count, ids) : DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* result,
                                     EXCEPINFO*, UINT*) override;
};

// An event raised while another event's function runs: its own copy of
// the arguments (the object's are gone when its call returns).
struct Pending {
    Sink* sink;  // held
    DISPID id;
    int argc;
    VARIANT args[MAX_ARGS];  // the first argument first
};

struct EventTable {
    std::vector<Sink*> sinks;
    bool running = false;  // an event function runs
    std::vector<Pending> queue;
};

void drop(Pending* p)
{
    for (int i = 0; i < p->argc; ++i)
        VariantClear(&p->args[i]);
    p->sink->Release();
}

EventTable* table(EngineContext* ctx, bool make)
{
    if (!ctx->com_events && make)
        ctx->com_events = new EventTable;
    return static_cast<EventTable*>(ctx->com_events);
}

// Runs the function of the event with its arguments (the first argument
// first), which it takes; answers the function's result in `result` when
// asked. An error the function leaves stays in the context: the statement
// that was waiting reports it.
void run_event(EngineContext* ctx, Sink* s, DISPID id, VARIANT* argv, int argc, VARIANT* result)
{
    const Handler* h = nullptr;
    for (const Handler& x : s->handlers)
        if (x.id == id)
            h = &x;
    ArgumentBlock args;
    for (ValueRecord& a : args.arg)
        vars_init_value(&a);
    bool ok = h && !ctx->error;
    for (int i = 0; i < argc; ++i) {
        if (ok)
            ok = com_take_variant(ctx, &argv[i], &args.arg[i + 1]);
        VariantClear(&argv[i]);
    }
    const int index = ok ? udf_find(ctx, h->function.c_str()) : -1;
    if (ok && index < 0)
        ctx->error = MSG_UNDEFINED_VARIABLE;
    ValueRecord answer;
    vars_init_value(&answer);
    if (ok && index >= 0) {
        // The statement being run is put aside and taken up again.
        udf_call_as(ctx, index, &answer, args.arg, argc, 3);
        if (result && !ctx->error && (answer.type & VT_KVALUE_MASK))
            com_to_variant(ctx, &answer, VT_EMPTY, result);
    }
    val_clear(ctx, &answer);
    for (ValueRecord& a : args.arg)
        val_clear(ctx, &a);
}

HRESULT STDMETHODCALLTYPE Sink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p,
                                       VARIANT* result, EXCEPINFO*, UINT*)
{
    EventTable* t = table(ctx, false);
    if (!t || ctx->error)
        return S_OK;
    Pending e{this, id, p && p->cArgs <= MAX_ARGS ? (int)p->cArgs : 0, {}};
    for (int i = 0; i < e.argc; ++i) {
        VariantInit(&e.args[i]);
        if (FAILED(VariantCopyInd(&e.args[i], &p->rgvarg[e.argc - 1 - i]))) {
            for (int j = 0; j <= i; ++j)
                VariantClear(&e.args[j]);
            return S_OK;
        }
    }
    AddRef();
    if (t->running) {
        t->queue.push_back(e);
        return S_OK;
    }
    t->running = true;
    run_event(ctx, this, id, e.args, e.argc, result);
    Release();
    // Events that came meanwhile; the table may have gone with the run.
    while ((t = table(ctx, false)) && !t->queue.empty()) {
        Pending next = t->queue.front();
        t->queue.erase(t->queue.begin());
        if (ctx->error) {
            drop(&next);
            continue;
        }
        run_event(ctx, next.sink, next.id, next.args, next.argc, nullptr);
        next.sink->Release();
    }
    if (t)
        t->running = false;
    return S_OK;
}

void disconnect(Sink* s)
{
    if (s->point) {
        s->point->Unadvise(s->cookie);
        s->point->Release();
        s->point = nullptr;
    }
    s->handlers.clear();
    s->Release();
}

// The object's identity (its IUnknown), for finding its connection again.
IUnknown* identity_of(IDispatch* obj)
{
    IUnknown* unk = nullptr;
    obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk));
    return unk;
}

Sink* find_sink(EventTable* t, IUnknown* identity)
{
    if (!t)
        return nullptr;
    for (Sink* s : t->sinks)
        if (s->identity == identity)
            return s;
    return nullptr;
}

}  // namespace

bool com_source_interface(IDispatch* obj, IConnectionPointContainer* cpc, IID* iid, ITypeInfo** out)
{
    *out = nullptr;
    ComRef<IProvideClassInfo> pci;
    ComRef<ITypeInfo> cls;
    if (SUCCEEDED(obj->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(pci.out()))) &&
        pci && SUCCEEDED(pci->GetClassInfo(cls.out())) && cls) {
        TYPEATTR* ta = nullptr;
        if (SUCCEEDED(cls->GetTypeAttr(&ta))) {
            for (UINT i = 0; i < ta->cImplTypes && !*out; ++i) {
                INT flags = 0;
                HREFTYPE ref = 0;
                ComRef<ITypeInfo> src;
                const INT want = IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE;
                if (SUCCEEDED(cls->GetImplTypeFlags(i, &flags)) && (flags & want) == want &&
                    SUCCEEDED(cls->GetRefTypeOfImplType(i, &ref)) &&
                    SUCCEEDED(cls->GetRefTypeInfo(ref, src.out()))) {
                    TYPEATTR* sa = nullptr;
                    if (SUCCEEDED(src->GetTypeAttr(&sa))) {
                        *iid = sa->guid;
                        src->ReleaseTypeAttr(sa);
                        *out = src.take();
                    }
                }
            }
            cls->ReleaseTypeAttr(ta);
        }
        if (*out)
            return true;
    }
    ComRef<IEnumConnectionPoints> points;
    ComRef<IConnectionPoint> first;
    ULONG got = 0;
    if (FAILED(cpc->EnumConnectionPoints(points.out())) || !points ||
        points->Next(1, first.out(), &got) != S_OK || !first || FAILED(first->GetConnectionInterface(iid)))
        return false;
    ComRef<ITypeInfo> ti;
    ComRef<ITypeLib> lib;
    UINT index = 0;
    return SUCCEEDED(obj->GetTypeInfo(0, LOCALE_USER_DEFAULT, ti.out())) && ti &&
           SUCCEEDED(ti->GetContainingTypeLib(lib.out(), &index)) &&
           SUCCEEDED(lib->GetTypeInfoOfGuid(*iid, out)) && *out;
}

namespace {

// A new connection to the object's source interface.
Sink* connect(EngineContext* ctx, IDispatch* obj, IUnknown* identity)
{
    ComRef<IConnectionPointContainer> cpc;
    if (FAILED(obj->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(cpc.out()))) ||
        !cpc) {
        com_fail(ctx, CONNECT_E_CANNOTCONNECT, "ObjectEventAdd");
        return nullptr;
    }
    Sink* s = new Sink;
    s->ctx = ctx;
    if (!com_source_interface(obj, cpc.p, &s->iid, &s->info)) {
        s->Release();
        com_fail(ctx, CONNECT_E_CANNOTCONNECT, "ObjectEventAdd");
        return nullptr;
    }
    HRESULT hr = cpc->FindConnectionPoint(s->iid, &s->point);
    if (SUCCEEDED(hr) && s->point)
        hr = s->point->Advise(static_cast<IDispatch*>(s), &s->cookie);
    if (FAILED(hr) || !s->point) {
        if (s->point) {
            s->point->Release();
            s->point = nullptr;
        }
        s->Release();
        com_fail(ctx, FAILED(hr) ? hr : CONNECT_E_CANNOTCONNECT, "ObjectEventAdd");
        return nullptr;
    }
    identity->AddRef();
    s->identity = identity;
    return s;
}

// ObjectEventAdd(object, event, function): answers 1.
void fn_event_add(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    IDispatch* obj = nullptr;
    if (!com_start(ctx) || !com_object_of(ctx, &c->args[1], &obj))
        return;
    ComRef<IDispatch> held(obj);
    const char* function = arg_text(c, 3);
    if (udf_find(ctx, function) < 0) {
        ctx->error = MSG_UNDEFINED_VARIABLE;
        return;
    }
    ComRef<IUnknown> identity(identity_of(obj));
    EventTable* t = table(ctx, true);
    Sink* s = find_sink(t, identity.p);
    const bool fresh = !s;
    if (fresh && !(s = connect(ctx, obj, identity.p)))
        return;
    LPOLESTR name = const_cast<LPOLESTR>(arg_wtext(c, 2));
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = s->info->GetIDsOfNames(&name, 1, &id);
    if (FAILED(hr)) {
        if (fresh)
            disconnect(s);
        com_fail(ctx, DISP_E_MEMBERNOTFOUND, "ObjectEventAdd");
        return;
    }
    if (fresh)
        t->sinks.push_back(s);
    for (Handler& h : s->handlers)
        if (h.id == id) {
            h.function = function;  // the event's new function
            ret_int(c, 1);
            return;
        }
    s->handlers.push_back(Handler{id, name, function});
    ret_int(c, 1);
}

// ObjectEventRemove(object, event): 1 when the event had a function, else 0.
void fn_event_remove(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    IDispatch* obj = nullptr;
    if (!com_object_of(ctx, &c->args[1], &obj))
        return;
    ComRef<IDispatch> held(obj);
    ComRef<IUnknown> identity(identity_of(obj));
    EventTable* t = table(ctx, false);
    Sink* s = find_sink(t, identity.p);
    if (!s)
        return;
    const wchar_t* event = arg_wtext(c, 2);
    for (size_t i = 0; i < s->handlers.size(); ++i)
        if (_wcsicmp(s->handlers[i].event.c_str(), event) == 0) {
            s->handlers.erase(s->handlers.begin() + (long)i);
            ret_int(c, 1);
            break;
        }
    if (s->handlers.empty()) {
        for (size_t i = 0; i < t->sinks.size(); ++i)
            if (t->sinks[i] == s)
                t->sinks.erase(t->sinks.begin() + (long)i);
        disconnect(s);
    }
}

const BuiltinEntry entries[] = {
    {"objecteventadd", fn_event_add},
    {"objecteventremove", fn_event_remove},
};

}  // namespace

void com_events_release(EngineContext* ctx)
{
    EventTable* t = table(ctx, false);
    if (!t)
        return;
    ctx->com_events = nullptr;
    for (Pending& p : t->queue)
        drop(&p);
    for (Sink* s : t->sinks)
        disconnect(s);
    delete t;
}

// Connections end with the run: the functions they call belong to it. (The
// release of the context ends them before COM itself: com_stop.)
extern const BuiltinFamily family_com_events = {"COM events", entries, std::size(entries),
                                                nullptr, nullptr, com_events_release};
