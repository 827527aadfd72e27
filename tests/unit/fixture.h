// A ready engine for white-box tests: a zero-filled EngineContext as the host
// allocates it, a global variable table bound as by DoDaDllInit mode 2 (and
// left locked, as during a run), and a string heap laid out as by mode 3 in a
// reserved range, growable through a host heap descriptor.
//
//   TEST_F(EngineTest, Something) { vars_set_int(ctx, "a", 1); ... }
//
// or, for other sizes:
//
//   TestEngine engine({.capacity = 10, .descriptor = false});
//   EngineContext* ctx = engine.ctx;
//
// Heap-damage message boxes are recorded in ctx->heap_box instead of shown.
#pragma once
#include "context.h"
#include "heap.h"
#include "host/layers.h"
#include "keywords.h"
#include "prepare.h"
#include "runner.h"
#include "vars.h"
#include <cstring>
#include <gtest/gtest.h>

struct EngineOptions {
    uint16_t capacity = 100;              // slots of the global variable table
    uint32_t heap_commit = 64 * 1024;     // committed at start
    uint32_t heap_reserve = 1024 * 1024;  // reserved range the heap may grow into
    bool descriptor = true;               // without one the heap never grows
};

class TestEngine {
public:
    explicit TestEngine(EngineOptions opt = {})
    {
        engine_register_layers();
        ctx_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
        ctx = static_cast<EngineContext*>(GlobalLock(ctx_block));
        ctx->self = ctx_block;
        ctx->no_boxes = 1;

        table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)opt.capacity * sizeof(VarSlot));
        vars_bind_global(ctx, table, opt.capacity);
        vars_lock(ctx);

        heap = VirtualAlloc(nullptr, opt.heap_reserve, MEM_RESERVE, PAGE_NOACCESS);
        VirtualAlloc(heap, opt.heap_commit, MEM_COMMIT, PAGE_READWRITE);
        heap_init(ctx, heap, opt.heap_commit);
        descriptor = HostHeapDescriptor{};
        descriptor.valid = 1;
        descriptor.base = heap;
        descriptor.committed = opt.heap_commit;
        if (opt.descriptor)
            ctx->heap_desc = &descriptor;
    }

    ~TestEngine()
    {
        vars_unlock(ctx);
        for (int level = 1; level <= MAX_FRAME_LEVEL; ++level)
            vars_delete_table(ctx, level);
        vars_free_spares(ctx);
        kw_release(ctx);
        GlobalFree(table);
        VirtualFree(heap, 0, MEM_RELEASE);
        GlobalUnlock(ctx_block);
        GlobalFree(ctx_block);
    }

    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    EngineContext* ctx = nullptr;
    HGLOBAL ctx_block = nullptr;
    HGLOBAL table = nullptr;
    void* heap = nullptr;
    HostHeapDescriptor descriptor{};
};

// GoogleTest fixture with a default engine.
class EngineTest : public ::testing::Test {
protected:
    TestEngine engine;
    EngineContext* ctx = engine.ctx;
};

// Prepares `text` as ProcessDaBatBuffer does and runs it; answers the
// runner's result.
inline int run_script(EngineContext* ctx, const char* text)
{
    size_t len = strlen(text);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, len + 1);
    char* p = static_cast<char*>(GlobalLock(block));
    memcpy(p, text, len);
    prep_line_ends(p);
    GlobalUnlock(block);
    int n = prep_expand(ctx, block, ctx->script_name, nullptr, nullptr, 0, 0);
    p = static_cast<char*>(GlobalLock(block));
    prep_scramble(p, (size_t)n + 1);
    GlobalUnlock(block);
    ValueRecord result;
    vars_init_record(ctx, &result, REC_VALUE, 0);
    int r = run_buffer(ctx, &result, block);
    vars_release(ctx, &result, 0, REC_VALUE);
    GlobalFree(block);
    return r;
}
