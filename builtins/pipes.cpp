// Named pipes: PipeServerCreate, PipeServerRead, PipeServerWrite,
// PipeServerClose, PipeClientOpen, PipeClientSendRecvData, PipeClientClose,
// PipeInfo. Message-mode pipes, so that one write is one read at the other
// end; the text of a message travels as UTF-8, so that two scripts (or a
// script and another program) exchange any character whatever their code
// pages. Every wait pumps messages, has the caller's time-out as its bound
// and ends at a cancel. docs/pipes.md describes the functions.
#include "datetime.h"
#include "sysmem.h"
#include "dispatch.h"
#include "msgids.h"
#include "pump.h"
#include "scratch.h"
#include "syserr.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr int MAX_PIPES = 64;
constexpr DWORD BUFFER_BYTES = 65536;       // each direction's buffer in the system
constexpr DWORD MAX_MESSAGE = 16u << 20;    // a longer message is refused, not read
// A write waits this long (ms) for the reader to make room in the pipe,
// whatever the time-out: given up half-way, it would leave half a message.
constexpr DWORD WRITE_BOUND = 10000;
constexpr DWORD OPEN_RETRY_MS = 50;         // between attempts to reach a server
constexpr int MAX_NAME = 256;
constexpr wchar_t LOCAL_PREFIX[] = L"\\\\.\\pipe\\";

// PipeServerCreate flags.
constexpr int32_t FLAG_MORE_INSTANCES = 1;  // the name may already have instances
constexpr int32_t FLAG_REMOTE = 2;          // clients of other machines are accepted
// PipeServerClose's second argument.
constexpr int32_t CLOSE_PIPE = 0;
constexpr int32_t CLOSE_CLIENT = 1;          // disconnect the client, keep the pipe

struct Pipe {
    int32_t id;         // 0: the entry is free
    HANDLE handle;
    HANDLE event;       // of `ov`, manual reset
    OVERLAPPED ov;
    bool server;
    bool connected;     // server: a client has been accepted
    bool listening;     // server: a connect request is pending on `ov`
    wchar_t name[MAX_NAME + 16];
};

Pipe* table(EngineContext* ctx, bool make)
{
    if (!ctx->pipes && make)
        ctx->pipes = sys_heap_alloc(HEAP_ZERO_MEMORY, sizeof(Pipe) * MAX_PIPES);
    return static_cast<Pipe*>(ctx->pipes);
}

void close_pipe(Pipe& p)
{
    if (p.handle) {
        DWORD got;
        if (p.listening && CancelIo(p.handle))
            GetOverlappedResult(p.handle, &p.ov, &got, TRUE);  // `ov` is free after this
        // Closed without a disconnect: the client may still read what was
        // written before it learns that the pipe has gone.
        CloseHandle(p.handle);
    }
    if (p.event)
        CloseHandle(p.event);
    p = Pipe{};
}

void close_all(EngineContext* ctx)
{
    if (Pipe* t = table(ctx, false)) {
        for (int i = 0; i < MAX_PIPES; i++)
            if (t[i].id)
                close_pipe(t[i]);
        HeapFree(GetProcessHeap(), 0, t);
        ctx->pipes = nullptr;
    }
}

// The pipe of argument `i`, or null with the error set.
Pipe* pipe_arg(CallDesc* c, int i, bool server)
{
    int32_t id = arg_int(c, i);
    Pipe* t = table(c->ctx, false);
    for (int k = 0; t && id > 0 && k < MAX_PIPES; k++)
        if (t[k].id == id && t[k].server == server)
            return &t[k];
    c->ctx->error = MSG_PIPE_BAD_HANDLE;
    return nullptr;
}

// A free entry with its event; null with the error set.
Pipe* new_entry(EngineContext* ctx)
{
    Pipe* t = table(ctx, true);
    for (int k = 0; t && k < MAX_PIPES; k++) {
        if (t[k].id)
            continue;
        t[k].event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!t[k].event) {
            ctx->error = MSG_PIPE_FAILED;
            err_append_system(ctx, "CreateEvent", GetLastError());
            return nullptr;
        }
        return &t[k];
    }
    ctx->error = t ? MSG_PIPE_TOO_MANY : MSG_NO_MEMORY;
    return nullptr;
}

