// The window of an object embedded in a dialog (the COMCONTROL control):
// class KorComWin. Its text names the object: a class (a ProgID or a CLSID
// in braces), or a URL ("about:blank", "file:///C:/page.htm", any text
// with a colon that names no class), which the browser object shows. An
// object that is a control (it has IOleObject) is shown in the window
// through the system's ActiveX host (AtlAxWin of atl.dll); any other object
// is only held, for its members.
//
// The dialog reaches the object with COMWIN_REQUEST (DialogObject); the
// object's events that the script asked for go to the dialog as WM_NOTIFY
// COMWIN_EVENT, while the event's parameters stay readable (and, when passed
// by reference, writable) through the requests. The contract with the
// dialog is in base/wndclass.h.
#include "com.h"
#include "msgids.h"
#include "engine_module.h"
#include "vars.h"
#include "widetext.h"
#include "wndclass.h"
#include <exdisp.h>
#include <ocidl.h>
#include <olectl.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t WIN_MAGIC = 0x4B434F4D;

// The system's ActiveX host, loaded once for the process and kept: the
// windows it makes may outlive any one run.
struct AxHost {
    bool tried = false;
    HRESULT(WINAPI* attach)(IUnknown*, HWND, IUnknown**) = nullptr;
};
AxHost ax_host;

