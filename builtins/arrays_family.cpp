// The array functions as the dispatcher calls them: each entry reads its
// converted arguments, supplies the defaults of absent optional ones and
// calls the array worker (engine/arrays.h), which writes the result.
#include "arrays.h"
#include "array_text.h"
#include "dispatch.h"
#include <iterator>

namespace {

// Answers the argument's integer when it was given, otherwise the fallback.
int32_t int_or(const CallDesc* c, int i, int32_t otherwise)
{
    return arg_given(c, i) ? arg_int(c, i) : otherwise;
}

// An absent optional record becomes null, and the worker then applies its own default.
const ValueRecord* arg_or_null(const CallDesc* c, int i)
{
    return arg_given(c, i) ? &c->args[i] : nullptr;
}

// Arguments from..from+4 as five subscripts or sizes, absent ones `fill`.
void five(const CallDesc* c, int from, int32_t fill, int32_t out[ARR_MAX_DIMS])
{
    for (int d = 0; d < ARR_MAX_DIMS; ++d)
        out[d] = int_or(c, from + d, fill);
}

void fn_arrdimension(CallDesc* c)
{
    int32_t sizes[ARR_MAX_DIMS];
    five(c, 1, 0, sizes);
    // argc is passed as well, because absent sizes are filled with 0 and the worker cannot
    // otherwise tell how many sizes were given.
    arr_dimension(c->ctx, sizes, c->argc, c->result);
}

void fn_arrinfo(CallDesc* c)
{
    arr_info(c->ctx, &c->args[1], arg_int(c, 2), c->result);
}

void fn_arrinitialize(CallDesc* c)
{
    arr_initialize(c->ctx, &c->args[1], &c->args[2], c->result);
}

void fn_arraysort(CallDesc* c)
{
    // Arguments 2 to 4 default to 0 and argument 5 to -1.
    arr_sort(c->ctx, &c->args[1], int_or(c, 2, 0), int_or(c, 3, 0), int_or(c, 4, 0),
             int_or(c, 5, -1), c->result);
}

void fn_arraysearch(CallDesc* c)
{
    // Arguments 3 to 5 default to 0 and argument 6 to -1.
    arr_search(c->ctx, &c->args[1], &c->args[2], int_or(c, 3, 0), int_or(c, 4, 0),
               int_or(c, 5, 0), int_or(c, 6, -1), c->result);
}

void fn_arrayfromstr(CallDesc* c) { arr_from_str(c->ctx, &c->args[1], c->result); }
void fn_arraytostr(CallDesc* c) { arr_to_str(c->ctx, &c->args[1], c->result); }
void fn_arrayize(CallDesc* c) { arr_itemize(c->ctx, &c->args[1], &c->args[2], c->result); }

void fn_arrayfileget(CallDesc* c)
{
    // An absent nulchar becomes null, which the header says gives a blank; extra defaults to 0.
    arr_file_get(c->ctx, &c->args[1], arg_or_null(c, 2), int_or(c, 3, 0), c->result);
}

void fn_arrayfilegetcsv(CallDesc* c)
{
    // The flags argument is read with arg_int without a default, while an absent delimiter becomes
    // null, which the header says means a comma.
    arr_file_get_csv(c->ctx, &c->args[1], arg_int(c, 2), arg_or_null(c, 3), int_or(c, 4, 0),
                     c->result);
}

void fn_arrayfileput(CallDesc* c)
{
    arr_file_put(c->ctx, &c->args[1], &c->args[2], int_or(c, 3, 0), c->result);
}

void fn_arrayfileputcsv(CallDesc* c)
{
    arr_file_put_csv(c->ctx, &c->args[1], &c->args[2], arg_or_null(c, 3), int_or(c, 4, 0),
                     c->result);
}

void fn_arrayinsert(CallDesc* c)
{
    // The count defaults to 1, and an absent fill value is passed as null.
    arr_insert(c->ctx, &c->args[1], arg_int(c, 2), int_or(c, 3, 1), arg_or_null(c, 4), c->result);
}

void fn_arrayremove(CallDesc* c)
{
    // The count defaults to 1.
    arr_remove(c->ctx, &c->args[1], arg_int(c, 2), int_or(c, 3, 1), c->result);
}

void fn_arrayredim(CallDesc* c)
{
    int32_t sizes[ARR_MAX_DIMS];
    // The sizes start at argument 2, after the array, and absent sizes are 0.
    five(c, 2, 0, sizes);
    arr_redim(c->ctx, &c->args[1], sizes, c->result);
}

void fn_arraylocate(CallDesc* c)
{
    int32_t start[ARR_MAX_DIMS];
    // The start subscripts come from arguments 3 to 7, and absent ones are 0.
    five(c, 3, 0, start);
    arr_locate(c->ctx, &c->args[1], &c->args[2], start, c->result);
}

void fn_arrayswapelements(CallDesc* c)
{
    // Only two subscripts per element come from the arguments; aggregate initialisation sets the
    // remaining dimensions to 0.
    int32_t a[ARR_MAX_DIMS] = {arg_int(c, 2), arg_int(c, 3)};
    int32_t b[ARR_MAX_DIMS] = {arg_int(c, 4), arg_int(c, 5)};
    arr_swap_elements(c->ctx, &c->args[1], a, b, c->result);
}

// Maps each lower-case function name to its entry.
const BuiltinEntry entries[] = {
    {"arrdimension", fn_arrdimension},
    {"arrinfo", fn_arrinfo},
    {"arrinitialize", fn_arrinitialize},
    {"arraysort", fn_arraysort},
    {"arraysearch", fn_arraysearch},
    {"arrayfromstr", fn_arrayfromstr},
    {"arraytostr", fn_arraytostr},
    {"arrayize", fn_arrayize},
    {"arrayfileget", fn_arrayfileget},
    {"arrayfilegetcsv", fn_arrayfilegetcsv},
    {"arrayfileput", fn_arrayfileput},
    {"arrayfileputcsv", fn_arrayfileputcsv},
    {"arrayinsert", fn_arrayinsert},
    {"arrayremove", fn_arrayremove},
    {"arrayredim", fn_arrayredim},
    {"arraylocate", fn_arraylocate},
    {"arrayswapelements", fn_arrayswapelements},
};

}  // namespace

// std::size counts the table, so adding an entry needs no change to a separate count.
extern const BuiltinFamily family_arrays = {"arrays", entries, std::size(entries)};
