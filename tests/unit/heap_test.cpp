// The string heap allocator: block sizes, layout, coalescing, growth through
// the host descriptor, and refusal to free a damaged block.
#include "fixture.h"
#include "msgids.h"
#include <cstring>
#include <utility>
#include <vector>

namespace {

uint32_t& word(EngineContext* ctx, uint32_t offset)
{
    return *reinterpret_cast<uint32_t*>(ctx->heap_base + offset);
}

// (offset, size) of every free block, in list order.
std::vector<std::pair<uint32_t, uint32_t>> free_blocks(EngineContext* ctx)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t b = word(ctx, 8); b != 0 && out.size() < 100000; b = word(ctx, b + 8))
        out.emplace_back(b, word(ctx, b + 4));
    return out;
}

uint32_t block_of(uint32_t payload) { return payload - 8; }
uint32_t size_of(EngineContext* ctx, uint32_t payload) { return word(ctx, payload - 4); }

}  // namespace

TEST_F(EngineTest, NewHeapLayout)
{
    const uint32_t s = 64 * 1024;
    EXPECT_EQ(word(ctx, 0), HEAP_USED_GUARD);
    EXPECT_EQ(word(ctx, 16), HEAP_USED_GUARD);
    EXPECT_EQ(word(ctx, 20), HEAP_USED_GUARD);
    EXPECT_EQ(word(ctx, 28), 40u);  // rover
    EXPECT_EQ(word(ctx, 36), HEAP_USED_GUARD);
    EXPECT_EQ(ctx->heap_end, s - 16);
    EXPECT_EQ(word(ctx, s - 16), HEAP_USED_GUARD);
    auto blocks = free_blocks(ctx);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], std::make_pair(40u, s - 56));
    EXPECT_EQ(word(ctx, 40), HEAP_FREE_GUARD);
    EXPECT_EQ(word(ctx, s - 20), HEAP_FREE_GUARD);
    EXPECT_EQ(word(ctx, s - 24), s - 56);  // size copy
    EXPECT_EQ(heap_free_total(ctx), s - 56);
}

TEST_F(EngineTest, BlockSizes)
{
    struct Case { uint32_t request, block; } cases[] = {
        {0, 28}, {1, 28}, {16, 28}, {17, 32}, {20, 32}, {21, 36}, {1000, 1012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        uint32_t before = heap_free_total(ctx);
        uint32_t p = VMalloc(ctx, c.request);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(p % 4, 0u);
        EXPECT_EQ(size_of(ctx, p), c.block);
        EXPECT_EQ(word(ctx, block_of(p)), HEAP_USED_GUARD);
        EXPECT_EQ(word(ctx, block_of(p) + c.block - 4), HEAP_USED_GUARD);
        EXPECT_EQ(heap_free_total(ctx), before - c.block);
        memset(heap_text(ctx, p), 0xAB, c.request);  // the payload is ours
        VFree(ctx, p);
        EXPECT_EQ(heap_free_total(ctx), before);
    }
    EXPECT_EQ(free_blocks(ctx).size(), 1u);
}

TEST_F(EngineTest, FreeingNeighboursCoalesces)
{
    const uint32_t whole = heap_free_total(ctx);
    uint32_t a = VMalloc(ctx, 40);
    uint32_t b = VMalloc(ctx, 100);
    uint32_t c = VMalloc(ctx, 10);  // keeps b away from the big free block
    ASSERT_TRUE(a && b && c);
    uint32_t sa = size_of(ctx, a), sb = size_of(ctx, b);
    ASSERT_EQ(block_of(b) + sb, block_of(a));  // b lies just below a

    VFree(ctx, a);
    EXPECT_EQ(free_blocks(ctx).size(), 2u);
    VFree(ctx, b);  // merges with a above it
    auto blocks = free_blocks(ctx);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], std::make_pair(block_of(b), sa + sb));

    VFree(ctx, c);  // merges with the big block below and with b+a above
    blocks = free_blocks(ctx);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], std::make_pair(40u, whole));
}

TEST_F(EngineTest, SmallRemainderTakesWholeBlock)
{
    uint32_t keep_above = VMalloc(ctx, 4);
    uint32_t hole = VMalloc(ctx, 28);  // a 40-byte block
    uint32_t keep_below = VMalloc(ctx, 4);
    ASSERT_EQ(size_of(ctx, hole), 40u);
    VFree(ctx, hole);
    uint32_t again = VMalloc(ctx, 20);  // needs 32; 8 left would be too small
    EXPECT_EQ(again, hole);
    EXPECT_EQ(size_of(ctx, again), 40u);
    VFree(ctx, again);
    VFree(ctx, keep_above);
    VFree(ctx, keep_below);
    EXPECT_EQ(free_blocks(ctx).size(), 1u);
}

