// Reshaping an array in place: ArrayInsert, ArrayRemove, ArrayRedim.
#include "arrays.h"
#include "array_cells.h"

using namespace arrays;

// ---------------------------------------------------------------------------
// Reshaping: ArrayInsert, ArrayRemove, ArrayRedim.

namespace {

// Where an element of the new shape comes from, one dimension at a time.
struct Reshape {
    uint32_t old_dims[ARR_MAX_DIMS];
    int old_ndims;
    int dim;         // changed dimension (insert/remove), -1 for a redim
    uint32_t at;     // subscript of the inserted or removed slice
    int shift;       // +1 insert, -1 remove

    // The old element number of a new element, or -1 when it is new.
    int64_t source(const uint32_t* subs, int ndims) const
    {
        int64_t n = 0;
        for (int i = 0; i < ARR_MAX_DIMS; ++i) {
            uint32_t s = i < ndims ? subs[i] : 0;
            if (i == dim) {
                if (shift > 0 && s == at)
                    return -1;
                if (shift > 0 && s > at)
                    --s;
                if (shift < 0 && s >= at)
                    ++s;
            }
            if (i >= old_ndims) {
                if (s)
                    return -1;
                continue;
            }
            if (s >= old_dims[i])
                return -1;
            n = n * old_dims[i] + s;
        }
        return n;
    }
};

// Validates new sizes as CreateMyArray does; answers the dimension count or
// -1 with the error set.
int check_shape(EngineContext* ctx, const uint32_t* dims)
{
    int ndims = 0;
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        if (dims[i] > 0x7FFFFFFFu)
            return fail(ctx, MSG_ARR_DIM_TOO_LARGE), -1;
        if (dims[i])
            ndims = i + 1;
    }
    double product = ndims ? 1 : 0;
    for (int i = 0; i < ndims; ++i) {
        if (!dims[i])
            return fail(ctx, MSG_ARR_ZERO_DIM_GAP), -1;
        product *= dims[i];
    }
    if (product * ARR_ELEMENT_BYTES + sizeof(ArrayHeader) > ARR_MAX_BYTES)
        return fail(ctx, MSG_ARR_TOO_LARGE), -1;
    return ndims;
}

// Gives the array the new sizes, moving every element that has a place in
// the new shape, filling new places with copies of `fill` (or leaving them
// uninitialised) and releasing the rest. A failure leaves the array as it
// was.
bool reshape(EngineContext* ctx, ArrayHeader* a, const uint32_t* dims, const Reshape& map,
             const ValueRecord* fill)
{
    int ndims = check_shape(ctx, dims);
    if (ndims < 0)
        return false;
    uint32_t count = 1;
    for (int i = 0; i < ndims; ++i)
        count *= dims[i];
    if (!ndims)
        count = 0;
    GlobalBlock<ValueCell> fresh(count);
    if (count && !fresh.get())
        return fail(ctx, MSG_ARR_NO_MEMORY);
    GlobalBlock<uint8_t> moved(a->count);
    if (a->count && !moved.get())
        return fail(ctx, MSG_ARR_NO_MEMORY);

    auto each = [&](auto f) {
        uint32_t subs[ARR_MAX_DIMS] = {};
        for (uint32_t n = 0; n < count; ++n) {
            if (!f(n, map.source(subs, ndims)))
                return false;
            for (int i = ndims - 1; i >= 0 && ++subs[i] == dims[i]; --i)
                subs[i] = 0;
        }
        return true;
    };
    bool filling = fill && (fill->type & VT_KVALUE_MASK);
    if (filling) {
        bool ok = each([&](uint32_t n, int64_t from) {
            return from >= 0 || arr_store(ctx, &fresh.get()[n], fill);
        });
        if (!ok) {
            for (uint32_t n = 0; n < count; ++n)
                vars_release(ctx, &fresh.get()[n], 0, REC_OTHER);
            return false;
        }
    }
    each([&](uint32_t n, int64_t from) {
        if (from >= 0) {
            fresh.get()[n] = a->storage[from];
            moved.get()[from] = 1;
        }
        return true;
    });
    for (uint32_t i = 0; i < a->count; ++i)
        if (!moved.get()[i])
            vars_release(ctx, &a->storage[i], 0, REC_OTHER);
    free_storage(a);
    if (count)
        a->storage = fresh.release();
    for (int i = 0; i < ARR_MAX_DIMS; ++i)
        a->dims[i] = i < ndims ? dims[i] : 0;
    a->ndims = (uint8_t)ndims;
    a->count = count;
    a->bytes = count * ARR_ELEMENT_BYTES;
    return true;
}

