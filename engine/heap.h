// The string heap: one region per context, addressed by 32-bit offsets from
// its base, so that records holding text can be copied and stored anywhere.
//
// Every block carries a head guard and a size, and ends in a tail guard equal
// to its head guard: "5678" in use, "QRST" free. A block in use holds its
// payload from byte 8 (the offset VMalloc answers); a free block holds the
// next and previous free offsets at 8 and 12 and a copy of its size just
// before its tail guard. The free list is circular through a head at offset
// 0; the rover (the offset where the next search starts) lives at offset 28.
#pragma once
#include "context.h"
#include "text.h"
#include <cstddef>
#include <cstdint>

constexpr uint32_t HEAP_USED_GUARD = 0x38373635;  // "5678"
constexpr uint32_t HEAP_FREE_GUARD = 0x54535251;  // "QRST"
constexpr uint32_t HEAP_MIN_BLOCK = 28;
constexpr uint32_t HEAP_GROW_STEP = 32768;
constexpr uint32_t HEAP_LIST_HEAD = 0;   // free-list head
constexpr uint32_t HEAP_ROVER_HDR = 20;  // header whose word at +8 is the rover
constexpr uint32_t HEAP_FIRST_BLOCK = 40;

extern "C" {
// Offset of a payload of at least `size` bytes, or 0 when the heap can't
// supply it (the heap is then as it was).
uint32_t WINAPI VMalloc(EngineContext* ctx, uint32_t size);
// Returns a payload to the heap; a damaged guard, or a damaged free neighbour
// that it would merge with, is shown and the block kept.
void WINAPI VFree(EngineContext* ctx, uint32_t offset);
}

// Lays out an empty heap in `committed` bytes at `base`. The host descriptor
// (ctx->heap_desc, needed for growth) is left alone.
void heap_init(EngineContext* ctx, void* base, uint32_t committed);

// Sum of the sizes of all free blocks.
uint32_t heap_free_total(EngineContext* ctx);

// Walks every block and the free list and answers 0 when the heap is sound,
// else the offset of the first damage found (1 when it is the free list's
// head or count): guards, sizes, merged neighbours, links both ways.
uint32_t heap_check(EngineContext* ctx);

// Block size that a payload of `size` bytes takes.
constexpr uint32_t heap_block_size(uint32_t size)
{
    uint32_t c = (size + 12 + 3) & ~3u;
    return c < HEAP_MIN_BLOCK ? HEAP_MIN_BLOCK : c;
}

inline char* heap_text(EngineContext* ctx, uint32_t offset)
{
    return reinterpret_cast<char*>(ctx->heap_base + offset);
}

inline wchar_t* heap_wtext(EngineContext* ctx, uint32_t offset)
{
    return reinterpret_cast<wchar_t*>(ctx->heap_base + offset);
}

// Copies `len` characters (and a terminator) into a new heap block and
// answers its offset; 0 with error 3096 when the heap is exhausted. A null
// text gives the empty string.
template <typename Ch>
uint32_t heap_copy(EngineContext* ctx, const Ch* text, size_t len);

// The same for a NUL-terminated text.
template <typename Ch>
uint32_t heap_copy(EngineContext* ctx, const Ch* text)
{
    return heap_copy(ctx, text, text ? text_len(text) : 0);
}

extern template uint32_t heap_copy<char>(EngineContext*, const char*, size_t);
extern template uint32_t heap_copy<wchar_t>(EngineContext*, const wchar_t*, size_t);
