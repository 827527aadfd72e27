// Crash containment around the outermost run and a callback's function
// (see faults.h).
//
// The handler is an exception registration record of our own, linked at the
// head of the thread's chain (FS:[0]) for the length of the run: the
// compiler offers no __try on this target. It sees only what every handler
// inside let pass, exactly what would otherwise end the process. It lets
// the frames inside know they are left (RtlUnwind, which also unlinks their
// records) and returns to fault_guard's frame with __builtin_longjmp, which
// restores the frame and stack pointers without running any library code.
// (RtlUnwind is left out after a stack overflow, see the handler.)
//
// After a stack overflow the page that guarded the stack's end is used up:
// a second overflow on the same thread ends the process (the system makes
// no new guard page). kor.exe ends after the run anyway.
//
// What the abandoned frames held is not given back: their handles, locks and
// heap strings stay as they were. What would break the next run or the
// release of the context is set back here: the structure stack, the
// function frames and the variable binding, the line loop's state.
#include "faults.h"
#include "errors.h"
#include "keywords.h"
#include "msgids.h"
#include "msgtext.h"
#include "runner_internal.h"
#include "udf.h"
#include <cstdio>
#include <cstring>

namespace {

// The registration record: the system's two fields, then how to get back.
struct GuardFrame {
    GuardFrame* prev;
    void* handler;
    void* resume[5];  // __builtin_setjmp's buffer
    Fault* fault;
};

GuardFrame* chain_head()
{
    GuardFrame* p;
    asm volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

void set_chain_head(GuardFrame* p)
{
    asm volatile("movl %0, %%fs:0" : : "r"(p) : "memory");
}

// The run state at the point a fault is contained to: what every level
// between there and the fault would have given back on its way out.
struct Mark {
    HGLOBAL block;
    char* text;
    uint32_t length;
    uint32_t line_pos;
    uint8_t key;
    int32_t level;
    int32_t line_changed;
    VarBinding vars;
    uint32_t frames[(FRAME_LEVELS + 31) / 32];  // the levels in use
    int32_t struct_count, in_loop, udf_running, udf_number, udf_depth, call_depth;
    int32_t eval_depth, in_execute, def_open, calling, callbacks_busy;
    int32_t watch, trace_mode, trace_caller_mode, debug_step;
    char script_name[sizeof EngineContext::script_name];
};

void take_mark(EngineContext* ctx, Mark* m)
{
    *m = Mark{ctx->run_block, ctx->run_text, ctx->run_length, ctx->run_line_pos, ctx->key_byte,
              ctx->run_level, ctx->line_changed, ctx->vars, {}, ctx->struct_count, ctx->in_loop,
              ctx->udf_running, ctx->udf_number, ctx->udf_depth, ctx->call_depth,
              ctx->eval_depth, ctx->in_execute, ctx->def_open, ctx->calling,
              ctx->dll_callbacks_busy, ctx->watch, ctx->trace_mode, ctx->trace_caller_mode,
              ctx->debug_step, {}};
    for (int level = 1; level < FRAME_LEVELS; ++level)
        if (ctx->frames[level].handle)
            m->frames[level / 32] |= 1u << (level % 32);
    memcpy(m->script_name, ctx->script_name, sizeof m->script_name);
}

void back_to_mark(EngineContext* ctx, const Mark& m)
{
    // Raw: popping would release ForEach temporaries in whatever frame is
    // bound now; those of abandoned functions go with their frames below.
    for (int i = m.struct_count; i < ctx->struct_count && i < STRUCT_MAX; ++i)
        ctx->structs[i] = StructEntry{};
    ctx->struct_count = m.struct_count;
    ctx->in_loop = m.in_loop;
    vars_drop_frames(ctx, m.vars, m.frames);
    ctx->run_block = m.block;
    ctx->run_text = m.text;
    ctx->run_length = m.length;
    ctx->run_line_pos = m.line_pos;
    ctx->key_byte = m.key;
    ctx->run_level = m.level;
    ctx->line_changed = m.line_changed;
    memcpy(ctx->script_name, m.script_name, sizeof m.script_name);
    ctx->watch = m.watch;
    ctx->trace_mode = m.trace_mode;
    ctx->trace_caller_mode = m.trace_caller_mode;
    ctx->debug_step = m.debug_step;
    ctx->udf_running = m.udf_running;
    ctx->udf_number = m.udf_number;
    ctx->udf_depth = m.udf_depth;
    ctx->call_depth = m.call_depth;
    ctx->eval_depth = m.eval_depth;
    ctx->in_execute = m.in_execute;
    ctx->def_open = m.def_open;
    ctx->calling = m.calling;
    ctx->dll_callbacks_busy = m.callbacks_busy;
}

struct FaultName {
    uint32_t code;
    int msg;
};
constexpr FaultName fault_names[] = {
    {EXCEPTION_STACK_OVERFLOW, MSG_FAULT_STACK_OVERFLOW},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, MSG_FAULT_DIVIDE_BY_ZERO},
    {EXCEPTION_ILLEGAL_INSTRUCTION, MSG_FAULT_ILLEGAL_INSTRUCTION},
    {EXCEPTION_PRIV_INSTRUCTION, MSG_FAULT_PRIVILEGED_INSTRUCTION},
};

struct LinesCall {
    EngineContext* ctx;
    ValueRecord* result;
    HGLOBAL block;
    int r;
};

void run_lines_body(void* data)
{
    auto* c = static_cast<LinesCall*>(data);
    uint32_t pos = 0, line = 0;
    c->r = RunLines(c->ctx, c->result, c->block, 0, 0, &pos, &line);
}

}  // namespace

