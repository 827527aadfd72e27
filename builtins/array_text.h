// The array functions that read and write text: ArrayFromStr, ArrayToStr,
// Arrayize, and the array file functions; and the text builder they share.
#pragma once
#include "array_cells.h"
#include "sysmem.h"
#include "arrays.h"
#include <cstring>

// ArrayFromStr: one element per character.
void arr_from_str(EngineContext* ctx, const ValueRecord* text, ValueRecord* result);
// ArrayToStr: the elements' texts joined.
void arr_to_str(EngineContext* ctx, const ValueRecord* array, ValueRecord* result);
// Arrayize: one element per item of the list (an empty delimiter is a tab).
void arr_itemize(EngineContext* ctx, const ValueRecord* list, const ValueRecord* delimiter,
                 ValueRecord* result);

enum : int32_t {
    ARRFILE_SKIP_BLANK = 1,   // ArrayFileGetCsv: blank lines give no row
    ARRFILE_APPEND = 1,       // ArrayFilePut[Csv]: add to the end of the file
    ARRFILE_UNICODE = 2,      // ArrayFilePut[Csv]: write UTF-16 with a byte-order mark
};

// File names are the `wtext` of the record when it has one, else its `text`.
// ArrayFileGet: one element per line; NUL characters in the file become the
// first character of `nulchar` (a blank when it is empty or null); `extra`
// uninitialised elements follow the lines. Files with a UTF-16 or UTF-8
// byte-order mark give wide-string elements.
void arr_file_get(EngineContext* ctx, const ValueRecord* name, const ValueRecord* nulchar,
                  int32_t extra, ValueRecord* result);
// ArrayFileGetCsv: one row per line, one column per field of the widest line
// (fields quoted with doubled quotes inside; a null or empty delimiter is a
// comma); `extra` uninitialised rows follow.
void arr_file_get_csv(EngineContext* ctx, const ValueRecord* name, int32_t flags,
                      const ValueRecord* delimiter, int32_t extra, ValueRecord* result);
// ArrayFilePut: one line per element of a one-dimensional array; answers the
// bytes written.
void arr_file_put(EngineContext* ctx, const ValueRecord* name, const ValueRecord* array,
                  int32_t flags, ValueRecord* result);
// ArrayFilePutCsv: one line per row of a one- or two-dimensional array, the
// fields quoted where they hold the delimiter, a quote or a line break.
void arr_file_put_csv(EngineContext* ctx, const ValueRecord* name, const ValueRecord* array,
                      const ValueRecord* delimiter, int32_t flags, ValueRecord* result);

// A growing text in a global block. The capacity doubles (at least 32768
// characters at first), so a join of n pieces copies O(n) characters in all;
// sizes are computed in 64 bits and a text beyond 2 GB is refused.
template <typename Ch>
class TextBuilder {
public:
    TextBuilder() = default;
    ~TextBuilder()
    {
        if (p_)
            GlobalFree(p_);
    }
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    // Appends n characters; false (the text unchanged) when no memory.
    bool add(const Ch* s, size_t n)
    {
        uint64_t need = (uint64_t)len_ + n + 1;
        if (need > cap_ && !grow(need))
            return false;
        memcpy(p_ + len_, s, n * sizeof(Ch));
        len_ += n;
        p_[len_] = 0;
        return true;
    }
    bool add(Ch c) { return add(&c, 1); }
    const Ch* data() const { return p_; }
    size_t size() const { return len_; }

private:
    static constexpr uint64_t MAX_BYTES = 0x7FFFFFF0u;
    bool grow(uint64_t need)
    {
        uint64_t cap = cap_ ? (uint64_t)cap_ * 2 : 32768;
        if (cap < need)
            cap = need;
        if (need * sizeof(Ch) > MAX_BYTES)
            return false;
        if (cap * sizeof(Ch) > MAX_BYTES)
            cap = MAX_BYTES / sizeof(Ch);
        Ch* bigger = static_cast<Ch*>(sys_global_alloc(GMEM_FIXED, (SIZE_T)(cap * sizeof(Ch))));
        if (!bigger)
            return false;
        if (p_) {
            memcpy(bigger, p_, len_ * sizeof(Ch));
            GlobalFree(p_);
        }
        p_ = bigger;
        cap_ = (size_t)cap;
        return true;
    }

    Ch* p_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
};

// Fills a new one-dimensional array of `count` elements from pieces;
// `cut(emit)` calls emit once per piece, and emit answers the element's text
// as stored (null once the array is full or a piece failed). Elements no
// piece reached stay uninitialised. On failure the array is released.
template <typename Ch, typename Cut>
void array_of_pieces(EngineContext* ctx, uint32_t count, Cut cut, ValueRecord* result)
{
    ValueRecord made{};
    if (CreateMyArray(ctx, &made, (int32_t)count, 0, 0, 0, 0, 0, 1) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    uint32_t i = 0;
    bool ok = true;
    cut([&](const Ch* p, size_t len) -> Ch* {
        if (!ok || i >= count)
            return nullptr;
        ValueCell* e = &a->storage[i++];
        if (!(ok = arrays::put_string(ctx, e, p, len)))
            return nullptr;
        if constexpr (sizeof(Ch) == 1)
            return heap_text(ctx, e->text);
        else
            return heap_wtext(ctx, e->wtext);
    });
    if (!ok) {
        arr_release(ctx, made.text);
        return;
    }
    result->text = made.text;
    result->type = VT_KARRAY;
}
