// The COM layer against an automation object of the test's own that counts
// its references and the objects alive: scripts use it in every way the
// language allows, and afterwards every reference they took is given back.
// The object also shows what the system's objects do not: by-reference
// parameters, declared currency and date parameters, single-precision and
// array results, exceptions with a source and a description.
#include "fixture.h"
#include "com.h"
#include "errors.h"
#include "msgids.h"
#include "settings.h"
#include "udf.h"
#include <ocidl.h>
#include <olectl.h>
#include <oleauto.h>
#include <map>
#include <cwchar>
#include <string>

namespace {

// Each TestObject and Enumerator constructor adds one and each destructor takes one away; SetUp
// resets it, so a count of 1 after release_variables means only srv is left.
LONG alive = 0;  // test objects and enumerators not yet destroyed

// Ids run from 1 upwards in this order; members maps names onto them, and DISPID_NEWENUM is
// handled in Invoke apart from these.
enum : DISPID {
    ID_VALUE = 1, ID_TWICE, ID_CHILD, ID_SWAP, ID_FAIL, ID_MONEY, ID_WHEN, ID_SINGLE, ID_GRID,
    ID_CUBE6, ID_RING, ID_TICK, ID_PAIR, ID_FILL,
};

// The object's events: dispinterface Events { [id(1)] void Ticked(IDispatch* sender, long n); }
// {5C3A1D52-7E0B-4F4A-9D1E-2B6C8F0A4E71}
constexpr GUID IID_TestEvents = {0x5c3a1d52, 0x7e0b, 0x4f4a,
                                 {0x9d, 0x1e, 0x2b, 0x6c, 0x8f, 0x0a, 0x4e, 0x71}};
// fire invokes the sink with this id, the same memid the Ticked function gets in make_class_info.
constexpr DISPID EVENT_TICKED = 1;

// A class description whose default source is the Events interface, built
// in memory as a type library compiler would.
ITypeInfo* make_class_info()
{
    // A new in-memory type library is made on every call; the name given is only the library's
    // file name, and nothing here saves it.
    ICreateTypeLib2* lib = nullptr;
    if (FAILED(CreateTypeLib2(SYS_WIN32, L"kor_com_test.tlb", &lib)))
        return nullptr;
    ICreateTypeInfo* events = nullptr;
    ICreateTypeInfo* cls = nullptr;
    ITypeInfo* events_info = nullptr;
    ITypeInfo* class_info = nullptr;
    // Ticked takes a dispatch sender and a 4-byte integer and returns nothing; the names array
    // gives the function's name first and then its two parameters, hence 3.
    if (SUCCEEDED(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"Events"), TKIND_DISPATCH, &events))) {
        events->SetGuid(IID_TestEvents);
        ELEMDESC params[2] = {};
        params[0].tdesc.vt = VT_DISPATCH;
        params[1].tdesc.vt = VT_I4;
        FUNCDESC fd = {};
        fd.memid = EVENT_TICKED;
        fd.funckind = FUNC_DISPATCH;
        fd.invkind = INVOKE_FUNC;
        fd.callconv = CC_STDCALL;
        fd.cParams = 2;
        fd.lprgelemdescParam = params;
        fd.elemdescFunc.tdesc.vt = VT_VOID;
        LPOLESTR names[] = {const_cast<LPOLESTR>(L"Ticked"), const_cast<LPOLESTR>(L"sender"),
                            const_cast<LPOLESTR>(L"n")};
        events->AddFuncDesc(0, &fd);
        events->SetFuncAndParamNames(0, names, 3);
        // LayOut completes the description before it is read as an ITypeInfo and referenced from
        // the class.
        events->LayOut();
        events->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&events_info));
    }
    // The class is built only when the events description exists, since AddRefTypeInfo needs it.
    if (events_info &&
        SUCCEEDED(lib->CreateTypeInfo(const_cast<LPOLESTR>(L"Ticker"), TKIND_COCLASS, &cls))) {
        HREFTYPE ref = 0;
        cls->AddRefTypeInfo(events_info, &ref);
        cls->AddImplType(0, ref);
        // Marking the one implemented interface as default and source makes Events the class's
        // default event interface.
        cls->SetImplTypeFlags(0, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
        cls->LayOut();
        cls->QueryInterface(IID_ITypeInfo, reinterpret_cast<void**>(&class_info));
    }
    // Only class_info's reference, taken by QueryInterface, goes to the caller; every other
    // interface taken here is released.
    if (events_info)
        events_info->Release();
    if (events)
        events->Release();
    if (cls)
        cls->Release();
    lib->Release();
    return class_info;
}

