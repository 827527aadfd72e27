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

// COM values held in a record's VARIANT.
void com_release_value(EngineContext* ctx, VARIANT* value);
// Turns a bitwise copy of a VARIANT into an owned copy (adds references).
void com_addref_value(EngineContext* ctx, VARIANT* value);
// Heap offset of the value's multibyte text (the caller frees it), or 0.
uint32_t com_value_to_text(EngineContext* ctx, const VARIANT* value);

// COM values as the evaluator and the dispatcher need them. The defaults
// convert with the system's variant rules; indexing, property access and
// member calls answer 3472 until the object layer exists.
// Integer or float of a variant: 1, or 0 when it does not convert.
int com_value_to_int(EngineContext* ctx, const VARIANT* value, int32_t* out);
int com_value_to_float(EngineContext* ctx, const VARIANT* value, double* out);
// Heap offset of the value's UTF-16 text (the caller frees it), or 0.
uint32_t com_value_to_wtext(EngineContext* ctx, const VARIANT* value);
// Gives a value that is no variant a variant form (VT_KCOM added): 1, or 0.
int com_make_variant(EngineContext* ctx, ValueRecord* value);
// Reads `object[...]` (current token the `[`) into result, or assigns
// `value` to it; the object member call (`obj.name(...)`) of the dispatcher.
void com_read_element(EngineContext* ctx, const ValueRecord* object, ValueRecord* result);
void com_assign_element(EngineContext* ctx, const ValueRecord* object, const ValueRecord* value);
// Type name of a variant for ObjectTypeGet ("" when not known).
const char* com_type_name(EngineContext* ctx, const VARIANT* value);
