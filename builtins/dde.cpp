// DDE conversations through the system's DDE management library: DdeInitiate,
// DdeExecute, DdePoke, DdeRequest, DdeTerminate, DdeTimeout. The script is a
// client only; its texts travel as ANSI text (CF_TEXT). Every transaction
// waits at most the DDE time-out, which DdeTimeout sets. docs/dde.md
// describes the functions.
#include "dispatch.h"
#include "msgids.h"
#include "syserr.h"
#include "vars.h"
#include <cstdio>
#include <cstring>
#include <dde.h>
#include <ddeml.h>
#include <iterator>

namespace {

constexpr int MAX_CONVERSATIONS = 64;
constexpr int32_t DEFAULT_TIMEOUT = 3000;      // ms
constexpr int32_t MAX_TIMEOUT = 3600000;       // an hour
constexpr DWORD MAX_TEXT = 16u << 20;          // a longer answer is refused

// Each conversation has an instance of the library of its own: some
// systems let one instance hold only one conversation with a server.
struct Conversation {
    int32_t id;  // 0: the entry is free
    DWORD instance;
    HCONV conv;
};

// The context's conversations, made on the first DdeInitiate.
struct DdeState {
    Conversation conv[MAX_CONVERSATIONS];
};

// The client has nothing to answer: the library calls this for the
// notifications a client may receive (a server disconnecting, and the like).
HDDEDATA CALLBACK on_dde(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR)
{
    return nullptr;
}

DdeState* state(EngineContext* ctx, bool make)
{
    if (!ctx->dde && make)
        ctx->dde = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DdeState));
    return static_cast<DdeState*>(ctx->dde);
}

void end_conversation(Conversation& c)
{
    DdeDisconnect(c.conv);
    DdeUninitialize(c.instance);
    c = Conversation{};
}

void release_all(EngineContext* ctx)
{
    DdeState* s = state(ctx, false);
    if (!s)
        return;
    for (Conversation& c : s->conv)
        if (c.id)
            end_conversation(c);
    HeapFree(GetProcessHeap(), 0, s);
    ctx->dde = nullptr;
}

// The time-out, stored as its difference from the default so that the
// zero-filled context holds the default.
int32_t timeout_of(const EngineContext* ctx) { return ctx->dde_timeout_x ^ DEFAULT_TIMEOUT; }

// A string handle of the instance, freed with the guard.
class Hsz {
public:
    Hsz(DWORD instance, const char* text)
        : instance_(instance), h_(DdeCreateStringHandleA(instance, text, CP_WINANSI)) {}
    ~Hsz()
    {
        if (h_)
            DdeFreeStringHandle(instance_, h_);
    }
    HSZ get() const { return h_; }

private:
    DWORD instance_;
    HSZ h_;
};

// The error of a failed library call: what a script can act on gets its own
// code, the rest names the library's error in the extra information.
void fail(EngineContext* ctx, DWORD instance, int32_t otherwise)
{
    UINT err = instance ? DdeGetLastError(instance) : DMLERR_DLL_NOT_INITIALIZED;
    switch (err) {
    case DMLERR_ADVACKTIMEOUT:
    case DMLERR_DATAACKTIMEOUT:
    case DMLERR_EXECACKTIMEOUT:
    case DMLERR_POKEACKTIMEOUT:
    case DMLERR_UNADVACKTIMEOUT:
        ctx->error = MSG_DDE_TIMEOUT;
        return;
    case DMLERR_NOTPROCESSED:
    case DMLERR_BUSY:
        ctx->error = MSG_DDE_REFUSED;
        return;
    case DMLERR_NO_CONV_ESTABLISHED:
        ctx->error = otherwise == MSG_DDE_NO_SERVER ? MSG_DDE_NO_SERVER : MSG_DDE_GONE;
        return;
    default:
        ctx->error = otherwise;
        char text[64];
        snprintf(text, sizeof text, "DDE management library error 0x%04X", err);
        err_append_info(ctx, text);
    }
}

Conversation* conversation_arg(CallDesc* c)
{
    int32_t id = arg_int(c, 1);
    DdeState* s = state(c->ctx, false);
    for (int k = 0; s && id > 0 && k < MAX_CONVERSATIONS; k++)
        if (s->conv[k].id == id)
            return &s->conv[k];
    c->ctx->error = MSG_DDE_BAD_HANDLE;
    return nullptr;
}

// Messages of the conversation that arrived after the last transaction
// ended (the late answer of one that timed out; an acknowledgement that some
// servers send after their data) would be taken for the answer of the next
// one: they are taken out of the queue first. A late acknowledgement has its
// parameter block freed; anything else goes to the library's window.
void clear_stale(HCONV conv)
{
    CONVINFO info{};
    info.cb = sizeof info;
    if (!DdeQueryConvInfo(conv, QID_SYNC, &info) || !info.hwnd)
        return;
    MSG m;
    while (PeekMessageW(&m, info.hwnd, WM_DDE_FIRST, WM_DDE_LAST, PM_REMOVE)) {
        if (m.message == WM_DDE_ACK)
            FreeDDElParam(WM_DDE_ACK, m.lParam);
        else
            DispatchMessageW(&m);
    }
}

