// Defaults of the hooks in hooks.h, each in a section its owner removes.
#include "hooks.h"
#include "heap.h"
#include "scratch.h"
#include <oleauto.h>

// --- COM values (default until the object layer exists)
void com_release_value(EngineContext*, VARIANT* value)
{
    VariantClear(value);
}

void com_addref_value(EngineContext*, VARIANT* value)
{
    VARIANT shared = *value;
    VariantInit(value);
    if (FAILED(VariantCopy(value, &shared)))
        VariantInit(value);
}

uint32_t com_value_to_text(EngineContext* ctx, const VARIANT* value)
{
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(value), 0, VT_BSTR)))
        return 0;
    UINT cp = engine_code_page(ctx);
    uint32_t result = 0;
    int len = text.bstrVal ? (int)SysStringLen(text.bstrVal) : 0;
    int bytes = len ? WideCharToMultiByte(cp, 0, text.bstrVal, len, nullptr, 0, nullptr, nullptr) : 0;
    uint32_t offset = VMalloc(ctx, (uint32_t)bytes + 1);
    if (offset) {
        char* out = heap_text(ctx, offset);
        if (bytes)
            WideCharToMultiByte(cp, 0, text.bstrVal, len, out, bytes, nullptr, nullptr);
        out[bytes] = 0;
        result = offset;
    }
    VariantClear(&text);
    return result;
}

// --- COM conversions and access (default until the object layer exists)
#include "msgids.h"

int com_value_to_int(EngineContext*, const VARIANT* value, int32_t* out)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(value), 0, VT_I4)))
        return 0;
    *out = v.lVal;
    return 1;
}

int com_value_to_float(EngineContext*, const VARIANT* value, double* out)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(value), 0, VT_R8)))
        return 0;
    *out = v.dblVal;
    return 1;
}

uint32_t com_value_to_wtext(EngineContext* ctx, const VARIANT* value)
{
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(value), 0, VT_BSTR)))
        return 0;
    uint32_t result = heap_copy(ctx, text.bstrVal ? (const wchar_t*)text.bstrVal : L"",
                                text.bstrVal ? SysStringLen(text.bstrVal) : 0);
    VariantClear(&text);
    return result;
}

int com_make_variant(EngineContext* ctx, ValueRecord* r)
{
    VARIANT v;
    VariantInit(&v);
    if (r->type & VT_KINT) {
        v.vt = VT_I4;
        v.lVal = r->integer;
    } else if (r->type & VT_KFLOAT) {
        v.vt = VT_R8;
        v.dblVal = r->real;
    } else if ((r->type & VT_KWSTR) && r->wtext) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(heap_wtext(ctx, r->wtext));
    } else if ((r->type & VT_KSTR) && r->text) {
        const char* s = heap_text(ctx, r->text);
        UINT cp = engine_code_page(ctx);
        int n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(nullptr, n > 0 ? n - 1 : 0);
        if (v.bstrVal && n > 0)
            MultiByteToWideChar(cp, 0, s, -1, v.bstrVal, n);
    } else {
        return 0;
    }
    if (v.vt == VT_BSTR && !v.bstrVal)
        return 0;
    r->variant = v;
    r->type |= VT_KCOM;
    return 1;
}

void com_read_element(EngineContext* ctx, const ValueRecord*, ValueRecord*)
{
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
}

void com_assign_element(EngineContext* ctx, const ValueRecord*, const ValueRecord*)
{
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
}

const char* com_type_name(EngineContext*, const VARIANT*) { return ""; }
