// Arrays from and to text: ArrayFromStr, ArrayToStr, Arrayize.
#include "array_text.h"
#include "array_cells.h"

using namespace arrays;

// ---------------------------------------------------------------------------
// ArrayFromStr, ArrayToStr, Arrayize.

namespace {

// Copies the record into a cell and asks Chars<Ch>::own for the heap offset of its text at this
// character width. An offset of 0 means the record holds no text of that width, so the function
// answers null and the caller can try the other width.
template <typename Ch>
const Ch* record_text(EngineContext* ctx, const ValueRecord* r)
{
    ValueCell c = cell_of(r);
    uint32_t off = Chars<Ch>::own(&c);
    return off ? Chars<Ch>::at(ctx, off) : nullptr;
}

// Makes two passes over the text. The first counts characters, stepping by Chars::width so a
// character of several units counts once; the second emits each one. The count sizes the array
// before it is filled, so "ab" gives 2 elements, "a" and "b".
template <typename Ch>
void from_str(EngineContext* ctx, const Ch* s, ValueRecord* result)
{
    uint32_t count = 0;
    for (const Ch* p = s; *p; p += Chars<Ch>::width(ctx, p))
        ++count;
    array_of_pieces<Ch>(ctx, count, [&](auto emit) {
        for (const Ch* p = s; *p;) {
            size_t w = Chars<Ch>::width(ctx, p);
            emit(p, w);
            p += w;
        }
    }, result);
}

template <typename Ch>
void itemize(EngineContext* ctx, const Ch* list, const Ch* delim, ValueRecord* result)
{
    // An empty delimiter becomes a tab, as the header says.
    Ch tab[2] = {'\t', 0};
    if (!*delim)
        delim = tab;
    size_t dw = Chars<Ch>::width(ctx, delim);
    // The delimiter must be exactly one character. With ", " the first character has width 1 and a
    // space follows, so the call fails.
    if (delim[dw]) {
        fail(ctx, MSG_BAD_DELIMITER);
        return;
    }
    // An empty list is an error, not an empty array.
    if (!*list) {
        fail(ctx, MSG_ARRAYIZE_EMPTY);
        return;
    }
    // cut runs twice, first to count and then to fill, and both runs produce the same pieces. The
    // final emit adds the text after the last delimiter, so n delimiters always give n+1 items:
    // "a,,b" cut at ',' gives "a", "" and "b".
    auto cut = [&](auto emit) {
        const Ch* item = list;
        const Ch* p = list;
        while (*p) {
            size_t w = Chars<Ch>::width(ctx, p);
            // The widths are compared first, so a character that only starts with the delimiter's
            // units never matches.
            if (w == dw && memcmp(p, delim, dw * sizeof(Ch)) == 0) {
                emit(item, (size_t)(p - item));
                item = p + w;
            }
            p += w;
        }
        emit(item, (size_t)(p - item));
    };
    uint32_t count = 0;
    cut([&](const Ch*, size_t) { ++count; });
    array_of_pieces<Ch>(ctx, count, cut, result);
}

template <typename Ch>
void to_str(EngineContext* ctx, ArrayHeader* a, ValueRecord* result)
{
    TextBuilder<Ch> out;
    for (uint32_t i = 0; i < a->count; ++i) {
        const ValueCell* e = &a->storage[i];
        // Uninitialised elements add nothing to the joined text.
        if (!has_value(e))
            continue;
        TextOf<Ch> t;
        // If an element cannot be turned into text, the function returns and the result is not
        // written.
        if (!t.make(ctx, e))
            return;
        if (!out.add(t.get(), text_len(t.get()))) {
            fail(ctx, MSG_NO_MEMORY);
            return;
        }
    }
    // A zero offset from heap_copy leaves the result untouched.
    uint32_t off = heap_copy(ctx, out.data(), out.size());
    if (!off)
        return;
    result->type = string_type(Ch());
    if constexpr (sizeof(Ch) == 1)
        result->text = off;
    else
        result->wtext = off;
}

}  // namespace

void arr_from_str(EngineContext* ctx, const ValueRecord* text, ValueRecord* result)
{
    if (const char* s = record_text<char>(ctx, text))
        from_str(ctx, s, result);
    else if (const wchar_t* w = record_text<wchar_t>(ctx, text))
        from_str(ctx, w, result);
    else
        fail(ctx, MSG_NOT_A_STRING);
}

void arr_to_str(EngineContext* ctx, const ValueRecord* array, ValueRecord* result)
{
    ArrayHeader* a = arr_with_elements(ctx, array);
    if (!a)
        return;
    if (a->ndims != 1) {
        fail(ctx, MSG_ARR_BAD_DIM_COUNT);
        return;
    }
    // Only the first element picks the width. The text is narrow when that element is a string
    // with a nonzero text offset; an empty array, or any other first element, gives wide text.
    if (a->count && (a->storage[0].type & VT_KSTR) && a->storage[0].text)
        to_str<char>(ctx, a, result);
    else
        to_str<wchar_t>(ctx, a, result);
}

void arr_itemize(EngineContext* ctx, const ValueRecord* list, const ValueRecord* delimiter,
                 ValueRecord* result)
{
    // The delimiter is converted to the list's width. If the conversion fails, nothing more is
    // done.
    ValueCell d = cell_of(delimiter);
    if (const char* s = record_text<char>(ctx, list)) {
        TextOf<char> delim;
        if (delim.make(ctx, &d))
            itemize(ctx, s, delim.get(), result);
    } else if (const wchar_t* w = record_text<wchar_t>(ctx, list)) {
        TextOf<wchar_t> delim;
        if (delim.make(ctx, &d))
            itemize(ctx, w, delim.get(), result);
    } else {
        fail(ctx, MSG_NOT_A_STRING);
    }
}
