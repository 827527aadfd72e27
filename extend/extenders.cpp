// Loading extenders: AddExtender, the query handshake, initialisation, the
// functions entered into the extender function table; and unloading them all
// when the context is released.
#include "extenders.h"
#include "sysmem.h"
#include "quiet.h"
#include "trace.h"
#include "keywords.h"
#include "msgids.h"
#include "msgtext.h"
#include "report.h"
#include "scratch.h"
#include "pump.h"
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The versions offered in the handshake; among the Unicode ones, only the last entry plus
// EXT_UNICODE is accepted.
constexpr int32_t ACCEPTED[] = {1, 2, 3, 4, 5};  // the interface versions offered
constexpr int QUERY_CHARS = 2049;
constexpr int INIT_ERROR_CHARS = 256;
constexpr UINT BOX_FLAGS = MB_SETFOREGROUND | MB_ICONEXCLAMATION;  // 0x10030
constexpr int LEGACY_ARGS = 12;

// Version-1 entry and its older function record.
typedef int32_t(WINAPI* LegacyEntry)(HWND, HINSTANCE, uint32_t, int32_t, void*, void*, void*,
                                     const char*, const char*, const char*, const char*,
                                     const char*);
#pragma pack(push, 2)
// Packed to 2 bytes, so number, kind, count, namelen and name sit at offsets 0, 2, 4, 8 and 10,
// and the record is 74 bytes; a version-1 extender fills it during enumeration.
struct LegacyFunctionRecord {
    int16_t number;
    int16_t kind;
    int32_t count;
    int16_t namelen;
    char name[64];
};
#pragma pack(pop)

// The static_assert holds only where pointers and handles are 4 bytes, so this layout builds only
// for a 32-bit target.
struct LegacyServices {
    uint32_t version;  // 1003
    uint32_t size;     // 24
    void* services;
    HGLOBAL context_handle;
    uint32_t token;
    HWND owner;
};
static_assert(sizeof(LegacyServices) == 24);

// A loaded library that is released unless kept.
class LibraryGuard {
public:
    // Any early return in add_extender frees the library through the destructor; keep() hands the
    // handle to the slot and disarms the guard.
    explicit LibraryGuard(HMODULE m) : m_(m) {}
    ~LibraryGuard()
    {
        if (m_)
            FreeLibrary(m_);
    }
    HMODULE keep()
    {
        HMODULE m = m_;
        m_ = nullptr;
        return m;
    }
    HMODULE get() const { return m_; }

private:
    HMODULE m_;
};

// The box of a failed LoadLibrary, by the system's error.
void load_error_box(EngineContext* ctx, DWORD sys, int* code)
{
    // The code is always MSG_ADDEXT_LOAD_FAILED; a system error without its own text is shown as
    // the WinAPI-error message followed by the number.
    int text_id = 0;
    *code = MSG_ADDEXT_LOAD_FAILED;
    switch (sys) {
    case ERROR_MOD_NOT_FOUND: text_id = MSG_EXT_DEPENDENCY_MISSING; break;
    case ERROR_GEN_FAILURE: text_id = MSG_EXT_INVALID_PLATFORM; break;
    case ERROR_PROC_NOT_FOUND: text_id = MSG_EXT_INVALID_OR_NETWORK; break;
    case ERROR_BAD_EXE_FORMAT: text_id = MSG_EXT_INVALID; break;
    case ERROR_DLL_INIT_FAILED: text_id = MSG_EXT_INIT_FAILED; break;
    default: break;
    }
    char text[1024];
    if (text_id) {
        msg_load(ctx, text_id, text, sizeof text);
    } else {
        char head[128];
        msg_load(ctx, MSG_WINAPI_ERROR_CODE, head, sizeof head);
        snprintf(text, sizeof text, "%s %ld", head, (long)sys);
    }
    ext_box(ctx, ctx->host_window, MSG_EXT_LOAD_ERROR_TITLE, text);
}

