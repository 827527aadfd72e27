// The function dispatcher: argument conversion by type code, the wide flag,
// routing by id, result normalisation and the pending math error.
//
// Routing. Built-in ids (0 .. NKEYTOKENS-1) go to the worker that a family
// table names; the table index below replaces the four id-range switches of
// the original design (A: ids up to 236, B: 237-384, C: 385-533, D: 534 and
// above), so an id whose family is not built yet answers 3046 like an id that
// no family knows. Host functions (1000-1998) go through ctx->host_entry
// with the version-4 conventions, user-defined functions (4000-4998) to
// udf_call, extender functions (10000-10500) to the extender host.
#include "dispatch.h"
#include "arrays.h"
#include "eval.h"
#include "heap.h"
#include "hooks.h"
#include "msgtext.h"
#include "platform.h"
#include "keywords.h"
#include "korext.h"
#include "msgids.h"
#include "vars.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

std::span<const BuiltinFamily* const> registered_families;
ExtenderCallFn extender_route;

// ---------------------------------------------------------------------------
// The worker of every built-in id, found once per process by keyword name.

struct BuiltinIndex {
    BuiltinFn fn[1024] = {};
    BuiltinIndex()
    {
        platform_init();
        for (const BuiltinFamily* family : registered_families) {
            if (!family)
                continue;
            for (size_t i = 0; i < family->count; ++i) {
                const BuiltinEntry& e = family->entries[i];
                int id = find(e.name);
                if (id >= 0 && !fn[id])  // the first family to claim a name keeps it
                    fn[id] = e.fn;
            }
        }
    }
    static int find(const char* name)
    {
        for (int id = 0; id < NKEYTOKENS && id < 1024; ++id)
            if (strcmp(kw_table[id].name, name) == 0)
                return id;
        return -1;
    }
};

const BuiltinIndex& builtin_index()
{
    static const BuiltinIndex index;
    return index;
}

// ---------------------------------------------------------------------------
// Argument conversion.

int type_code(uint64_t argtypes, int i)
{
    return (int)((argtypes >> (4 * (i - 1))) & 0xF);
}

bool holds_wide(const ValueRecord* v)
{
    if ((v->type & VT_KWSTR) && v->wtext)
        return true;
    return (v->type & VT_KCOM) && (v->variant.vt == VT_BSTR || v->variant.vt == (VT_BSTR | VT_BYREF));
}

bool wide_flag(const ArgumentBlock* args, int argc, uint64_t argtypes)
{
    for (int i = 1; i <= argc; ++i) {
        int code = type_code(argtypes, i);
        if ((code == ARG_STR || (code == ARG_WNTSTR && platform.nt)) && holds_wide(&args->arg[i]))
            return true;
    }
    return false;
}

bool as_string(EngineContext* ctx, ValueRecord* v, bool wide, int* code)
{
    *code = wide ? (int)MSG_NOT_A_WIDE_STRING : (int)MSG_NOT_A_STRING;
    return wide ? val_make_wtext(ctx, v) : val_make_text(ctx, v);
}

// Converts argument i as its type code demands; on failure the conversion's
// own error code stands, else the code of the type.
bool convert(EngineContext* ctx, ValueRecord* v, int code, bool wide, int i)
{
    bool ok = true;
    int failure = 0;
    switch (code) {
    case ARG_ANSI: ok = as_string(ctx, v, false, &failure); break;
    case ARG_FLOAT: ok = val_make_float(ctx, v); failure = MSG_NOT_A_FLOAT; break;
    case ARG_ARRAY: ok = (v->type & VT_KARRAY) != 0; failure = MSG_NOT_AN_ARRAY; break;
    case ARG_VARIANT:
        failure = MSG_NOT_A_VARIANT;
        if (!(v->type & VT_KCOM)) {
            ok = com_make_variant(ctx, v) != 0;
            v->slot = -1;  // the new variant is this record's own
        }
        break;
    case ARG_WIDE: ok = as_string(ctx, v, true, &failure); break;
    case ARG_STR: ok = as_string(ctx, v, wide, &failure); break;
    case ARG_NTSTR: ok = as_string(ctx, v, platform.nt, &failure); break;
    case ARG_WNTSTR: ok = as_string(ctx, v, wide && platform.nt, &failure); break;
    case ARG_ANY: break;
    default:  // 0 and 9..14: integer
        failure = MSG_NOT_A_NUMBER;
        ok = val_make_int(ctx, v);
        if (!ok) {
            char format[128] = "", line[160];
            msg_load(ctx, MSG_ARG_NOT_CONVERTED, format, sizeof format);
            snprintf(line, sizeof line, format, i);
            err_append_info(ctx, line);
        }
        break;
    }
    if (!ok && !ctx->error)
        ctx->error = failure;
    return ok;
}

