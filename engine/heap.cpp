// The string heap allocator: next-fit from the rover over a circular free
// list, immediate coalescing with both neighbours, growth in steps of at
// least 32 KB through the host's heap descriptor.
#include "heap.h"
#include "msgtext.h"
#include "msgids.h"
#include "sysmem.h"
#include <cstdio>
#include <cstring>

namespace {

// Byte offsets inside a block.
constexpr uint32_t B_GUARD = 0;
constexpr uint32_t B_SIZE = 4;
constexpr uint32_t B_NEXT = 8;   // free blocks and the list head
constexpr uint32_t B_PREV = 12;
constexpr uint32_t ROVER = HEAP_ROVER_HDR + 8;

uint32_t& word(EngineContext* ctx, uint32_t offset)
{
    return *reinterpret_cast<uint32_t*>(ctx->heap_base + offset);
}

void show_box(EngineContext* ctx, int32_t code, const char* text, const char* caption)
{
    ctx->heap_box = code;
    if (!ctx->no_boxes)
        MessageBoxA(ctx->host_window, text, caption, MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

void damage_box(EngineContext* ctx, int which)
{
    char text[256] = "";
    char caption[256] = "";
    msg_load(ctx, which, text, sizeof text);
    msg_load(ctx, MSG_HEAP_ERROR_TITLE, caption, sizeof caption);
    show_box(ctx, which, text, caption);
}

// Is the free block at `block` sound enough to unlink: inside the heap and
// aligned, its size sane and repeated in its size copy, both guards "QRST",
// and its list neighbours pointing back at it? A damaged neighbour would
// otherwise make the merge write at offsets taken from the damage.
bool free_block_sound(EngineContext* ctx, uint32_t block)
{
    if (block < HEAP_FIRST_BLOCK || (block & 3) || block > ctx->heap_end - HEAP_MIN_BLOCK ||
        word(ctx, block + B_GUARD) != HEAP_FREE_GUARD)
        return false;
    uint32_t size = word(ctx, block + B_SIZE);
    if (size < HEAP_MIN_BLOCK || (size & 3) || size > ctx->heap_end - block ||
        word(ctx, block + size - 4) != HEAP_FREE_GUARD || word(ctx, block + size - 8) != size)
        return false;
    auto link_ok = [&](uint32_t other) {
        return other == HEAP_LIST_HEAD ||
               (other >= HEAP_FIRST_BLOCK && !(other & 3) && other <= ctx->heap_end - HEAP_MIN_BLOCK);
    };
    uint32_t next = word(ctx, block + B_NEXT);
    uint32_t prev = word(ctx, block + B_PREV);
    return link_ok(next) && link_ok(prev) && word(ctx, next + B_PREV) == block &&
           word(ctx, prev + B_NEXT) == block;
}

void unlink_free(EngineContext* ctx, uint32_t block)
{
    uint32_t next = word(ctx, block + B_NEXT);
    uint32_t prev = word(ctx, block + B_PREV);
    word(ctx, prev + B_NEXT) = next;
    word(ctx, next + B_PREV) = prev;
    if (word(ctx, ROVER) == block)
        word(ctx, ROVER) = HEAP_LIST_HEAD;
}

void push_free(EngineContext* ctx, uint32_t block)
{
    uint32_t first = word(ctx, HEAP_LIST_HEAD + B_NEXT);
    word(ctx, block + B_NEXT) = first;
    word(ctx, block + B_PREV) = HEAP_LIST_HEAD;
    word(ctx, first + B_PREV) = block;
    word(ctx, HEAP_LIST_HEAD + B_NEXT) = block;
}

void mark_used(EngineContext* ctx, uint32_t block, uint32_t size)
{
    word(ctx, block + B_GUARD) = HEAP_USED_GUARD;
    word(ctx, block + B_SIZE) = size;
    word(ctx, block + size - 4) = HEAP_USED_GUARD;
}

void mark_free(EngineContext* ctx, uint32_t block, uint32_t size)
{
    word(ctx, block + B_GUARD) = HEAP_FREE_GUARD;
    word(ctx, block + B_SIZE) = size;
    word(ctx, block + size - 8) = size;
    word(ctx, block + size - 4) = HEAP_FREE_GUARD;
}

// Commits more of the reserved range and frees the new space into the heap.
bool grow(EngineContext* ctx, uint32_t need)
{
    HostHeapDescriptor* desc = ctx->heap_desc;
    if (!desc)
        return false;
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uint64_t page = si.dwPageSize ? si.dwPageSize : 4096;
    uint64_t size = (uint64_t)desc->committed + need + HEAP_GROW_STEP;
    size = (size + page - 1) / page * page;
    uint32_t added = need + HEAP_GROW_STEP - 12;
    if (size > 0xFFFFF000u || (uint64_t)ctx->heap_end + added + 16 > size ||
        (fail_inject.grow_left && fail_inject_grow_hit())) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!VirtualAlloc(ctx->heap_base, (SIZE_T)size, MEM_COMMIT, PAGE_READWRITE)) {
        DWORD err = GetLastError();
        if (err != ERROR_NOT_ENOUGH_MEMORY) {
            char text[16];
            snprintf(text, sizeof text, "%lu", (unsigned long)err);
            show_box(ctx, (int32_t)err, text, "VMalloc error - VirtualAlloc failed");
        }
        return false;
    }
    desc->committed = (uint32_t)size;
    desc->base = ctx->heap_base;
    // The old end sentinel becomes a block in use, with a new sentinel after
    // it; freeing it merges it with a free block that ends at the old end.
    uint32_t block = ctx->heap_end;
    mark_used(ctx, block, added);
    ctx->heap_end = block + added;
    word(ctx, ctx->heap_end) = HEAP_USED_GUARD;
    VFree(ctx, block + 8);
    return true;
}

}  // namespace

void heap_init(EngineContext* ctx, void* base, uint32_t committed)
{
    uint32_t s = committed & ~3u;
    ctx->heap_alloc_base = ctx->heap_base = static_cast<uint8_t*>(base);
    ctx->heap_end = 0;
    if (!base || s < HEAP_FIRST_BLOCK + 4) {
        ctx->heap_alloc_base = ctx->heap_base = nullptr;
        return;
    }
    mark_used(ctx, HEAP_LIST_HEAD, 20);
    word(ctx, HEAP_LIST_HEAD + B_SIZE) = 0;
    word(ctx, HEAP_LIST_HEAD + B_NEXT) = HEAP_LIST_HEAD;
    word(ctx, HEAP_LIST_HEAD + B_PREV) = HEAP_LIST_HEAD;
    mark_used(ctx, HEAP_ROVER_HDR, 20);
    word(ctx, HEAP_ROVER_HDR + B_SIZE) = 0;
    word(ctx, ROVER) = HEAP_LIST_HEAD;
    word(ctx, HEAP_ROVER_HDR + 12) = 0;
    if (s >= HEAP_FIRST_BLOCK + HEAP_MIN_BLOCK + 16) {
        mark_free(ctx, HEAP_FIRST_BLOCK, s - 56);
        push_free(ctx, HEAP_FIRST_BLOCK);
        word(ctx, ROVER) = HEAP_FIRST_BLOCK;
        ctx->heap_end = s - 16;
    } else {
        ctx->heap_end = HEAP_FIRST_BLOCK;  // no room for a free block
    }
    word(ctx, ctx->heap_end) = HEAP_USED_GUARD;
}

uint32_t WINAPI VMalloc(EngineContext* ctx, uint32_t size)
{
    if (!ctx->heap_base || size > 0xFFFF0000u)
        return 0;
    uint32_t need = heap_block_size(size);
    uint32_t rover_before = word(ctx, ROVER);
    for (;;) {
        uint32_t cur = word(ctx, word(ctx, ROVER) + B_NEXT);
        int heads = 0;
        while (heads < 2) {
            if (cur == HEAP_LIST_HEAD) {
                ++heads;
                cur = word(ctx, HEAP_LIST_HEAD + B_NEXT);
                continue;
            }
            uint32_t have = word(ctx, cur + B_SIZE);
            if (have >= need) {
                if (have - need < HEAP_MIN_BLOCK) {
                    unlink_free(ctx, cur);
                    mark_used(ctx, cur, have);
                    return cur + 8;
                }
                // The free block keeps the lower part; the upper part is ours.
                mark_free(ctx, cur, have - need);
                uint32_t block = cur + have - need;
                mark_used(ctx, block, need);
                return block + 8;
            }
            word(ctx, ROVER) = cur;
            cur = word(ctx, cur + B_NEXT);
        }
        if (!grow(ctx, need)) {
            word(ctx, ROVER) = rover_before;
            return 0;
        }
    }
}

void WINAPI VFree(EngineContext* ctx, uint32_t offset)
{
    if (!ctx->heap_base || offset == 0)
        return;
    // The block itself must be sound before anything is touched: a stray
    // offset or a second free of the same block would corrupt the free list.
    uint32_t block = offset - 8;
    if (offset < HEAP_FIRST_BLOCK + 8 || (offset & 3) || block + HEAP_MIN_BLOCK > ctx->heap_end ||
        word(ctx, block + B_GUARD) != HEAP_USED_GUARD) {
        damage_box(ctx, MSG_HEAP_TAG_OVERWRITE_1);
        return;
    }
    uint32_t size = word(ctx, block + B_SIZE);
    if (size < HEAP_MIN_BLOCK || (size & 3) || size > ctx->heap_end - block ||
        word(ctx, block + size - 4) != HEAP_USED_GUARD) {
        damage_box(ctx, MSG_HEAP_TAG_OVERWRITE_1);
        return;
    }
    // Check both neighbours before merging either.
    uint32_t before = word(ctx, block - 4);
    if (before != HEAP_FREE_GUARD && before != HEAP_USED_GUARD) {
        damage_box(ctx, MSG_HEAP_TAG_OVERWRITE_1);
        return;
    }
    uint32_t after = word(ctx, block + size);
    if (after != HEAP_FREE_GUARD && after != HEAP_USED_GUARD) {
        damage_box(ctx, MSG_HEAP_TAG_OVERWRITE_2);
        return;
    }
    // A free neighbour is unlinked by its own size and links: it must be as
    // sound as the block itself, and must end (or start) where this block
    // starts (or ends).
    uint32_t lower = 0, lower_size = 0;
    if (before == HEAP_FREE_GUARD) {
        lower_size = word(ctx, block - 8);
        lower = block - lower_size;
        if (lower_size > block || !free_block_sound(ctx, lower) ||
            word(ctx, lower + B_SIZE) != lower_size) {
            damage_box(ctx, MSG_HEAP_TAG_OVERWRITE_1);
            return;
        }
    }
    uint32_t upper = block + size;
    if (after == HEAP_FREE_GUARD && !free_block_sound(ctx, upper)) {
        damage_box(ctx, MSG_HEAP_TAG_OVERWRITE_2);
        return;
    }
    if (lower) {
        unlink_free(ctx, lower);
        block = lower;
        size += lower_size;
    }
    if (after == HEAP_FREE_GUARD) {
        size += word(ctx, upper + B_SIZE);
        unlink_free(ctx, upper);
    }
    mark_free(ctx, block, size);
    push_free(ctx, block);
}

uint32_t heap_free_total(EngineContext* ctx)
{
    if (!ctx->heap_base)
        return 0;
    uint32_t total = 0;
    uint32_t limit = ctx->heap_end / HEAP_MIN_BLOCK + 1;  // a damaged list can't loop us
    for (uint32_t cur = word(ctx, HEAP_LIST_HEAD + B_NEXT); cur != HEAP_LIST_HEAD && limit;
         cur = word(ctx, cur + B_NEXT), --limit)
        total += word(ctx, cur + B_SIZE);
    return total;
}

uint32_t heap_check(EngineContext* ctx)
{
    if (!ctx->heap_base)
        return 0;
    // Walk the blocks in address order: each one's guards agree, its size
    // keeps it inside the heap, and no two free blocks touch (they would
    // have been merged).
    uint32_t free_blocks = 0, free_bytes = 0;
    bool last_free = false;
    uint32_t at = HEAP_FIRST_BLOCK;
    while (at < ctx->heap_end) {
        uint32_t guard = word(ctx, at + B_GUARD);
        uint32_t size = word(ctx, at + B_SIZE);
        if ((guard != HEAP_USED_GUARD && guard != HEAP_FREE_GUARD) || size < HEAP_MIN_BLOCK ||
            (size & 3) || size > ctx->heap_end - at || word(ctx, at + size - 4) != guard)
            return at;
        bool is_free = guard == HEAP_FREE_GUARD;
        if (is_free) {
            if (last_free || word(ctx, at + size - 8) != size)
                return at;
            free_blocks++;
            free_bytes += size;
        }
        last_free = is_free;
        at += size;
    }
    if (at != ctx->heap_end || word(ctx, at) != HEAP_USED_GUARD)
        return at ? at : 1;
    // The free list holds exactly the free blocks met on the walk, each
    // linked both ways.
    uint32_t listed = 0, listed_bytes = 0;
    uint32_t prev = HEAP_LIST_HEAD;
    for (uint32_t cur = word(ctx, HEAP_LIST_HEAD + B_NEXT); cur != HEAP_LIST_HEAD;
         cur = word(ctx, cur + B_NEXT)) {
        if (++listed > free_blocks || !free_block_sound(ctx, cur) || word(ctx, cur + B_PREV) != prev)
            return cur ? cur : 1;
        listed_bytes += word(ctx, cur + B_SIZE);
        prev = cur;
    }
    if (listed != free_blocks || listed_bytes != free_bytes ||
        word(ctx, HEAP_LIST_HEAD + B_PREV) != prev)
        return 1;
    uint32_t rover = word(ctx, ROVER);
    if (rover != HEAP_LIST_HEAD && !free_block_sound(ctx, rover))
        return rover;
    return 0;
}

template <typename Ch>
uint32_t heap_copy(EngineContext* ctx, const Ch* text, size_t len)
{
    uint64_t bytes = ((uint64_t)len + 1) * sizeof(Ch);
    uint32_t offset = bytes < 0xFFFF0000u ? VMalloc(ctx, (uint32_t)bytes) : 0;
    if (!offset) {
        ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return 0;
    }
    Ch* out = reinterpret_cast<Ch*>(ctx->heap_base + offset);
    if (len)
        memcpy(out, text, len * sizeof(Ch));
    out[len] = 0;
    return offset;
}

template uint32_t heap_copy<char>(EngineContext*, const char*, size_t);
template uint32_t heap_copy<wchar_t>(EngineContext*, const wchar_t*, size_t);