HMODULE load_library(EngineContext* ctx, const char* file)
{
    HMODULE m;
    DWORD sys;
    {
        // GetLastError is read immediately after LoadLibraryA, inside the guard's scope and before
        // any other call.
        QuietErrors quiet;
        m = LoadLibraryA(file);
        sys = m ? 0 : GetLastError();
    }
    if (m)
        return m;
    // If the file itself exists, the missing piece is something it depends on, so even
    // ERROR_FILE_NOT_FOUND gets the dependency-missing text.
    bool missing = sys == ERROR_FILE_NOT_FOUND || sys == ERROR_MOD_NOT_FOUND ||
                   sys == ERROR_SXS_CANT_GEN_ACTCTX;
    if (missing && GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) {
        ctx->error = MSG_ADDEXT_NOT_FOUND;  // no box: the file is not there
        return nullptr;
    }
    int code = 0;
    load_error_box(ctx, missing ? ERROR_MOD_NOT_FOUND : sys, &code);
    ctx->error = code;
    return nullptr;
}

// A missing export gives a null function pointer; callers check it, or rely on add_extender having
// checked the entry already.
template <typename Fn>
Fn proc(HMODULE m, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// The handshake: the extender's version number and its interface version.
void query(HMODULE m, int32_t* version, int32_t* iface)
{
    // The query receives a writable copy of the offered versions.
    int32_t offered[std::size(ACCEPTED)];
    memcpy(offered, ACCEPTED, sizeof offered);
    // The Unicode query is tried first and its interface answer has EXT_UNICODE added; with
    // neither query the extender counts as version 0, interface 1.
    if (auto q = proc<ExtQueryProc>(m, "_KORExtenderQueryW@12")) {
        static wchar_t text[QUERY_CHARS];  // only written during loading
        text[0] = 0;
        *version = q(1, text, QUERY_CHARS);
        *iface = q(2, offered, (int32_t)std::size(offered)) + EXT_UNICODE;
    } else if (auto qa = proc<ExtQueryProc>(m, "_KORExtenderQuery@12")) {
        static char text[QUERY_CHARS];
        text[0] = 0;
        *version = qa(1, text, QUERY_CHARS);
        *iface = qa(2, offered, (int32_t)std::size(offered));
    } else {
        *version = 0;
        *iface = 1;
    }
}

bool accepted(int32_t iface)
{
    // With the current table only 100005 passes among the Unicode answers, so 100003 is refused.
    if (iface == ACCEPTED[std::size(ACCEPTED) - 1] + EXT_UNICODE)
        return true;
    for (int32_t v : ACCEPTED)
        if (iface == v)
            return true;
    return false;
}

// Enters one function into the next row of the table; a name that does not
// fit the row leaves the function out.
void add_row(EngineContext* ctx, int slot, int32_t number, int32_t kind, uint32_t lo,
             uint32_t hi, uint32_t count, const char* name)
{
    // A name that is empty, a name of KEYWORD_NAME_BYTES or more, or a number outside 0 to
    // EXT_ID_SPAN - 1 is skipped without using up a row.
    size_t n = strlen(name);
    if (!n || n >= KEYWORD_NAME_BYTES || number < 0 || number >= EXT_ID_SPAN)
        return;
    KeywordEntry& row = ext_function_table[ctx->nNextExtEntry];
    memset(&row, 0, sizeof row);
    // ext_call decodes this id back into the slot and the function number.
    row.id = (uint32_t)(EXT_ID_SPAN * (slot + 1) + number);
    row.kind = (uint32_t)kind;
    row.argtypes_lo = lo;
    row.argtypes_hi = hi;
    row.count = count;
    memcpy(row.name, name, n + 1);
    // The stored name is lower case, with its length kept beside it.
    CharLowerBuffA(row.name, (DWORD)n);
    row.namelen = (int16_t)n;
    ctx->nNextExtEntry++;
    // Bumped on every change to the table, as unload_all also does.
    ctx->kw_generation++;
}

// Asks for the functions one by one; answers the last answer.
int32_t enumerate(EngineContext* ctx, int slot, HMODULE m)
{
    // The loop ends on any answer other than 1, or silently when the table is full, in which case
    // it returns 1.
    const int32_t iface = ctx->extenders[slot].version;
    ExtenderServices services = ext_services(ctx, nullptr);
    uint32_t* instance = &ctx->extenders[slot].instance;
    int32_t answer = 1;
    for (int32_t index = 0; answer == 1 && ctx->nNextExtEntry < EXT_TABLE_ROWS; ++index) {
        if (iface == 1) {
            // Version 1 is asked with request 98, and its text parameters carry the record, the
            // index as a pointer value, the magic and the older services block.
            LegacyFunctionRecord r{};
            LegacyServices legacy{1003, sizeof legacy, services.services, ctx->self,
                                  services.token, ctx->main_window};
            int32_t magic = 1003;
            auto entry = proc<LegacyEntry>(m, ext_entry_name(1));
            answer = entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC, 98, nullptr, nullptr,
                           instance, reinterpret_cast<const char*>(&r),
                           reinterpret_cast<const char*>((uintptr_t)index),
                           reinterpret_cast<const char*>(&magic),
                           reinterpret_cast<const char*>(&legacy), "");
            if (answer == 1) {
                // Terminated in case the extender filled all 64 bytes.
                r.name[sizeof r.name - 1] = 0;
                add_row(ctx, slot, r.number, KW_FUNCTION, 0x11111, 0, (uint16_t)r.count, r.name);
            }
            // The loop condition tests this answer before the next index.
            continue;
        }
        // Room for the fixed fields, 64 wide characters of name and four spare bytes.
        alignas(4) char record[EXTFUNC_NAME_OFFSET + 2 * 64 + 4] = {};
        auto entry = proc<ExtEntryProc>(m, ext_entry_name(iface));
        answer = entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC, EXTREQ_ENUM, nullptr,
                       &services, instance, record, index, nullptr);
        if (answer != 1)
            break;
        auto* r = reinterpret_cast<ExtFunctionRecord*>(record);
        char name[KEYWORD_NAME_BYTES + 1] = "";
        if (iface >= EXT_UNICODE) {
            // At most 30 characters in the context's code page.
            wchar_t* w = reinterpret_cast<wchar_t*>(record + EXTFUNC_NAME_OFFSET);
            // Terminates the name inside the record before it is converted.
            w[63] = 0;
            // The output is capped at VARNAMESIZE + 1 bytes; a failed conversion, for example a
            // name that is too long, leaves the name empty so add_row skips it.
            if (!WideCharToMultiByte(engine_code_page(ctx), 0, w, -1, name, VARNAMESIZE + 1,
                                     nullptr, nullptr))
                name[0] = 0;
        } else {
            // The ANSI name is terminated at the record's last byte and cut to the buffer by
            // lstrcpynA.
            record[sizeof record - 1] = 0;
            lstrcpynA(name, record + EXTFUNC_NAME_OFFSET, sizeof name);
        }
        // Kind, argument types and count are taken from the extender's record as they are.
        add_row(ctx, slot, r->number, r->kind, r->argtypes_lo, r->argtypes_hi, r->count, name);
    }
    return answer;
}

