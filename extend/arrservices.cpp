// Services for extenders over script arrays: DllArrHandler (one element),
// DllArrayServices (describe, create, fill, release), the string-form
// conversions and DllArraySwapElements. An array reaches an extender as an
// ExtValue of type 0x100 whose `text` is the array's handle; each service
// checks the handle before it touches the block.
#include "extservices.h"
#include "arrays.h"
#include "msgids.h"
#include <cstring>

namespace {

// Every service refuses a record argument whose size is smaller than this.
constexpr int32_t EXT_SIZE = (int32_t)sizeof(ExtValue);

// DllArrHandler's answers. Gaps in the numbering are codes the handler never returns.
enum : int32_t {
    AH_DONE = 0,
    AH_NO_RECORD = 2,
    AH_NOT_ARRAY = 3,
    AH_EMPTY = 4,
    AH_NO_STORAGE = 5,
    AH_NO_ELEMENT_RECORD = 6,
    AH_NO_CONTEXT = 7,
    AH_OUT_OF_RANGE = 8,
    AH_NO_ELEMENT = 9,
    AH_NOT_ACCESSIBLE = 10,
    AH_NO_TABLE = 11,
    AH_SET_ARRAY = 13,
    AH_SET_COM = 14,
    AH_NO_MEMORY = 15,
    AH_BAD_REQUEST = 16,
    AH_TEXT_IN_HEAP = 17,
};

// DllArrayServices' answers. AS_NO_MEMORY and AS_BAD_REQUEST use the same numbers as the handler's
// AH_NO_MEMORY and AH_BAD_REQUEST.
enum : int32_t {
    AS_DONE = 0,
    AS_FAILED = 1,
    AS_NO_RECORD = 2,
    AS_NOT_ARRAY = 3,
    AS_NO_ARRAY = 4,
    AS_NO_CONTEXT = 5,
    AS_NO_TABLE = 6,
    AS_NO_DATA = 7,
    AS_NO_MEMORY = 15,
    AS_BAD_REQUEST = 16,
};

enum : int32_t { AS_DESCRIBE = 1, AS_CREATE = 2, AS_FILL = 3, AS_RELEASE = 4 };

// Describe copies this many leading bytes of the array header into the caller's buffer.
constexpr int32_t DESCRIBE_BYTES = 32;  // the header up to its element count
// Create reads five int32 sizes, d[0] to d[4].
constexpr int32_t CREATE_BYTES = 20;    // five dimension sizes

// Message codes of CreateMyArray and of the fill, as the answers 8 to 15.
struct CodeAnswer {
    int32_t code;
    int32_t answer;
};
// CreateMyArray's message codes are turned into the answers 8 to 11. Any code not in the table
// answers AS_FAILED.
constexpr CodeAnswer CREATE_FAILURES[] = {
    {MSG_ARR_BAD_DIMENSION, 8}, {MSG_ARR_ZERO_DIM_GAP, 9}, {MSG_ARR_TOO_LARGE, 10},
    {MSG_ARR_NO_MEMORY, 11},
};
constexpr CodeAnswer FILL_FAILURES[] = {
    {MSG_ARRINIT_BAD_TYPE, 12}, {MSG_ARR_EMPTY, 13}, {MSG_ARR_ACCESS_ERROR, 14},
    {MSG_OUT_OF_STRING_MEMORY, AS_NO_MEMORY},
};
// A fill value that ext_to_record rejects for any reason other than memory answers this code.
constexpr int32_t FILL_BAD_TYPE = 12;

template <size_t N>
int32_t answer_for(const CodeAnswer (&table)[N], int32_t code)
{
    for (const CodeAnswer& f : table)
        if (f.code == code)
            return f.answer;
    return AS_FAILED;
}

// The array record as the engine's value (no reference of its own).
ValueRecord array_value(const ExtValue* e)
{
    // The record borrows the handle and takes no reference, so it must never be released.
    ValueRecord v;
    vars_init_value(&v);
    v.type = VT_KARRAY;
    v.text = (uint32_t)e->text;
    return v;
}

// The header behind an array ExtValue: AS_NOT_ARRAY or AS_NO_ARRAY when
// there is none.
ArrayHeader* header_of(const ExtValue* e, int32_t* status)
{
    if (!(e->type & VT_KARRAY)) {
        *status = AS_NOT_ARRAY;
        return nullptr;
    }
    // A handle that names no live array gives no header, and the status becomes AS_NO_ARRAY.
    ArrayHeader* a = arr_header((uint32_t)e->text);
    if (!a)
        *status = AS_NO_ARRAY;
    return a;
}

// The element at the subscripts (as many as the array has dimensions):
// answers AH_DONE or the DllArrHandler status.
int32_t element_at(EngineContext* ctx, const ExtValue* array, const int32_t subs[ARR_MAX_DIMS],
                   ValueCell** cell)
{
    // header_of's AS statuses are turned into handler statuses here: not an array stays
    // AH_NOT_ARRAY, and a missing header becomes AH_NOT_ACCESSIBLE.
    int32_t status = AH_DONE;
    ArrayHeader* a = header_of(array, &status);
    if (!a)
        return status == AS_NOT_ARRAY ? AH_NOT_ARRAY : AH_NOT_ACCESSIBLE;
    *cell = arr_element(ctx, a, subs, a->ndims ? a->ndims : 1);
    if (*cell)
        return AH_DONE;
    // arr_element's message code chooses the answer. Any other code becomes AH_NO_ELEMENT.
    switch (ctx->error) {
    case MSG_ARR_EMPTY: return AH_EMPTY;
    case MSG_ARR_ACCESS_ERROR: return AH_NO_STORAGE;
    case MSG_ARR_OUT_OF_BOUNDS: return AH_OUT_OF_RANGE;
    default: return AH_NO_ELEMENT;
    }
}

// Only plain values can be stored. Arrays and COM values are refused before anything is converted.
int32_t set_element(EngineContext* ctx, ValueCell* cell, const ExtValue* in)
{
    if (in->type & VT_KARRAY)
        return AH_SET_ARRAY;
    if (in->type & (VT_KCOM | VT_KCOM2))
        return AH_SET_COM;
    if (ext_text_in_heap(ctx, in))
        return AH_TEXT_IN_HEAP;
    ValueRecord v;
    int32_t status = ext_to_record(ctx, in, &v);
    // A conversion failure other than memory answers AH_SET_COM.
    if (status)
        return status == EXT_NO_MEMORY ? AH_NO_MEMORY : AH_SET_COM;
    bool stored = arr_store(ctx, cell, &v);
    // The temporary record is released whether the store succeeded or not.
    vars_release(ctx, &v, 0, REC_VALUE);
    if (stored)
        return AH_DONE;
    return ctx->error == MSG_EMBEDDED_ARRAY ? AH_SET_ARRAY : AH_NO_MEMORY;
}

// The checks shared by the services that take an array record and its size.
struct ArrayCall {
    // The checks run in order (context, record size, table lock, then the array header), and
    // `status` keeps the first failure.
    ServiceLock lock;
    int32_t status = AS_DONE;
    ArrayHeader* header = nullptr;