bool ax_ready()
{
    if (!ax_host.tried) {
        ax_host.tried = true;
        if (HMODULE atl = LoadLibraryW(L"atl.dll")) {
            auto init = reinterpret_cast<BOOL(WINAPI*)()>(
                reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
            auto attach = reinterpret_cast<HRESULT(WINAPI*)(IUnknown*, HWND, IUnknown**)>(
                reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxAttachControl")));
            if (init && attach && init())
                ax_host.attach = attach;
        }
    }
    return ax_host.attach != nullptr;
}

struct ComWin;

// The connection to the object's events: forwards the ones asked for.
struct WinSink : OwnDispatch {
    ComWin* win = nullptr;  // cleared when the connection ends
    IID iid{};
    bool answers(REFIID riid) const override { return riid == iid; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*,
                                     EXCEPINFO*, UINT*) override;
};

struct Handler {
    DISPID id;
    std::wstring name;
    int32_t number;
};

// An event the dialog could not take at once (its callback was running,
// usually the one whose call raised it): its own copy of the parameters. A
// parameter passed by reference stays one, to the copy of its value.
struct Queued {
    int32_t number;
    std::vector<VARIANT> args;    // as DISPPARAMS holds them: the last first
    std::vector<VARIANT> values;  // what the by-reference ones point to
    DISPPARAMS params() { return DISPPARAMS{args.data(), nullptr, (UINT)args.size(), 0}; }
    void clear()
    {
        for (VARIANT& v : args)
            if (!(v.vt & VT_BYREF))
                VariantClear(&v);
        for (VARIANT& v : values)
            VariantClear(&v);
        args.clear();
        values.clear();
    }
};
constexpr UINT_PTR RETRY_TIMER = 1;
constexpr UINT RETRY_MS = 50;

// One window's object, its host and its event connection.
struct ComWin {
    uint32_t magic = WIN_MAGIC;
    EngineContext* ctx = nullptr;
    HWND hwnd = nullptr;
    HWND host = nullptr;             // the AtlAxWin child showing a control
    IUnknown* object = nullptr;
    IUnknown* container = nullptr;   // the host's site object
    WinSink* sink = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    ITypeInfo* events = nullptr;     // the object's source interface
    std::vector<Handler> handlers;
    DISPPARAMS* current = nullptr;   // the event being reported
    std::vector<Queued> queue;       // events waiting for the callback
    bool ole = false;                // OLE initialised for the control's site

    void disconnect()
    {
        if (point) {
            point->Unadvise(cookie);
            point->Release();
            point = nullptr;
        }
        if (sink) {
            sink->win = nullptr;
            sink->Release();
            sink = nullptr;
        }
        if (events) {
            events->Release();
            events = nullptr;
        }
        handlers.clear();
    }
    ~ComWin()
    {
        for (Queued& q : queue)
            q.clear();
        disconnect();
        if (container)
            container->Release();
        if (object)
            object->Release();
        if (ole)
            OleUninitialize();
    }
};

ComWin* win_of(HWND w)
{
    auto* s = reinterpret_cast<ComWin*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    return s && s->magic == WIN_MAGIC ? s : nullptr;
}

// Offers the event to the dialog, its parameters readable meanwhile (an
// event raised inside reports its own, then these are back): false when
// the dialog's callback was running and could not take it.
bool offer(ComWin* s, int32_t number, DISPPARAMS* p)
{
    DISPPARAMS* outer = s->current;
    s->current = p;
    ComWinEvent e{};
    e.hdr.hwndFrom = s->hwnd;
    e.hdr.idFrom = (UINT_PTR)GetDlgCtrlID(s->hwnd);
    e.hdr.code = COMWIN_EVENT;
    e.number = number;
    e.argc = p ? (int32_t)p->cArgs : 0;
    const HWND w = s->hwnd;
    LRESULT answer = SendMessageW(GetParent(w), WM_NOTIFY, e.hdr.idFrom, (LPARAM)&e);
    if (win_of(w) == s)  // the callback may have closed the dialog
        s->current = outer;
    return answer != COMWIN_BUSY;
}

// Keeps a copy of an event the dialog could not take, to offer it again
// once the callback has returned.
void keep(ComWin* s, int32_t number, const DISPPARAMS* p)
{
    Queued q{number, {}, {}};
    const UINT n = p ? p->cArgs : 0;
    q.args.resize(n);
    q.values.resize(n);
    for (UINT i = 0; i < n; ++i) {
        VariantInit(&q.args[i]);
        VariantInit(&q.values[i]);
        const VARIANT& a = p->rgvarg[i];
        if (a.vt & VT_BYREF) {
            VariantCopyInd(&q.values[i], const_cast<VARIANT*>(&a));
            if (q.values[i].vt == (VT_BYREF | VT_VARIANT))
                VariantCopyInd(&q.values[i], q.values[i].pvarVal);
            q.args[i].vt = VT_BYREF | VT_VARIANT;
            q.args[i].pvarVal = &q.values[i];
        } else {
            VariantCopy(&q.args[i], const_cast<VARIANT*>(&a));
        }
    }
    s->queue.push_back(std::move(q));
    SetTimer(s->hwnd, RETRY_TIMER, RETRY_MS, nullptr);
}

// The waiting events, in the order they came, while the dialog takes them.
void retry(ComWin* s)
{
    const HWND w = s->hwnd;
    while (win_of(w) == s && !s->queue.empty()) {
        Queued q = std::move(s->queue.front());
        s->queue.erase(s->queue.begin());
        DISPPARAMS dp = q.params();
        if (!offer(s, q.number, &dp)) {
            if (win_of(w) == s) {
                s->queue.insert(s->queue.begin(), std::move(q));
                return;  // the timer offers it again
            }
        }
        q.clear();
    }
    if (win_of(w) == s)
        KillTimer(w, RETRY_TIMER);
}

HRESULT STDMETHODCALLTYPE WinSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*,
                                          EXCEPINFO*, UINT*)
{
    if (!win)
        return S_OK;
    for (const Handler& h : win->handlers) {
        if (h.id != id)
            continue;
        AddRef();
        ComWin* s = win;
        const int32_t number = h.number;
        // Events keep their order: one that came before waits still.
        if (!s->queue.empty() || !offer(s, number, p)) {
            if (win == s)
                keep(s, number, p);
        }
        Release();
        break;
    }
    return S_OK;
}

// The object the window's text names (see the top of the file): false
// with the error stored.
bool create_object(EngineContext* ctx, ComWin* s, const std::wstring& name, const wchar_t* license)
{
    CLSID clsid;
    HRESULT hr;
    bool url = false;
    if (!com_class_id(name.c_str(), &clsid, &hr)) {
        if (name.find(L':') == std::wstring::npos) {
            com_fail(ctx, hr, "COMCONTROL");
            return false;
        }
        clsid = CLSID_WebBrowser;
        url = true;
    }
    if (license && *license) {
        ComRef<IClassFactory2> factory;
        hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, nullptr,
                              IID_IClassFactory2, reinterpret_cast<void**>(factory.out()));
        if (SUCCEEDED(hr)) {
            BSTR key = SysAllocString(license);
            hr = factory->CreateInstanceLic(nullptr, nullptr, IID_IUnknown, key,
                                            reinterpret_cast<void**>(&s->object));
            SysFreeString(key);
        }
    } else {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IUnknown, reinterpret_cast<void**>(&s->object));
    }
    if (FAILED(hr) || !s->object) {
        s->object = nullptr;
        com_fail(ctx, FAILED(hr) ? hr : E_NOINTERFACE, "COMCONTROL");
        return false;
    }
    ComRef<IOleObject> ole;
    if (SUCCEEDED(s->object->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(ole.out()))) &&
        ole && ax_ready()) {
        // A control in place uses OLE beyond COM (menus, drag and drop):
        // initialised for as long as the window holds it.
        s->ole = SUCCEEDED(OleInitialize(nullptr));
        RECT r;
        GetClientRect(s->hwnd, &r);
        s->host = CreateWindowExW(0, L"AtlAxWin", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                  r.right, r.bottom, s->hwnd, nullptr, engine_module(), nullptr);
        hr = s->host ? ax_host.attach(s->object, s->host, &s->container) : E_FAIL;
        if (FAILED(hr)) {
            com_fail(ctx, hr, "COMCONTROL");
            return false;
        }
    }
    if (url) {
        ComRef<IWebBrowser2> browser;
        hr = s->object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(browser.out()));
        if (SUCCEEDED(hr)) {
            BSTR where = SysAllocString(name.c_str());
            VARIANT none;
            VariantInit(&none);
            hr = browser->Navigate(where, &none, &none, &none, &none);
            SysFreeString(where);
        }
        if (FAILED(hr)) {
            com_fail(ctx, hr, "COMCONTROL");
            return false;
        }
    }
    return true;
}