Reshape map_of(const ArrayHeader* a, int dim, uint32_t at, int shift)
{
    Reshape m{};
    memcpy(m.old_dims, a->dims, sizeof m.old_dims);
    m.old_ndims = a->ndims;
    m.dim = dim;
    m.at = at;
    m.shift = shift;
    return m;
}

}  // namespace

void arr_insert(EngineContext* ctx, const ValueRecord* array, int32_t subscript,
                int32_t dimension, const ValueRecord* value, ValueRecord* result)
{
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return;
    if (value && (value->type & VT_KARRAY)) {
        fail(ctx, MSG_EMBEDDED_ARRAY);
        return;
    }
    // An array without dimensions takes its first row.
    int ndims = a->ndims ? a->ndims : 1;
    if (dimension < 1 || dimension > ndims) {
        fail(ctx, MSG_ARR_BAD_ROW_COLUMN);
        return;
    }
    int d = dimension - 1;
    uint32_t size = a->dims[d];
    if (subscript == -1)
        subscript = (int32_t)size;
    if (subscript < 0 || (uint32_t)subscript > size) {
        fail(ctx, MSG_ARR_OUT_OF_BOUNDS);
        return;
    }
    uint32_t dims[ARR_MAX_DIMS];
    memcpy(dims, a->dims, sizeof dims);
    dims[d] = size + 1;
    if (reshape(ctx, a, dims, map_of(a, d, (uint32_t)subscript, 1), value))
        result->integer = (int32_t)dims[d];
}

void arr_remove(EngineContext* ctx, const ValueRecord* array, int32_t subscript,
                int32_t dimension, ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    if (dimension < 1 || dimension > a->ndims) {
        fail(ctx, MSG_ARR_BAD_ROW_COLUMN);
        return;
    }
    int d = dimension - 1;
    uint32_t size = a->dims[d];
    if (subscript == -1)
        subscript = (int32_t)size - 1;
    if (subscript < 0 || (uint32_t)subscript >= size) {
        fail(ctx, MSG_ARR_OUT_OF_BOUNDS);
        return;
    }
    uint32_t dims[ARR_MAX_DIMS] = {};
    // Without its last row (or column) the array has no elements at all.
    if (size > 1) {
        memcpy(dims, a->dims, sizeof dims);
        dims[d] = size - 1;
    }
    if (reshape(ctx, a, dims, map_of(a, d, (uint32_t)subscript, -1), nullptr))
        result->integer = (int32_t)dims[d];
}

void arr_redim(EngineContext* ctx, const ValueRecord* array, const int32_t sizes[ARR_MAX_DIMS],
               ValueRecord* result)
{
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return;
    uint32_t dims[ARR_MAX_DIMS] = {};
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        if (sizes[i] == -1)
            dims[i] = a->dims[i];
        else if (sizes[i] < 0)
            return (void)fail(ctx, MSG_ARR_BAD_DIMENSION);
        else
            dims[i] = (uint32_t)sizes[i];
    }
    if (!dims[0])  // no first dimension: an array without elements
        memset(dims, 0, sizeof dims);
    if (reshape(ctx, a, dims, map_of(a, -1, 0, 0), nullptr))
        result->integer = 1;
}
