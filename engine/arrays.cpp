// Arrays: the block, its holders, element addressing, and the array
// functions of the language.
#include "arrays.h"
#include "sysmem.h"
#include "array_cells.h"
#include "hooks.h"

using namespace arrays;

// ---------------------------------------------------------------------------
// The block.

extern "C" int32_t WINAPI CreateMyArray(EngineContext* ctx, ValueRecord* result, int32_t d1,
                                        int32_t d2, int32_t d3, int32_t d4, int32_t d5,
                                        int32_t tag, int32_t given)
{
    // Sizes past `given` are treated as 0, and any negative size is refused.
    int32_t sizes[ARR_MAX_DIMS] = {d1, d2, d3, d4, d5};
    for (int i = 0; i < ARR_MAX_DIMS; ++i) {
        if (i >= given)
            sizes[i] = 0;
        if (sizes[i] < 0)
            return fail(ctx, MSG_ARR_BAD_DIMENSION), -1;
    }
    int ndims = 0;
    // A zero first size gives an array without dimensions whatever follows. Otherwise ndims is the
    // last non-zero size, and a zero before it, as in (3,0,2), is refused.
    if (sizes[0]) {
        for (int i = 0; i < ARR_MAX_DIMS; ++i)
            if (sizes[i])
                ndims = i + 1;
        for (int i = 0; i < ndims; ++i)
            if (!sizes[i])
                return fail(ctx, MSG_ARR_ZERO_DIM_GAP), -1;
    }
    // The product is formed in double so that an oversized shape is caught before it is narrowed
    // to uint32_t. With no dimensions it is 0, and the block holds only the header.
    double product = ndims ? 1 : 0;
    for (int i = 0; i < ndims; ++i)
        product *= sizes[i];
    if (product * ARR_ELEMENT_BYTES + sizeof(ArrayHeader) > ARR_MAX_BYTES)
        return fail(ctx, MSG_ARR_TOO_LARGE), -1;
    uint32_t count = (uint32_t)product;
    // One zero-filled block holds the header followed by the elements (inline_storage). It stays
    // locked, and its locked address serves as the handle in result->text.
    HGLOBAL block = sys_global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                sizeof(ArrayHeader) + (SIZE_T)count * ARR_ELEMENT_BYTES);
    ArrayHeader* a = block ? static_cast<ArrayHeader*>(GlobalLock(block)) : nullptr;
    if (!a) {
        if (block)
            GlobalFree(block);
        return fail(ctx, MSG_ARR_NO_MEMORY), -1;
    }
    for (int i = 0; i < ndims; ++i)
        a->dims[i] = (uint32_t)sizes[i];
    a->ndims = (uint8_t)ndims;
    a->tag = (uint8_t)tag;
    a->storage = inline_storage(a);
    a->count = count;
    a->bytes = count * ARR_ELEMENT_BYTES;
    a->holders = 1;
    result->text = (uint32_t)(uintptr_t)a;
    result->type = VT_KARRAY;
    // Answers 1 for an array with dimensions, 0 for one without, and -1 on failure.
    return ndims ? 1 : 0;
}

// A handle counts as an array only when the memory manager recognises the block it points into; a
// zero handle is never one.
ArrayHeader* arr_header(uint32_t handle)
{
    if (!handle)
        return nullptr;
    void* p = reinterpret_cast<void*>((uintptr_t)handle);
    HGLOBAL block = GlobalHandle(p);
    if (!block || GlobalFlags(block) == GMEM_INVALID_HANDLE)
        return nullptr;
    return static_cast<ArrayHeader*>(p);
}

ArrayHeader* arr_of(EngineContext* ctx, const ValueRecord* value)
{
    if (!value || !(value->type & VT_KARRAY))
        return fail(ctx, MSG_ARR_NOT_AN_ARRAY), nullptr;
    ArrayHeader* a = arr_header(value->text);
    if (!a)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    return a;
}

// Needs exactly ndims subscripts, with separate messages for too few and too many, and combines
// them row-major like element_number.
ValueCell* arr_element(EngineContext* ctx, ArrayHeader* a, const int32_t* subs, int nsubs)
{
    if (!a || !a->ndims)
        return fail(ctx, MSG_ARR_EMPTY), nullptr;
    if (!a->storage)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    if (nsubs < a->ndims)
        return fail(ctx, MSG_ARR_WRONG_DIM_COUNT), nullptr;
    if (nsubs > a->ndims)
        return fail(ctx, MSG_ARR_SYNTAX), nullptr;
    uint32_t n = 0;
    for (int i = 0; i < a->ndims; ++i) {
        if (subs[i] < 0 || (uint32_t)subs[i] >= a->dims[i])
            return fail(ctx, MSG_ARR_OUT_OF_BOUNDS), nullptr;
        n = n * a->dims[i] + (uint32_t)subs[i];
    }
    if (n >= a->count)
        return fail(ctx, MSG_ARR_OUT_OF_BOUNDS), nullptr;
    return a->storage + n;
}