// ---------------------------------------------------------------------------
// Host functions: the extender contract, version 4.

ExtenderServices services_for(EngineContext* ctx, ValueRecord* result)
{
    ExtenderServices s{};
    s.context = ctx;
    s.result = result;
    s.version = 1010;
    s.size = sizeof s;
    s.context_handle = ctx->self;
    s.owner = ctx->main_window;
    return s;
}

// A string argument the call takes wide goes in its wide form when it has
// one, so that the host sees text outside the code page as it is.
void to_ext(EngineContext* ctx, const ValueRecord* v, ExtValue* e, bool wide)
{
    e->variant = v->variant;
    e->real = v->real;
    e->integer = v->integer;
    e->type = v->type;
    if (v->type & VT_KARRAY) {
        e->text = v->text;
    } else if (wide && (v->type & VT_KWSTR) && v->wtext) {
        e->text = (uintptr_t)heap_wtext(ctx, v->wtext);
        e->type &= ~VT_KSTR;
    } else if ((v->type & VT_KSTR) && v->text) {
        e->text = (uintptr_t)heap_text(ctx, v->text);
        e->type &= ~VT_KWSTR;
    } else if ((v->type & VT_KWSTR) && v->wtext) {
        e->text = (uintptr_t)heap_wtext(ctx, v->wtext);
    }
}

void host_call(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    if (!ctx->host_entry)
        return;  // a host without an entry: nothing to do
    ExtValue ext[MAX_ARGS] = {};
    for (int i = 1; i <= c->argc; ++i) {
        const int code = type_code(c->argtypes, i);
        to_ext(ctx, &c->args[i], &ext[i - 1],
               code == ARG_WIDE || (code == ARG_STR && c->wide) ||
                   (code == ARG_NTSTR && platform.nt) || (code == ARG_WNTSTR && c->wide && platform.nt));
    }
    ExtValue answer{};
    ExtenderServices services = services_for(ctx, c->result);
    uint32_t instance = 0;
    int32_t status = ctx->host_entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC,
                                     c->id - PARENTSTART, DudizAnswer, &services, &instance, ext,
                                     c->argc, &answer);
    if (status < 0)
        dispatch_ext_status(ctx, status);
}

}  // namespace

// A negative status of an extender or host call.
void dispatch_ext_status(EngineContext* ctx, int32_t status)
{
    switch (status) {
    case -1: ctx->error = MSG_EXT_MINOR_ERROR; break;
    case -2: ctx->error = MSG_EXT_MODERATE_ERROR; break;
    case -4: ctx->error = MSG_EXT_NO_RESULT_MEMORY; break;
    case -5: ctx->error = MSG_USER_CANCEL; break;
    case -6: ctx->error = MSG_HOST_STOP; break;
    case -7: ctx->error = MSG_EXT_ARRAY_ERROR; break;
    default: ctx->error = MSG_EXT_SEVERE_ERROR; break;  // -3 and below -7
    }
}

void dispatch_set_families(std::span<const BuiltinFamily* const> families)
{
    registered_families = families;
}

