// Ordering and finding elements: ArraySort, ArraySearch, ArrayLocate and
// ArraySwapElements, by the language's comparison rules.
#include "arrays.h"
#include "array_cells.h"
#include "compare.h"

using namespace arrays;

// ---------------------------------------------------------------------------
// ArraySort and ArraySearch.

namespace {

// Row and column limits that row_range has checked. columns is 1 for a one-dimensional array, so
// the key of row r is always storage[r * columns + column].
struct RowRange {
    uint32_t columns;  // elements per row
    uint32_t column;
    uint32_t first;
    uint32_t last;
};

// The message each caller wants for each failed check. arr_search passes its column code for a
// reversed range, and arr_sort passes its range code.
struct RangeCodes {
    int32_t column;  // column out of range
    int32_t range;   // row out of range
    int32_t order;   // last row before the first
};

// The array argument of ArraySort and ArraySearch: one or two dimensions.
ArrayHeader* table_of(EngineContext* ctx, const ValueRecord* array)
{
    // arr_with_elements already rejects non-arrays and arrays without dimensions, so only a count
    // above two is left to refuse here.
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (a && a->ndims > 2)
        return fail(ctx, MSG_ARR_BAD_DIM_COUNT), nullptr;
    return a;
}

// Checks the column and row limits of a one- or two-dimensional array.
bool row_range(EngineContext* ctx, const ArrayHeader* a, int32_t column, int32_t first,
               int32_t last, RangeCodes codes, RowRange* r)
{
    // A one-dimensional array counts as a single column. A negative column means the first one.
    r->columns = a->ndims == 2 ? a->dims[1] : 1;
    if (column < 0)
        column = 0;
    if ((uint32_t)column >= r->columns)
        return fail(ctx, codes.column);
    uint32_t rows = a->dims[0];
    // Negative limits mean the whole column. With 10 rows and first = last = -1, the range becomes
    // rows 0..9.
    if (first < 0)
        first = 0;
    if (last < 0)
        last = (int32_t)rows - 1;
    // Both limits must name existing rows; with 10 rows, a last of 10 fails with codes.range.
    if ((uint32_t)first >= rows || (uint32_t)last >= rows)
        return fail(ctx, codes.range);
    if (last < first)
        return fail(ctx, codes.order);
    r->column = (uint32_t)column;
    r->first = (uint32_t)first;
    r->last = (uint32_t)last;
    return true;
}

// Sorts whole rows by one key column. Every column of a row moves with it. It stops as soon as
// value_compare reports an error, and rows already swapped stay where they are.
class RowSorter {
public:
    RowSorter(EngineContext* ctx, ArrayHeader* a, const RowRange& r, bool descending)
        : ctx_(ctx), a_(a), r_(r), descending_(descending)
    {
    }

    // Three-way partition quicksort on the middle row: every step moves a
    // bound, so even an inconsistent mix of types can't run it off the range.
    void sort(int64_t lo, int64_t hi)
    {
        while (lo < hi && !ctx_->error) {
            // The pivot is a copy of the middle key because the swaps below may move that row
            // while the partition is still running.
            ValueCell pivot = *key((lo + hi) / 2);
            // Invariant: lo..lt-1 are below the pivot, lt..i-1 equal it, gt+1..hi are above it,
            // and i..gt are not yet examined.
            int64_t lt = lo, i = lo, gt = hi;
            while (i <= gt) {
                int c = compare(key(i), &pivot);
                if (ctx_->error)
                    return;
                // A row swapped in from gt has not been compared yet, so i stays put in that case.
                if (c < 0)
                    swap_rows(lt++, i++);
                else if (c > 0)
                    swap_rows(i, gt--);
                else
                    ++i;
            }
            // Rows lt..gt equal the pivot. Recurse into the smaller part,
            // loop on the larger.
            if (lt - lo < hi - gt) {
                // Recursing only into the smaller side keeps the recursion depth logarithmic in
                // the row count.
                sort(lo, lt - 1);
                lo = gt + 1;
            } else {
                sort(gt + 1, hi);
                hi = lt - 1;
            }
        }
    }

private:
    ValueCell* key(int64_t row) { return &a_->storage[row * r_.columns + r_.column]; }