// The trace's note of a loaded extender: its full path and file version.
void trace_loaded(EngineContext* ctx, HMODULE m)
{
    // The version stays empty when the file has no version resource; it is printed as four parts
    // from the high and low words.
    char path[MAX_PATH] = "";
    GetModuleFileNameA(m, path, MAX_PATH);
    char version[64] = "";
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(path, &ignored);
    void* info = size ? sys_global_alloc(GMEM_FIXED, size) : nullptr;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (info && GetFileVersionInfoA(path, 0, size, info) &&
        VerQueryValueA(info, "\\", (void**)&fixed, &len) && fixed && len >= sizeof *fixed)
        snprintf(version, sizeof version, "%lu.%lu.%lu.%lu",
                 (unsigned long)HIWORD(fixed->dwFileVersionMS), (unsigned long)LOWORD(fixed->dwFileVersionMS),
                 (unsigned long)HIWORD(fixed->dwFileVersionLS), (unsigned long)LOWORD(fixed->dwFileVersionLS));
    if (info)
        GlobalFree(info);
    trace_note(ctx, "----- Extender loaded: %s (file version: %s)\r\n", path, version);
}

// The limits are checked before loading, so a full context never loads the library.
int32_t add_extender(EngineContext* ctx, const char* file, int32_t required)
{
    if (ctx->ext_count >= EXTENDER_SLOTS) {
        ctx->error = MSG_ADDEXT_TOO_MANY;
        return 0;
    }
    if (ctx->nNextExtEntry >= EXT_TABLE_ROWS) {
        ctx->error = MSG_ADDEXT_TABLE_FULL;
        return 0;
    }
    LibraryGuard lib(load_library(ctx, file));
    if (!lib.get())
        return 0;
    int32_t version = 0, iface = 0;
    query(lib.get(), &version, &iface);
    // AddExtender without a second argument requires 0.
    if (version < required) {
        ctx->error = MSG_ADDEXT_VERSION_TOO_LOW;
        return 0;
    }
    if (!accepted(iface)) {
        ctx->error = MSG_ADDEXT_BAD_VERSION;
        return 0;
    }
    // The entry named for the negotiated interface must exist before a slot is taken.
    if (!GetProcAddress(lib.get(), ext_entry_name(iface))) {
        ctx->error = MSG_ADDEXT_NOT_EXTENDER;
        return 0;
    }
    int slot = -1;
    // Scanning downward leaves slot at the lowest free index; a module already in a slot answers
    // 1, and the guard frees the extra reference.
    for (int i = EXTENDER_SLOTS - 1; i >= 0; --i) {
        if (ctx->extenders[i].module == lib.get())
            return 1;  // already loaded: the guard drops the extra reference
        if (!ctx->extenders[i].module)
            slot = i;
    }
    if (slot < 0) {
        ctx->error = MSG_ADDEXT_TOO_MANY;
        return 0;
    }
    EngineContext::ExtenderSlot& s = ctx->extenders[slot];
    s = {};
    s.version = iface;
    // Interfaces 2 and up are initialised and may refuse with a text, which is wide or ANSI
    // according to the interface.
    if (iface >= 2) {
        wchar_t error[INIT_ERROR_CHARS] = L"";
        ExtenderServices services = ext_services(ctx, nullptr);
        auto entry = proc<ExtEntryProc>(lib.get(), ext_entry_name(iface));
        if (entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC, EXTREQ_INIT, nullptr,
                  &services, &s.instance, error, INIT_ERROR_CHARS, nullptr) < 0) {
            char text[INIT_ERROR_CHARS * 2] = "";
            if (iface >= EXT_UNICODE) {
                error[INIT_ERROR_CHARS - 1] = 0;
                WideCharToMultiByte(engine_code_page(ctx), 0, error, -1, text, sizeof text,
                                    nullptr, nullptr);
            } else {
                // An ANSI extender writes its characters into the same buffer.
                lstrcpynA(text, reinterpret_cast<const char*>(error), INIT_ERROR_CHARS);
            }
            // The slot is cleared and the guard frees the library, so a refusal leaves nothing
            // loaded.
            s = {};
            if (text[0])
                ext_box(ctx, GetFocus(), MSG_EXT_LOAD_ERROR_TITLE, text);
            ctx->error = MSG_ADDEXT_REFUSED;
            return 0;
        }
    }
    // The slot takes the module only after initialisation succeeds.
    s.module = lib.keep();
    ctx->ext_count++;
    if (ctx->watch & EngineContext::WATCH_TRACE)
        trace_loaded(ctx, s.module);
    // Rows entered before a -1 answer stay in the table.
    if (enumerate(ctx, slot, s.module) == -1) {
        ctx->error = MSG_ADDEXT_REFUSED;  // the library stays loaded
        return 0;
    }
    return 1;
}

