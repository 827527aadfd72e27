// DLLServices requests on windows (their places on the 1000-by-1000 virtual
// screen, activation), on the availability of keywords, and on the handle
// and window station an extender registers.
#include "svcrequests.h"
#include "dispatch.h"
#include "heap.h"
#include "keywords.h"
#include "settings.h"
#include "winfind.h"
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

constexpr const char* WINDOWS_SECTION = "Windows";  // request 17's section of KORSETUP.INI
constexpr int KEYWORD_NAME_MAX = 29;                // request 24: longer names are unknown

enum : uint8_t { MARK_UNAVAILABLE = 1, MARK_AVAILABLE = 2 };

// One argument of a built-in called on the service's behalf.
struct Arg {
    const char* text;  // null: the integer
    int32_t integer;
};

int builtin_id(const char* name)
{
    for (int id = 0; id < NKEYTOKENS; ++id)
        if (lstrcmpiA(kw_table[id].name, name) == 0)
            return id;
    return -1;
}

// Calls the window family's function `name` as a script would, so that the
// services place and activate windows exactly as WinPlace, WinPosition and
// WinActivate do. Answers false with the function's error in ctx->error; a
// string result is copied into `out`.
bool call_builtin(EngineContext* ctx, const char* name, std::initializer_list<Arg> args,
                  char* out = nullptr, int room = 0)
{
    const int id = builtin_id(name);
    if (id < 0)
        return false;
    ArgumentBlock block;
    for (ValueRecord& v : block.arg)
        vars_init_value(&v);
    int argc = 0;
    bool ok = true;
    for (const Arg& a : args) {
        ValueRecord& v = block.arg[++argc];
        if (a.text) {
            v.text = heap_copy(ctx, a.text);
            v.type = VT_KSTR;
            ok = ok && v.text;
        } else {
            v.integer = a.integer;
        }
    }
    ValueRecord result;
    vars_init_value(&result);
    if (ok) {
        dispatch_call(ctx, name, id, &result, &block, false, argc, kw_argtypes(ctx, id));
        ok = !ctx->error;
        if (ok && out && (result.type & VT_KSTR) && result.text)
            lstrcpynA(out, heap_text(ctx, result.text), room);
    }
    vars_release(ctx, &result, 0, REC_VALUE);
    for (int i = 1; i <= argc; ++i)
        vars_release(ctx, &block.arg[i], 0, REC_VALUE);
    return ok;
}

// The window ID text of a window number, or false when it names no window.
bool window_id(uintptr_t number, char id[WIN_ID_CHARS + 1])
{
    HWND w = reinterpret_cast<HWND>(number);
    if (!w || !IsWindow(w))
        return false;
    win_id_text(w, id);
    return true;
}

// A keyword's id in the built-in table, or 10000 + its row of the extender
// table; -1 when no keyword has the name.
int keyword_of(EngineContext* ctx, const char* name)
{
    if (int id = builtin_id(name); id >= 0)
        return id;
    for (int row = 0; row < ctx->nNextExtEntry; ++row)
        if (lstrcmpiA(ext_function_table[row].name, name) == 0)
            return ADDONSTART + row;
    return -1;
}

}  // namespace

uintptr_t svc_save_window(EngineContext* ctx, const SvcArgs& a)
{
    char id[WIN_ID_CHARS + 1], place[64] = "";
    if (!a.text1[0] || !window_id(a.number, id) ||
        !call_builtin(ctx, "winposition", {{id, 0}}, place, sizeof place))
        return 0;
    settings_write(WINDOWS_SECTION, a.text1, place);
    return 1;
}

uintptr_t svc_place_window(EngineContext* ctx, const SvcArgs& a)
{
    char id[WIN_ID_CHARS + 1];
    int32_t x1, y1, x2, y2;
    char end;
    if (sscanf(a.text1, " %d , %d , %d , %d %c", &x1, &y1, &x2, &y2, &end) != 4 ||
        !window_id(a.number, id))
        return 0;
    return call_builtin(ctx, "winplace", {{nullptr, x1}, {nullptr, y1}, {nullptr, x2},
                                          {nullptr, y2}, {id, 0}})
               ? 1
               : 0;
}

uintptr_t svc_activate_window(EngineContext* ctx, const SvcArgs& a)
{
    // A title that begins with text1: WinActivate's rule for a plain name;
    // none sets WinActivate's own error.
    return call_builtin(ctx, "winactivate", {{a.text1, 0}}) ? 1 : 0;
}

uintptr_t svc_keyword_marks(EngineContext* ctx, const SvcArgs& a)
{
    const char sep = a.text2 && a.text2[0] ? a.text2[0] : ',';
    // Every name is checked before any mark changes.
    int ids[64];
    int n = 0;
    for (const char* p = a.text1; *p;) {
        const char* e = strchr(p, sep);
        size_t len = e ? (size_t)(e - p) : strlen(p);
        char name[KEYWORD_NAME_MAX + 1];
        if (!len || len > KEYWORD_NAME_MAX || n == (int)std::size(ids))
            return 0;
        memcpy(name, p, len);
        name[len] = 0;
        if ((ids[n++] = keyword_of(ctx, name)) < 0)
            return 0;
        p = e ? e + 1 : p + len;
    }
    for (int i = 0; i < n; ++i) {
        if (ids[i] >= ADDONSTART) {
            uint32_t& kind = ext_function_table[ids[i] - ADDONSTART].kind;
            kind = a.number ? kind & ~KW_UNAVAILABLE : kind | KW_UNAVAILABLE;
        } else if (ids[i] < (int)sizeof ctx->svc.kw_marks) {
            ctx->svc.kw_marks[ids[i]] = a.number ? MARK_AVAILABLE : MARK_UNAVAILABLE;
        }
    }
    return n ? 1 : 0;
}

uintptr_t svc_token(EngineContext* ctx, const SvcArgs& a)
{
    auto& svc = ctx->svc;
    if (a.number2) {
        svc.token = (uint32_t)a.number2;
        svc.settings[7] = (int32_t)a.number;
        svc.station = GetProcessWindowStation();
        return 1;
    }
    if (!svc.token)
        return 0;
    if (svc.station && svc.station != GetProcessWindowStation())
        SetProcessWindowStation(svc.station);
    CloseHandle(reinterpret_cast<HANDLE>((uintptr_t)svc.token));
    svc.token = 0;
    svc.station = nullptr;
    return 1;
}