    ArrayCall(HGLOBAL context, ExtValue* array, int32_t size, bool needs_array) : lock(context)
    {
        if (!lock.ctx())
            status = AS_NO_CONTEXT;
        else if (!array || size < EXT_SIZE)
            status = AS_NO_RECORD;
        else if (!lock.lock_table())
            status = AS_NO_TABLE;
        else if (needs_array)
            header = header_of(array, &status);
    }
};

// Every string element gains the form asked for.
int32_t strings_to(HGLOBAL context, ExtValue* array, int32_t size, ExtForm form)
{
    // Stops at the first element that cannot gain the form, answering AS_FAILED. Elements already
    // converted keep their new form.
    ArrayCall call(context, array, size, true);
    if (!call.header)
        return call.status;
    ArrayHeader* a = call.header;
    // The loop does not run when the array has no storage, and the answer is then AS_DONE.
    for (uint32_t i = 0; i < a->count && a->storage; ++i)
        if (!ext_add_form(call.lock.ctx(), reinterpret_cast<ValueRecord*>(&a->storage[i]), form))
            return AS_FAILED;
    return AS_DONE;
}

}  // namespace

// The checks run in order: context, record, array type, request, element record, and table. Only a
// drop request may pass a null element.
extern "C" int32_t WINAPI DllArrHandler(HGLOBAL context, ExtValue* array, int32_t s1, int32_t s2,
                                        int32_t s3, int32_t s4, int32_t s5, ExtValue* element,
                                        int32_t size, int32_t request)
{
    ServiceLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return AH_NO_CONTEXT;
    if (!array || size < EXT_SIZE)
        return AH_NO_RECORD;
    if (!(array->type & VT_KARRAY))
        return AH_NOT_ARRAY;
    if (request != EXT_GET_ANSI && request != EXT_SET && request != EXT_DROP &&
        request != EXT_GET_WIDE && request != EXT_GET_STORED)
        return AH_BAD_REQUEST;
    if (request != EXT_DROP && !element)
        return AH_NO_ELEMENT_RECORD;
    if (!lock.lock_table())
        return AH_NO_TABLE;
    // Five subscripts are always passed; element_at uses as many as the array has dimensions.
    const int32_t subs[ARR_MAX_DIMS] = {s1, s2, s3, s4, s5};
    ValueCell* cell = nullptr;
    if (int32_t status = element_at(ctx, array, subs, &cell))
        return status;
    switch (request) {
    case EXT_SET: return set_element(ctx, cell, element);
    case EXT_DROP:
        // The element's contents are released, then the cell is zeroed so that it reads as empty.
        vars_release(ctx, cell, 0, REC_OTHER);
        *cell = ValueCell{};
        return AH_DONE;
    default:
        // Every remaining request is a get (narrow, wide or stored form) copied into `element`.
        return ext_get(ctx, reinterpret_cast<ValueRecord*>(cell), element, request)
                   ? AH_DONE
                   : AH_NO_MEMORY;
    }
}