extern "C" EXCEPTION_DISPOSITION __cdecl fault_guard_handler(EXCEPTION_RECORD* record, void* frame,
                                                              CONTEXT*, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto* g = static_cast<GuardFrame*>(frame);
    Fault* f = g->fault;
    f->code = record->ExceptionCode;
    f->address = record->ExceptionAddress;
    f->access = -1;
    f->target = 0;
    if ((record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
         record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record->NumberParameters >= 2) {
        f->access = (int32_t)record->ExceptionInformation[0];
        f->target = record->ExceptionInformation[1];
    }
    // After a stack overflow the few bytes left would not carry RtlUnwind
    // (its context record alone takes most of them): the records inside are
    // dropped without their unwinding calls.
    if (record->ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        set_chain_head(g);
    else
        RtlUnwind(g, nullptr, record, nullptr);
    __builtin_longjmp(g->resume, 1);
}

__attribute__((noinline)) bool fault_guard(void (*body)(void* data), void* data, Fault* fault)
{
    GuardFrame g{};
    g.handler = (void*)fault_guard_handler;
    g.fault = fault;
    if (__builtin_setjmp(g.resume)) {
        // Back from the handler: the records inside are gone, ours is first.
        set_chain_head(g.prev);
        return false;
    }
    g.prev = chain_head();
    set_chain_head(&g);
    body(data);
    set_chain_head(g.prev);
    return true;
}

void fault_describe(EngineContext* ctx, const Fault& fault, char* out, int size)
{
    // Where: the module and the offset in it, else the bare address (the
    // image the address lies in, so that a jump to nowhere names none).
    char where[MAX_PATH + 16];
    MEMORY_BASIC_INFORMATION mem;
    char path[MAX_PATH];
    if (VirtualQuery(fault.address, &mem, sizeof mem) && mem.Type == MEM_IMAGE &&
        GetModuleFileNameA(static_cast<HMODULE>(mem.AllocationBase), path, sizeof path)) {
        const char* base = strrchr(path, '\\');
        snprintf(where, sizeof where, "%s+%lX", base ? base + 1 : path,
                 (unsigned long)((uintptr_t)fault.address - (uintptr_t)mem.AllocationBase));
    } else {
        snprintf(where, sizeof where, "%08lX", (unsigned long)(uintptr_t)fault.address);
    }
    char format[256];
    msg_load(ctx, MSG_FAULT_AT, format, sizeof format);
    int n = snprintf(out, size, format, (unsigned long)fault.code, where);
    if (n < 0 || n >= size)
        return;
    const char* name = fault.calling ? kw_name(ctx, fault.calling - 1) : "";
    if (name && *name) {
        msg_load(ctx, MSG_FAULT_IN, format, sizeof format);
        out[n++] = ' ';
        int m = snprintf(out + n, size - n, format, name);
        if (m < 0 || m >= size - n)
            return;
        n += m;
    }
    // A second line says what the code means, for the common ones.
    int what = fault.access == 0 ? MSG_FAULT_READ : fault.access == 1 ? MSG_FAULT_WRITE
               : fault.access == 8 ? MSG_FAULT_EXECUTE : 0;
    for (const FaultName& f : fault_names)
        if (!what && f.code == fault.code)
            what = f.msg;
    if (what && n + 1 < size) {
        msg_load(ctx, what, format, sizeof format);
        out[n++] = '\n';
        snprintf(out + n, size - n, format, (unsigned long)fault.target);
    }
}

bool fault_contain(EngineContext* ctx, void (*body)(void* data), void* data)
{
    Mark mark;
    take_mark(ctx, &mark);
    uint16_t fpu_cw;
    asm volatile("fnstcw %0" : "=m"(fpu_cw));
    Fault fault{};
    if (fault_guard(body, data, &fault))
        return true;

    asm volatile("fninit\n\tfldcw %0" : : "m"(fpu_cw));
    // Reported where it happened: the line, the function, the routine.
    fault.calling = ctx->calling;
    ctx->error = MSG_FAULT;
    fault_describe(ctx, fault, ctx->supplement, sizeof ctx->supplement);
    err_report_fatal(ctx, ctx->line);
    back_to_mark(ctx, mark);
    ctx->error = MSG_FAULT;
    return false;
}

int fault_run_lines(EngineContext* ctx, ValueRecord* result, HGLOBAL block)
{
    LinesCall call{ctx, result, block, RUN_STOP};
    return fault_contain(ctx, run_lines_body, &call) ? call.r : RUN_STOP;
}