// The object as the script sees it: its IDispatch, or the default interface
// its class names (a dual interface) when it gives no IDispatch itself.
bool dispatch_of(ComWin* s, IDispatch** out)
{
    *out = nullptr;
    if (SUCCEEDED(s->object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out))) && *out)
        return true;
    ComRef<IProvideClassInfo> pci;
    ComRef<ITypeInfo> cls;
    if (FAILED(s->object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(pci.out()))) ||
        !pci || FAILED(pci->GetClassInfo(cls.out())) || !cls)
        return false;
    TYPEATTR* ta = nullptr;
    if (FAILED(cls->GetTypeAttr(&ta)))
        return false;
    for (UINT i = 0; i < ta->cImplTypes && !*out; ++i) {
        INT flags = 0;
        HREFTYPE ref = 0;
        ComRef<ITypeInfo> iface;
        TYPEATTR* ia = nullptr;
        if (SUCCEEDED(cls->GetImplTypeFlags(i, &flags)) && flags == IMPLTYPEFLAG_FDEFAULT &&
            SUCCEEDED(cls->GetRefTypeOfImplType(i, &ref)) &&
            SUCCEEDED(cls->GetRefTypeInfo(ref, iface.out())) && SUCCEEDED(iface->GetTypeAttr(&ia))) {
            s->object->QueryInterface(ia->guid, reinterpret_cast<void**>(out));
            iface->ReleaseTypeAttr(ia);
        }
    }
    cls->ReleaseTypeAttr(ta);
    return *out != nullptr;
}

// The first connection: to the object's source interface.
bool connect(EngineContext* ctx, ComWin* s)
{
    if (s->point)
        return true;
    ComRef<IDispatch> obj;
    ComRef<IConnectionPointContainer> cpc;
    IID iid{};
    if (!dispatch_of(s, obj.out()) ||
        FAILED(s->object->QueryInterface(IID_IConnectionPointContainer,
                                         reinterpret_cast<void**>(cpc.out()))) ||
        !cpc || !com_source_interface(obj.p, cpc.p, &iid, &s->events)) {
        com_fail(ctx, CONNECT_E_CANNOTCONNECT, "DialogObject");
        return false;
    }
    s->sink = new WinSink;
    s->sink->win = s;
    s->sink->iid = iid;
    HRESULT hr = cpc->FindConnectionPoint(iid, &s->point);
    if (SUCCEEDED(hr) && s->point)
        hr = s->point->Advise(static_cast<IDispatch*>(s->sink), &s->cookie);
    if (FAILED(hr) || !s->point) {
        if (s->point)
            s->point->Release();
        s->point = nullptr;
        s->disconnect();
        com_fail(ctx, FAILED(hr) ? hr : CONNECT_E_CANNOTCONNECT, "DialogObject");
        return false;
    }
    return true;
}

bool number_arg(CallDesc* c, int i, int32_t* out)
{
    ValueRecord& v = c->args[i];
    if (!arg_given(c, i) || !(v.type & VT_KVALUE_MASK))
        return false;
    if ((v.type & VT_KINT) && !(v.type & (VT_KSTR | VT_KWSTR))) {
        *out = v.integer;
        return true;
    }
    ValueRecord copy;
    vars_init_value(&copy);
    vars_copy(c->ctx, &v, &copy, 0, REC_VALUE | COPY_TO_VALUE | COPY_DUP_STRINGS);
    copy.slot = -1;
    bool ok = val_make_int(c->ctx, &copy);
    if (ok)
        *out = copy.integer;
    val_clear(c->ctx, &copy);
    if (!ok)
        c->ctx->error = 0;
    return ok;
}

