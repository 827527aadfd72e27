// Micro-benchmarks of the engine's innermost loops: string-heap allocation
// patterns, and reading, substituting and tokenizing script lines. A plain
// timing loop; run it before and after a change and compare.
//
//   ./cmake/wine-run build/bench/kor_micro.exe
#include "heap.h"
#include "prepare.h"
#include "linereader.h"
#include "tokenizer.h"
#include "vars.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Engine {
    HGLOBAL block, table;
    EngineContext* ctx;
    void* heap;
    HostHeapDescriptor desc{};

    Engine()
    {
        block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
        ctx = static_cast<EngineContext*>(GlobalLock(block));
        table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1000 * sizeof(VarSlot));
        vars_bind_global(ctx, table, 1000);
        vars_lock(ctx);
        heap = VirtualAlloc(nullptr, 64 << 20, MEM_RESERVE, PAGE_NOACCESS);
        VirtualAlloc(heap, 1 << 20, MEM_COMMIT, PAGE_READWRITE);
        heap_init(ctx, heap, 1 << 20);
        desc.valid = 1;
        desc.base = heap;
        desc.committed = 1 << 20;
        ctx->heap_desc = &desc;
        prep_init_scramble();
    }
};

double now_ms()
{
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return 1000.0 * t.QuadPart / f.QuadPart;
}

template <typename F>
void bench(const char* name, int rounds, F body)
{
    body();  // warm up
    double start = now_ms();
    for (int i = 0; i < rounds; i++)
        body();
    double ms = now_ms() - start;
    printf("%-34s %10.3f us/round  (%d rounds)\n", name, 1000.0 * ms / rounds, rounds);
}

}  // namespace

int main()
{
    Engine e;
    EngineContext* ctx = e.ctx;

    // The evaluator's pattern: many short strings, freed soon, in LIFO order.
    bench("heap: 100 short alloc/free (LIFO)", 20000, [&] {
        uint32_t off[100];
        for (int i = 0; i < 100; i++)
            off[i] = VMalloc(ctx, 8 + i % 24);
        for (int i = 99; i >= 0; i--)
            VFree(ctx, off[i]);
    });
    // Interleaved lifetimes: frees out of order, coalescing both neighbours.
    bench("heap: 100 mixed alloc/free", 20000, [&] {
        uint32_t off[100];
        for (int i = 0; i < 100; i++)
            off[i] = VMalloc(ctx, 16 + (i * 37) % 200);
        for (int i = 0; i < 100; i += 2)
            VFree(ctx, off[i]);
        for (int i = 1; i < 100; i += 2)
            VFree(ctx, off[i]);
    });

    // A prepared buffer of typical lines, read and tokenized line by line.
    std::string src =
        "total = total + i * 2 ; running sum\n"
        "name = StrCat(first, ' ', last)\n"
        "If x >= 10 && y < 3 Then z = 1\n"
        "list = ItemInsert(\"a\", -1, list, @TAB)\n"
        "value = '%prefix%' : StrSub(text, 1, 5)\n";
    std::string text;
    for (int i = 0; i < 20; i++)
        text += src;
    std::string buf = text;
    prep_scramble(buf.data(), buf.size() + 1);
    vars_set_text(ctx, "prefix", "pre");
    bench("lines: read 100 lines", 2000, [&] {
        uint32_t pos = 0, len = 0, start = 0;
        while (line_read(ctx, ctx->line, TOKEN_BUF, buf.c_str(), &start, &pos, &len))
            ;
    });
    bench("lines: read+substitute+tokenize 100", 2000, [&] {
        uint32_t pos = 0, len = 0, start = 0;
        while (line_read(ctx, ctx->line, TOKEN_BUF, buf.c_str(), &start, &pos, &len)) {
            line_subst(ctx, ctx->line);
            ctx->prog = ctx->line;
            ctx->error = 0;
            while (get_token(ctx) && !ctx->error)
                ;
        }
    });
    return 0;
}
