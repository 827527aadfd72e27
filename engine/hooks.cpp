// Defaults of the hooks in hooks.h, each in a section its owner removes.
#include "hooks.h"
#include "heap.h"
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
    UINT cp = ctx->code_page ? ctx->code_page : CP_ACP;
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

// --- Call levels (default until user-defined functions exist)
bool vars_report_suppressed(EngineContext*) { return false; }