// Clears the holder first. While other holders remain and `forced` is false, it only drops the
// count. Otherwise it releases every element and frees the storage and the block, even if other
// holders still exist when forced.
void arr_release_holder(EngineContext* ctx, uint32_t* holder, bool forced)
{
    uint32_t handle = *holder;
    ArrayHeader* a = arr_header(handle);
    if (!a)
        return;
    *holder = 0;
    if (a->holders > 1 && !forced) {
        --a->holders;
        return;
    }
    for (uint32_t i = 0; i < a->count && a->storage; ++i)
        vars_release(ctx, &a->storage[i], 0, REC_OTHER);
    // Stale holders in the current table lose the block rather than point
    // at freed memory.
    if (VarSlot* slots = ctx->vars.slots)
        for (uint16_t i = 1; i < ctx->vars.used; ++i)
            if ((slots[i].type & VT_KARRAY) && slots[i].text == handle)
                slots[i].text = 0;
    free_storage(a);
    HGLOBAL block = GlobalHandle(a);
    // All locks are removed before the free; GlobalUnlock answers zero once the block is unlocked,
    // which also ends the loop.
    while (GlobalFlags(block) & GMEM_LOCKCOUNT)
        if (!GlobalUnlock(block))
            break;
    GlobalFree(block);
}

// Works on a copy of the handle, so the caller's value is not cleared.
void arr_release(EngineContext* ctx, uint32_t handle)
{
    arr_release_holder(ctx, &handle, false);
}

// Handles that do not name a block are ignored.
void arr_addref(EngineContext*, uint32_t handle)
{
    if (ArrayHeader* a = arr_header(handle))
        ++a->holders;
}

// Copies into a local cell first and releases the element only after the copy succeeds, so a
// failed copy leaves the element as it was. A pending error is cleared so it is not taken for a
// copy failure, and it is restored on success.
bool arr_store(EngineContext* ctx, ValueCell* element, const ValueRecord* value)
{
    if (value->type & VT_KARRAY)
        return fail(ctx, MSG_EMBEDDED_ARRAY);
    int32_t saved = ctx->error;
    ctx->error = 0;
    ValueCell copy{};
    vars_copy(ctx, value, &copy, 0, REC_VALUE | COPY_DUP_STRINGS | COPY_ADDREF_COM);
    if (ctx->error) {
        vars_release(ctx, &copy, 0, REC_OTHER);
        return false;
    }
    ctx->error = saved;
    // A stored element never keeps the VT_KDECL bit.
    copy.type &= ~VT_KDECL;
    vars_release(ctx, element, 0, REC_OTHER);
    *element = copy;
    return true;
}

// ---------------------------------------------------------------------------
// Element text for %name[subscripts]% substitution.

namespace {

// Turns one trimmed subscript into a number. The text may be an integer, an integer variable, or a
// string variable whose text is an integer. Empty text, overlong text or an unknown name fails.
bool subscript_value(EngineContext* ctx, const char* begin, const char* end, int32_t* out)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    char item[VARKEYSIZE * 2];
    size_t len = (size_t)(end - begin);
    if (!len || len >= sizeof item)
        return false;
    memcpy(item, begin, len);
    item[len] = 0;
    if (text_int_valued(item, out))
        return true;
    uint16_t slot = vars_search(ctx, item);
    if (slot == VAR_NONE)
        return false;
    const VarSlot& s = ctx->vars.slots[slot];
    if ((s.type & VT_KINT) && !(s.type & (VT_KARRAY | VT_KCOM))) {
        *out = s.integer;
        return true;
    }
    if ((s.type & VT_KSTR) && s.text)
        return text_int_valued(heap_text(ctx, s.text), out);
    return false;
}

}  // namespace

// Answers 1 with the element's text in buf, or 0 when the subscripts or the element do not give
// text. The error state is left as it was found.
int arr_element_text(EngineContext* ctx, uint32_t handle, const char* subscript, char* buf,
                     int size)
{
    ArrayHeader* a = arr_header(handle);
    if (!a || !subscript || size <= 0)
        return 0;
    int32_t subs[ARR_MAX_DIMS + 1];
    int n = 0;
    for (const char* p = subscript;; ++n) {
        const char* comma = strchr(p, ',');
        const char* end = comma ? comma : p + strlen(p);
        // One item more than ARR_MAX_DIMS can be parsed; arr_element then rejects it as too many
        // subscripts.
        if (n > ARR_MAX_DIMS || !subscript_value(ctx, p, end, &subs[n]))
            return 0;
        if (!comma) {
            ++n;
            break;
        }
        p = comma + 1;
    }
    int32_t saved = ctx->error;
    ValueCell* e = arr_element(ctx, a, subs, n);
    ctx->error = saved;  // substitution that can't be made is no error
    // Elements without a value and COM elements give no text.
    if (!e || !has_value(e) || (e->type & VT_KCOM))
        return 0;
    TextOf<char> text;
    if (!text.make(ctx, e)) {
        ctx->error = saved;
        return 0;
    }
    // The text is cut to size - 1 characters: with size 4, "12345" becomes "123".
    size_t len = strlen(text.get());
    if (len > (size_t)size - 1)
        len = (size_t)size - 1;
    memcpy(buf, text.get(), len);
    buf[len] = 0;
    return 1;
}

