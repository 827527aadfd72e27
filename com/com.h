// The COM object layer: COM values (type bit 0x200, a VARIANT that holds its
// own reference), member calls through IDispatch, conversions between script
// values and VARIANTs, collections, events, and the mapping of COM failures
// to the engine's error codes.
//
// The evaluator reaches this layer only through the hook table of hooks.h,
// which com_layer_hooks fills; the functions scripts call are the families
// of session.cpp, create.cpp, collect.cpp, types.cpp, consts.cpp and
// events.cpp.
#pragma once
#include "context.h"
#include "dispatch.h"
#include "eval.h"
#include "heap.h"
#include "hooks.h"
#include <oaidl.h>
#include <ocidl.h>
#include <string>
#include <vector>

// One counted reference, released on every path.
template <typename T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    explicit ComRef(T* q) : p(q) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    void reset(T* q = nullptr)
    {
        if (p)
            p->Release();
        p = q;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    T** out()
    {
        reset();
        return &p;
    }
    T* take()
    {
        T* q = p;
        p = nullptr;
        return q;
    }
};

// A VARIANT cleared on every path.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
};

// An IDispatch object of the layer's own (constants, event sinks): its
// reference count, and no type information. `answers` names the
// interfaces beyond IUnknown and IDispatch it takes.
struct OwnDispatch : IDispatch {
    LONG refs = 1;
    virtual ~OwnDispatch() = default;
    virtual bool answers(REFIID) const { return false; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || answers(riid)) {
            *out = static_cast<IDispatch*>(this);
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
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

// The table the engine's hooks are filled from (values.cpp).
extern const ComHooks com_layer_hooks;

// --- session.cpp: COM on the script's thread
// Initialises COM (apartment-threaded) for this context on first use:
// true, or false with 1129.
bool com_start(EngineContext* ctx);
// Uninitialises it when the context is released (after ending the event
// connections).
void com_stop(EngineContext* ctx);

// The CLSID of a class name (a ProgID, or a CLSID in braces): false with
// the failure in `hr` (CO_E_CLASSSTRING for a class that is not there).
bool com_class_id(const wchar_t* name, CLSID* out, HRESULT* hr);

// --- events.cpp: event connections
// The object's default source interface and its description: from the
// object's class information, else from its first connection point and
// its type library.
bool com_source_interface(IDispatch* obj, IConnectionPointContainer* cpc, IID* iid, ITypeInfo** out);
// Ends every connection of the context (at the end of a run and before COM
// is uninitialised).
void com_events_release(EngineContext* ctx);

// --- errors.cpp: failures
// The engine error of an HRESULT (1298 when none is known).
int com_error_code(HRESULT hr);
// Stores the error of a failed COM call: writes the [COM Sub-system] record
// (the failing step, the code, the system's text), shows the exception
// report when `info` carries one (or the object's error information), and
// sets ctx->error unless an error is already set.
void com_fail(EngineContext* ctx, HRESULT hr, const char* step, EXCEPINFO* info = nullptr);
// The report of a parameter `Invoke` refused: the script variable that
// supplied it, or its position.
void com_param_report(EngineContext* ctx, const char* variable, int position);

// --- values.cpp: COM values
// The object a value holds: its IDispatch (a reference of the caller's own),
// or false with 1540 (a released or empty object) or 3131 (not an object).
bool com_object_of(EngineContext* ctx, const ValueRecord* v, IDispatch** out);
bool com_dispatch_of(EngineContext* ctx, const VARIANT* v, IDispatch** out);
// Makes `out` the script value of a VARIANT that is taken over (cleared):
// safe arrays become script arrays, by-reference values their targets,
// anything else a COM value.
bool com_take_variant(EngineContext* ctx, VARIANT* v, ValueRecord* out);
// The text of a variant by the layer's rules (YmdHms dates, VT_R4 cut to six
// decimals, objects as their handle numbers), as UTF-16 in `out`.
bool com_variant_text(EngineContext* ctx, const VARIANT* v, std::wstring* out);
// The VARENUM name of a type ("VT_I4", "VT_BYREF|VT_ARRAY", "<unknown>").
const char* com_vt_name(VARTYPE vt);
// Converts a wide text to the engine's code page, into the string heap.
uint32_t com_heap_text(EngineContext* ctx, const wchar_t* text, size_t len);

// --- args.cpp: script values to VARIANTs
// The variant type an argument is converted to: VT_EMPTY lets the value
// choose; VT_BYREF marks a parameter passed by reference.
// Fills `out` from `value` for a parameter of type `target`; false with the
// error set (1257, 1648, 1649, 1517, 1518, 1726).
bool com_to_variant(EngineContext* ctx, const ValueRecord* value, VARTYPE target, VARIANT* out);

// --- buffers.cpp: binary buffers as arguments (BinaryOleType)
bool com_binary_to_variant(EngineContext* ctx, int32_t handle, VARIANT* out);
// Whether the buffer is passed out (by reference), and the copy back of what
// the object left in the argument.
bool com_binary_passed_out(EngineContext* ctx, int32_t handle);
void com_binary_copy_back(EngineContext* ctx, int32_t handle, const VARIANT* v);

// --- types.cpp: explicitly typed values (ObjectType, DataCast)
// A type name ("BSTR", "VT_I4", "ARRAY|UI1") as its VARTYPE.
bool com_type_from_name(const char* name, VARTYPE* out);
// `value` as a variant of type `vt`, marked as explicitly typed.
bool com_typed_value(EngineContext* ctx, const ValueRecord* value, VARTYPE vt, ValueRecord* out);

// --- invoke.cpp: member calls
struct ComCall {
    std::vector<ValueRecord> args;  // the script's arguments, in order
    std::vector<VARTYPE> types;     // explicit types (ObjectType), VT_EMPTY none
};
// Invokes `member` (a name, or null for the default member) of `object` with
// the arguments; `put` (or null) is the value to assign. The result goes
// into `result` (a cleared record); by-reference arguments that came from
// variables get their new values. False with ctx->error set.
bool com_invoke(EngineContext* ctx, IDispatch* object, const wchar_t* member, ComCall* call,
                const ValueRecord* put, ValueRecord* result);
// Reads an argument list of a raw-argument call (current token the `(`)
// into `call`; afterwards the current token is the `)`.
bool com_read_args(EngineContext* ctx, ComCall* call, int close_op);
void com_clear_args(EngineContext* ctx, ComCall* call);

// --- arrays.cpp: SAFEARRAYs
bool com_array_to_safearray(EngineContext* ctx, const ValueRecord* array, VARTYPE element,
                            VARIANT* out);
bool com_safearray_to_array(EngineContext* ctx, SAFEARRAY* sa, VARTYPE vt, ValueRecord* out);

// --- create.cpp: ObjectClose, also ObjectCollectionClose: releases the
// object held by the variable that argument 1 was read from.
void com_fn_release_variable(CallDesc* c);

// --- collect.cpp: enumerators
bool com_enumerator_of(EngineContext* ctx, const ValueRecord* collection, ValueRecord* out);
int com_enumerator_next(EngineContext* ctx, const ValueRecord* enumerator, ValueRecord* item);

// --- member.cpp: the hooks of the evaluator for object[...]
void com_member_read_element(EngineContext* ctx, const ValueRecord* object, ValueRecord* result);
void com_member_assign_element(EngineContext* ctx, const ValueRecord* object);
