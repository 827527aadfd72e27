// The host's entry points: DoDaDllInit (handshake, context set-up and
// release) and ProcessDaBatBuffer (prepare and run one script).
#include "dispatch.h"
#include "host/layers.h"
#include "heap.h"
#include "keywords.h"
#include "linecache.h"
#include "engine_module.h"
#include "lock.h"
#include "msgtext.h"
#include "platform.h"
#include "encoded.h"
#include "prepare.h"
#include "report.h"
#include "pump.h"
#include "settings.h"
#include "wndclass.h"
#include "msgids.h"
#include "runner.h"
#include "udf.h"
#include "vars.h"
#include <cstdio>
#include <cstring>

// Process-wide: DoDaDllInit runs one caller at a time.
static volatile LONG init_entries;

namespace {

// EntryGuard is a spin lock on init_entries. The constructor keeps trying to swap it from 0 to 1,
// sleeping 50 ms between tries. The destructor sets it back to 0, so a second DoDaDllInit caller
// waits until the first one returns.
struct EntryGuard {
    EntryGuard()
    {
        for (;;) {
            if (InterlockedCompareExchange(&init_entries, 1, 0) == 0)
                return;
            Sleep(50);
        }
    }
    ~EntryGuard() { InterlockedDecrement(&init_entries); }
};

// dst must hold SHORT_NAME bytes. lstrcpynA truncates longer names and always terminates. A null
// source gives an empty name.
void copy_name(char* dst, const char* src)
{
    if (src)
        lstrcpynA(dst, src, SHORT_NAME);
    else
        dst[0] = 0;
}

// Registration of the platform and layers comes before the context is locked. Returns
// sizeof(VarSlot) on success. Returns 0 when the handle can't be locked or the window classes fail
// to register.
int32_t init_context(HGLOBAL handle, HINSTANCE instance, const char* product)
{
    platform_init();
    engine_register_layers();
    Locked<EngineContext> ctx(handle);
    if (!ctx)
        return 0;
    copy_name(ctx->product, product);
    ctx->self = handle;
    // When a setting is absent, Sounds defaults to off and PrettyDialogs to on. Any non-zero
    // stored value counts as on.
    ctx->sounds = settings_read_int("MAIN", "Sounds", 0) != 0;
    ctx->pretty_dialogs = settings_read_int("MAIN", "PrettyDialogs", 1) != 0;
    ctx->host_instance = instance;
    ctx->wait_cursor = LoadCursorA(nullptr, (LPCSTR)IDC_WAIT);
    ctx->arrow_cursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    // The arrow is the idle cursor; ProcessDaBatBuffer switches to the wait cursor only for the
    // length of a run.
    ctx->cursor = ctx->arrow_cursor;
    for (auto& f : ctx->files)
        f = nullptr;
    for (auto& fr : ctx->frames)
        fr = FrameEntry{};
    ctx->frames_below_free = 0;
    ctx->udf_table = nullptr;
    ctx->udf_count = 0;
    ctx->include_mode = 3;
    ctx->menu_delay = 100;
    ctx->decimals = -1;
    if (platform.nt) {
        // Names of the performance objects used by the process functions.
        lstrcpynA(ctx->perf_process, "Process", sizeof ctx->perf_process);
        lstrcpynA(ctx->perf_process_id, "ID Process", sizeof ctx->perf_process_id);
    }
    prep_init_scramble();
    // A display information context is enough to measure the system fixed font. If it can't be
    // created, fixed_font keeps whatever it held.
    if (HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr)) {
        SelectObject(ic, GetStockObject(SYSTEM_FIXED_FONT));
        GetTextMetricsA(ic, &ctx->fixed_font);
        DeleteDC(ic);
    }
    if (!windows_register(ctx))
        return 0;
    pump_yield(ctx);
    return sizeof(VarSlot);
}