// ---------------------------------------------------------------------------
// ArrDimension, ArrInfo, ArrInitialize.

void arr_dimension(EngineContext* ctx, const int32_t* sizes, int given, ValueRecord* result)
{
    // Only the first five sizes are copied; CreateMyArray treats those past `given` as 0.
    int32_t d[ARR_MAX_DIMS] = {};
    for (int i = 0; i < given && i < ARR_MAX_DIMS; ++i)
        d[i] = sizes[i];
    CreateMyArray(ctx, result, d[0], d[1], d[2], d[3], d[4], 0, given);
}

// Request -1 only tests whether the value is an array and never fails. Request 0 gives ndims,
// 1..ARR_MAX_DIMS give that size, and higher requests up to 6 give the element count.
void arr_info(EngineContext* ctx, const ValueRecord* value, int32_t request, ValueRecord* result)
{
    if (request == -1) {
        result->integer = (value->type & VT_KARRAY) ? 1 : 0;
        return;
    }
    if (request < -1 || request > 6) {
        fail(ctx, MSG_ARRINFO_BAD_REQUEST);
        return;
    }
    ArrayHeader* a = arr_of(ctx, value);
    if (!a)
        return;
    if (request == 0)
        result->integer = a->ndims;
    else if (request <= ARR_MAX_DIMS)
        result->integer = (int32_t)a->dims[request - 1];
    else
        result->integer = (int32_t)a->count;
}

ArrayHeader* arr_with_elements(EngineContext* ctx, const ValueRecord* array)
{
    ArrayHeader* a = arr_of(ctx, array);
    if (!a)
        return nullptr;
    if (!a->ndims)
        return fail(ctx, MSG_ARR_EMPTY), nullptr;
    if (!a->storage)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    return a;
}

void arr_initialize(EngineContext* ctx, const ValueRecord* array, const ValueRecord* value,
                    ValueRecord* result)
{
    ValueCell proto{};
    // The kind is chosen in order: integer, float, narrow string, wide string. A string whose heap
    // offset is 0 does not count as a string here.
    if ((value->type & VT_KINT) && !(value->type & (VT_KARRAY | VT_KCOM))) {
        proto.type = VT_KINT;
        proto.integer = value->integer;
    } else if ((value->type & VT_KFLOAT) && !(value->type & (VT_KARRAY | VT_KCOM))) {
        proto.type = VT_KFLOAT;
        proto.real = value->real;
    } else if ((value->type & VT_KSTR) && value->text && !(value->type & VT_KARRAY)) {
        proto.type = VT_KSTR;
    } else if ((value->type & VT_KWSTR) && value->wtext) {
        proto.type = VT_KWSTR;
    } else {
        fail(ctx, MSG_ARRINIT_BAD_TYPE);
        return;
    }
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    // Every string element needs its own copy: make them all before touching
    // the array, so that a full heap leaves it as it was.
    GlobalBlock<uint32_t> copies(proto.type & (VT_KSTR | VT_KWSTR) ? a->count : 0);
    if (proto.type & (VT_KSTR | VT_KWSTR)) {
        if (!copies.get()) {
            fail(ctx, MSG_NO_MEMORY);
            return;
        }
        for (uint32_t i = 0; i < a->count; ++i) {
            // Each element gets its own heap copy of the same text.
            copies.get()[i] = proto.type == VT_KSTR ? heap_copy(ctx, heap_text(ctx, value->text))
                                                    : heap_copy(ctx, heap_wtext(ctx, value->wtext));
            // Copies already made are freed, and the array is left unchanged.
            if (!copies.get()[i]) {
                while (i--)
                    VFree(ctx, copies.get()[i]);
                return;
            }
        }
    }
    for (uint32_t i = 0; i < a->count; ++i) {
        ValueCell* e = &a->storage[i];
        // Each old value is released before the prototype and its own string copy replace it.
        vars_release(ctx, e, 0, REC_OTHER);
        *e = proto;
        if (proto.type == VT_KSTR)
            e->text = copies.get()[i];
        else if (proto.type == VT_KWSTR)
            e->wtext = copies.get()[i];
    }
    result->integer = 1;
}