std::span<const BuiltinFamily* const> dispatch_families() { return registered_families; }

void dispatch_set_extender(ExtenderCallFn route) { extender_route = route; }

void dispatch_run_start(EngineContext* ctx)
{
    for (const BuiltinFamily* family : registered_families)
        if (family && family->run_start)
            family->run_start(ctx);
}

void dispatch_run_end(EngineContext* ctx)
{
    for (const BuiltinFamily* family : registered_families)
        if (family && family->run_end)
            family->run_end(ctx);
}

void dispatch_release(EngineContext* ctx)
{
    for (const BuiltinFamily* family : registered_families)
        if (family && family->release)
            family->release(ctx);
}


// User-defined functions (exec/udf.h). Until the function module is linked
// in, calls of ids 4000+ answer 3046; its own definition replaces this one.
int udf_call(EngineContext* ctx, int id, ValueRecord* result, ValueRecord* args, int argc);
__attribute__((weak)) int udf_call(EngineContext* ctx, int, ValueRecord*, ValueRecord*, int)
{
    ctx->error = MSG_FUNCTION_NOT_DEFINED;
    return 0;
}

extern "C" int32_t WINAPI DudizAnswer(int32_t status, uint32_t magic, ExtenderServices* services,
                                      ExtValue* answer)
{
    (void)magic;
    if (!services || !services->context || !answer)
        return -4;
    EngineContext* ctx = static_cast<EngineContext*>(services->context);
    const uint32_t t = answer->type;
    if (status < 0) {
        char text[256] = "";
        if (!(t & (VT_KCOM | VT_KARRAY | VT_KWSTR | VT_KFLOAT | VT_KINT)) && answer->text)
            snprintf(text, sizeof text, "%s", reinterpret_cast<const char*>(answer->text));
        else
            msg_load(ctx, MSG_EXT_UNDEFINED_ERROR, text, sizeof text);
        err_append_info(ctx, text);
        lstrcpynA(ctx->ext_last_error, text, sizeof ctx->ext_last_error);
        return status;
    }
    ValueRecord* r = services->result;
    if (!r || (t & (VT_KCOM | VT_KCOM2)) == (VT_KCOM | VT_KCOM2))
        return -4;
    ValueRecord v;
    vars_init_value(&v);
    const int32_t saved = ctx->error;
    if (t & VT_KCOM) {
        v.variant = answer->variant;  // taken over
        v.type = VT_KCOM;
    } else if (t & VT_KARRAY) {
        // The result shares the array: the extender's own reference (an
        // argument's, or one it made and releases) stays its own.
        if (!arr_header((uint32_t)answer->text))
            return -4;
        v.text = (uint32_t)answer->text;
        v.type = VT_KARRAY;
        arr_addref(ctx, v.text);
    } else if (t & VT_KWSTR) {
        v.wtext = heap_copy(ctx, reinterpret_cast<const wchar_t*>(answer->text));
        v.type = VT_KWSTR;
    } else if (t & VT_KFLOAT) {
        v.real = answer->real;
        v.type = VT_KFLOAT;
    } else if (t & VT_KINT) {
        v.integer = answer->integer;
    } else if (t & VT_KSTR) {
        v.text = heap_copy(ctx, reinterpret_cast<const char*>(answer->text));
        v.type = VT_KSTR;
    } else if (t & 0x1000) {
        v.wtext = heap_copy(ctx, reinterpret_cast<const wchar_t*>((uintptr_t)answer->integer));
        v.type = VT_KWSTR;
    } else {
        return -4;
    }
    if ((v.type & (VT_KSTR | VT_KWSTR)) && !v.text && !v.wtext) {
        ctx->error = saved;  // the caller reports the status instead
        return -4;
    }
    val_clear(ctx, r);
    *r = v;
    return status;
}

void dispatch_init_result(EngineContext* ctx, ValueRecord* result)
{
    vars_init_value(result);
}

