// DLLServices: general engine services for extenders and the host, by
// request number. This file routes the requests and answers those over the
// settings and texts that the context keeps for them (ctx->svc); the
// requests on variables, buffers and windows live in svcvalues.cpp and
// svcwindows.cpp. A request answers 0 whenever the context's error code is
// set when it ends (the code stays for the script).
#include "svcrequests.h"
#include "heap.h"
#include "msgids.h"
#include "params.h"
#include "platform.h"
#include "runner.h"
#include "scratch.h"
#include "vars.h"
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

enum : int32_t {
    SVC_STORE_PAIR = 0,
    SVC_SETTING_A = 3,
    SVC_LAST_ERROR = 4,
    SVC_EXT_ERROR = 5,
    SVC_ERROR_MODE = 6,
    SVC_NOTE = 7,
    SVC_SETTING_B = 8,
    SVC_STATUS_TEXT = 10,
    SVC_SET_PARAMS = 11,
    SVC_SET_ERROR = 13,
    SVC_EXTENDERS = 14,
    SVC_SETTING_C = 20,
    SVC_CODE_PAGE = 22,
    SVC_SETTING_TEXT_A = 23,
    SVC_READ_PAIR = 25,
    SVC_VAR_TABLE = 29,
    SVC_SETTING_TEXT_B = 30,
    SVC_ALIVE = 31,
    SVC_SETTING_TEXT_C = 34,
    SVC_SETTING_D = 35,
    SVC_NOTES = 36,
    SVC_RUN_STOPPED = 37,
    SVC_REPORT_STDERR = 38,
    SVC_INCLUDE_MODE = 39,
    SVC_SCRIPT_PATH = 40,
    SVC_HEAP_POINTER = 41,
    SVC_HEAP_COPY = 42,
    SVC_ERROR_INFO = 47,
    SVC_HOST_WINDOW = 48,
    SVC_READ_SCRIPT_PATH = 49,
    SVC_OWNER = 51,
    SVC_FILE_HANDLE = 53,
    SVC_LAST = 53,
};

constexpr uintptr_t KEEP_SETTING = 1;   // request 20 with 1 only asks
constexpr uintptr_t CLEAR_FLAG = 9876;  // request 0 with this number clears the first flag
constexpr size_t STATUS_ROOM = 20;      // request 10 "3": room the caller must give
constexpr size_t VERSION_ROOM = 7;      // request 10 "5"
const char ENGINE_VERSION[] = "1.0";    // request 10 "5": the engine's version text

// The settings the requests swap: which entry of ctx->svc.settings, and the
// text kept beside it (-1 none).
struct Setting {
    int32_t request;
    int index;
    int text;
    size_t text_room;
};
constexpr Setting SETTINGS[] = {
    {SVC_SETTING_A, 0, -1, 0},        {SVC_SETTING_B, 1, -1, 0},
    {SVC_SETTING_C, 2, -1, 0},        {SVC_SETTING_TEXT_A, 3, 0, 260},
    {SVC_SETTING_TEXT_B, 4, 1, 256},  {SVC_SETTING_TEXT_C, 5, 2, 256},
    {SVC_SETTING_D, 6, -1, 0},
};

const Setting* setting_of(int32_t request)
{
    for (const Setting& s : SETTINGS)
        if (s.request == request)
            return &s;
    return nullptr;
}

uintptr_t swap_setting(EngineContext* ctx, const Setting& s, const SvcArgs& a)
{
    int32_t& value = ctx->svc.settings[s.index];
    const int32_t old = value;
    if (!(a.request == SVC_SETTING_C && a.number == KEEP_SETTING))
        value = (int32_t)a.number;
    if (s.text >= 0)
        lstrcpynA(ctx->svc.texts[s.text], a.text1, (int)s.text_room);
    return (uintptr_t)old;
}

// Copies `text` into a caller's buffer of `room` characters.
void copy_out(char* out, const char* text, uintptr_t room)
{
    if (out && room)
        lstrcpynA(out, text, (int)(room > INT32_MAX ? INT32_MAX : room));
}