TEST(Heap, GrowsThroughDescriptor)
{
    TestEngine engine({.heap_commit = 16 * 1024, .heap_reserve = 1024 * 1024});
    EngineContext* ctx = engine.ctx;
    uint32_t old_end = ctx->heap_end;
    const uint32_t want = 100 * 1024;
    uint32_t p = VMalloc(ctx, want);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(engine.descriptor.base, engine.heap);
    EXPECT_EQ(engine.descriptor.committed % 4096, 0u);
    EXPECT_GE(engine.descriptor.committed, 16 * 1024 + heap_block_size(want) + HEAP_GROW_STEP);
    EXPECT_GT(ctx->heap_end, old_end);
    EXPECT_LE(ctx->heap_end + 4, engine.descriptor.committed);
    EXPECT_EQ(word(ctx, ctx->heap_end), HEAP_USED_GUARD);
    memset(heap_text(ctx, p), 0x5A, want);
    VFree(ctx, p);
    // Everything between the headers and the new end sentinel is one block.
    auto blocks = free_blocks(ctx);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], std::make_pair(40u, ctx->heap_end - 40));
}

TEST(Heap, FailedAllocationLeavesHeapUnchanged)
{
    struct Case { const char* name; EngineOptions opt; } cases[] = {
        {"no descriptor", {.heap_commit = 16 * 1024, .descriptor = false}},
        {"reserve exhausted", {.heap_commit = 16 * 1024, .heap_reserve = 64 * 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine(c.opt);
        EngineContext* ctx = engine.ctx;
        uint32_t a = VMalloc(ctx, 100);
        uint32_t b = VMalloc(ctx, 100);
        VFree(ctx, a);  // two free blocks, so the rover has somewhere to move
        ASSERT_NE(b, 0u);
        std::vector<uint8_t> before(ctx->heap_base, ctx->heap_base + ctx->heap_end + 4);
        uint32_t committed = engine.descriptor.committed;
        EXPECT_EQ(VMalloc(ctx, 200 * 1024), 0u);
        EXPECT_EQ(engine.descriptor.committed, committed);
        EXPECT_EQ(memcmp(before.data(), ctx->heap_base, before.size()), 0);
    }
}

TEST(Heap, DamagedGuardKeepsBlock)
{
    // Three blocks in use: x on top, y below it, z below y.
    enum Damage { TAIL_BELOW, HEAD_ABOVE, FREED_TWICE };
    struct Case { Damage damage; int32_t box; } cases[] = {
        {TAIL_BELOW, MSG_HEAP_TAG_OVERWRITE_1},
        {HEAD_ABOVE, MSG_HEAP_TAG_OVERWRITE_2},
        {FREED_TWICE, MSG_HEAP_TAG_OVERWRITE_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        TestEngine engine;
        EngineContext* ctx = engine.ctx;
        uint32_t x = VMalloc(ctx, 16), y = VMalloc(ctx, 16), z = VMalloc(ctx, 16);
        ASSERT_EQ(block_of(z) + 28, block_of(y));
        ASSERT_EQ(block_of(y) + 28, block_of(x));
        uint32_t at = 0;
        if (c.damage == TAIL_BELOW)
            at = block_of(y) - 4;
        else if (c.damage == HEAD_ABOVE)
            at = block_of(x);
        if (at)
            word(ctx, at) = 0x21212121;
        if (c.damage == FREED_TWICE)
            VFree(ctx, y);
        std::vector<uint8_t> before(ctx->heap_base, ctx->heap_base + ctx->heap_end + 4);
        VFree(ctx, y);
        EXPECT_EQ(ctx->heap_box, c.box);
        EXPECT_EQ(memcmp(before.data(), ctx->heap_base, before.size()), 0);
        if (c.damage != FREED_TWICE) {
            EXPECT_EQ(word(ctx, block_of(y)), HEAP_USED_GUARD);
        }
    }
}

TEST(Heap, DamagedFreeNeighbourKeepsBlock)
{
    // Six blocks in use, top down: x, y, z, v, u, t. x, u and z are freed, so
    // y has a free neighbour on each side (u lies between them in the free
    // list); one of them is damaged before y is freed. Each damage, trusted,
    // would make the merge read or write elsewhere.
    enum Where { X, Z };
    struct Case {
        const char* name;
        Where where;
        uint32_t at;  // byte offset inside the damaged block
        int value;    // 0: the guard is spoiled; <0: v's block offset; else as is
        int32_t box;
    } cases[] = {
        {"upper size too small", X, 4, 24, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper size too large", X, 4, 32, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper size unaligned", X, 4, 30, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper tail guard", X, 24, 0, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper size copy", X, 20, 32, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper next link", X, 8, -1, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper previous link", X, 12, -1, MSG_HEAP_TAG_OVERWRITE_2},
        {"upper link outside", X, 8, 0x7FFFFFF0, MSG_HEAP_TAG_OVERWRITE_2},
        {"lower size copy reaches a used block", Z, 20, 56, MSG_HEAP_TAG_OVERWRITE_1},
        {"lower size copy beyond the base", Z, 20, 0x7FFFFFF0, MSG_HEAP_TAG_OVERWRITE_1},
        {"lower size word", Z, 4, 32, MSG_HEAP_TAG_OVERWRITE_1},
        {"lower head guard", Z, 0, 0, MSG_HEAP_TAG_OVERWRITE_1},
        {"lower next link", Z, 8, -1, MSG_HEAP_TAG_OVERWRITE_1},
        {"lower previous link", Z, 12, -1, MSG_HEAP_TAG_OVERWRITE_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        EngineContext* ctx = engine.ctx;
        uint32_t x = VMalloc(ctx, 16), y = VMalloc(ctx, 16), z = VMalloc(ctx, 16),
                 v = VMalloc(ctx, 16), u = VMalloc(ctx, 16), t = VMalloc(ctx, 16);
        ASSERT_EQ(block_of(y) + 28, block_of(x));
        ASSERT_EQ(block_of(z) + 28, block_of(y));
        ASSERT_EQ(block_of(v) + 28, block_of(z));
        ASSERT_EQ(block_of(t) + 56, block_of(v));
        VFree(ctx, x);
        VFree(ctx, u);
        VFree(ctx, z);
        ASSERT_EQ(ctx->heap_box, 0);
        ASSERT_EQ(word(ctx, block_of(x)), HEAP_FREE_GUARD);
        ASSERT_EQ(word(ctx, block_of(z)), HEAP_FREE_GUARD);
        uint32_t target = (c.where == X ? block_of(x) : block_of(z)) + c.at;
        word(ctx, target) = c.value == 0    ? 0x21212121u
                            : c.value < 0   ? block_of(v)
                                            : (uint32_t)c.value;
        std::vector<uint8_t> before(ctx->heap_base, ctx->heap_base + ctx->heap_end + 4);
        VFree(ctx, y);
        EXPECT_EQ(ctx->heap_box, c.box);
        EXPECT_EQ(memcmp(before.data(), ctx->heap_base, before.size()), 0);
        EXPECT_EQ(word(ctx, block_of(y)), HEAP_USED_GUARD);
    }
}

TEST_F(EngineTest, HeapCopyTwins)
{
    uint32_t before = heap_free_total(ctx);
    uint32_t a = heap_copy(ctx, "abc");
    uint32_t w = heap_copy(ctx, L"wide text");
    uint32_t e = heap_copy<char>(ctx, nullptr);
    ASSERT_TRUE(a && w && e);
    EXPECT_STREQ(heap_text(ctx, a), "abc");
    EXPECT_STREQ(heap_wtext(ctx, w), L"wide text");
    EXPECT_STREQ(heap_text(ctx, e), "");
    EXPECT_EQ(size_of(ctx, w), heap_block_size(20));
    VFree(ctx, a);
    VFree(ctx, w);
    VFree(ctx, e);
    EXPECT_EQ(heap_free_total(ctx), before);
}

// Texts are measured in aligned blocks (SSE2, or words without it): every
// start alignment and every terminator position within a block, bytes with
// the high bit set, and zero bytes before the start that must not count.
TEST(TextLen, EveryAlignmentAndLength)
{
    alignas(16) char buf[96];
    for (int start = 0; start < 16; ++start)
        for (int len = 0; len < 70; ++len) {
            memset(buf, 'x', sizeof buf);
            memset(buf, 0, start);
            for (int i = 0; i < len; ++i)
                buf[start + i] = (char)(i % 3 == 0 ? 0x80 + i : 'a' + i % 26);
            buf[start + len] = 0;
            EXPECT_EQ(text_len(buf + start), (size_t)len) << start << " " << len;
            EXPECT_EQ(text_len_words(buf + start), (size_t)len) << start << " " << len;
            if (text_len_sse2)
                EXPECT_EQ(text_len_wide_blocks(buf + start), (size_t)len) << start << " " << len;
        }
    EXPECT_EQ(text_len(L"wide"), 4u);
}
