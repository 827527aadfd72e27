// DLLServices: general engine services for extenders and the host. A request
// answers 0 whenever the context's error code is set when it ends.
#include "extservices.h"
#include "heap.h"
#include "params.h"
#include "vars.h"
#include <cstring>

namespace {

enum : int32_t {
    SVC_SET_PARAMS = 11,
    SVC_SET_ERROR = 13,
    SVC_ALIVE = 31,
    SVC_RUN_STOPPED = 37,
    SVC_INCLUDE_MODE = 39,
    SVC_SCRIPT_PATH = 40,
    SVC_HEAP_POINTER = 41,
    SVC_HEAP_COPY = 42,
    SVC_HOST_WINDOW = 48,
    SVC_REPORT_STDERR = 53,
    SVC_LAST = 53,
};

uintptr_t service(EngineContext* ctx, int32_t request, const char* text1,
                  const char* text2, uintptr_t number, uintptr_t number2)
{
    switch (request) {
    case SVC_SET_PARAMS: {
        // A table locked already (during a run) must stay locked.
        bool locked = !ctx->vars.slots && vars_lock(ctx);
        int n = text1 || !text2 ? params_set(ctx, text1)
                                : params_set_w(ctx, reinterpret_cast<const wchar_t*>(text2));
        if (locked)
            vars_unlock(ctx);
        return n;
    }
    case SVC_SET_ERROR:
        ctx->error = (int32_t)number;
        return 1;
    case SVC_ALIVE:
        return 1;
    case SVC_RUN_STOPPED:
        return ctx->run_stopped;
    case SVC_INCLUDE_MODE: {
        uint32_t old = ctx->include_mode;
        if (number <= 3)
            ctx->include_mode = (uint32_t)number;
        return old;
    }
    case SVC_SCRIPT_PATH:
        lstrcpynA(ctx->script_name, text1 ? text1 : "", sizeof ctx->script_name);
        return 1;
    case SVC_HEAP_POINTER:
        return number2 ? (uintptr_t)heap_text(ctx, (uint32_t)number2) : 0;
    case SVC_HEAP_COPY:
        return heap_copy(ctx, text1 ? text1 : "");
    case SVC_HOST_WINDOW:
        return (uintptr_t)ctx->host_window;
    case SVC_REPORT_STDERR: {
        int32_t old = ctx->report_stderr;
        ctx->report_stderr = number != 0;
        return old;
    }
    default:
        return 0;
    }
}

}  // namespace

extern "C" uintptr_t WINAPI DLLServices(HGLOBAL context, int32_t request, const char* text1,
                                        const char* text2, uintptr_t number,
                                        uintptr_t number2)
{
    if (request > SVC_LAST)
        return 0;
    ContextLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return 0;
    uintptr_t r = service(ctx, request, text1, text2, number, number2);
    return ctx->error ? 0 : r;
}