// One transaction of the conversation; answers the data handle of a
// request (owned by the caller), or a non-null marker for the others.
HDDEDATA transact(CallDesc* c, Conversation& conv, const char* item, const char* data,
                  UINT type)
{
    EngineContext* ctx = c->ctx;
    DWORD instance = conv.instance;
    Hsz hitem(instance, item);
    if (item && !hitem.get()) {
        fail(ctx, instance, MSG_DDE_FAILED);
        return nullptr;
    }
    // The text goes with its terminating NUL, as CF_TEXT data does, in a
    // data handle of its own that the transaction takes over.
    HDDEDATA out = nullptr;
    if (data) {
        out = DdeCreateDataHandle(instance, (LPBYTE)data, (DWORD)strlen(data) + 1, 0,
                                  hitem.get(), type == XTYP_EXECUTE ? 0 : CF_TEXT, 0);
        if (!out) {
            fail(ctx, instance, MSG_DDE_FAILED);
            return nullptr;
        }
    }
    DWORD result = 0;
    clear_stale(conv.conv);
    HDDEDATA h = DdeClientTransaction((LPBYTE)out, out ? (DWORD)-1 : 0, conv.conv, hitem.get(),
                                      type == XTYP_EXECUTE ? 0 : CF_TEXT, type,
                                      (DWORD)timeout_of(ctx), &result);
    if (!h)
        fail(ctx, instance, MSG_DDE_FAILED);
    return h;
}

// DdeInitiate(service, topic): a conversation with the server of the
// service on the topic; answers its handle.
void fn_ddeinitiate(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const char* service = arg_text(c, 1);
    const char* topic = arg_text(c, 2);
    if (!*service || !*topic) {
        ctx->error = MSG_DDE_BAD_ARG;
        return;
    }
    DdeState* s = state(ctx, true);
    if (!s) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    Conversation* slot = nullptr;
    for (int k = 0; k < MAX_CONVERSATIONS && !slot; k++)
        if (!s->conv[k].id)
            slot = &s->conv[k];
    if (!slot) {
        ctx->error = MSG_DDE_TOO_MANY;
        return;
    }
    DWORD instance = 0;
    UINT r = DdeInitializeA(&instance, on_dde, APPCMD_CLIENTONLY | CBF_SKIP_ALLNOTIFICATIONS, 0);
    if (r != DMLERR_NO_ERROR) {
        ctx->error = MSG_DDE_INIT_FAILED;
        char text[64];
        snprintf(text, sizeof text, "DdeInitialize: DDE management library error 0x%04X", r);
        err_append_info(ctx, text);
        return;
    }
    HCONV conv = nullptr;
    {
        Hsz hservice(instance, service), htopic(instance, topic);
        if (hservice.get() && htopic.get())
            conv = DdeConnect(instance, hservice.get(), htopic.get(), nullptr);
    }
    if (!conv) {
        fail(ctx, instance, MSG_DDE_NO_SERVER);
        DdeUninitialize(instance);
        return;
    }
    // Numbers count up from 1, skipping one in use.
    bool used;
    do {
        ctx->dde_serial = ctx->dde_serial >= 0x7FFFFFFFu ? 1 : ctx->dde_serial + 1;
        used = false;
        for (const Conversation& k : s->conv)
            used |= k.id == (int32_t)ctx->dde_serial;
    } while (used);
    *slot = {(int32_t)ctx->dde_serial, instance, conv};
    ret_int(c, slot->id);
}

// DdeExecute(conversation, command): the server carries out the command.
void fn_ddeexecute(CallDesc* c)
{
    if (Conversation* conv = conversation_arg(c))
        if (transact(c, *conv, nullptr, arg_text(c, 2), XTYP_EXECUTE))
            ret_int(c, 1);
}

// DdePoke(conversation, item, data): the server stores the data as the item.
void fn_ddepoke(CallDesc* c)
{
    if (Conversation* conv = conversation_arg(c))
        if (transact(c, *conv, arg_text(c, 2), arg_text(c, 3), XTYP_POKE))
            ret_int(c, 1);
}

// DdeRequest(conversation, item): the item's data as text.
void fn_dderequest(CallDesc* c)
{
    Conversation* conv = conversation_arg(c);
    HDDEDATA h = conv ? transact(c, *conv, arg_text(c, 2), nullptr, XTYP_REQUEST) : nullptr;
    if (!h)
        return;
    DWORD size = 0;
    const char* data = (const char*)DdeAccessData(h, &size);
    if (!data) {
        fail(c->ctx, conv->instance, MSG_DDE_FAILED);
    } else if (size > MAX_TEXT) {
        c->ctx->error = MSG_DDE_TOO_LONG;
    } else {
        // The text ends at its NUL, or with the data when it has none.
        ret_text(c, data, strnlen(data, size));
    }
    if (data)
        DdeUnaccessData(h);
    DdeFreeDataHandle(h);
}

// DdeTerminate(conversation): ends the conversation.
void fn_ddeterminate(CallDesc* c)
{
    if (Conversation* conv = conversation_arg(c)) {
        end_conversation(*conv);
        ret_int(c, 1);
    }
}

// DdeTimeout(ms): sets the time-out of the transactions; answers the
// previous one.
void fn_ddetimeout(CallDesc* c)
{
    int32_t ms = arg_int(c, 1);
    if (ms < 1 || ms > MAX_TIMEOUT) {
        c->ctx->error = MSG_DDE_BAD_ARG;
        return;
    }
    int32_t old = timeout_of(c->ctx);
    c->ctx->dde_timeout_x = ms ^ DEFAULT_TIMEOUT;
    ret_int(c, old);
}

const BuiltinEntry entries[] = {
    {"ddeinitiate", fn_ddeinitiate}, {"ddeexecute", fn_ddeexecute},
    {"ddepoke", fn_ddepoke},         {"dderequest", fn_dderequest},
    {"ddeterminate", fn_ddeterminate}, {"ddetimeout", fn_ddetimeout},
};

}  // namespace

// Conversations live for one run; the time-out for the context's life.
extern const BuiltinFamily family_dde = {"dde", entries, std::size(entries), nullptr,
                                         release_all, release_all};