std::wstring text_arg(CallDesc* c, int i)
{
    const wchar_t* w = warg(c, i);
    return w ? std::wstring(w) : std::wstring();
}

// The parameter at `position` (from 1, as the event declares them) of the
// event being reported; null with the error stored.
VARIANT* event_param(CallDesc* c, ComWin* s)
{
    EngineContext* ctx = c->ctx;
    int32_t position = 0;
    if (!s->current) {
        ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
        return nullptr;
    }
    if (!number_arg(c, 4, &position)) {
        if (!ctx->error)
            ctx->error = MSG_DLG_NOT_NUMERIC;
        return nullptr;
    }
    if (position < 1 || position > (int32_t)s->current->cArgs) {
        ctx->error = MSG_OLE_PARAM_NOT_FOUND;
        return nullptr;
    }
    return &s->current->rgvarg[s->current->cArgs - position];
}

// Writes `value` through a by-reference parameter, in the parameter's type.
HRESULT store_byref(VARIANT* target, VARIANT* value)
{
    VARTYPE base = target->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        // A variant that holds a value keeps its type (a flag stays a flag).
        const VARTYPE held = target->pvarVal->vt;
        Variant v;
        HRESULT hr = held == VT_EMPTY || held == VT_NULL || (held & (VT_BYREF | VT_ARRAY))
                         ? VariantCopy(&v.v, value)
                         : VariantChangeType(&v.v, value, 0, held);
        if (FAILED(hr))
            return hr;
        VariantClear(target->pvarVal);
        *target->pvarVal = v.v;
        v.v.vt = VT_EMPTY;  // moved into the parameter
        return S_OK;
    }
    Variant v;
    HRESULT hr = VariantChangeType(&v.v, value, 0, base);
    if (FAILED(hr))
        return hr;
    switch (base) {
    case VT_BOOL: *target->pboolVal = v.v.boolVal; break;
    case VT_I1: *target->pcVal = v.v.cVal; break;
    case VT_UI1: *target->pbVal = v.v.bVal; break;
    case VT_I2: *target->piVal = v.v.iVal; break;
    case VT_UI2: *target->puiVal = v.v.uiVal; break;
    case VT_I4: *target->plVal = v.v.lVal; break;
    case VT_UI4: *target->pulVal = v.v.ulVal; break;
    case VT_INT: *target->pintVal = v.v.intVal; break;
    case VT_UINT: *target->puintVal = v.v.uintVal; break;
    case VT_R4: *target->pfltVal = v.v.fltVal; break;
    case VT_R8: *target->pdblVal = v.v.dblVal; break;
    case VT_DATE: *target->pdate = v.v.date; break;
    case VT_CY: *target->pcyVal = v.v.cyVal; break;
    case VT_BSTR:
        SysFreeString(*target->pbstrVal);
        *target->pbstrVal = v.v.bstrVal;
        v.v.vt = VT_EMPTY;  // moved into the parameter
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

// DialogObject's requests, the call's arguments: 3 the request, 4 and 5
// its values.
void request(ComWin* s, CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const int32_t req = arg_int(c, 3);
    if (!s->object && req != 2) {
        ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
        return;
    }
    switch (req) {
    case 1: {  // an event, by name, and the number the callback hears
        int32_t number = 0;
        if (!number_arg(c, 5, &number)) {
            if (!ctx->error)
                ctx->error = MSG_DLG_NOT_NUMERIC;
            return;
        }
        const bool fresh = !s->point;
        if (!connect(ctx, s))
            return;
        std::wstring name = text_arg(c, 4);
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name.c_str())};
        DISPID id = DISPID_UNKNOWN;
        if (FAILED(s->events->GetIDsOfNames(names, 1, &id))) {
            if (fresh)
                s->disconnect();
            com_fail(ctx, DISP_E_MEMBERNOTFOUND, "DialogObject");
            return;
        }
        for (Handler& h : s->handlers)
            if (h.id == id) {
                h.number = number;
                ret_int(c, 1);
                return;
            }
        s->handlers.push_back(Handler{id, name, number});
        ret_int(c, 1);
        return;
    }
    case 2: {  // an event no longer reported: 1 when it was
        std::wstring name = text_arg(c, 4);
        for (size_t i = 0; i < s->handlers.size(); ++i)
            if (_wcsicmp(s->handlers[i].name.c_str(), name.c_str()) == 0) {
                s->handlers.erase(s->handlers.begin() + (long)i);
                if (s->handlers.empty())
                    s->disconnect();
                ret_int(c, 1);
                return;
            }
        ret_int(c, 0);
        return;
    }
    case 3: {  // the object itself
        IDispatch* obj = nullptr;
        if (!dispatch_of(s, &obj)) {
            com_fail(ctx, E_NOINTERFACE, "DialogObject");
            return;
        }
        val_clear(ctx, c->result);
        c->result->type = VT_KCOM;
        c->result->variant.vt = VT_DISPATCH;
        c->result->variant.pdispVal = obj;  // the reference moves into the value
        return;
    }
    case 4: {  // a parameter of the event being reported
        VARIANT* p = event_param(c, s);
        if (!p)
            return;
        Variant copy;
        HRESULT hr = VariantCopyInd(&copy.v, p);
        if (SUCCEEDED(hr) && copy.v.vt == (VT_BYREF | VT_VARIANT))
            hr = VariantCopyInd(&copy.v, copy.v.pvarVal);
        if (FAILED(hr)) {
            com_fail(ctx, hr, "DialogObject");
            return;
        }
        ValueRecord v;
        vars_init_value(&v);
        if (!com_take_variant(ctx, &copy.v, &v))
            return;
        val_clear(ctx, c->result);
        *c->result = v;
        return;
    }
    case 5: {  // a new value for a parameter passed by reference
        VARIANT* p = event_param(c, s);
        if (!p)
            return;
        if (!(p->vt & VT_BYREF)) {
            ctx->error = MSG_DLG_REQUEST_UNSUPPORTED;
            return;
        }
        Variant value;
        if (!arg_given(c, 5) || !com_to_variant(ctx, &c->args[5], VT_EMPTY, &value.v)) {
            if (!ctx->error)
                ctx->error = MSG_BAD_VALUE;
            return;
        }
        HRESULT hr = store_byref(p, &value.v);
        if (FAILED(hr)) {
            com_fail(ctx, hr, "DialogObject");
            return;
        }
        ret_int(c, 1);
        return;
    }
    }
    ctx->error = MSG_DLG_BAD_REQUEST;
}

