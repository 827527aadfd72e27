// What the array modules share about elements: where an array's storage is,
// whether an element holds a value, the text of an element in either
// character type, and the owner of a global block. For the array files of
// engine/ and builtins/ only; everything else goes through arrays.h.
#pragma once
#include "arrays.h"
#include "sysmem.h"
#include "heap.h"
#include "hooks.h"
#include "msgids.h"
#include "numconv.h"
#include "scratch.h"
#include "text.h"
#include <cstring>

namespace arrays {

inline bool fail(EngineContext* ctx, int32_t code)
{
    ctx->error = code;
    return false;
}

inline ValueCell* inline_storage(ArrayHeader* a)
{
    return reinterpret_cast<ValueCell*>(a + 1);
}

// Element storage of its own (after a reshape) is a fixed block.
inline void free_storage(ArrayHeader* a)
{
    if (a->storage && a->storage != inline_storage(a))
        GlobalFree(a->storage);
    a->storage = inline_storage(a);
}

inline ValueCell cell_of(const ValueRecord* r)
{
    ValueCell c{};
    c.variant = r->variant;
    c.real = r->real;
    c.integer = r->integer;
    c.type = r->type;
    c.text = r->text;
    c.wtext = r->wtext;
    return c;
}

inline bool has_value(const ValueCell* c)
{
    return (c->type & VT_KVALUE_MASK) != 0;
}

// A zero-filled block of global memory for `count` elements, freed on every
// path unless handed over (a reshape's new element storage is kept this way).
template <typename T>
class GlobalBlock {
public:
    explicit GlobalBlock(size_t count)
        : p_(count ? static_cast<T*>(sys_global_alloc(GMEM_FIXED | GMEM_ZEROINIT, count * sizeof(T)))
                   : nullptr)
    {
    }
    ~GlobalBlock()
    {
        if (p_)
            GlobalFree(p_);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;
    T* get() const { return p_; }
    T* release()
    {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void adopt(T* p)
    {
        if (p_)
            GlobalFree(p_);
        p_ = p;
    }

private:
    T* p_;
};

// ---------------------------------------------------------------------------
// Text of a value in either character type. The twins differ only in which
// heap form they read directly and which one they convert.

template <typename Ch>
struct Chars;

template <>
struct Chars<char> {
    static uint32_t own(const ValueCell* c) { return (c->type & VT_KSTR) ? c->text : 0; }
    static uint32_t other(const ValueCell* c) { return (c->type & VT_KWSTR) ? c->wtext : 0; }
    static const char* at(EngineContext* ctx, uint32_t off) { return heap_text(ctx, off); }
    static int convert(EngineContext* ctx, uint32_t other, char* out, int room)
    {
        return WideCharToMultiByte(engine_code_page(ctx), 0, heap_wtext(ctx, other), -1, out, room,
                                   nullptr, nullptr);
    }
    static int compare(const char* a, const char* b, DWORD flags)
    {
        return CompareStringA(LOCALE_USER_DEFAULT, flags, a, -1, b, -1);
    }
    // Width of the character at p (a double-byte character is one).
    static size_t width(EngineContext* ctx, const char* p)
    {
        return (p[1] && IsDBCSLeadByteEx(engine_code_page(ctx), (BYTE)p[0])) ? 2 : 1;
    }
};

template <>
struct Chars<wchar_t> {
    static uint32_t own(const ValueCell* c) { return (c->type & VT_KWSTR) ? c->wtext : 0; }
    static uint32_t other(const ValueCell* c) { return (c->type & VT_KSTR) ? c->text : 0; }
    static const wchar_t* at(EngineContext* ctx, uint32_t off) { return heap_wtext(ctx, off); }
    static int convert(EngineContext* ctx, uint32_t other, wchar_t* out, int room)
    {
        return MultiByteToWideChar(engine_code_page(ctx), 0, heap_text(ctx, other), -1, out, room);
    }
    static int compare(const wchar_t* a, const wchar_t* b, DWORD flags)
    {
        return CompareStringW(LOCALE_USER_DEFAULT, flags, a, -1, b, -1);
    }
    // A surrogate pair stays together (p[1] is read only after a
    // character, so never past the terminator).
    static size_t width(EngineContext*, const wchar_t* p)
    {
        return p[0] && is_surrogate_pair(p[0], p[1]) ? 2 : 1;
    }
};

// The text of a value as Ch: the heap form itself when the value has it,
// else a converted copy held here. Numbers are written as the language
// writes them. Fails with 3056 for values without text (arrays, objects).
template <typename Ch>
class TextOf {
public:
    TextOf() = default;
    ~TextOf()
    {
        if (owned_)
            GlobalFree(owned_);
    }
    TextOf(const TextOf&) = delete;
    TextOf& operator=(const TextOf&) = delete;

    bool make(EngineContext* ctx, const ValueCell* c)
    {
        if (uint32_t off = Chars<Ch>::own(c)) {
            p_ = Chars<Ch>::at(ctx, off);
            return true;
        }
        if (uint32_t off = Chars<Ch>::other(c)) {
            int need = Chars<Ch>::convert(ctx, off, nullptr, 0);
            if (need <= 0)
                return fail(ctx, MSG_NOT_A_STRING);
            Ch* out = need <= (int)(sizeof small_ / sizeof(Ch)) ? small_ : alloc(need);
            if (!out)
                return fail(ctx, MSG_NO_MEMORY);
            Chars<Ch>::convert(ctx, off, out, need);
            p_ = out;
            return true;
        }
        char num[FLOAT_TEXT_SIZE];
        if ((c->type & VT_KINT) && !(c->type & (VT_KARRAY | VT_KCOM))) {
            int_to_text(c->integer, num);
        } else if ((c->type & VT_KFLOAT) && !(c->type & (VT_KARRAY | VT_KCOM))) {
            if (!float_to_text(ctx, c->real, num, sizeof num))
                return false;
        } else {
            return fail(ctx, MSG_NOT_A_STRING);
        }
        size_t i = 0;
        for (; num[i]; ++i)
            small_[i] = (Ch)(unsigned char)num[i];
        small_[i] = 0;
        p_ = small_;
        return true;
    }

    const Ch* get() const { return p_; }

private:
    Ch* alloc(int count)
    {
        owned_ = static_cast<Ch*>(sys_global_alloc(GMEM_FIXED, (size_t)count * sizeof(Ch)));
        return owned_;
    }

    const Ch* p_ = nullptr;
    Ch* owned_ = nullptr;
    Ch small_[FLOAT_TEXT_SIZE];
};

inline uint32_t string_type(char) { return VT_KSTR; }
inline uint32_t string_type(wchar_t) { return VT_KWSTR; }

// Stores a heap copy of text[0..len) as the element's string.
template <typename Ch>
bool put_string(EngineContext* ctx, ValueCell* e, const Ch* text, size_t len)
{
    uint32_t off = heap_copy(ctx, text, len);
    if (!off)
        return false;
    vars_release(ctx, e, 0, REC_OTHER);
    e->type = string_type(Ch());
    if constexpr (sizeof(Ch) == 1)
        e->text = off;
    else
        e->wtext = off;
    return true;
}

}  // namespace arrays