// Gives the entry its number: counting up from 1, skipping one in use.
int32_t adopt(EngineContext* ctx, Pipe* p)
{
    Pipe* t = table(ctx, false);
    bool used;
    do {
        ctx->pipe_serial = ctx->pipe_serial >= 0x7FFFFFFFu ? 1 : ctx->pipe_serial + 1;
        used = false;
        for (int k = 0; k < MAX_PIPES; k++)
            used |= t[k].id == (int32_t)ctx->pipe_serial;
    } while (used);
    p->id = (int32_t)ctx->pipe_serial;
    return p->id;
}

// The full name of a pipe: a plain name is a pipe of this machine; a name
// that begins with two backslashes is taken as written (\\server\pipe\name).
bool full_name(EngineContext* ctx, const wchar_t* name, wchar_t* out, bool server)
{
    size_t n = wcslen(name);
    bool written = n >= 2 && name[0] == L'\\' && name[1] == L'\\';
    bool ok = n > 0 && n <= MAX_NAME;
    if (ok && written) {
        wcscpy(out, name);
        // A server makes pipes of this machine only.
        ok = !server || _wcsnicmp(out, LOCAL_PREFIX, wcslen(LOCAL_PREFIX)) == 0;
        ok = ok && n > wcslen(LOCAL_PREFIX);
    } else if (ok) {
        ok = !wcschr(name, L'\\');
        wcscpy(out, LOCAL_PREFIX);
        wcscat(out, name);
    }
    if (!ok)
        ctx->error = MSG_PIPE_BAD_NAME;
    return ok;
}

// A time-out argument in milliseconds: 0 or more.
bool timeout_arg(CallDesc* c, int i, DWORD* ms)
{
    int32_t v = arg_int(c, i);
    if (v < 0) {
        c->ctx->error = MSG_PIPE_BAD_ARG;
        return false;
    }
    *ms = (DWORD)v;
    return true;
}

// A bound measured from the moment it is made.
struct Bound {
    DWORD start = GetTickCount();
    DWORD ms;
    DWORD left() const
    {
        DWORD spent = GetTickCount() - start;
        return spent >= ms ? 0 : ms - spent;
    }
};

// Waits for the event of an operation in progress, pumping messages; false
// when the bound passed or the script was cancelled first.
bool wait_event(EngineContext* ctx, HANDLE event, const Bound& bound)
{
    pump_flush_output(ctx);  // the other end may be waiting on what came before
    for (;;) {
        DWORD left = bound.left();
        DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, left < 100 ? left : 100, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r == WAIT_FAILED)
            return false;
        if (r == WAIT_OBJECT_0 + 1)
            pump_yield(ctx);
        if (ctx->cancel_request || bound.left() == 0)
            return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
}

// Completes an overlapped operation that `started` returned for: true with
// the bytes moved in *got; false with the reason in *err (WAIT_TIMEOUT when
// the bound passed, ERROR_CANCELLED when the script was cancelled).
// An operation given up is cancelled and waited for, so that the OVERLAPPED
// record and the buffer are free again when this returns.
bool complete(EngineContext* ctx, Pipe& p, BOOL started, DWORD* got, DWORD* err,
              const Bound& bound)
{
    *got = 0;
    if (!started) {
        *err = GetLastError();
        if (*err == ERROR_MORE_DATA)  // a part of the message was read at once
            GetOverlappedResult(p.handle, &p.ov, got, FALSE);
        if (*err != ERROR_IO_PENDING)
            return false;
        if (!wait_event(ctx, p.event, bound)) {
            CancelIo(p.handle);
            if (GetOverlappedResult(p.handle, &p.ov, got, TRUE))
                return true;  // it finished before the cancel reached it
            *err = ctx->cancel_request ? ERROR_CANCELLED : WAIT_TIMEOUT;
            return false;
        }
    }
    if (GetOverlappedResult(p.handle, &p.ov, got, FALSE))
        return true;
    *err = GetLastError();
    return false;
}