void fn_addextender(CallDesc* c)
{
    // The second argument, the minimum version, is optional.
    int32_t required = arg_given(c, 2) ? arg_int(c, 2) : 0;
    ret_int(c, add_extender(c->ctx, arg_text(c, 1), required));
}

// Every loaded extender is told it is unloaded, then released (at the end of
// each run and at the context's release).
void unload_all(EngineContext* ctx)
{
    // Every extender is told before any library is freed; a slot whose entry has vanished gets a
    // box instead.
    for (int i = 0; i < EXTENDER_SLOTS; ++i) {
        EngineContext::ExtenderSlot& s = ctx->extenders[i];
        if (!s.module)
            continue;
        const char* name = ext_entry_name(s.version);
        if (!name || !GetProcAddress(s.module, name)) {
            char text[128];
            msg_load(ctx, MSG_EXT_NO_ENTRY_UNLOAD, text, sizeof text);
            ext_box(ctx, ext_window(ctx), MSG_INTERNAL_ERROR_TITLE, text);
        } else if (s.version == 1) {
            proc<LegacyEntry>(s.module, name)(ext_window(ctx), ctx->host_instance, KOREXT_MAGIC,
                                               99, nullptr, nullptr, &s.instance, "", "", "", "",
                                               "");
        } else {
            ExtenderServices services = ext_services(ctx, nullptr);
            proc<ExtEntryProc>(s.module, name)(ext_window(ctx), ctx->host_instance, KOREXT_MAGIC,
                                               EXTREQ_UNLOAD, nullptr, &services, &s.instance,
                                               nullptr, 0, nullptr);
        }
    }
    // Every slot is reset, including empty ones.
    for (EngineContext::ExtenderSlot& s : ctx->extenders) {
        if (s.module)
            FreeLibrary(s.module);
        s = {};
    }
    ctx->ext_count = 0;
    // The rows name functions of libraries that are gone.
    ctx->nNextExtEntry = 0;
    // Bumped because every extender row has just been dropped.
    ctx->kw_generation++;
}

