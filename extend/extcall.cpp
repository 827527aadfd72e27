// Calling an extender function: the arguments as ExtValues (or the older
// forms of interface versions 1 to 3), the ten-argument entry, and the
// extender's status turned into the engine's error codes.
#include "extenders.h"
#include "extservices.h"
#include "eval.h"
#include "heap.h"
#include "keywords.h"
#include "msgids.h"
#include "msgtext.h"
#include "numconv.h"
#include "platform.h"
#include "vars.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// The service routines whose addresses ext_services puts into every services block; they are
// declared with WINAPI so their addresses match the calling convention extenders use to call back.
uintptr_t WINAPI DLLServices(HGLOBAL, int32_t, const char*, const char*, uintptr_t, uintptr_t);
int32_t WINAPI DllVarHandler(HGLOBAL, const char*, ExtValue*, int32_t, int32_t);
int32_t WINAPI DllVarHandlerW(HGLOBAL, const wchar_t*, ExtValue*, int32_t, int32_t);
int32_t WINAPI DllBinaryServices(HGLOBAL, int32_t, int32_t, int32_t);
int32_t WINAPI DllStoreErrorInfo(HGLOBAL, const char*);
int32_t WINAPI DllArrHandler(HGLOBAL, ExtValue*, int32_t, int32_t, int32_t, int32_t, int32_t,
                             ExtValue*, int32_t, int32_t);
int32_t WINAPI DllArrayServices(HGLOBAL, ExtValue*, int32_t, void*, int32_t, int32_t);
int32_t WINAPI DllArrayStringsToAnsi(HGLOBAL, ExtValue*, int32_t);
int32_t WINAPI DllArrayStringsToUnicode(HGLOBAL, ExtValue*, int32_t);
int32_t WINAPI DllArraySwapElements(HGLOBAL, ExtValue*, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t);
}

