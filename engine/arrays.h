// Arrays: blocks of up to five dimensions whose elements are ValueCells.
//
// An array is one zero-filled global memory block, locked while referenced:
// a 40-byte header followed by the elements in row-major order. A value that
// holds an array carries VT_KARRAY with the block's address in `text`; every
// holder shares the block, and the header's holder count decides when the
// last release destroys it.
//
// Workers of the script functions take their arguments already converted by
// the dispatcher and write the result record, which the dispatcher has set to
// integer 0; on failure they store a message number in ctx->error.
#pragma once
#include "context.h"
#include "vars.h"
#include <cstdint>

constexpr int ARR_MAX_DIMS = 5;
constexpr uint32_t ARR_ELEMENT_BYTES = 44;
constexpr double ARR_MAX_BYTES = 4000000000.0;

struct ArrayHeader {
    uint32_t dims[ARR_MAX_DIMS];  // sizes of dimensions 1..5, unused ones 0
    uint8_t ndims;                // 0 to 5
    uint8_t tag;                  // the creator's byte, not interpreted
    uint16_t reserved;
    ValueCell* storage;           // element 0; directly after the header
                                  // until a reshape moves it to its own block
    uint32_t count;               // product of the sizes, 0 without dimensions
    uint32_t bytes;               // count * 44
    uint32_t holders;             // references; the last release destroys
};
static_assert(sizeof(ArrayHeader) == 40);
static_assert(offsetof(ArrayHeader, ndims) == 20);
static_assert(offsetof(ArrayHeader, storage) == 24);
static_assert(offsetof(ArrayHeader, count) == 28);
static_assert(sizeof(ValueCell) == ARR_ELEMENT_BYTES);

extern "C" {
// Creates an array of the sizes d1..d5 (sizes beyond `given` count as 0) into
// `result` (type VT_KARRAY; the record's old contents are overwritten, not
// released). Answers 1 for an array with dimensions, 0 for one without, -1
// with error 1628 (negative size), 1630 (a 0 size before a non-0 one), 1644
// (too large) or 1631 (no memory).
int32_t WINAPI CreateMyArray(EngineContext* ctx, ValueRecord* result, int32_t d1, int32_t d2,
                             int32_t d3, int32_t d4, int32_t d5, int32_t tag, int32_t given);
}

// The header of the array block `handle`, or null when it is 0 or no engine
// block.
ArrayHeader* arr_header(uint32_t handle);

// The header of an array value: error 1641 when the value is no array, 1637
// when it has no block.
ArrayHeader* arr_of(EngineContext* ctx, const ValueRecord* value);

// The element at subscripts subs[0..nsubs-1], or null with error 1710 (no
// dimensions), 1635 (fewer subscripts than dimensions), 1633 (more), 1636
// (out of bounds) or 1637 (no element storage).
ValueCell* arr_element(EngineContext* ctx, ArrayHeader* arr, const int32_t* subs, int nsubs);

// Drops the reference in *holder (an array handle) and clears it: the array
// is destroyed when this was the last holder, or at once when `forced`, which
// also clears every array variable of the current table that shares it.
void arr_release_holder(EngineContext* ctx, uint32_t* holder, bool forced);

// Stores a copy of `value` in an element (strings get their own heap copy;
// the old contents are released). Answers false with 3096 (heap full) or 3647
// (arrays can't hold arrays), the element unchanged.
bool arr_store(EngineContext* ctx, ValueCell* element, const ValueRecord* value);

// The array argument of a function that needs dimensions and elements: error
// 1710 for an array without dimensions, 1637 without element storage.
ArrayHeader* arr_with_elements(EngineContext* ctx, const ValueRecord* array);

// --- script functions
// ArrDimension: sizes[0..given-1].
void arr_dimension(EngineContext* ctx, const int32_t* sizes, int given, ValueRecord* result);
// ArrInfo: request -1 (is it an array), 0 (dimensions), 1..5 (size), 6 (count).
void arr_info(EngineContext* ctx, const ValueRecord* value, int32_t request, ValueRecord* result);
// ArrInitialize: every element becomes a copy of `value`; answers 1.
void arr_initialize(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                    ValueRecord* result);

enum : int32_t {
    ARR_ASCENDING = 0,
    ARR_DESCENDING = 16,
    ARR_SEARCH_BINARY = 1,
    ARR_SEARCH_NOCASE = 2,
};

// ArraySort: rows first..last (negative last: the last row) by `column`;
// answers 1. Defaults: option 0, column 0, first 0, last -1.
void arr_sort(EngineContext* ctx, const ValueRecord* array, int32_t option, int32_t column,
              int32_t first, int32_t last, ValueRecord* result);
// ArraySearch: the row whose `column` element equals `value`, or -1.
// Defaults: options 0, column 0, first 0, last -1.
void arr_search(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                int32_t options, int32_t column, int32_t first, int32_t last,
                ValueRecord* result);
// ArrayInsert: a new row (dimension 1) or column (dimension 2, and so on) at
// `subscript` (-1: after the last), its elements copies of `value` or, with a
// null value, uninitialised; answers the new size of that dimension.
void arr_insert(EngineContext* ctx, const ValueRecord* array, int32_t subscript,
                int32_t dimension, const ValueRecord* value, ValueRecord* result);
// ArrayRemove: drops the row or column at `subscript` (-1: the last); the
// array loses its dimensions with its last one. Answers the new size.
void arr_remove(EngineContext* ctx, const ValueRecord* array, int32_t subscript,
                int32_t dimension, ValueRecord* result);
// ArrayRedim: new sizes (-1 keeps a dimension's size, 0 ends the list);
// elements whose subscripts still fit keep their values. Answers 1.
void arr_redim(EngineContext* ctx, const ValueRecord* array, const int32_t sizes[ARR_MAX_DIMS],
               ValueRecord* result);
// ArrayLocate: the first element at or after the subscripts `start` (in
// element order) that equals `value`: a one-dimensional array of its
// subscripts, one per dimension, or of -1s when there is none.
void arr_locate(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                const int32_t start[ARR_MAX_DIMS], ValueRecord* result);
// ArraySwapElements: exchanges two elements; answers 1.
void arr_swap_elements(EngineContext* ctx, const ValueRecord* array,
                       const int32_t a[ARR_MAX_DIMS], const int32_t b[ARR_MAX_DIMS],
                       ValueRecord* result);