    // Descending order negates the comparison, so equal keys stay equal.
    int compare(const ValueCell* x, const ValueCell* y)
    {
        int c = value_compare(ctx_, x, y, false, false);
        return descending_ ? -c : c;
    }

    // Swaps all columns of two rows, cell by cell, without copying or releasing any value.
    void swap_rows(int64_t x, int64_t y)
    {
        if (x == y)
            return;
        ValueCell* px = &a_->storage[x * r_.columns];
        ValueCell* py = &a_->storage[y * r_.columns];
        for (uint32_t c = 0; c < r_.columns; ++c) {
            ValueCell t = px[c];
            px[c] = py[c];
            py[c] = t;
        }
    }

    EngineContext* ctx_;
    ArrayHeader* a_;
    RowRange r_;
    bool descending_;
};

}  // namespace

// Sorts rows first..last (inclusive) of a one- or two-dimensional array by one column. It sets
// result->integer to 1 only when nothing failed.
void arr_sort(EngineContext* ctx, const ValueRecord* array, int32_t option, int32_t column,
              int32_t first, int32_t last, ValueRecord* result)
{
    ArrayHeader* a = table_of(ctx, array);
    if (!a)
        return;
    // Only the two order options are accepted.
    if (option != ARR_ASCENDING && option != ARR_DESCENDING) {
        fail(ctx, MSG_ARRSORT_BAD_OPTION);
        return;
    }
    RowRange r;
    if (!row_range(ctx, a, column, first, last,
                   {MSG_ARRSORT_BAD_COLUMN, MSG_ARRSORT_BAD_RANGE, MSG_ARRSORT_BAD_RANGE}, &r))
        return;
    // The sort works on signed 64-bit row numbers, so lt - 1 and hi = lt - 1 can drop below the
    // first row without wrapping.
    RowSorter(ctx, a, r, option == ARR_DESCENDING).sort(r.first, r.last);
    // A comparison error leaves the result untouched, with the rows partly sorted.
    if (!ctx->error)
        result->integer = 1;
}

namespace {

// Answers the first matching row in r, or -1 when no row matches or a comparison fails.
int32_t search_rows(EngineContext* ctx, ArrayHeader* a, const RowRange& r,
                    const ValueRecord* value, int32_t options)
{
    ValueCell v = cell_of(value);
    bool nocase = options & ARR_SEARCH_NOCASE;
    auto at = [&](int64_t row) { return &a->storage[row * r.columns + r.column]; };
    // The binary search takes the rows as already ascending by value_compare, and on unordered
    // rows it may miss a match. Unlike the linear scan, it does not skip elements without a value.
    if (options & ARR_SEARCH_BINARY) {
        int64_t lo = r.first, hi = r.last;
        while (lo <= hi) {
            int64_t mid = (lo + hi) / 2;
            int c = value_compare(ctx, &v, at(mid), false, nocase);
            if (ctx->error)
                return -1;
            if (c > 0)
                lo = mid + 1;
            else if (c < 0)
                hi = mid - 1;
            else
                return (int32_t)mid;
        }
        return -1;
    }
    // The linear scan skips elements that hold no value and answers the lowest matching row.
    for (uint32_t row = r.first; row <= r.last; ++row) {
        const ValueCell* e = at(row);
        if (!has_value(e))
            continue;
        int c = value_compare(ctx, e, &v, true, nocase);
        if (ctx->error)
            return -1;
        if (c == 0)
            return (int32_t)row;
    }
    return -1;
}

}  // namespace