const BuiltinEntry entries[] = {
    {"addextender", fn_addextender},
};

}  // namespace

// Versions 2 to 5 share the ANSI entry, 100005 is the only Unicode version, and anything else gets
// null.
const char* ext_entry_name(int32_t version)
{
    if (version == 1)
        return "_KORExtender@48";
    if (version >= 2 && version <= 5)
        return "_KORExtender2@40";
    if (version == 5 + EXT_UNICODE)
        return "_KORExtender2W@40";
    return nullptr;
}

HWND ext_window(EngineContext* ctx)
{
    // IsWindow catches a host window that has been destroyed since it was stored.
    return ctx->host_window && IsWindow(ctx->host_window) ? ctx->host_window : GetFocus();
}

void ext_box(EngineContext* ctx, HWND owner, int title_id, const char* text)
{
    // When reporting to standard error or running quietly, the text replaces the supplement line
    // instead of showing a box.
    if (ctx->report_stderr || ctx->quiet) {
        lstrcpynA(ctx->supplement, text, sizeof ctx->supplement);
        return;
    }
    char title[256];
    msg_load(ctx, title_id, title, sizeof title);
    // Pending output is flushed before the modal box appears.
    pump_flush_output(ctx);
    MessageBoxA(owner, text, title, BOX_FLAGS);
}

// Extenders are a run's own: the next run of the same engine starts without
// them (and loads them again with AddExtender), so that a library replaced
// between runs is the one called, and no state of a finished run's searches
// or handles lingers in a loaded extender.
extern const BuiltinFamily family_extenders = {"extenders", entries, std::size(entries), nullptr,
                                               unload_all, unload_all};