LRESULT CALLBACK comwin_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CREATE: {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
        const auto* make = static_cast<const ComWinCreate*>(cs->lpCreateParams);
        if (!make || make->size != sizeof(ComWinCreate) || !make->ctx)
            return -1;
        auto* s = new ComWin;
        s->ctx = make->ctx;
        s->hwnd = w;
        SetWindowLongPtrW(w, GWLP_USERDATA, (LONG_PTR)s);
        std::wstring name = cs->lpszName ? cs->lpszName : L"";
        size_t a = name.find_first_not_of(L" \t");
        name = a == std::wstring::npos ? std::wstring() : name.substr(a, name.find_last_not_of(L" \t") - a + 1);
        if (name.empty())
            return 0;
        if (!com_start(s->ctx) || !create_object(s->ctx, s, name, make->license))
            return -1;  // the window goes, and with it the state (WM_NCDESTROY)
        return 0;
    }
    case WM_SIZE:
        if (ComWin* s = win_of(w); s && s->host)
            MoveWindow(s->host, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
        return 0;
    case WM_TIMER:
        if (ComWin* s = win_of(w); s && wp == RETRY_TIMER)
            retry(s);
        return 0;
    case WM_DESTROY:
        if (ComWin* s = win_of(w)) {
            KillTimer(w, RETRY_TIMER);
            s->disconnect();
        }
        return 0;
    case WM_NCDESTROY:
        // The host window is gone by now, and with it the site's hold on
        // the control.
        if (ComWin* s = win_of(w)) {
            SetWindowLongPtrW(w, GWLP_USERDATA, 0);
            s->magic = 0;
            delete s;
        }
        break;
    case COMWIN_REQUEST: {
        ComWin* s = win_of(w);
        auto* req = reinterpret_cast<ComWinRequest*>(lp);
        if (!s || !req || req->size != sizeof(ComWinRequest))
            return 0;
        request(s, static_cast<CallDesc*>(req->call));
        return 1;
    }
    }
    return DefWindowProcW(w, msg, wp, lp);
}

// The class is there before any dialog of a run is built.
void register_class(EngineContext*)
{
    static bool done = false;
    if (done)
        return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = comwin_proc;
    wc.hInstance = engine_module();
    wc.lpszClassName = KV_CLASS_COMWIN;
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.hCursor = LoadCursorW(nullptr, (LPCWSTR)IDC_ARROW);
    done = RegisterClassW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

extern const BuiltinFamily family_com_window = {"COM control window", nullptr, 0, register_class};