void dispatch_call(EngineContext* ctx, const char* name, int id, ValueRecord* result,
                   ArgumentBlock* args, bool raw, int argc, uint64_t argtypes)
{
    eval_math_hook_install();
    dispatch_init_result(ctx, result);
    const bool udf = id >= UDFSTART && id < UDFSTART + 999;
    bool wide = false;
    if (!raw && !udf) {
        wide = wide_flag(args, argc, argtypes);
        for (int i = 1; i <= argc; ++i)
            if (!convert(ctx, &args->arg[i], type_code(argtypes, i), wide, i))
                return;
    }
    CallDesc call{ctx, id, argc, result, args->arg, wide, argtypes, name};
    // Named in the report of a fault that the call does not come back from.
    const int32_t outer_call = ctx->calling;
    ctx->calling = id + 1;
    if (id >= 0 && id < NKEYTOKENS) {
        BuiltinFn fn = id < 1024 ? builtin_index().fn[id] : nullptr;
        if (fn)
            fn(&call);
        else
            ctx->error = MSG_FUNCTION_NOT_DEFINED;
    } else if (id >= PARENTSTART && id < PARENTSTART + 999) {
        host_call(&call);
    } else if (udf) {
        udf_call(ctx, id, result, args->arg, argc);
    } else if (id >= ADDONSTART && id - ADDONSTART < ctx->nNextExtEntry && extender_route) {
        extender_route(&call);
    } else {
        ctx->error = MSG_FUNCTION_NOT_DEFINED;
    }
    ctx->calling = outer_call;
    // A numeric result never also carries a string.
    if ((result->type & (VT_KINT | VT_KFLOAT)) && !(result->type & VT_KARRAY)) {
        if (result->text)
            VFree(ctx, result->text);
        if (result->wtext)
            VFree(ctx, result->wtext);
        result->text = result->wtext = 0;
        result->type &= ~(VT_KSTR | VT_KWSTR);
    }
    eval_math_check(ctx);
}

// ---------------------------------------------------------------------------
// Helpers for workers.

void ret_text(CallDesc* c, const char* text, size_t len)
{
    uint32_t off = heap_copy(c->ctx, text, len);
    if (off)
        ret_heap_text(c, off);
}

void ret_text(CallDesc* c, const char* text)
{
    ret_text(c, text, text ? strlen(text) : 0);
}

void ret_wtext(CallDesc* c, const wchar_t* text, size_t len)
{
    uint32_t off = heap_copy(c->ctx, text, len);
    if (off)
        ret_heap_wtext(c, off);
}

void ret_wtext(CallDesc* c, const wchar_t* text)
{
    ret_wtext(c, text, text ? wcslen(text) : 0);
}

void ret_int(CallDesc* c, int32_t value)
{
    val_clear(c->ctx, c->result);
    c->result->integer = value;
}

void ret_float(CallDesc* c, double value)
{
    if (!eval_float_result(c->ctx, &value))
        return;
    val_clear(c->ctx, c->result);
    c->result->type = VT_KFLOAT;
    c->result->real = value;
}

void ret_heap_text(CallDesc* c, uint32_t offset)
{
    val_clear(c->ctx, c->result);
    c->result->type = VT_KSTR;
    c->result->text = offset;
}

void ret_heap_wtext(CallDesc* c, uint32_t offset)
{
    val_clear(c->ctx, c->result);
    c->result->type = VT_KWSTR;
    c->result->wtext = offset;
}

const char* arg_text(const CallDesc* c, int i)
{
    if (i > c->argc || !(c->args[i].type & VT_KSTR) || !c->args[i].text ||
        (c->args[i].type & VT_KARRAY))
        return "";
    return heap_text(c->ctx, c->args[i].text);
}

const wchar_t* arg_wtext(const CallDesc* c, int i)
{
    if (i > c->argc || !(c->args[i].type & VT_KWSTR) || !c->args[i].wtext)
        return L"";
    return heap_wtext(c->ctx, c->args[i].wtext);
}
