// ExtValues: the value records that cross the boundary to an extender.
#include "extservices.h"
#include "arrays.h"
#include "heap.h"
#include "eval.h"
#include "hooks.h"
#include <cstring>
#include <cwchar>

// Fills an extender record from an engine value record. The numbers are copied, the declaration
// bit is dropped from the type, and at most one string form is kept, as a pointer. For example, a
// record holding both forms with form ANSI keeps the ANSI text. A record holding only wide text
// keeps the wide text even when ANSI was asked for.
void ext_from_record(EngineContext* ctx, const ValueRecord* v, ExtValue* e, ExtForm form)
{
    *e = ExtValue{};
    e->variant = v->variant;
    e->real = v->real;
    e->integer = v->integer;
    e->type = v->type & ~VT_KDECL;
    // An array's text field passes through unchanged as its handle, not as a heap pointer, and its
    // type bits are left as they are.
    if (v->type & VT_KARRAY) {
        e->text = v->text;
        return;
    }
    const bool has_a = (v->type & VT_KSTR) && v->text;
    const bool has_w = (v->type & VT_KWSTR) && v->wtext;
    // The wide form wins unless ANSI was asked for and an ANSI text exists, so EXT_FORM_STORED
    // with both forms present gives the wide one.
    const bool wide = has_w && (form != EXT_FORM_ANSI || !has_a);
    if (wide) {
        e->text = (uintptr_t)heap_wtext(ctx, v->wtext);
        e->type &= ~VT_KSTR;
    } else if (has_a) {
        e->text = (uintptr_t)heap_text(ctx, v->text);
        e->type &= ~VT_KWSTR;
    } else {
        // With no text behind either string bit, both bits are cleared, so an extender never sees
        // a string type with a null text.
        e->type &= ~(VT_KSTR | VT_KWSTR);
    }
}

// Looks a name up after lowercasing a copy of it, leaving the caller's text untouched. An empty
// name, or one with no terminator within VARNAMESIZE + 1 bytes, answers VAR_NONE without
// searching.
uint16_t ext_find_variable(EngineContext* ctx, const char* name)
{
    char lowered[VARNAMESIZE + 1];
    const size_t len = strnlen(name, sizeof lowered);
    if (!len || len >= sizeof lowered)
        return VAR_NONE;
    memcpy(lowered, name, len + 1);
    CharLowerBuffA(lowered, (DWORD)len);
    return vars_search(ctx, lowered);
}

// Makes sure the stored record holds the requested string form, building it from the other form
// and keeping it on the record so later calls find it. This answers false only when that
// conversion fails; arrays, records with both or neither form, and EXT_FORM_STORED leave the
// record unchanged.
bool ext_add_form(EngineContext* ctx, ValueRecord* stored, ExtForm form)
{
    const bool has_a = (stored->type & VT_KSTR) && stored->text;
    const bool has_w = (stored->type & VT_KWSTR) && stored->wtext;
    if ((stored->type & VT_KARRAY) || (has_a && has_w) || (!has_a && !has_w) ||
        form == EXT_FORM_STORED || (form == EXT_FORM_ANSI ? has_a : has_w))
        return true;
    // A copy of the string fields only: the record may be shorter than a
    // ValueRecord (a 44-byte array element).
    ValueRecord v;
    vars_init_value(&v);
    // Only the string bits are copied, so the conversion sees nothing but the present text.
    v.type = stored->type & (VT_KSTR | VT_KWSTR);
    v.text = stored->text;
    v.wtext = stored->wtext;
    if (!(form == EXT_FORM_ANSI ? val_make_text(ctx, &v) : val_make_wtext(ctx, &v)))
        return false;
    // Only the new field and its bit are written back; the existing form and the record's other
    // fields stay as they were.
    if (form == EXT_FORM_ANSI) {
        stored->text = v.text;
        stored->type |= VT_KSTR;
    } else {
        stored->wtext = v.wtext;
        stored->type |= VT_KWSTR;
    }
    return true;
}

// Any request number other than the ANSI and wide ones keeps the stored form. The stored record
// may gain a second string form on the way.
bool ext_get(EngineContext* ctx, ValueRecord* stored, ExtValue* out, int32_t request)
{
    const ExtForm form = request == EXT_GET_ANSI   ? EXT_FORM_ANSI
                         : request == EXT_GET_WIDE ? EXT_FORM_WIDE
                                                   : EXT_FORM_STORED;
    if (!ext_add_form(ctx, stored, form))
        return false;
    ext_from_record(ctx, stored, out, form);
    return true;
}

// The order of the tests sets the priority: COM is refused, then arrays, wide text, float, integer
// and ANSI text. A type carrying both string bits and a text is therefore taken as wide. The
// result is 0, EXT_BAD_TYPE or EXT_NO_MEMORY.
int32_t ext_to_record(EngineContext* ctx, const ExtValue* e, ValueRecord* v)
{
    vars_init_value(v);
    const uint32_t t = e->type;
    if (t & VT_KCOM)
        return EXT_BAD_TYPE;
    if (t & VT_KARRAY) {
        // The handle must have an array header, and the new record takes its own reference on it.
        if (!arr_header((uint32_t)e->text))
            return EXT_BAD_TYPE;
        v->type = VT_KARRAY;
        v->text = (uint32_t)e->text;
        arr_addref(ctx, v->text);
        return 0;
    }
    if ((t & VT_KWSTR) && e->text) {
        v->wtext = heap_copy(ctx, reinterpret_cast<const wchar_t*>(e->text));
        v->type = VT_KWSTR;
        return v->wtext ? 0 : EXT_NO_MEMORY;
    }
    if (t & VT_KFLOAT) {
        v->type = VT_KFLOAT;
        v->real = e->real;
        return 0;
    }
    if (t & VT_KINT) {
        // The file and binary-buffer marks survive, so a handle keeps its kind.
        v->type = VT_KINT | (t & (VT_KFILE | VT_KBINBUF));
        v->integer = e->integer;
        return 0;
    }
    if ((t & VT_KSTR) && e->text) {
        v->text = heap_copy(ctx, reinterpret_cast<const char*>(e->text));
        v->type = VT_KSTR;
        return v->text ? 0 : EXT_NO_MEMORY;
    }
    return EXT_BAD_TYPE;
}

// True only for a non-array string whose text pointer lies in the range from heap_base up to
// heap_base plus heap_end.
bool ext_text_in_heap(const EngineContext* ctx, const ExtValue* e)
{
    if (!(e->type & (VT_KSTR | VT_KWSTR)) || (e->type & VT_KARRAY) || !e->text || !ctx->heap_base)
        return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e->text);
    return p >= ctx->heap_base && p < ctx->heap_base + ctx->heap_end;
}
