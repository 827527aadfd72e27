// What the variable store needs from the array and COM layers. Each hook has
// a minimal default in hooks.cpp; the layer that owns the real behaviour
// deletes the default there and defines the hook in its own file (a leftover
// default then fails the link instead of silently winning).
#pragma once
#include "context.h"

// Arrays: `handle` is the array value's `text` word (the array block).
// Drops one reference, destroying the array with the last one.
void arr_release(EngineContext* ctx, uint32_t handle);
// Adds one reference.
void arr_addref(EngineContext* ctx, uint32_t handle);
// Text of the element named by `subscript` (the text between the brackets);
// answers 1 with the text cut to the buffer, or 0.
int arr_element_text(EngineContext* ctx, uint32_t handle, const char* subscript,
                     char* buf, int size);

// COM values held in a record's VARIANT. The object layer (com/) registers
// its table with com_set_hooks; each entry it leaves null (and every entry
// before it registers) keeps the default of hooks.cpp, which converts with
// the system's variant rules and answers 3472 for object access.
void com_release_value(EngineContext* ctx, VARIANT* value);
// Turns a bitwise copy of a VARIANT into an owned copy (adds references).
void com_addref_value(EngineContext* ctx, VARIANT* value);
// Heap offset of the value's multibyte text (the caller frees it), or 0.
uint32_t com_value_to_text(EngineContext* ctx, const VARIANT* value);

// COM values as the evaluator and the dispatcher need them.
// Integer or float of a variant: 1, or 0 when it does not convert.
int com_value_to_int(EngineContext* ctx, const VARIANT* value, int32_t* out);
int com_value_to_float(EngineContext* ctx, const VARIANT* value, double* out);
// Heap offset of the value's UTF-16 text (the caller frees it), or 0.
uint32_t com_value_to_wtext(EngineContext* ctx, const VARIANT* value);
// Gives a value that is no variant a variant form (VT_KCOM added): 1, or 0.
int com_make_variant(EngineContext* ctx, ValueRecord* value);
// Reads `object[...]` (current token the `[`) into result; afterwards the
// current token is the one after the expression read.
void com_read_element(EngineContext* ctx, const ValueRecord* object, ValueRecord* result);
// The statement `object[...] = value` (current token the `[`): reads the
// subscripts and the value to the end of the statement and assigns it.
void com_assign_element(EngineContext* ctx, const ValueRecord* object);
// Type name of a variant for ObjectTypeGet ("" when not known).
const char* com_type_name(EngineContext* ctx, const VARIANT* value);
// ForEach over a collection: the enumerator of `collection` into
// `enumerator` (a COM value), then one item at a time: 1 with `item` set, 0
// at the end or on error (ctx->error set).
int com_enum_open(EngineContext* ctx, const ValueRecord* collection, ValueRecord* enumerator);
int com_enum_next(EngineContext* ctx, const ValueRecord* enumerator, ValueRecord* item);

struct ComHooks {
    void (*release)(EngineContext*, VARIANT*);
    void (*addref)(EngineContext*, VARIANT*);
    uint32_t (*to_text)(EngineContext*, const VARIANT*);
    uint32_t (*to_wtext)(EngineContext*, const VARIANT*);
    int (*to_int)(EngineContext*, const VARIANT*, int32_t*);
    int (*to_float)(EngineContext*, const VARIANT*, double*);
    int (*make_variant)(EngineContext*, ValueRecord*);
    void (*read_element)(EngineContext*, const ValueRecord*, ValueRecord*);
    void (*assign_element)(EngineContext*, const ValueRecord*);
    const char* (*type_name)(EngineContext*, const VARIANT*);
    int (*enum_open)(EngineContext*, const ValueRecord*, ValueRecord*);
    int (*enum_next)(EngineContext*, const ValueRecord*, ValueRecord*);
};
// Registered once by the layer that assembles the engine, before a run.
void com_set_hooks(const ComHooks* hooks);