namespace {

constexpr int LEGACY_TEXTS = 5;  // version 1 receives the first five arguments as texts

// The version-1 entry takes twelve parameters, and the last five are the argument texts that
// ext_call fills from the first LEGACY_TEXTS arguments.
typedef int32_t(WINAPI* LegacyEntry)(HWND, HINSTANCE, uint32_t, int32_t, void*,
                                     ExtenderServices*, uint32_t*, const char*, const char*,
                                     const char*, const char*, const char*);
// Versions 2 and 3 take an array of LegacyValue with its count and an answer slot in place of the
// five texts.
typedef int32_t(WINAPI* LegacyCall)(HWND, HINSTANCE, uint32_t, int32_t, void*, ExtenderServices*,
                                    uint32_t*, LegacyValue*, int32_t, LegacyValue*);

// Four bits per argument, with argument 1 in the lowest nibble; for argtypes 0x321 and i = 2 the
// shift is 4, giving 0x32 & 0xF = 2.
int type_code(uint64_t argtypes, int i)
{
    return (int)((argtypes >> (4 * (i - 1))) & 0xF);
}

// The text form the argument's type code asked the dispatcher for.
bool wants_wide(const CallDesc* c, int code)
{
    // ARG_STR follows the call's wide flag, ARG_NTSTR is wide only on NT, and ARG_WNTSTR needs
    // both; every other code gets ANSI text.
    switch (code) {
    case ARG_WIDE: return true;
    case ARG_STR: return c->wide;
    case ARG_NTSTR: return platform.nt;
    case ARG_WNTSTR: return c->wide && platform.nt;
    default: return false;
    }
}

// Argument i as an ExtValue; strings point into the heap for the call.
bool to_ext(CallDesc* c, int i, ExtValue* e)
{
    // i counts from 1, as c->args and type_code do, while the caller stores the result at ext[i -
    // 1].
    EngineContext* ctx = c->ctx;
    ValueRecord* v = &c->args[i];
    const int code = type_code(c->argtypes, i);
    // Extenders get plain values, not the engine's COM copies.
    const bool plain = (v->type & VT_KCOM) && code != ARG_VARIANT && code != ARG_ANY;
    // The COM value is converted in place to wide text; on failure an error already set is kept,
    // and ext_call returns before the extender is called.
    if (plain && !val_make_wtext(ctx, v)) {
        if (!ctx->error)
            ctx->error = MSG_NOT_A_WIDE_STRING;
        return false;
    }
    // A converted COM value is always handed over in wide form, whatever its type code asked for.
    ext_from_record(ctx, v, e, plain || wants_wide(c, code) ? EXT_FORM_WIDE : EXT_FORM_ANSI);
    // After conversion the ExtValue is marked as a plain wide string and its variant is emptied,
    // so the extender sees no COM part.
    if (plain) {
        e->type = VT_KWSTR;
        VariantInit(&e->variant);
    }
    return true;
}

// The first ten characters of an error text, cut at the first ':', as the
// extended error number.
int32_t leading_number(const char* text)
{
    // Ten characters plus the terminator: "1234:bad" becomes "1234" and gives 1234, while "abc"
    // gives 0 and leaves ext_error as it was.
    char head[11];
    lstrcpynA(head, text, sizeof head);
    if (char* colon = strchr(head, ':'))
        *colon = 0;
    return atoi(head);
}

// A negative status: the error code of the engine, the extended error
// number, the extender's text as the report's second line.
void failed(EngineContext* ctx, int32_t status)
{
    // ext_error starts at 999 and is replaced only when the extender's stored text begins with a
    // nonzero number.
    ctx->ext_error = 999;
    dispatch_ext_status(ctx, status);
    if (int32_t n = leading_number(ctx->ext_last_error))
        ctx->ext_error = n;
    // Statuses -4 to -7 get no supplement line; -1 to -3 and anything below -7 add the message
    // prefix and the extender's text as the second line.
    if (status >= -3 || status < -7) {
        char prefix[64];
        msg_load(ctx, MSG_EXT_ERROR_PREFIX, prefix, sizeof prefix);
        snprintf(ctx->supplement, sizeof ctx->supplement, "%s  %s", prefix,
                 ctx->ext_last_error);
    }
}

// The answer routine of interface versions 2 and 3.
int32_t WINAPI legacy_answer(int32_t status, uint32_t magic, ExtenderServices* services,
                             LegacyValue* answer)
{
    // Without a services block or an answer it returns -4 and never reaches DudizAnswer.
    if (!services || !answer)
        return -4;
    ExtValue e{};
    // An array answer with a negative status passes an empty ExtValue, otherwise it passes only
    // the array's handle; a -4 from DudizAnswer is reported to the legacy extender as -7.
    if (answer->type & VT_KARRAY) {
        if (status < 0)
            return DudizAnswer(status, magic, services, &e);  // the undefined-error text
        e.type = VT_KARRAY;
        e.text = (uintptr_t)answer->text;
        int32_t r = DudizAnswer(status, magic, services, &e);
        return r == -4 ? -7 : r;
    }
    e.real = answer->real;
    e.integer = answer->integer;
    // Only the integer, string and float bits of the legacy type are passed on to DudizAnswer.
    e.type = (uint32_t)answer->type & (VT_KINT | VT_KSTR | VT_KFLOAT);
    e.text = (uintptr_t)answer->text;
    return DudizAnswer(status, magic, services, &e);
}

// The answer routine of interface version 1: kind 0 an integer in `value`,
// 2 a number written in `text`, anything else an ANSI string.
int32_t WINAPI first_answer(int32_t status, uint32_t magic, ExtenderServices* services,
                            int32_t kind, int32_t value, const char* text)
{
    // The context is required as well because a number sent as text is parsed in that context.
    if (!services || !services->context)
        return -4;
    ExtValue e{};
    // A negative status, or any kind other than 0 and 2, is answered as a string, and a null text
    // becomes "".
    if (status < 0 || (kind != 0 && kind != 2)) {
        e.type = VT_KSTR;
        e.text = (uintptr_t)(text ? text : "");
    } else if (kind == 0) {
        e.type = VT_KINT;
        e.integer = value;
    } else {
        e.type = VT_KFLOAT;
        EngineContext* ctx = static_cast<EngineContext*>(services->context);
        // A null text, or one that does not parse as a number, answers 0.
        if (!text || !text_to_float(ctx, text, &e.real))
            e.real = 0;
    }
    return DudizAnswer(status, magic, services, &e);
}

// Versions 2 and 3: the arguments as LegacyValues, other types through
// their text form.
int32_t call_legacy(CallDesc* c, LegacyCall entry, ExtenderServices* services, uint32_t* instance,
                    const ExtValue* ext)
{
    // ext holds the arguments from index 0 while c->args starts at 1, hence i + 1 below.
    EngineContext* ctx = c->ctx;
    LegacyValue args[MAX_ARGS] = {};
    for (int i = 0; i < c->argc; ++i) {
        const ExtValue& e = ext[i];
        LegacyValue& l = args[i];
        l.real = e.real;
        l.integer = e.integer;
        // Numbers keep their type bits; strings, and values that can become text, are passed as
        // heap text; arrays and other values set MSG_NOT_A_STRING and return 0 without calling,
        // which ext_call detects through ctx->error.
        if (e.type & (VT_KINT | VT_KFLOAT)) {
            l.type = (int32_t)(e.type & (VT_KINT | VT_KFLOAT));
        } else if (!(e.type & VT_KARRAY) && (c->args[i + 1].type & VT_KSTR || val_make_text(ctx, &c->args[i + 1]))) {
            l.type = VT_KSTR;
            l.text = heap_text(ctx, c->args[i + 1].text);
        } else {
            if (!ctx->error)
                ctx->error = MSG_NOT_A_STRING;
            return 0;
        }
    }
    // This answer slot is not read afterwards; results reach the engine through legacy_answer,
    // which hands them to DudizAnswer.
    LegacyValue answer{};
    // c->id here is the extender's own function number, because ext_call passes a copy with the id
    // replaced.
    return entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC, c->id,
                 reinterpret_cast<void*>(legacy_answer),
                 services, instance, args, c->argc, &answer);
}

}  // namespace

