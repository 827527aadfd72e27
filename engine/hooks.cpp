// Defaults of the hooks in hooks.h, each in a section its owner removes.
#include "hooks.h"
#include "heap.h"
#include "scratch.h"
#include "msgids.h"
#include <oleauto.h>

// --- COM values (default until the object layer exists)
static void default_release_value(EngineContext*, VARIANT* value)
{
    // VariantClear releases whatever the variant holds (frees a BSTR, releases an interface) and
    // leaves it VT_EMPTY. This is the release used for every value while no registered table
    // supplies its own release entry.
    VariantClear(value);
}

// The caller's variant is a bitwise copy that still shares the original's BSTR or interface. It is
// saved to a local, the target is reset without clearing, and VariantCopy then builds an owned
// copy: a new BSTR, or an AddRef on an interface.
static void default_addref_value(EngineContext*, VARIANT* value)
{
    VARIANT shared = *value;
    // VariantInit does not free anything, so the shared contents survive in `shared` for
    // VariantCopy to read. Clearing here instead would release the original's resources.
    VariantInit(value);
    // On failure the target is left empty rather than holding the shared pointer, so a later
    // release cannot free the original's contents a second time.
    if (FAILED(VariantCopy(value, &shared)))
        VariantInit(value);
}

// Converts with the system's variant rules to a BSTR, then to multibyte text in the engine's code
// page, in a new heap block the caller frees. Answers 0 when the conversion fails or the heap is
// full, and sets no ctx->error itself.
static uint32_t default_value_to_text(EngineContext* ctx, const VARIANT* value)
{
    VARIANT text;
    VariantInit(&text);
    // `text` was initialised, so a failed conversion leaves nothing to clear.
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(value), 0, VT_BSTR)))
        return 0;
    UINT cp = engine_code_page(ctx);
    uint32_t result = 0;
    int len = text.bstrVal ? (int)SysStringLen(text.bstrVal) : 0;
    // The first call, with a null buffer, only measures. For example, "abc" in a single-byte code
    // page gives 3 bytes, so VMalloc is asked for 4 to hold the terminator. A null BSTR, an empty
    // one, or a failed measure gives 0 and an empty string.
    int bytes = len ? WideCharToMultiByte(cp, 0, text.bstrVal, len, nullptr, 0, nullptr, nullptr) : 0;
    uint32_t offset = VMalloc(ctx, (uint32_t)bytes + 1);
    if (offset) {
        char* out = heap_text(ctx, offset);
        if (bytes)
            WideCharToMultiByte(cp, 0, text.bstrVal, len, out, bytes, nullptr, nullptr);
        // The length-counted conversion writes no terminator, so it is placed here.
        out[bytes] = 0;
        result = offset;
    }
    // The BSTR is freed on both the success and the heap-full path.
    VariantClear(&text);
    return result;
}

// --- COM conversions and access (defaults until the object layer registers)

static int default_value_to_int(EngineContext*, const VARIANT* value, int32_t* out)
{
    VARIANT v;
    VariantInit(&v);
    // A VT_I4 result holds no resources, so nothing needs clearing. `out` is only written on
    // success.
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(value), 0, VT_I4)))
        return 0;
    *out = v.lVal;
    return 1;
}

static int default_value_to_float(EngineContext*, const VARIANT* value, double* out)
{
    VARIANT v;
    VariantInit(&v);
    // The same holds for VT_R8.
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(value), 0, VT_R8)))
        return 0;
    *out = v.dblVal;
    return 1;
}

static uint32_t default_value_to_wtext(EngineContext* ctx, const VARIANT* value)
{
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(value), 0, VT_BSTR)))
        return 0;
    // heap_copy sets MSG_OUT_OF_STRING_MEMORY on exhaustion. The length comes from SysStringLen,
    // so characters after an embedded NUL are copied too.
    uint32_t result = heap_copy(ctx, text.bstrVal ? (const wchar_t*)text.bstrVal : L"",
                                text.bstrVal ? SysStringLen(text.bstrVal) : 0);
    VariantClear(&text);
    return result;
}