void arr_search(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                int32_t options, int32_t column, int32_t first, int32_t last,
                ValueRecord* result)
{
    // Any error already pending is set aside so that the checks below start clear. It is restored
    // only if this call raises none of its own.
    int32_t pending = ctx->error;
    ctx->error = 0;
    ArrayHeader* a = table_of(ctx, array);
    RowRange r;
    // table_of has already set the error.
    if (!a) {
    } else if (value->type & VT_KARRAY) {
        fail(ctx, MSG_ARR_NEEDS_SUBSCRIPT);
    } else if (options < 0 || options > (ARR_SEARCH_BINARY | ARR_SEARCH_NOCASE)) {
        fail(ctx, MSG_ARRSEARCH_BAD_OPTION);
    } else if (row_range(ctx, a, column, first, last,
                         {MSG_ARRSEARCH_BAD_COLUMN, MSG_ARRSEARCH_BAD_RANGE,
                          MSG_ARRSEARCH_BAD_COLUMN},
                         &r)) {
        int32_t found = search_rows(ctx, a, r, value, options);
        if (!ctx->error)
            result->integer = found;
    }
    if (!ctx->error)
        ctx->error = pending;
}

// ---------------------------------------------------------------------------
// ArrayLocate and ArraySwapElements.

namespace {

// Element number of five subscripts; those beyond the dimensions must be 0.
bool element_number(EngineContext* ctx, const ArrayHeader* a, const int32_t* subs, uint32_t* n)
{
    // All ARR_MAX_DIMS subscripts are checked. Dimensions beyond ndims count as size 1, so only 0
    // passes there. For dims 3x4 and subscripts (2,1,0,0,0), k goes 2, then 2*4+1 = 9, and stays
    // 9.
    uint32_t k = 0;
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        uint32_t size = i < a->ndims ? a->dims[i] : 1;
        if (subs[i] < 0 || (uint32_t)subs[i] >= size)
            return fail(ctx, MSG_ARR_OUT_OF_BOUNDS);
        k = k * size + (uint32_t)subs[i];
    }
    *n = k;
    return true;
}

}  // namespace

// Finds the first element equal to value, in storage order from the start subscripts onward. The
// answer is a new one-dimensional array of ndims integers holding the found subscripts, or -1 in
// each entry when nothing matched.
void arr_locate(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                const int32_t start[ARR_MAX_DIMS], ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    if (value->type & VT_KARRAY) {
        fail(ctx, MSG_ARR_NEEDS_SUBSCRIPT);
        return;
    }
    uint32_t from;
    if (!element_number(ctx, a, start, &from))
        return;
    ValueCell v = cell_of(value);
    int64_t found = -1;
    for (uint32_t n = from; n < a->count; ++n) {
        const ValueCell* e = &a->storage[n];
        if (!has_value(e))
            continue;
        int c = value_compare(ctx, e, &v, true, false);
        if (ctx->error)
            return;
        if (c == 0) {
            found = n;
            break;
        }
    }
    ValueRecord made{};
    // given = 1 makes one dimension of a->ndims elements; a negative answer means the error is
    // already set.
    if (CreateMyArray(ctx, &made, a->ndims, 0, 0, 0, 0, 0, 1) < 0)
        return;
    ArrayHeader* out = arr_header(made.text);
    // Splits the element number back into subscripts from the last dimension. For dims 3x4 and
    // element 9: 9 % 4 = 1, leaving 2, then 2 % 3 = 2, which gives (2,1).
    for (int i = a->ndims - 1; i >= 0; --i) {
        out->storage[i].type = VT_KINT;
        if (found < 0) {
            out->storage[i].integer = -1;
        } else {
            out->storage[i].integer = (int32_t)(found % a->dims[i]);
            found /= a->dims[i];
        }
    }
    // The result holds the new block's single holder.
    result->text = made.text;
    result->type = VT_KARRAY;
}

// Exchanges two elements given by full subscript lists. The cells themselves are swapped, so no
// value is copied or released, and equal subscripts change nothing.
void arr_swap_elements(EngineContext* ctx, const ValueRecord* array,
                       const int32_t first[ARR_MAX_DIMS], const int32_t second[ARR_MAX_DIMS],
                       ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    uint32_t x, y;
    if (!a || !element_number(ctx, a, first, &x) || !element_number(ctx, a, second, &y))
        return;
    ValueCell t = a->storage[x];
    a->storage[x] = a->storage[y];
    a->storage[y] = t;
    result->integer = 1;
}
