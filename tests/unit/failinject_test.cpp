// The string heap's consistency walk (heap_check) and the failure-injection
// switch of the engine's system blocks and of the heap's growth.
#include "fixture.h"
#include "msgids.h"
#include "scratch.h"
#include "sysmem.h"

namespace {

uint32_t& heap_word(EngineContext* ctx, uint32_t offset)
{
    return *reinterpret_cast<uint32_t*>(ctx->heap_base + offset);
}

// Disarms the switch whatever a test does.
struct Armed {
    Armed(uint32_t alloc, uint32_t grow) { fail_inject_arm(alloc, grow); }
    ~Armed() { fail_inject_disarm(); }
};

TEST_F(EngineTest, HeapCheckPassesASoundHeapThroughAllocationsAndFrees)
{
    EXPECT_EQ(heap_check(ctx), 0u);
    uint32_t blocks[40];
    for (uint32_t i = 0; i < 40; i++)
        blocks[i] = VMalloc(ctx, 1 + i * 37);
    for (uint32_t i = 0; i < 40; i += 3)
        VFree(ctx, blocks[i]);
    EXPECT_EQ(heap_check(ctx), 0u);
    for (uint32_t i = 1; i < 40; i += 3)
        VFree(ctx, blocks[i]);  // merges with freed neighbours
    EXPECT_EQ(heap_check(ctx), 0u);
    // Beyond the committed size: the heap grows and stays sound.
    uint32_t big = VMalloc(ctx, 200 * 1024);
    ASSERT_NE(big, 0u);
    EXPECT_EQ(heap_check(ctx), 0u);
    VFree(ctx, big);
    EXPECT_EQ(heap_check(ctx), 0u);
}

// Each kind of damage is found, at the block that carries it.
TEST_F(EngineTest, HeapCheckFindsEachKindOfDamage)
{
    struct Case {
        const char* what;
        void (*damage)(EngineContext*, uint32_t block, uint32_t free_block);
    };
    const Case cases[] = {
        {"tail guard of a block in use overwritten",
         [](EngineContext* c, uint32_t b, uint32_t) {
             heap_word(c, b + heap_word(c, b + 4) - 4) = 0x41414141;
         }},
        {"size of a block in use changed",
         [](EngineContext* c, uint32_t b, uint32_t) { heap_word(c, b + 4) += 4; }},
        {"a block in use marked free without joining the free list",
         [](EngineContext* c, uint32_t b, uint32_t) {
             uint32_t size = heap_word(c, b + 4);
             heap_word(c, b) = HEAP_FREE_GUARD;
             heap_word(c, b + size - 4) = HEAP_FREE_GUARD;
             heap_word(c, b + size - 8) = size;
         }},
        {"size copy of a free block changed",
         [](EngineContext* c, uint32_t, uint32_t f) {
             heap_word(c, f + heap_word(c, f + 4) - 8) ^= 4;
         }},
        {"back link of a free block broken",
         [](EngineContext* c, uint32_t, uint32_t f) { heap_word(c, f + 12) = f; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestEngine e;
        uint32_t a = VMalloc(e.ctx, 40);
        uint32_t gap = VMalloc(e.ctx, 40);
        uint32_t b = VMalloc(e.ctx, 40);
        VMalloc(e.ctx, 40);  // keeps the freed gap from merging upwards
        VFree(e.ctx, gap);
        ASSERT_EQ(heap_check(e.ctx), 0u);
        (void)a;
        k.damage(e.ctx, b - 8, gap - 8);
        EXPECT_NE(heap_check(e.ctx), 0u);
    }
}

TEST(FailInject, TheNthSystemBlockFailsOnceAndTheCountsTell)
{
    Armed armed(3, 0);
    Scratch a(16), b(16), c(16), d(16);
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    EXPECT_FALSE(c);  // the third
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(d);   // one failure, then the switch is spent
    FailInject was = fail_inject_disarm();
    EXPECT_EQ(was.fired, 1u);
    EXPECT_EQ(was.allocs, 3u);
    Scratch e(16);
    EXPECT_TRUE(e);
}

TEST(FailInject, InertUnlessArmed)
{
    fail_inject_disarm();
    for (int i = 0; i < 100; i++) {
        Scratch s(8);
        ASSERT_TRUE(s);
    }
    EXPECT_EQ(fail_inject.allocs, 0u);
}

// A refused growth: VMalloc answers 0 and the heap is as it was; the next
// growth goes through.
TEST(FailInject, ARefusedGrowthLeavesTheHeapAsItWas)
{
    TestEngine engine({.heap_commit = 4096});
    EngineContext* ctx = engine.ctx;
    uint32_t free_before = heap_free_total(ctx);
    uint32_t committed = engine.descriptor.committed;
    {
        Armed armed(0, 1);
        EXPECT_EQ(VMalloc(ctx, 10000), 0u);
        EXPECT_EQ(fail_inject.fired, 2u);
    }
    EXPECT_EQ(heap_free_total(ctx), free_before);
    EXPECT_EQ(engine.descriptor.committed, committed);
    EXPECT_EQ(heap_check(ctx), 0u);
    EXPECT_NE(VMalloc(ctx, 10000), 0u);
    EXPECT_EQ(heap_check(ctx), 0u);
}

// Setting a variable takes a system block first: refused, the variable keeps
// its old value and the code is 1588; a refused growth gives 3096.
TEST(FailInject, ASetVariableRefusedKeepsTheOldValue)
{
    TestEngine engine({.heap_commit = 4096});
    EngineContext* ctx = engine.ctx;
    vars_set_text(ctx, "v", "old");
    {
        Armed armed(1, 0);
        EXPECT_EQ(vars_set_text(ctx, "v", "new"), 0);
    }
    EXPECT_EQ(ctx->error, MSG_NO_MEMORY);
    ctx->error = 0;
    std::string big(9000, 'x');
    {
        Armed armed(0, 1);
        EXPECT_EQ(vars_set_text(ctx, "v", big.c_str()), 0);
    }
    EXPECT_EQ(ctx->error, MSG_OUT_OF_STRING_MEMORY);
    ctx->error = 0;
    uint16_t slot = vars_search(ctx, "v");
    ASSERT_NE(slot, 0xFFFF);
    EXPECT_STREQ(heap_text(ctx, ctx->vars.slots[slot].text), "old");
    EXPECT_EQ(heap_check(ctx), 0u);
}

}  // namespace