struct Member {
    const wchar_t* name;
    DISPID id;
};
// GetIDsOfNames compares against these names without regard to case, so "value" and "Value" both
// resolve to ID_VALUE.
constexpr Member members[] = {
    {L"Value", ID_VALUE}, {L"Twice", ID_TWICE},   {L"Child", ID_CHILD},   {L"Swap", ID_SWAP},
    {L"Fail", ID_FAIL},   {L"Money", ID_MONEY},   {L"When", ID_WHEN},     {L"Single", ID_SINGLE},
    {L"Grid", ID_GRID},   {L"Cube6", ID_CUBE6},   {L"Ring", ID_RING},     {L"Tick", ID_TICK},
    {L"Pair", ID_PAIR},   {L"Fill", ID_FILL},
};

// The declared parameters of the members that have type information.
ITypeInfo* make_type_info()
{
    // Only Twice, Swap, Money and When are described: Swap's parameters are by reference, and
    // Money and When declare currency and date, so a caller reading the type information can
    // convert to those types; Pair and Fill have no declared types.
    static PARAMDATA twice[] = {{const_cast<OLECHAR*>(L"x"), VT_I4}};
    static PARAMDATA swap[] = {{const_cast<OLECHAR*>(L"a"), VT_I4 | VT_BYREF},
                               {const_cast<OLECHAR*>(L"b"), VT_I4 | VT_BYREF}};
    static PARAMDATA money[] = {{const_cast<OLECHAR*>(L"v"), VT_CY}};
    static PARAMDATA when[] = {{const_cast<OLECHAR*>(L"v"), VT_DATE}};
    // The fields are the name, parameters, dispatch id, method index 0 to 3, calling convention,
    // parameter count, kind of call and return type.
    static METHODDATA methods[] = {
        {const_cast<OLECHAR*>(L"Twice"), twice, ID_TWICE, 0, CC_STDCALL, 1, DISPATCH_METHOD, VT_I4},
        {const_cast<OLECHAR*>(L"Swap"), swap, ID_SWAP, 1, CC_STDCALL, 2, DISPATCH_METHOD, VT_EMPTY},
        {const_cast<OLECHAR*>(L"Money"), money, ID_MONEY, 2, CC_STDCALL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
        {const_cast<OLECHAR*>(L"When"), when, ID_WHEN, 3, CC_STDCALL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    };
    static INTERFACEDATA data = {methods, 4};
    ITypeInfo* ti = nullptr;
    // A new type info is made on each GetTypeInfo; if CreateDispTypeInfo fails, ti stays null and
    // GetTypeInfo answers E_FAIL.
    CreateDispTypeInfo(&data, LOCALE_USER_DEFAULT, &ti);
    return ti;
}

struct TestObject;

// Walks a fixed set of three dispatch pointers, holding its own reference on each until it is
// destroyed.
struct Enumerator : IEnumVARIANT {
    LONG refs = 1;
    IDispatch* items[3];
    // The index of the next item to hand out; Next moves it up to 3 at most, Skip may move it
    // further.
    ULONG next = 0;
    explicit Enumerator(IDispatch* const (&from)[3]);
    virtual ~Enumerator()
    {
        for (IDispatch* d : items)
            d->Release();
        InterlockedDecrement(&alive);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&refs);
        if (!n)
            delete this;
        return (ULONG)n;
    }
    // Copies up to count items from next on, adding a reference to each for the caller; with next
    // at 2 and count 3, one item is handed out, fetched is 1 and the answer is S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override
    {
        ULONG got = 0;
        for (; got < count && next < 3; ++got, ++next) {
            VariantInit(&out[got]);
            out[got].vt = VT_DISPATCH;
            out[got].pdispVal = items[next];
            items[next]->AddRef();
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    // With next at 1, Skip(3) leaves next at 4 and answers S_FALSE; a later Next then hands out
    // nothing.
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override
    {
        next += n;
        return next <= 3 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

// The enumerator takes its own reference on each item, so the caller may release theirs at once.
Enumerator::Enumerator(IDispatch* const (&from)[3])
{
    InterlockedIncrement(&alive);
    for (int i = 0; i < 3; ++i) {
        items[i] = from[i];
        items[i]->AddRef();
    }
}

struct TestObject;
// on_timer gets only the timer id, so this map is how it finds the object; an entry lives from
// Tick until the last tick.
std::map<UINT_PTR, TestObject*> ticking;  // timers of Tick, and their objects

// One object serves as the dispatch interface, its own connection point container and its one
// connection point; QueryInterface does not answer IConnectionPoint, which is reached only through
// FindConnectionPoint.
struct TestObject : IDispatch, IConnectionPointContainer, IConnectionPoint, IProvideClassInfo {
    LONG refs = 1;
    IDispatch* sink = nullptr;  // the one connection of the Events point
    LONG ticks_left = 0, ticks_sent = 0;
    LONG value = 0;
    // The VARTYPE each put of Money or When arrived with, so a test can tell whether the declared
    // type was applied.
    VARTYPE money_vt = VT_EMPTY, when_vt = VT_EMPTY;
    CY money{};
    DATE when = 0;
    TestObject() { InterlockedIncrement(&alive); }
    virtual ~TestObject() { InterlockedDecrement(&alive); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *out = static_cast<IConnectionPointContainer*>(this);
        else if (riid == IID_IProvideClassInfo)
            *out = static_cast<IProvideClassInfo*>(this);
        else
            return *out = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&refs);
        if (!n)
            delete this;
        return (ULONG)n;
    }
    // IConnectionPointContainer: the one point, of the Events interface.
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override
    {
        return E_NOTIMPL;
    }
    // Only the Events interface has a point; the object itself is handed out as that point with a
    // reference added.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override
    {
        *out = nullptr;
        if (riid != IID_TestEvents)
            return CONNECT_E_NOCONNECTION;
        *out = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    // IConnectionPoint
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        *iid = IID_TestEvents;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override
    {
        *out = static_cast<IConnectionPointContainer*>(this);
        AddRef();
        return S_OK;
    }
    // At most one sink is held; the reference from its QueryInterface for the Events interface is
    // kept in sink, and the cookie is always 1.
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* unk, DWORD* cookie) override
    {
        if (sink)
            return CONNECT_E_ADVISELIMIT;
        if (FAILED(unk->QueryInterface(IID_TestEvents, reinterpret_cast<void**>(&sink))))
            return CONNECT_E_CANNOTCONNECT;
        *cookie = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        if (cookie != 1 || !sink)
            return CONNECT_E_NOCONNECTION;
        sink->Release();
        sink = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }
    // IProvideClassInfo
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** out) override
    {
        *out = make_class_info();
        return *out ? S_OK : E_FAIL;
    }
    // Raises Ticked(this, n) to the connected sink.
    void fire(LONG n)
    {
        if (!sink)
            return;
        // DISPPARAMS lists the last argument first, so args[0] is n and args[1] the sender.
        VARIANT args[2];  // the last argument first
        args[0].vt = VT_I4;
        args[0].lVal = n;
        args[1].vt = VT_DISPATCH;
        args[1].pdispVal = static_cast<IDispatch*>(this);
        DISPPARAMS dp{args, nullptr, 2, 0};
        // The sink gets a reference of its own for the call, so an Unadvise during the event's
        // function can't destroy it before Invoke returns.
        IDispatch* to = sink;
        to->AddRef();
        to->Invoke(EVENT_TICKED, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, nullptr,
                   nullptr, nullptr);
        to->Release();
    }
    // Called for each tick of a thread timer; an id already removed from ticking is ignored.
    // Tick(10, 4) sets ticks_left to 4: the calls bring it to 3, 2, 1 and 0, send 1 to 4, and only
    // the fourth stops the timer.
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD)
    {
        auto it = ticking.find(id);
        if (it == ticking.end())
            return;
        TestObject* self = it->second;
        // The event's function may wait, and the next ticks come during
        // it: only the call that stopped the timer gives its reference back.
        const bool last = --self->ticks_left <= 0;
        if (last) {
            KillTimer(nullptr, id);
            ticking.erase(it);
        }
        self->fire(++self->ticks_sent);
        // The timer's reference is given back only after fire, which still uses self; releasing
        // first could delete the object under it.
        if (last)
            self->Release();  // the timer's reference
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override
    {
        *out = make_type_info();
        return *out ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override
    {
        // Stops at the first unknown name with DISP_E_UNKNOWNNAME; that name's id is left
        // DISPID_UNKNOWN and later ids are not written.
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const Member& m : members)
                if (_wcsicmp(names[i], m.name) == 0)
                    ids[i] = m.id;
            if (ids[i] == DISPID_UNKNOWN)
                return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p,
                                     VARIANT* result, EXCEPINFO* info, UINT* arg_err) override
    {
        const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        VARIANT* args = p->rgvarg;  // the last argument first
        switch (id) {
        case ID_VALUE:
            if (put) {
                VARIANT v;
                VariantInit(&v);
                // Any variant that converts to a 4-byte integer is taken, so a text such as "5"
                // sets 5; one that doesn't convert answers DISP_E_TYPEMISMATCH.
                if (FAILED(VariantChangeType(&v, &args[0], 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                value = v.lVal;
                return S_OK;
            }
            result->vt = VT_I4;
            result->lVal = value;
            return S_OK;
        case ID_FILL: {  // Fill(x): replaces text or a byte array passed by reference
            if (p->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            if (args[0].vt != (VT_BYREF | VT_VARIANT))
                return DISP_E_TYPEMISMATCH;
            // A text is replaced with "filled in"; a byte array with a new 3-byte array holding 7,
            // 8 and 9, which the test reads back as length 3 and bytes 7 and 9.
            VARIANT* x = args[0].pvarVal;
            if (x->vt == VT_BSTR) {
                VariantClear(x);
                x->vt = VT_BSTR;
                x->bstrVal = SysAllocString(L"filled in");
                return S_OK;
            }
            if (x->vt == (VT_ARRAY | VT_UI1)) {
                VariantClear(x);
                SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 3);
                for (LONG i = 0; i < 3; ++i) {
                    BYTE v = (BYTE)(7 + i);
                    SafeArrayPutElement(a, &i, &v);
                }
                x->vt = VT_ARRAY | VT_UI1;
                x->parray = a;
                return S_OK;
            }
            return DISP_E_TYPEMISMATCH;
        }
        // args[1] is a and args[0] is b, so Pair(3, 4) gives 3 * 100 + 4 = 304; a bad b sets
        // arg_err to 0, a bad a to 1.
        case ID_PAIR:  // Pair(a, b): a * 100 + b, of integers only (no declared types)
            if (p->cArgs != 2)
                return DISP_E_BADPARAMCOUNT;
            for (UINT i = 0; i < 2; ++i)
                if (args[i].vt != VT_I4) {
                    if (arg_err)
                        *arg_err = i;  // counted from the last argument
                    return DISP_E_TYPEMISMATCH;
                }
            result->vt = VT_I4;
            result->lVal = args[1].lVal * 100 + args[0].lVal;
            return S_OK;
        // Exactly one integer argument, doubled: Twice(3) answers 6.
        case ID_TWICE:
            if (p->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            if (args[0].vt != VT_I4)
                return DISP_E_TYPEMISMATCH;
            result->vt = VT_I4;
            result->lVal = args[0].lVal * 2;
            return S_OK;
        case ID_CHILD:
            result->vt = VT_DISPATCH;
            // The child starts with one reference, which passes to the caller with the result, and
            // is counted in alive.
            result->pdispVal = new TestObject;
            return S_OK;
        case ID_SWAP: {
            // Both arguments must arrive as references to integers; literals passed by value end
            // here with DISP_E_TYPEMISMATCH.
            if (p->cArgs != 2 || args[0].vt != (VT_I4 | VT_BYREF) || args[1].vt != (VT_I4 | VT_BYREF))
                return DISP_E_TYPEMISMATCH;
            LONG t = *args[0].plVal;
            *args[0].plVal = *args[1].plVal;
            *args[1].plVal = t;
            return S_OK;
        }
        case ID_FAIL:
            // Source and description go back through EXCEPINFO with DISP_E_EXCEPTION, which the
            // test expects the engine to report.
            info->bstrSource = SysAllocString(L"KorTest");
            info->bstrDescription = SysAllocString(L"failed on purpose");
            return DISP_E_EXCEPTION;
        case ID_MONEY:
            if (put) {
                // The put keeps the variant type and the currency field as they came; currency
                // counts ten-thousandths, so 12.50 is stored as 125000.
                money_vt = args[0].vt;
                money = args[0].cyVal;
                return S_OK;
            }
            result->vt = VT_CY;
            result->cyVal = money;
            return S_OK;
        case ID_WHEN:
            if (put) {
                when_vt = args[0].vt;
                when = args[0].date;
                return S_OK;
            }
            result->vt = VT_DATE;
            result->date = when;
            return S_OK;
        case ID_SINGLE:
            result->vt = VT_R4;
            // 0.1f is not exactly 0.1 as a double; the test expects the text "0.1".
            result->fltVal = 0.1f;
            return S_OK;
        case ID_GRID: {
            // 2 x 3 integers r * 10 + c, with lower bounds of 1.
            SAFEARRAYBOUND b[2] = {{2, 1}, {3, 1}};
            SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, b);
            for (LONG r = 1; r <= 2; ++r)
                for (LONG c = 1; c <= 3; ++c) {
                    LONG idx[2] = {r, c};
                    LONG v = r * 10 + c;
                    SafeArrayPutElement(sa, idx, &v);
                }
            result->vt = VT_ARRAY | VT_I4;
            result->parray = sa;
            return S_OK;
        }
        case ID_CUBE6: {
            // Six dimensions of one element each; the test expects the engine to refuse this
            // result with an error.
            SAFEARRAYBOUND b[6] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
            result->vt = VT_ARRAY | VT_I4;
            result->parray = SafeArrayCreate(VT_I4, 6, b);
            return S_OK;
        }
        // Fires synchronously inside Invoke, with n from 1 to args[0]; the argument count is not
        // checked.
        case ID_RING:  // raises Ticked n times, at once
            for (LONG i = 1; i <= args[0].lVal; ++i)
                fire(i);
            return S_OK;
        case ID_TICK: {  // Tick(ms, count): raises Ticked count times from a timer
            // With arguments listed last first, args[0] is count and args[1] the interval in
            // milliseconds.
            ticks_left = args[0].lVal;
            ticks_sent = 0;
            UINT_PTR id = SetTimer(nullptr, 0, (UINT)args[1].lVal, on_timer);
            if (!id)
                return E_FAIL;
            // The timer's own reference keeps the object alive until the last tick, even after the
            // script drops its own; when SetTimer fails none is taken.
            AddRef();
            ticking[id] = this;
            return S_OK;
        }
        case DISPID_NEWENUM: {
            // Three children with values 1, 2 and 3; the enumerator takes its own references, and
            // the creation references are released so it alone holds them.
            TestObject* kids[3] = {new TestObject, new TestObject, new TestObject};
            for (int i = 0; i < 3; ++i)
                kids[i]->value = i + 1;
            IDispatch* const items[3] = {kids[0], kids[1], kids[2]};
            result->vt = VT_UNKNOWN;
            result->punkVal = new Enumerator(items);
            for (TestObject* k : kids)
                k->Release();
            return S_OK;
        }
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

class ComTest : public EngineTest {
protected:
    TestObject* srv = nullptr;
    // srv starts with the test's reference; storing it in the script variable "srv" adds the
    // variable's, and tests expect refs back at 1 once variables are released.
    void SetUp() override
    {
        prep_init_scramble();
        strcpy(ctx->script_name, "C:\\com_test.kor");
        ctx->include_mode = 3;
        ctx->error_mode = 1;
        ctx->report_stderr = 1;
        ctx->quiet = 1;  // reports go to the (unset) log: nothing is shown
        // Reset before srv is made, so srv alone counts as 1.
        alive = 0;
        srv = new TestObject;
        ValueRecord v;
        vars_init_value(&v);
        v.type = VT_KCOM;
        v.variant.vt = VT_DISPATCH;
        v.variant.pdispVal = srv;
        uint16_t slot = vars_set_int(ctx, "srv", 0);
        ASSERT_NE(slot, 0);
        ASSERT_TRUE(vars_store_value(ctx, slot, &v));  // the variable's own reference
    }
    // Releases every variable, as the end of the context does.
    void release_variables()
    {
        // Slot 0 is skipped; only array and COM values are released, as they are the ones holding
        // references.
        for (uint16_t i = 1; i < ctx->vars.used; i++)
            if (ctx->vars.slots[i].type & (VT_KARRAY | VT_KCOM))
                vars_release(ctx, &ctx->vars.slots[i], i, REC_SLOT);
    }
    // Variables go first, then the test's own reference, which should leave alive at 0.
    void TearDown() override
    {
        release_variables();
        srv->Release();
    }
    std::string text_of(const char* name)
    {
        uint16_t slot = vars_search(ctx, name);
        if (slot == VAR_NONE)
            return "<none>";
        char buf[256] = "";
        vars_to_text(ctx, name, buf, sizeof buf);
        return buf;
    }
};

TEST_F(ComTest, EveryReferenceAScriptTakesIsGivenBack)
{
    const char* script =
        "ErrorMode(@OFF)\n"
        "a = srv\n"                              // a copy
        "b = a\n"
        "srv.Value = 5\n"                        // put, get, method
        "v = srv.Value + srv.Twice(3)\n"
        "w = srv.Child().Value\n"                // a path through a temporary object
        "c = srv.Child()\n"
        "c.Value = srv\n"                        // an object as a value: refused
        "n = 0\n"
        "ForEach item In srv\n"                  // a collection, left early
        "  n = n + item.Value\n"
        "  If n > 2 Then Break\n"
        "Next\n"
        "e = ObjectCollectionOpen(srv)\n"
        "f = ObjectCollectionNext(e)\n"
        "ObjectCollectionClose(e)\n"
        "x = srv.NoSuchMember\n"                 // failures on the way
        "x = srv.Fail()\n"
        "x = srv.Twice(\"no\")\n"
        "ObjectClose(b)\n"
        "Drop(a)\n";
    // The failures inside still leave the run going because ErrorMode(@OFF) is set; v is 5 +
    // Twice(3) = 11, and the loop stops after 1 + 2 = 3.
    EXPECT_EQ(run_script(ctx, script), RUN_ON);
    EXPECT_EQ(text_of("v"), "11");
    EXPECT_EQ(text_of("n"), "3");
    release_variables();
    EXPECT_EQ(srv->refs, 1);  // only the test's own
    EXPECT_EQ(alive, 1);      // children and enumerators all gone
}

TEST_F(ComTest, ObjectsHeldInArrayElementsAreGivenBack)
{
    // Each read of an element holding an object takes a reference of its
    // own; the reads, copies and passes below must all give theirs back.
    EXPECT_EQ(run_script(ctx, "a = ArrDimension(3)\n"
                              "a[0] = srv\n"
                              "a[1] = srv.Child()\n"
                              "For i = 1 To 50\n"
                              "  x = a[0]\n"
                              "  y = a[1]\n"
                              "  v = ObjectTypeGet(a[1])\n"
                              "  a[2] = a[1]\n"
                              "Next\n"
                              "x.Value = 4\n"
                              "k = y.Twice(x.Value)\n"),
              RUN_ON);
    EXPECT_EQ(text_of("k"), "8");
    // srv and the child held in a[1] and a[2]; copies x and y of srv and the child add no objects.
    EXPECT_EQ(alive, 2);  // srv and the one child
    release_variables();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, TenThousandObjectsMadeAndDropped)
{
    EXPECT_EQ(run_script(ctx, "For i = 1 To 10000\n"
                              "  c = srv.Child()\n"
                              "  c.Value = i\n"
                              "  t = srv.Child().Twice(i)\n"
                              "Next\n"),
              RUN_ON);
    // The last pass doubles 10000; every child but the one c holds must already be gone.
    EXPECT_EQ(text_of("t"), "20000");
    EXPECT_EQ(alive, 2);  // srv and the last child, which `c` still holds
    release_variables();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, ReferenceParametersCopyBackIntoVariables)
{
    EXPECT_EQ(run_script(ctx, "a = 1\nb = 2\nsrv.Swap(a, b)\nk = a : b\n"), RUN_ON);
    // The two values are swapped and then joined as text, giving "21".
    EXPECT_EQ(text_of("k"), "21");
    // Values that are no variables are passed by value and change nothing.
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\nsrv.Swap(1, 2)\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1257");
}

TEST_F(ComTest, DeclaredCurrencyAndDateParameters)
{
    EXPECT_EQ(run_script(ctx, "srv.Money = \"#CURRENCY:12.50\"\n"), RUN_ON);
    EXPECT_EQ(srv->money_vt, VT_CY);
    EXPECT_EQ(srv->money.int64, 125000);
    // Money is declared as currency, so even a plain text is parsed: 7.25 is stored as 72500
    // ten-thousandths.
    EXPECT_EQ(run_script(ctx, "srv.Money = \"7.25\"\nm = srv.Money\n"), RUN_ON);  // declared: parsed
    EXPECT_EQ(srv->money_vt, VT_CY);
    EXPECT_EQ(srv->money.int64, 72500);
    EXPECT_EQ(text_of("m"), "7.25");
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\nsrv.Money = \"#CURRENCY:abc\"\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1648");

    EXPECT_EQ(run_script(ctx, "srv.When = \"2024:02:29:13:05:07\"\nd = srv.When\n"), RUN_ON);
    EXPECT_EQ(srv->when_vt, VT_DATE);
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(srv->when, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wSecond, 7);
    EXPECT_EQ(text_of("d"), "2024:02:29:13:05:07");
}

TEST_F(ComTest, SingleAndArrayResults)
{
    EXPECT_EQ(run_script(ctx, "s = srv.Single\nt = s : \"\"\ng = srv.Grid\n"
                              "dims = ArrInfo(g, 0) : ArrInfo(g, 1) : ArrInfo(g, 2)\n"
                              "corner = g[1, 2]\n"),
              RUN_ON);
    EXPECT_EQ(text_of("t"), "0.1");
    // Consistent with Grid's two dimensions of 2 and 3 elements.
    EXPECT_EQ(text_of("dims"), "223");
    EXPECT_EQ(text_of("corner"), "23");
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\ng = srv.Cube6\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1726");
}

TEST_F(ComTest, ExceptionSourceAndDescriptionAreReported)
{
    // The entry is written with a null value before the run and read after it to find the
    // description Fail left in its EXCEPINFO.
    settings_write("COM Exception", "KorTest", nullptr);
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\nsrv.Fail()\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1261");
    char text[64] = "";
    settings_read("COM Exception", "KorTest", "", text, sizeof text);
    EXPECT_STREQ(text, "failed on purpose");
    char function[64] = "";
    settings_read("COM Sub-system", "Function", "", function, sizeof function);
    EXPECT_STREQ(function, "InvokeMember");
}

TEST_F(ComTest, AParameterTheObjectRefusesIsNamed)
{
    // The report names the variable that gave the argument, or its place.
    struct Case {
        const char* call;
        const char* named;
    } cases[] = {
        {"x = srv.Pair(one, word)", "word"},
        {"x = srv.Pair(word, 2)", "word"},
        {"x = srv.Pair(1, \"text\")", "parameter 2"},
    };
    for (const Case& k : cases) {
        std::string script = std::string("one = 1\nword = \"w\"\n") + k.call + "\n";
        // Cleared so each case's report is its own.
        ctx->supplement[0] = 0;
        // Without ErrorMode(@OFF) the mismatch stops the run.
        EXPECT_EQ(run_script(ctx, script.c_str()), RUN_STOP) << k.call;
        EXPECT_EQ(err_last(ctx), MSG_OLE_TYPE_MISMATCH) << k.call;
        // In Pair(one, word) the bad argument is b, in Pair(word, 2) it is a, so both arg_err
        // values reach a variable's name; the literal "text" has none and is named by its place.
        EXPECT_EQ(std::string(ctx->supplement), std::string("Method Parameter:\n\n    ") + k.named)
            << k.call;
    }
    EXPECT_EQ(run_script(ctx, "y = srv.Pair(3, 4)\n"), RUN_ON);
    EXPECT_EQ(text_of("y"), "304");
}

TEST_F(ComTest, ABufferPassedOutTakesWhatTheObjectLeaves)
{
    EXPECT_EQ(run_script(ctx, "b = BinaryAlloc(16)\n"
                              "BinaryPokeStr(b, 0, \"old text\")\n"
                              "BinaryOleType(b, 302)\n"  // text, in and out
                              "srv.Fill(b)\n"
                              "s = BinaryPeekStr(b, 0, BinaryEodGet(b))\n"
                              "c = BinaryAlloc(16)\n"
                              "BinaryOleType(c, 201)\n"  // bytes, out
                              "srv.Fill(c)\n"
                              "n = BinaryEodGet(c) : \"/\" : BinaryPeek(c, 0) : BinaryPeek(c, 2)\n"),
              RUN_ON)
        << err_last(ctx) << " " << ctx->supplement;
    EXPECT_EQ(text_of("s"), "filled in");
    EXPECT_EQ(text_of("n"), "3/79");
}

TEST_F(ComTest, AccessFindsTheRunningObjectOfAClass)
{
    // {0B7A4C21-3D5E-4F60-8A9B-C1D2E3F40516}, registered for this test only
    constexpr CLSID cls = {0x0b7a4c21, 0x3d5e, 0x4f60, {0x8a, 0x9b, 0xc1, 0xd2, 0xe3, 0xf4, 0x05, 0x16}};
    const char* name = "{0B7A4C21-3D5E-4F60-8A9B-C1D2E3F40516}";
    DWORD cookie = 0;
    // The running object table takes a strong reference to srv, which RevokeActiveObject gives
    // back before refs is checked.
    ASSERT_EQ(RegisterActiveObject(static_cast<IDispatch*>(srv), cls, ACTIVEOBJECT_STRONG, &cookie),
              S_OK);
    std::string found = std::string("o = ObjectAccess(\"") + name + "\")\no.Value = 9\n";
    EXPECT_EQ(run_script(ctx, found.c_str()), RUN_ON);
    EXPECT_EQ(srv->value, 9);  // the running object itself, not a new one
    RevokeActiveObject(cookie, nullptr);
    std::string gone = std::string("ErrorMode(@OFF)\nz = ObjectAccess(\"") + name +
                       "\")\ne = LastError()\nd = IsDefined(z)\n";
    // Once revoked, the class has no running object: z stays undefined and an error is left.
    EXPECT_EQ(run_script(ctx, gone.c_str()), RUN_ON);
    EXPECT_EQ(text_of("d"), "0");
    EXPECT_NE(text_of("e"), "0");
    release_variables();
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, EventsRunTheirFunctionAtOnceAndWhileTheScriptWaits)
{
    const char* script =
        "#DefineSubroutine OnTick(sender, n)\n"
        "ticks = ticks + 1\n"
        "last = n\n"
        "sum = sum + sender.Value\n"
        "#EndSubroutine\n"
        "ticks = 0\n"
        "sum = 0\n"
        "srv.Value = 10\n"
        "added = ObjectEventAdd(srv, \"Ticked\", \"OnTick\")\n"
        "srv.Ring(3)\n"                    // raised during the call
        "rang = ticks : \"/\" : last\n"
        "srv.Tick(10, 4)\n"                // raised from a timer while the script waits
        "For i = 1 To 100\n"
        "  If ticks >= 7 Then Break\n"
        "  Delay(0.05)\n"
        "Next\n"
        "timed = ticks : \"/\" : last : \"/\" : sum\n"
        "removed = ObjectEventRemove(srv, \"Ticked\")\n"
        "srv.Ring(2)\n"
        "after = ticks\n"
        "again = ObjectEventRemove(srv, \"Ticked\")\n";
    EXPECT_EQ(run_script(ctx, script), RUN_ON);
    EXPECT_EQ(text_of("added"), "1");
    EXPECT_EQ(text_of("rang"), "3/3");
    // The timer adds ticks 4 to 7, the last being n = 4; each of the 7 calls adds srv's Value 10
    // to sum, hence 70.
    EXPECT_EQ(text_of("timed"), "7/4/70");
    EXPECT_EQ(text_of("removed"), "1");
    // Ring still fires, but with no sink connected nothing runs.
    EXPECT_EQ(text_of("after"), "7");  // no function runs once removed
    EXPECT_EQ(text_of("again"), "0");
    EXPECT_EQ(srv->sink, nullptr);
    udf_release_all(ctx);
    release_variables();
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, AnEventDuringAnEventsFunctionRunsAfterIt)
{
    // Ticks every 10 ms, a function that waits 50 ms: the next events come
    // while it runs, and each runs after it, in order, never inside it.
    const char* script =
        "#DefineSubroutine OnTick(sender, n)\n"
        "depth = depth + 1\n"
        "If depth > deepest Then deepest = depth\n"
        "Delay(0.05)\n"
        "sum = sum + sender.Value\n"
        "order = order : n\n"
        "depth = depth - 1\n"
        "#EndSubroutine\n"
        "depth = 0\n"
        "deepest = 0\n"
        "sum = 0\n"
        "order = \"\"\n"
        "srv.Value = 10\n"
        "added = ObjectEventAdd(srv, \"Ticked\", \"OnTick\")\n"
        "srv.Tick(10, 4)\n"
        "For i = 1 To 100\n"
        "  If StrLen(order) >= 4 Then Break\n"
        "  Delay(0.05)\n"
        "Next\n"
        "done = order : \"/\" : sum : \"/\" : deepest\n"
        "removed = ObjectEventRemove(srv, \"Ticked\")\n";
    EXPECT_EQ(run_script(ctx, script), RUN_ON);
    // Four ticks in order, 4 * 10 added to sum, and depth never above 1, so no function ran inside
    // another.
    EXPECT_EQ(text_of("done"), "1234/40/1");
    udf_release_all(ctx);
    release_variables();
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, AnEventsFunctionThatFailsStopsTheStatementThatRaisedIt)
{
    // The error stops the call that raised the event; the object's next
    // events run nothing, and the run gives every reference back.
    const char* script =
        "#DefineSubroutine OnTick(sender, n)\n"
        "ticks = ticks + 1\n"
        "z = 1 / 0\n"
        "#EndSubroutine\n"
        "ticks = 0\n"
        "ObjectEventAdd(srv, \"Ticked\", \"OnTick\")\n"
        "srv.Ring(3)\n"
        "after = 1\n";
    EXPECT_EQ(run_script(ctx, script), RUN_STOP);
    EXPECT_EQ(err_last(ctx), MSG_DIVIDE_BY_ZERO);
    // Only the first event's function ran before the error stopped Ring; the statement after it
    // never ran.
    EXPECT_EQ(text_of("ticks"), "1");
    EXPECT_EQ(text_of("after"), "<none>");
    udf_release_all(ctx);
    release_variables();
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, ConnectionsEndWithTheRunAndBadEventsFail)
{
    const char* script =
        "#DefineSubroutine OnTick(sender, n)\n"
        "ticks = ticks + 1\n"
        "#EndSubroutine\n"
        "ErrorMode(@OFF)\n"
        "x = ObjectEventAdd(srv, \"NoSuchEvent\", \"OnTick\")\n"
        "e1 = LastError()\n"
        "d = srv.Child()\n"
        "x = ObjectEventAdd(srv, \"Ticked\", \"OnTick\")\n";
    EXPECT_EQ(run_script(ctx, script), RUN_ON);
    EXPECT_EQ(text_of("e1"), "1255");
    // The connection made at the end of the script is taken away when the run ends, though the
    // script never removed it.
    EXPECT_EQ(srv->sink, nullptr);  // the run's end took the connection away
    udf_release_all(ctx);
    release_variables();
    EXPECT_EQ(srv->refs, 1);
}

}  // namespace