// Request 10: a status character, or a context text, by the selector in text1.
uintptr_t status_text(EngineContext* ctx, const SvcArgs& a)
{
    if (!a.text2 || !a.text1[0] || a.text1[1])
        return 0;
    switch (a.text1[0]) {
    case '1': a.text2[0] = ctx->report_stderr ? '1' : '0'; a.text2[1] = 0; return 1;
    case '2': a.text2[0] = platform.nt ? '1' : '0'; a.text2[1] = 0; return 1;
    case '3':
        if (a.number < STATUS_ROOM)
            return 0;
        copy_out(a.text2, ctx->product, a.number);
        return 1;
    case '4': {
        char number[12];
        snprintf(number, sizeof number, "%u", (unsigned)ctx->instance_serial);
        copy_out(a.text2, number, a.number);  // within the caller's room
        return 1;
    }
    case '5':
        if (a.number < VERSION_ROOM)
            return 0;
        copy_out(a.text2, ENGINE_VERSION, a.number);
        return 1;
    default: return 0;
    }
}

uintptr_t owner_word(EngineContext* ctx, const SvcArgs& a)
{
    uint32_t& owner = ctx->svc.owner;
    if (a.number) {
        if (owner && owner != (uint32_t)a.number2)
            return 0;
        owner = (uint32_t)a.number2;
        return 1;
    }
    if (owner != (uint32_t)a.number2)
        return 0;
    owner = 0;
    return 1;
}

uintptr_t is_file_handle(EngineContext* ctx, uintptr_t number)
{
    if (!number)
        return 0;
    for (HANDLE h : ctx->files)
        if ((uintptr_t)h == number)
            return number;
    return 0;
}

SvcMenuFn menu_builder;

// 9: a request block of statements, one a line (CR LF or LF between them,
// `number2` bytes, or to the terminating zero when 0), each run as Execute
// runs its text; the first that fails stops the block, its error the
// script's (answered by ErrorMode when the extender call returns).
// Only while a script runs: the statements need its variables.
uintptr_t run_block(EngineContext* ctx, const SvcArgs& a)
{
    if (ctx->run_level <= 0 || !ctx->vars.slots)
        return 0;
    const char* p = a.text1;
    const char* end = a.number2 ? p + a.number2 : p + strlen(p);
    char line[TOKEN_BUF];
    uintptr_t done = 0;
    while (p < end && *p) {
        const char* eol = p;
        while (eol < end && *eol && *eol != '\r' && *eol != '\n')
            eol++;
        size_t n = (size_t)(eol - p);
        if (n >= sizeof line) {
            ctx->error = MSG_LINE_TOO_LONG;
            return 0;
        }
        memcpy(line, p, n);
        line[n] = 0;
        const char* first = line + strspn(line, " \t");
        if (*first && *first != ';') {
            if (!run_statement_text(ctx, first, false))
                return 0;
            done++;
        }
        p = eol;
        if (p < end && *p == '\r')
            p++;
        if (p < end && *p == '\n')
            p++;
    }
    return done;
}

// 15: the menu text appended to the menu `number2`.
uintptr_t build_menu(EngineContext* ctx, const SvcArgs& a)
{
    return menu_builder ? (uintptr_t)menu_builder(ctx, a.text1, (HMENU)a.number2) : 0;
}

// The requests answered elsewhere.
struct Routed {
    int32_t request;
    uintptr_t (*fn)(EngineContext* ctx, const SvcArgs& a);
};
constexpr Routed ROUTED[] = {
    {1, svc_set_variable},     {2, svc_variable_text},    {17, svc_save_window},
    {18, svc_place_window},    {19, svc_activate_window}, {24, svc_keyword_marks},
    {28, svc_fill_buffer},     {32, svc_token},           {33, svc_uncompress},
    {43, svc_buffer_fact},     {44, svc_buffer_store},    {45, svc_variable_text_to},
    {46, svc_set_variable_to}, {50, svc_copy_variable},   {52, svc_value_block},
    {9, run_block},            {15, build_menu},
};