// Binds the names, the windows and the global variable table. main_window becomes the host
// window's parent when it has one, else the host window itself, which may be null.
int32_t bind_vartable(HWND window, HGLOBAL handle, HGLOBAL table, uint16_t capacity,
                      const char* app, const char* ini)
{
    Locked<EngineContext> ctx(handle);
    if (!ctx)
        return 0;
    copy_name(ctx->app_name, app);
    copy_name(ctx->app_ini, ini);
    ctx->decimals = -1;
    ctx->host_window = window;
    ctx->main_window = window && GetParent(window) ? GetParent(window) : window;
    if (!vars_bind_global(ctx, table, capacity))
        return 0;
    // A throwaway window of the notify class is created with default placement. Its bottom edge
    // becomes default_bottom and the window is destroyed at once. If creation fails,
    // default_bottom is left unchanged.
    HWND probe = CreateWindowA(KV_CLASS_MMNOTIFY, "", WS_OVERLAPPED, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                               nullptr, engine_module(), nullptr);
    if (probe) {
        RECT r;
        GetWindowRect(probe, &r);
        ctx->default_bottom = r.bottom;
        DestroyWindow(probe);
    }
    pump_yield(ctx);
    return 1;
}

int32_t bind_heap(HGLOBAL handle, void* base, uint32_t committed, const char* desc)
{
    // A null heap base fails before the context is even locked.
    if (!base)
        return 0;
    Locked<EngineContext> ctx(handle);
    if (!ctx)
        return 0;
    heap_init(ctx, base, committed);
    pump_yield(ctx);
    // The per-drive current directory, as a command shell keeps it ("=C:").
    char dir[MAX_PATH];
    // Only a path that starts with a drive letter and colon sets the variable. For example,
    // "C:\work" sets "=C:" to "C:\work", while a path starting with a backslash is skipped.
    if (GetCurrentDirectoryA(MAX_PATH, dir) && dir[0] && dir[1] == ':') {
        char name[4] = {'=', dir[0], ':', 0};
        SetEnvironmentVariableA(name, dir);
    }
    // The context keeps this pointer itself. It is kept only when it is non-null and its valid
    // flag is set; otherwise heap_desc is cleared.
    const HostHeapDescriptor* d = reinterpret_cast<const HostHeapDescriptor*>(desc);
    ctx->heap_desc = d && d->valid ? const_cast<HostHeapDescriptor*>(d) : nullptr;
    return 1;
}

int32_t release_context(HGLOBAL handle, ExtEntryProc entry)
{
    Locked<EngineContext> ctx(handle);
    if (!ctx)
        return 0;
    ctx->host_entry = entry;
    if (vars_lock(ctx)) {
        // Arrays and COM objects held by variables live outside the heap.
        for (uint16_t i = 1; i < ctx->vars.used; i++)
            if (ctx->vars.slots[i].type & (VT_KARRAY | VT_KCOM))
                vars_release(ctx, &ctx->vars.slots[i], i, REC_SLOT);
        vars_unlock(ctx);
    }
    dispatch_release(ctx);
    udf_release_all(ctx);
    kw_release(ctx);
    lc_release(ctx);
    vars_free_spares(ctx);
    if (ctx->aux_block) {
        GlobalFree(ctx->aux_block);
        ctx->aux_block = nullptr;
    }
    if (platform.block_input)
        platform.block_input(FALSE);
    for (int i = 0; i < 5; i++)
        pump_yield(ctx);
    return 1;
}

}  // namespace