extern "C" int32_t WINAPI DllArrayServices(HGLOBAL context, ExtValue* array, int32_t size,
                                           void* data, int32_t data_size, int32_t request)
{
    const bool known = request >= AS_DESCRIBE && request <= AS_RELEASE;
    // Create takes no existing array, so its header is not looked up. An unknown request still
    // passes the context, record and table checks before it is refused.
    ArrayCall call(context, array, size, known && request != AS_CREATE);
    if (call.status)
        return call.status;
    if (!known)
        return AS_BAD_REQUEST;
    EngineContext* ctx = call.lock.ctx();
    switch (request) {
    case AS_DESCRIBE:
        if (!data || data_size < DESCRIBE_BYTES)
            return AS_NO_DATA;
        memcpy(data, call.header, DESCRIBE_BYTES);
        return AS_DONE;
    case AS_CREATE: {
        if (!data || data_size < CREATE_BYTES)
            return AS_NO_DATA;
        // Five int32 dimension sizes are read here.
        const int32_t* d = static_cast<const int32_t*>(data);
        ValueRecord v;
        vars_init_value(&v);
        if (CreateMyArray(ctx, &v, d[0], d[1], d[2], d[3], d[4], 0, ARR_MAX_DIMS) < 0)
            return answer_for(CREATE_FAILURES, ctx->error);
        // The extender holds this reference until it answers the array,
        // stores it or releases it (request 4).
        *array = ExtValue{};
        array->type = VT_KARRAY;
        array->text = v.text;
        return AS_DONE;
    }
    case AS_FILL: {
        // The fill value is converted, copied into every element by arr_initialize through a
        // borrowed record of the array, and then released.
        const ExtValue* value = static_cast<const ExtValue*>(data);
        if (!value || data_size < EXT_SIZE)
            return AS_NO_DATA;
        ValueRecord v;
        if (int32_t status = ext_to_record(ctx, value, &v))
            return status == EXT_NO_MEMORY ? AS_NO_MEMORY : FILL_BAD_TYPE;
        ValueRecord whole = array_value(array), result;
        vars_init_value(&result);
        arr_initialize(ctx, &whole, &v, &result);
        vars_release(ctx, &v, 0, REC_VALUE);
        // The answer comes from ctx->error, mapped by FILL_FAILURES, so a code not in the table
        // answers AS_FAILED.
        return ctx->error ? answer_for(FILL_FAILURES, ctx->error) : AS_DONE;
    }
    default: {
        // Release: the holder's reference is dropped through a copy of the handle, and the record
        // is zeroed so that it no longer names the array.
        uint32_t handle = (uint32_t)array->text;
        arr_release_holder(ctx, &handle, false);
        *array = ExtValue{};
        return AS_DONE;
    }
    }
}

extern "C" int32_t WINAPI DllArrayStringsToAnsi(HGLOBAL context, ExtValue* array, int32_t size)
{
    return strings_to(context, array, size, EXT_FORM_ANSI);
}

extern "C" int32_t WINAPI DllArrayStringsToUnicode(HGLOBAL context, ExtValue* array,
                                                   int32_t size)
{
    return strings_to(context, array, size, EXT_FORM_WIDE);
}

extern "C" int32_t WINAPI DllArraySwapElements(HGLOBAL context, ExtValue* array, int32_t size,
                                               int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                               int32_t a5, int32_t b1, int32_t b2, int32_t b3,
                                               int32_t b4, int32_t b5)
{
    // This service uses its own answers: 6 for no context, 7 for a subscript out of range, and 8
    // for other element failures.
    ServiceLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return 6;
    if (!array || size < EXT_SIZE)
        return AH_NO_RECORD;
    const int32_t first[ARR_MAX_DIMS] = {a1, a2, a3, a4, a5};
    const int32_t second[ARR_MAX_DIMS] = {b1, b2, b3, b4, b5};
    ValueCell *x = nullptr, *y = nullptr;
    // The second element is looked up only when the first one succeeded.
    int32_t status = element_at(ctx, array, first, &x);
    if (!status)
        status = element_at(ctx, array, second, &y);
    switch (status) {
    case AH_DONE: break;
    case AH_NOT_ARRAY:
    case AH_EMPTY:
    case AH_NO_STORAGE: return status;
    case AH_OUT_OF_RANGE: return 7;
    default: return 8;
    }
    // The cells are swapped whole, so each value moves with its contents and references to another
    // place in the same array.
    ValueCell t = *x;
    *x = *y;
    *y = t;
    return AH_DONE;
}