void begin(Pipe& p)
{
    ResetEvent(p.event);
    p.ov = OVERLAPPED{};
    p.ov.hEvent = p.event;
}

bool is_broken(DWORD err)
{
    return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA ||
           err == ERROR_PIPE_LISTENING;
}

// The error of a failed operation.
void fail(EngineContext* ctx, const char* api, DWORD err)
{
    if (err == ERROR_CANCELLED)
        return;  // the cancel itself is what the runner reports
    if (err == WAIT_TIMEOUT) {
        ctx->error = MSG_PIPE_TIMEOUT;
    } else if (err == ERROR_NOT_ENOUGH_MEMORY || err == ERROR_OUTOFMEMORY) {
        ctx->error = MSG_NO_MEMORY;  // no room for the message (read_message)
    } else if (is_broken(err)) {
        ctx->error = MSG_PIPE_BROKEN;
    } else {
        ctx->error = MSG_PIPE_FAILED;
        err_append_system(ctx, api, err);
    }
}

// Writes one message: the text of argument `i` as UTF-8.
bool write_message(CallDesc* c, Pipe& p, int i, const Bound& bound, DWORD* err)
{
    WideArg text(c, i);
    if (!text.ok())
        return false;
    int n = text.size() ? WideCharToMultiByte(CP_UTF8, 0, text.get(), (int)text.size(), nullptr,
                                              0, nullptr, nullptr)
                        : 0;
    Scratch bytes;
    if (n < 0 || (DWORD)n > MAX_MESSAGE || !bytes.reset((size_t)n + 1)) {
        c->ctx->error = n < 0 || (DWORD)n > MAX_MESSAGE ? MSG_PIPE_BAD_ARG : MSG_NO_MEMORY;
        return false;
    }
    if (n)
        WideCharToMultiByte(CP_UTF8, 0, text.get(), (int)text.size(), bytes.as<char>(), n,
                            nullptr, nullptr);
    begin(p);
    DWORD got;
    BOOL ok = WriteFile(p.handle, bytes.get(), (DWORD)n, nullptr, &p.ov);
    if (complete(c->ctx, p, ok, &got, err, bound))
        return true;
    fail(c->ctx, "WriteFile", *err);
    return false;
}