uintptr_t service(EngineContext* ctx, const SvcArgs& a)
{
    for (const Routed& r : ROUTED)
        if (r.request == a.request)
            return r.fn(ctx, a);
    if (const Setting* s = setting_of(a.request))
        return swap_setting(ctx, *s, a);
    auto& svc = ctx->svc;
    switch (a.request) {
    case SVC_STORE_PAIR:
        lstrcpynA(svc.pair[0], a.text1, sizeof svc.pair[0]);
        lstrcpynA(svc.pair[1], a.text2 ? a.text2 : "", sizeof svc.pair[1]);
        if (a.number == CLEAR_FLAG)
            svc.flags[0] = 0;
        return 1;
    case SVC_LAST_ERROR: return (uintptr_t)ctx->last_error;
    case SVC_EXT_ERROR: return (uintptr_t)ctx->ext_error;
    case SVC_ERROR_MODE: return (uintptr_t)ctx->error_mode;
    case SVC_NOTE:
        svc.flags[0] = svc.flags[1] = 1;
        svc.noted = (int32_t)a.number;
        return 1;
    case SVC_STATUS_TEXT: return status_text(ctx, a);
    case SVC_SET_PARAMS: {
        // A table locked already (during a run) must stay locked.
        bool locked = !ctx->vars.slots && vars_lock(ctx);
        int n = a.text1[0] || !a.text2
                    ? params_set(ctx, a.text1)
                    : params_set_w(ctx, reinterpret_cast<const wchar_t*>(a.text2));
        if (locked)
            vars_unlock(ctx);
        return n;
    }
    case SVC_SET_ERROR: ctx->error = (int32_t)a.number; return 1;
    case SVC_EXTENDERS: return (uintptr_t)ctx->ext_count;
    case SVC_CODE_PAGE: return engine_code_page(ctx);
    case SVC_READ_PAIR:
        copy_out(const_cast<char*>(a.text1), svc.pair[0], a.number);
        copy_out(a.text2, svc.pair[1], a.number);
        return 1;
    case SVC_VAR_TABLE:
        if (a.number == 1)
            return ctx->vars.capacity;
        if (a.number == 2 && ctx->vars.slots && a.number2 < ctx->vars.capacity)
            return (uintptr_t)&ctx->vars.slots[a.number2];
        return 0;
    case SVC_ALIVE: return 1;
    case SVC_NOTES:
        if (a.number == 0) {
            memset(svc.notes, 0, sizeof svc.notes);
            return 1;
        }
        if (a.number > std::size(svc.notes))
            return 0;
        lstrcpynA(svc.notes[a.number - 1], a.text1, sizeof svc.notes[0]);
        return 1;
    case SVC_RUN_STOPPED: return ctx->run_stopped;
    case SVC_REPORT_STDERR: {
        int32_t old = ctx->report_stderr;
        ctx->report_stderr = a.number != 0;
        return old;
    }
    case SVC_INCLUDE_MODE: {
        uint32_t old = ctx->include_mode;
        if (a.number <= 3)
            ctx->include_mode = (uint32_t)a.number;
        return old;
    }
    case SVC_SCRIPT_PATH:
        lstrcpynA(ctx->script_name, a.text1, sizeof ctx->script_name);
        return 1;
    case SVC_HEAP_POINTER:
        return a.number2 ? (uintptr_t)heap_text(ctx, (uint32_t)a.number2) : 0;
    case SVC_HEAP_COPY: return heap_copy(ctx, a.text1);
    case SVC_ERROR_INFO: err_append_info(ctx, a.text1); return 1;
    case SVC_HOST_WINDOW: return (uintptr_t)ctx->host_window;
    case SVC_READ_SCRIPT_PATH:
        copy_out(const_cast<char*>(a.text1), ctx->script_name, a.number);
        return ctx->script_name[0] != 0;
    case SVC_OWNER: return owner_word(ctx, a);
    case SVC_FILE_HANDLE: return is_file_handle(ctx, a.number);
    default: return 0;
    }
}

}  // namespace

void svc_set_menu_builder(SvcMenuFn fn) { menu_builder = fn; }

extern "C" uintptr_t WINAPI DLLServices(HGLOBAL context, int32_t request, const char* text1,
                                        const char* text2, uintptr_t number,
                                        uintptr_t number2)
{
    if (request < 0 || request > SVC_LAST)
        return 0;
    ContextLock lock(context);
    EngineContext* ctx = lock.ctx();
    if (!ctx)
        return 0;
    SvcArgs a{request, text1 ? text1 : "", const_cast<char*>(text2), number, number2};
    uintptr_t r = service(ctx, a);
    return ctx->error ? 0 : r;
}