static int default_make_variant(EngineContext* ctx, ValueRecord* r)
{
    VARIANT v;
    VariantInit(&v);
    // The kinds are tried in order: integer, float, wide text, then narrow text. A record flagged
    // for several kinds takes the first match. The text kinds count only with a nonzero heap
    // offset.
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
        // A length of -1 makes the count include the terminator. For "abc", n is 4, so
        // SysAllocStringLen reserves 3 characters, and the second call writes all 4. A failed
        // measure gives n 0 and an empty BSTR.
        int n = MultiByteToWideChar(cp, 0, s, -1, nullptr, 0);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(nullptr, n > 0 ? n - 1 : 0);
        if (v.bstrVal && n > 0)
            MultiByteToWideChar(cp, 0, s, -1, v.bstrVal, n);
    } else {
        return 0;
    }
    // A failed BSTR allocation answers 0 with the record unchanged.
    if (v.vt == VT_BSTR && !v.bstrVal)
        return 0;
    r->variant = v;
    // VT_KCOM marks that the record now holds a variant alongside its other kind.
    r->type |= VT_KCOM;
    return 1;
}

static void default_read_element(EngineContext* ctx, const ValueRecord*, ValueRecord*)
{
    // The result record is left untouched; callers see only ctx->error.
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
}

static void default_assign_element(EngineContext* ctx, const ValueRecord*)
{
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
}

// The empty string is the "not known" answer for ObjectTypeGet.
static const char* default_type_name(EngineContext*, const VARIANT*) { return ""; }

static int default_enum_open(EngineContext* ctx, const ValueRecord*, ValueRecord*)
{
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
    return 0;
}

static int default_enum_next(EngineContext* ctx, const ValueRecord*, ValueRecord*)
{
    ctx->error = MSG_FUNCTION_UNAVAILABLE;
    return 0;
}

// --- the registered table, and the entries every layer calls
static const ComHooks* com_hooks = nullptr;

// Only the pointer is kept, so the table must stay valid for every later call. A null pointer
// returns every entry to its default.
void com_set_hooks(const ComHooks* hooks) { com_hooks = hooks; }

// The table is consulted on each call. A table with some null entries therefore mixes registered
// functions with the defaults above.
#define COM_HOOK(entry, fallback) (com_hooks && com_hooks->entry ? com_hooks->entry : fallback)

void com_release_value(EngineContext* ctx, VARIANT* value)
{
    COM_HOOK(release, default_release_value)(ctx, value);
}

void com_addref_value(EngineContext* ctx, VARIANT* value)
{
    COM_HOOK(addref, default_addref_value)(ctx, value);
}

uint32_t com_value_to_text(EngineContext* ctx, const VARIANT* value)
{
    return COM_HOOK(to_text, default_value_to_text)(ctx, value);
}

uint32_t com_value_to_wtext(EngineContext* ctx, const VARIANT* value)
{
    return COM_HOOK(to_wtext, default_value_to_wtext)(ctx, value);
}

int com_value_to_int(EngineContext* ctx, const VARIANT* value, int32_t* out)
{
    return COM_HOOK(to_int, default_value_to_int)(ctx, value, out);
}

int com_value_to_float(EngineContext* ctx, const VARIANT* value, double* out)
{
    return COM_HOOK(to_float, default_value_to_float)(ctx, value, out);
}

int com_make_variant(EngineContext* ctx, ValueRecord* value)
{
    return COM_HOOK(make_variant, default_make_variant)(ctx, value);
}

void com_read_element(EngineContext* ctx, const ValueRecord* object, ValueRecord* result)
{
    COM_HOOK(read_element, default_read_element)(ctx, object, result);
}

void com_assign_element(EngineContext* ctx, const ValueRecord* object)
{
    COM_HOOK(assign_element, default_assign_element)(ctx, object);
}

const char* com_type_name(EngineContext* ctx, const VARIANT* value)
{
    return COM_HOOK(type_name, default_type_name)(ctx, value);
}

int com_enum_open(EngineContext* ctx, const ValueRecord* collection, ValueRecord* enumerator)
{
    // With the defaults, no enumerator is ever opened, so ForEach over a collection stops at once
    // with ctx->error set.
    return COM_HOOK(enum_open, default_enum_open)(ctx, collection, enumerator);
}

int com_enum_next(EngineContext* ctx, const ValueRecord* enumerator, ValueRecord* item)
{
    return COM_HOOK(enum_next, default_enum_next)(ctx, enumerator, item);
}