// Reads one whole message into `out` (UTF-8, *len bytes); false with *err.
bool read_message(EngineContext* ctx, Pipe& p, Scratch& out, DWORD* len, const Bound& bound,
                  DWORD* err)
{
    DWORD cap = 4096;
    *len = 0;
    if (!out.reset(cap)) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    for (;;) {
        begin(p);
        DWORD got;
        BOOL ok = ReadFile(p.handle, out.as<char>() + *len, cap - *len, nullptr, &p.ov);
        bool done = complete(ctx, p, ok, &got, err, bound);
        *len += got;
        if (done)
            return true;
        if (*err != ERROR_MORE_DATA)
            return false;
        // The rest of the message waits in the pipe: make room for it (the
        // buffer doubles when the system does not say how much is left).
        DWORD rest = 0;
        if (!PeekNamedPipe(p.handle, nullptr, 0, nullptr, nullptr, &rest) || rest == 0)
            rest = cap;
        if (*len + (uint64_t)rest > MAX_MESSAGE) {
            *err = ERROR_MESSAGE_EXCEEDS_MAX_SIZE;
            return false;
        }
        Scratch bigger;
        if (!bigger.reset(*len + rest)) {
            *err = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        memcpy(bigger.get(), out.get(), *len);
        out.take(bigger);
        cap = *len + rest;
    }
}

// Answers a message as text: Unicode when the code page can't hold it.
void ret_message(CallDesc* c, const char* bytes, DWORD n)
{
    Scratch wide;
    int w = n ? MultiByteToWideChar(CP_UTF8, 0, bytes, (int)n, nullptr, 0) : 0;
    if (!wide.reset(((size_t)w + 1) * sizeof(wchar_t))) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    if (w)
        MultiByteToWideChar(CP_UTF8, 0, bytes, (int)n, wide.as<wchar_t>(), w);
    ret_wide_as_call(c, wide.as<wchar_t>(), (size_t)w, true);
}

// A server instance listens for its next client through a connect request
// that stays pending between calls (so that a client may connect while the
// script does other things); `listening` says that one is pending on `ov`.
// Starts one: false with *err when the system refuses.
bool listen(Pipe& p, DWORD* err)
{
    for (;;) {
        begin(p);
        if (ConnectNamedPipe(p.handle, &p.ov)) {
            p.connected = true;
            return true;
        }
        *err = GetLastError();
        if (*err == ERROR_PIPE_CONNECTED) {
            p.connected = true;
            return true;
        }
        if (*err == ERROR_IO_PENDING) {
            p.listening = true;
            return true;
        }
        if (*err != ERROR_NO_DATA)
            return false;
        // A client came and went before it was accepted.
        DisconnectNamedPipe(p.handle);
    }
}

// Takes note of a client that has connected since the request was made.
void poll_connect(Pipe& p)
{
    DWORD got;
    if (p.listening && WaitForSingleObject(p.event, 0) == WAIT_OBJECT_0) {
        p.listening = false;
        p.connected = GetOverlappedResult(p.handle, &p.ov, &got, FALSE) != 0;
    }
}

// Waits for a client to connect to the server pipe. A wait that ends
// without one leaves the request pending.
bool accept_client(EngineContext* ctx, Pipe& p, const Bound& bound, DWORD* err)
{
    poll_connect(p);
    if (!p.connected && !p.listening && !listen(p, err))
        return false;
    if (p.connected)
        return true;
    if (!wait_event(ctx, p.event, bound)) {
        *err = ctx->cancel_request ? ERROR_CANCELLED : WAIT_TIMEOUT;
        return false;
    }
    poll_connect(p);
    if (!p.connected) {
        *err = ERROR_PIPE_NOT_CONNECTED;
        return false;
    }
    return true;
}

// The client has gone: the server instance listens for the next one.
void drop_client(Pipe& p)
{
    DisconnectNamedPipe(p.handle);
    p.connected = false;
    DWORD err;
    listen(p, &err);
}

// PipeServerCreate(name, flags): a new server end of a pipe; answers its handle.
void fn_pipeservercreate(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t flags = arg_int(c, 2);
    if (flags & ~(FLAG_MORE_INSTANCES | FLAG_REMOTE)) {
        ctx->error = MSG_PIPE_BAD_ARG;
        return;
    }
    WideArg name(c, 1);
    wchar_t full[MAX_NAME + 16];
    if (!name.ok() || !full_name(ctx, name.get(), full, true))
        return;
    Pipe* p = new_entry(ctx);
    if (!p)
        return;
    DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (!(flags & FLAG_MORE_INSTANCES))
        open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
    HANDLE h = CreateNamedPipeW(full, open_mode,
                                mode | (flags & FLAG_REMOTE ? 0 : PIPE_REJECT_REMOTE_CLIENTS),
                                PIPE_UNLIMITED_INSTANCES, BUFFER_BYTES, BUFFER_BYTES, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER &&
        !(flags & FLAG_REMOTE))
        // A system older than the refusal of remote clients.
        h = CreateNamedPipeW(full, open_mode, mode, PIPE_UNLIMITED_INSTANCES, BUFFER_BYTES,
                             BUFFER_BYTES, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        CloseHandle(p->event);
        *p = Pipe{};
        if (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY) {
            ctx->error = MSG_PIPE_NAME_TAKEN;
        } else {
            ctx->error = MSG_PIPE_FAILED;
            err_append_system(ctx, "CreateNamedPipe", err);
        }
        return;
    }
    // The system may not refuse a second first instance: a name that had
    // instances before this one is taken.
    DWORD instances = 0;
    if (!(flags & FLAG_MORE_INSTANCES) &&
        GetNamedPipeHandleStateW(h, nullptr, &instances, nullptr, nullptr, nullptr, 0) &&
        instances > 1) {
        CloseHandle(h);
        CloseHandle(p->event);
        *p = Pipe{};
        ctx->error = MSG_PIPE_NAME_TAKEN;
        return;
    }
    p->handle = h;
    p->server = true;
    wcscpy(p->name, full);
    ret_int(c, adopt(ctx, p));
}

// PipeServerRead(handle, time-out): the next message from a client. Waits
// for a client when none is connected, and for the next one when the last
// has gone; all within the time-out (milliseconds).
void fn_pipeserverread(CallDesc* c)
{
    Pipe* p = pipe_arg(c, 1, true);
    DWORD ms;
    if (!p || !timeout_arg(c, 2, &ms))
        return;
    Bound bound{GetTickCount(), ms};
    Scratch bytes;
    DWORD len, err;
    for (;;) {
        if (!accept_client(c->ctx, *p, bound, &err))
            return fail(c->ctx, "ConnectNamedPipe", err);
        if (read_message(c->ctx, *p, bytes, &len, bound, &err))
            return ret_message(c, bytes.as<char>(), len);
        if (!is_broken(err) || bound.left() == 0)
            return fail(c->ctx, "ReadFile", err);
        drop_client(*p);
    }
}

// PipeServerWrite(handle, text): one message to the connected client.
void fn_pipeserverwrite(CallDesc* c)
{
    Pipe* p = pipe_arg(c, 1, true);
    if (!p)
        return;
    poll_connect(*p);
    if (!p->connected) {
        c->ctx->error = MSG_PIPE_BROKEN;
        return;
    }
    DWORD err;
    if (write_message(c, *p, 2, Bound{GetTickCount(), WRITE_BOUND}, &err))
        return ret_int(c, 1);
    if (is_broken(err))
        drop_client(*p);
}

// PipeServerClose(handle [, how]): 0 closes the pipe, 1 only lets the
// client go, keeping the pipe for the next one.
void fn_pipeserverclose(CallDesc* c)
{
    int32_t how = arg_given(c, 2) ? arg_int(c, 2) : CLOSE_PIPE;
    if (how != CLOSE_PIPE && how != CLOSE_CLIENT) {
        c->ctx->error = MSG_PIPE_BAD_ARG;
        return;
    }
    Pipe* p = pipe_arg(c, 1, true);
    if (!p)
        return;
    poll_connect(*p);
    if (how == CLOSE_PIPE) {
        close_pipe(*p);
    } else if (p->connected) {
        drop_client(*p);
    }
    ret_int(c, 1);
}

// PipeClientOpen(name, time-out): connects to a server, waiting up to the
// time-out (milliseconds) for one to be there and free.
void fn_pipeclientopen(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    DWORD ms;
    if (!timeout_arg(c, 2, &ms))
        return;
    WideArg name(c, 1);
    wchar_t full[MAX_NAME + 16];
    if (!name.ok() || !full_name(ctx, name.get(), full, false))
        return;
    Bound bound{GetTickCount(), ms};
    HANDLE h;
    DWORD err;
    for (;;) {
        h = CreateFileW(full, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            break;
        err = GetLastError();
        if ((err != ERROR_FILE_NOT_FOUND && err != ERROR_PIPE_BUSY) || bound.left() == 0 ||
            ctx->cancel_request)
            break;
        // Not there yet, or every instance busy: try again shortly.
        time_sleep(ctx, bound.left() < OPEN_RETRY_MS ? bound.left() : OPEN_RETRY_MS);
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (ctx->cancel_request)
            return;
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_BAD_NETPATH) {
            ctx->error = MSG_PIPE_NO_SERVER;
        } else if (err == ERROR_PIPE_BUSY) {
            ctx->error = MSG_PIPE_BUSY;
        } else {
            ctx->error = MSG_PIPE_FAILED;
            err_append_system(ctx, "CreateFile", err);
        }
        return;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    Pipe* p = nullptr;
    if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        ctx->error = MSG_PIPE_FAILED;
        err_append_system(ctx, "SetNamedPipeHandleState", GetLastError());
    } else {
        p = new_entry(ctx);
    }
    if (!p) {
        CloseHandle(h);
        return;
    }
    p->handle = h;
    wcscpy(p->name, full);
    ret_int(c, adopt(ctx, p));
}

// PipeClientSendRecvData(handle, text, time-out): sends one message and
// answers the server's reply, both within the time-out (milliseconds).
void fn_pipeclientsendrecvdata(CallDesc* c)
{
    Pipe* p = pipe_arg(c, 1, false);
    DWORD ms;
    if (!p || !timeout_arg(c, 3, &ms))
        return;
    Bound bound{GetTickCount(), ms};
    DWORD err, len;
    if (!write_message(c, *p, 2, Bound{bound.start, ms > WRITE_BOUND ? ms : WRITE_BOUND}, &err))
        return;
    Scratch bytes;
    if (!read_message(c->ctx, *p, bytes, &len, bound, &err))
        return fail(c->ctx, "ReadFile", err);
    ret_message(c, bytes.as<char>(), len);
}

// PipeClientClose(handle).
void fn_pipeclientclose(CallDesc* c)
{
    if (Pipe* p = pipe_arg(c, 1, false)) {
        close_pipe(*p);
        ret_int(c, 1);
    }
}

// The process at the other end, where the system tells it.
DWORD other_process(const Pipe& p)
{
    ULONG pid = 0;
    BOOL ok = p.server ? GetNamedPipeClientProcessId(p.handle, &pid)
                       : GetNamedPipeServerProcessId(p.handle, &pid);
    return ok ? pid : 0;
}

enum InfoRequest { INFO_NAME, INFO_ROLE, INFO_CONNECTED, INFO_WAITING, INFO_PROCESS, INFO_INSTANCES };

// PipeInfo(handle, request): see docs/pipes.md for the requests.
void fn_pipeinfo(CallDesc* c)
{
    int32_t id = arg_int(c, 1);
    Pipe* t = table(c->ctx, false);
    Pipe* p = nullptr;
    for (int k = 0; t && id > 0 && k < MAX_PIPES && !p; k++)
        if (t[k].id == id)
            p = &t[k];
    if (!p) {
        c->ctx->error = MSG_PIPE_BAD_HANDLE;
        return;
    }
    DWORD waiting = 0;
    bool open = PeekNamedPipe(p->handle, nullptr, 0, nullptr, &waiting, nullptr) != 0;
    switch (arg_int(c, 2)) {
    case INFO_NAME:
        return ret_wide_as_call(c, p->name, wcslen(p->name), true);
    case INFO_ROLE:
        return ret_int(c, p->server ? 1 : 2);
    case INFO_CONNECTED:
        return ret_int(c, open ? 1 : 0);
    case INFO_WAITING:
        return ret_int(c, open ? (int32_t)waiting : 0);
    case INFO_PROCESS:
        return ret_int(c, open ? (int32_t)other_process(*p) : 0);
    case INFO_INSTANCES: {
        DWORD instances = 0;
        GetNamedPipeHandleStateW(p->handle, nullptr, &instances, nullptr, nullptr, nullptr, 0);
        return ret_int(c, (int32_t)instances);
    }
    default:
        c->ctx->error = MSG_PIPE_BAD_ARG;
    }
}

const BuiltinEntry entries[] = {
    {"pipeservercreate", fn_pipeservercreate},
    {"pipeserverread", fn_pipeserverread},
    {"pipeserverwrite", fn_pipeserverwrite},
    {"pipeserverclose", fn_pipeserverclose},
    {"pipeclientopen", fn_pipeclientopen},
    {"pipeclientsendrecvdata", fn_pipeclientsendrecvdata},
    {"pipeclientclose", fn_pipeclientclose},
    {"pipeinfo", fn_pipeinfo},
};

}  // namespace

// Pipes live for one run: whatever a script leaves open is closed when its
// run ends, and with the context.
extern const BuiltinFamily family_pipes = {"pipes", entries, std::size(entries), nullptr,
                                           close_all, close_all};