// The whole call runs under EntryGuard, and mode is compared only in its low 16 bits. What a, b,
// text1 and text2 mean depends on the mode. Unknown modes answer 0.
extern "C" int32_t WINAPI DoDaDllInit(HWND window, HGLOBAL context, uintptr_t a,
                                      int32_t mode, uintptr_t b, const char* text1,
                                      const char* text2, uintptr_t)
{
    EntryGuard entry;
    switch ((int16_t)mode) {
    case KORINIT_HANDSHAKE:
        // Only the second byte of a is compared. For example, a = 0x1234 yields 0x12.
        if (((a >> 8) & 0xFF) == KOR_HOST_INTERFACE)
            return KOR_HANDSHAKE_ANSWER;
        MessageBoxA(GetFocus(), "Version Interface Incompatible", "DLL mismatch", MB_OK);
        return 0;
    case KORINIT_CONTEXT:
        return init_context(context, (HINSTANCE)b, text1);
    case KORINIT_VARTABLE:
        return bind_vartable(window, context, (HGLOBAL)a, (uint16_t)b, text1, text2);
    case KORINIT_HEAP:
        return bind_heap(context, (void*)a, (uint32_t)b, text2);
    case KORINIT_RELEASE:
        // For release, the host's entry procedure arrives in the slot of text2 and is cast back to
        // its type.
        return release_context(context, (ExtEntryProc)(uintptr_t)text2);
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- one run

static void reset_run_state(EngineContext* ctx, ExtEntryProc entry,
                            const KeywordEntry* host_keywords)
{
    HWND parent = ctx->host_window ? GetParent(ctx->host_window) : nullptr;
    ctx->main_window = parent ? parent : ctx->host_window;
    ctx->cancel_request = 0;
    ctx->terminated_by_user = 0;
    ctx->call_depth = 0;
    ctx->no_sleep = 0;
    ctx->pending_if = -1;
    ctx->last_shown = 0;
    ctx->error = 0;
    ctx->error_mode = 1;  // @CANCEL until the script says otherwise
    ctx->run_stopped = 0;
    ctx->host_entry = entry;
    ctx->host_keywords = host_keywords;
    ctx->host_keywords_counted = nullptr;
    ctx->kw_generation++;  // the host's table may have changed in place
    ctx->cursor = ctx->wait_cursor;
}

// Preparation failures answer 0; after a run the answer is 1, whatever the script did. The steps
// run in a fixed order: size and lock checks, Unicode conversion, line ends, optional include
// expansion, scrambling, variable lock, reset, run, then cursor restore.
extern "C" int32_t WINAPI ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script,
                                             ExtEntryProc host_entry,
                                             const KeywordEntry* host_keywords)
{
    Locked<EngineContext> ctx(context);
    if (!ctx)
        return 0;
    ctx->host_window = window;
    if (!GlobalSize(script))
        return 0;
    {
        // Checks that the handle can be locked before prep_unicode gets it.
        Locked<char> probe(script);
        if (!probe)
            return 0;
    }
    if (!prep_unicode(script))
        return 0;
    int len;
    {
        Locked<char> text(script);
        prep_line_ends(text);
        // len is measured after prep_line_ends has run on the text.
        len = (int)strlen(text);
    }
    // Include expansion runs only when bit 0 of include_mode is set (init_context sets 3) and the
    // text is non-empty. A result below 1 is reported with the failing file name and marks the run
    // stopped. Otherwise that result becomes the new length.
    if ((ctx->include_mode & 1) && len > 0) {
        char failname[MAX_PATH + 1] = "";
        int r = prep_expand(ctx, script, ctx->script_name, nullptr, failname, sizeof failname, 0);
        if (r < 1) {
            prep_report(ctx, r, failname);
            ctx->run_stopped = 1;
            return 0;
        }
        len = r;
    }
    {
        Locked<char> text(script);
        if (!text)
            return 0;
        // len + 1 covers the terminating byte as well.
        prep_scramble(text, (size_t)len + 1);
    }
    if (!vars_lock(ctx))
        return 0;
    // The heap's working base returns to heap_alloc_base at the start of every run.
    ctx->heap_base = ctx->heap_alloc_base;
    reset_run_state(ctx, host_entry, host_keywords);

    pump_timed(ctx, 20);
    pump_yield(ctx);
    SetCursor(ctx->cursor);

    ValueRecord result;
    vars_init_value(&result);
    run_buffer(ctx, &result, script);
    // The result is released whatever it holds, so nothing from the run outlives the call.
    vars_release(ctx, &result, 0, REC_VALUE);

    // The arrow cursor is restored before the variables are unlocked.
    ctx->cursor = ctx->arrow_cursor;
    pump_timed(ctx, 20);
    pump_yield(ctx);
    SetCursor(ctx->cursor);
    vars_unlock(ctx);
    return 1;
}