// A fresh block is built for each call; loading, enumeration and unloading pass a null result.
ExtenderServices ext_services(EngineContext* ctx, ValueRecord* result)
{
    ExtenderServices s{};
    s.context = ctx;
    s.result = result;
    s.version = 1010;
    s.size = sizeof s;
    s.services = reinterpret_cast<void*>(DLLServices);
    s.context_handle = ctx->self;
    s.token = ctx->svc.token;
    s.owner = ctx->main_window;
    s.var_handler = reinterpret_cast<void*>(DllVarHandler);
    s.arr_handler = reinterpret_cast<void*>(DllArrHandler);
    s.array_services = reinterpret_cast<void*>(DllArrayServices);
    s.store_error = reinterpret_cast<void*>(DllStoreErrorInfo);
    s.binary_services = reinterpret_cast<void*>(DllBinaryServices);
    s.var_handler_w = reinterpret_cast<void*>(DllVarHandlerW);
    s.strings_to_ansi = reinterpret_cast<void*>(DllArrayStringsToAnsi);
    s.strings_to_unicode = reinterpret_cast<void*>(DllArrayStringsToUnicode);
    s.swap_elements = reinterpret_cast<void*>(DllArraySwapElements);
    return s;
}

void ext_call(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    // The row id is EXT_ID_SPAN x (slot + 1) + number, so id 20003 gives slot 1 and number 3; a
    // missing row gives slot -1 and MSG_FUNCTION_NOT_DEFINED.
    const KeywordEntry* row = kw_entry(ctx, c->id);
    const int slot = row ? (int)(row->id / EXT_ID_SPAN) - 1 : -1;
    if (slot < 0 || slot >= EXTENDER_SLOTS || !ctx->extenders[slot].module) {
        ctx->error = MSG_FUNCTION_NOT_DEFINED;
        return;
    }
    EngineContext::ExtenderSlot& s = ctx->extenders[slot];
    const int32_t number = (int32_t)(row->id % EXT_ID_SPAN);
    const char* name = ext_entry_name(s.version);
    // The entry is looked up again on every call by the slot's interface version; when it is
    // absent the box is the only report.
    FARPROC entry = name ? GetProcAddress(s.module, name) : nullptr;
    if (!entry) {
        char text[128];
        msg_load(ctx, MSG_EXT_NO_ENTRY_CALL, text, sizeof text);
        ext_box(ctx, ext_window(ctx), MSG_INTERNAL_ERROR_TITLE, text);
        return;
    }
    // All arguments are converted before any call; the first that fails returns with the error set
    // by to_ext.
    ExtValue ext[MAX_ARGS] = {};
    for (int i = 1; i <= c->argc; ++i)
        if (!to_ext(c, i, &ext[i - 1]))
            return;
    // Cleared so that failed reads only text the extender stored during this call.
    ctx->ext_last_error[0] = 0;
    ExtenderServices services = ext_services(ctx, c->result);
    // A copy, so the caller's descriptor keeps its keyword id while the extender sees its own
    // number.
    CallDesc call = *c;
    call.id = number;
    int32_t status;
    if (s.version == 1) {
        const char* texts[LEGACY_TEXTS];
        for (int i = 0; i < LEGACY_TEXTS; ++i) {
            ValueRecord* v = &c->args[i + 1];
            // An absent argument, or one with no text form, becomes "".
            bool text = i < c->argc && ((v->type & VT_KSTR) || val_make_text(ctx, v));
            texts[i] = text && v->text ? heap_text(ctx, v->text) : "";
        }
        // Cleared so that a failed text conversion above does not fail a version-1 call.
        ctx->error = 0;
        status = reinterpret_cast<LegacyEntry>(reinterpret_cast<void*>(entry))(
            ctx->host_window, ctx->host_instance, KOREXT_MAGIC, number,
            reinterpret_cast<void*>(first_answer), &services, &s.instance, texts[0], texts[1],
            texts[2], texts[3], texts[4]);
    } else if (s.version <= 3) {
        status = call_legacy(&call, reinterpret_cast<LegacyCall>(reinterpret_cast<void*>(entry)),
                             &services, &s.instance, ext);
        // call_legacy returns early with the error set when an argument cannot be passed as a
        // string.
        if (ctx->error)
            return;
    } else {
        // Version 4 and later take the ExtValues as they are and answer through DudizAnswer
        // directly.
        ExtValue answer{};
        status = reinterpret_cast<ExtEntryProc>(reinterpret_cast<void*>(entry))(
            ctx->host_window, ctx->host_instance, KOREXT_MAGIC, number, DudizAnswer, &services,
            &s.instance, ext, c->argc, &answer);
    }
    // Only a negative status is reported; otherwise the result is whatever the answer routine
    // stored.
    if (status < 0)
        failed(ctx, status);
}
