// A small DDE server for the tests of the DDE functions: service "KorTest",
// topic "Data".
//   - a request of an item answers its value (poked earlier), "" when it
//     has none; the item "slow" answers only after 3 seconds (a server
//     that keeps its client waiting), the item "missing" is refused;
//   - a poke stores the data as the item's value; the item "locked" refuses;
//   - an execute appends the command to the item "log" (commands joined by
//     "|"); the command "refuse" is refused, "quit" ends the server.
// It ends by itself after 60 seconds, so that no test run is left with it.
// Built beside kor.exe, where a script's Run finds it.
//   korddeserver.exe
//
// It speaks the DDE messages itself rather than through the DDE management
// library: Wine's library, as a server, posts an extra acknowledgement after
// the data of a request, and under load that late message reaches the client
// during its next transaction, which then ends with the wrong answer. A
// server of the messages answers each transaction once, as servers on
// Windows do, so the tests see only what the client does.
#include <windows.h>
#include <dde.h>
#include <map>
#include <string>

namespace {

const char SERVICE[] = "KorTest";
const char TOPIC[] = "Data";
std::map<std::string, std::string> items;
std::map<HWND, HWND> conversations;  // conversation window -> client window

std::string atom_text(ATOM a)
{
    char buf[256] = "";
    GlobalGetAtomNameA(a, buf, sizeof buf);
    return buf;
}

bool same(ATOM a, const char* name)
{
    return a == 0 || lstrcmpiA(atom_text(a).c_str(), name) == 0;
}

void ack(HWND self, HWND client, bool ok, UINT_PTR hi)
{
    PostMessageA(client, WM_DDE_ACK, (WPARAM)self, PackDDElParam(WM_DDE_ACK, ok ? 0x8000 : 0, hi));
}

// The value of an item as CF_TEXT data the client frees (fRelease).
HGLOBAL data_of(const std::string& value)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, sizeof(DDEDATA) + value.size() + 1);
    auto* d = h ? (DDEDATA*)GlobalLock(h) : nullptr;
    if (!d)
        return h ? GlobalFree(h) : nullptr;
    d->unused = 0;
    d->fResponse = 1;
    d->fRelease = 1;
    d->reserved = 0;
    d->fAckReq = 0;
    d->cfFormat = CF_TEXT;
    memcpy(d->Value, value.c_str(), value.size() + 1);
    GlobalUnlock(h);
    return h;
}

void on_request(HWND self, HWND client, LPARAM lp)
{
    UINT_PTR fmt, a;
    UnpackDDElParam(WM_DDE_REQUEST, lp, &fmt, &a);
    FreeDDElParam(WM_DDE_REQUEST, lp);
    std::string item = atom_text((ATOM)a);
    HGLOBAL h = nullptr;
    if (fmt == CF_TEXT && item != "missing") {
        if (item == "slow")
            Sleep(3000);
        h = data_of(items[item]);
    }
    if (!h || !PostMessageA(client, WM_DDE_DATA, (WPARAM)self,
                            PackDDElParam(WM_DDE_DATA, (UINT_PTR)h, a))) {
        if (h)
            GlobalFree(h);
        ack(self, client, false, a);
    }
}

void on_poke(HWND self, HWND client, LPARAM lp)
{
    UINT_PTR mem, a;
    UnpackDDElParam(WM_DDE_POKE, lp, &mem, &a);
    FreeDDElParam(WM_DDE_POKE, lp);
    std::string item = atom_text((ATOM)a);
    auto* p = (DDEPOKE*)GlobalLock((HGLOBAL)mem);
    bool ok = p && p->cfFormat == CF_TEXT && item != "locked";
    bool release = p && p->fRelease;
    if (ok) {
        SIZE_T size = GlobalSize((HGLOBAL)mem) - offsetof(DDEPOKE, Value);
        const char* v = (const char*)p->Value;
        items[item] = std::string(v, strnlen(v, size));
    }
    if (p)
        GlobalUnlock((HGLOBAL)mem);
    // Taken data is the server's to free; refused data stays the client's.
    if (ok && release)
        GlobalFree((HGLOBAL)mem);
    ack(self, client, ok, a);
}

void on_execute(HWND self, HWND client, LPARAM lp)
{
    HGLOBAL mem = (HGLOBAL)lp;
    const char* p = (const char*)GlobalLock(mem);
    std::string command = p ? std::string(p, strnlen(p, GlobalSize(mem))) : "";
    if (p)
        GlobalUnlock(mem);
    bool ok = p && command != "refuse";
    if (ok) {
        std::string& log = items["log"];
        log += (log.empty() ? "" : "|") + command;
    }
    // The command's memory goes back with the acknowledgement.
    PostMessageA(client, WM_DDE_ACK, (WPARAM)self,
                 PackDDElParam(WM_DDE_ACK, ok ? 0x8000 : 0, (UINT_PTR)mem));
    if (ok && command == "quit")
        PostQuitMessage(0);
}

// One window per conversation; its user data is the client's window.
LRESULT CALLBACK conv_proc(HWND self, UINT msg, WPARAM wp, LPARAM lp)
{
    HWND client = (HWND)GetWindowLongPtrA(self, GWLP_USERDATA);
    if (msg < WM_DDE_FIRST || msg > WM_DDE_LAST || msg == WM_DDE_INITIATE)
        return DefWindowProcA(self, msg, wp, lp);
    if ((HWND)wp != client) {  // not our client's: drop it
        if (msg != WM_DDE_TERMINATE)
            FreeDDElParam(msg, lp);
        return 0;
    }
    switch (msg) {
    case WM_DDE_REQUEST:
        on_request(self, client, lp);
        break;
    case WM_DDE_POKE:
        on_poke(self, client, lp);
        break;
    case WM_DDE_EXECUTE:
        on_execute(self, client, lp);
        break;
    case WM_DDE_TERMINATE:
        PostMessageA(client, WM_DDE_TERMINATE, (WPARAM)self, 0);
        DestroyWindow(self);
        conversations.erase(self);
        break;
    default:  // advise and the rest are not offered
        if (msg == WM_DDE_ADVISE || msg == WM_DDE_UNADVISE) {
            UINT_PTR lo, a;
            UnpackDDElParam(msg, lp, &lo, &a);
            FreeDDElParam(msg, lp);
            ack(self, client, false, a);
        }
    }
    return 0;
}

// The service's window answers the clients' broadcast of service and topic.
LRESULT CALLBACK service_proc(HWND self, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg != WM_DDE_INITIATE)
        return DefWindowProcA(self, msg, wp, lp);
    if (!same(LOWORD(lp), SERVICE) || !same(HIWORD(lp), TOPIC))
        return 0;
    HWND conv = CreateWindowA("KorDdeConv", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    if (!conv)
        return 0;
    SetWindowLongPtrA(conv, GWLP_USERDATA, (LONG_PTR)wp);
    conversations[conv] = (HWND)wp;
    // The answer's atoms are the client's to delete.
    SendMessageA((HWND)wp, WM_DDE_ACK, (WPARAM)conv,
                 MAKELPARAM(GlobalAddAtomA(SERVICE), GlobalAddAtomA(TOPIC)));
    return 0;
}

}  // namespace

int main()
{
    HINSTANCE self = GetModuleHandleA(nullptr);
    WNDCLASSA c{};
    c.hInstance = self;
    c.lpfnWndProc = service_proc;
    c.lpszClassName = "KorDdeService";
    if (!RegisterClassA(&c))
        return 1;
    c.lpfnWndProc = conv_proc;
    c.lpszClassName = "KorDdeConv";
    if (!RegisterClassA(&c))
        return 1;
    // A top-level window (hidden): the clients' broadcast reaches only those.
    HWND service = CreateWindowA("KorDdeService", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 self, nullptr);
    if (!service)
        return 1;
    SetTimer(nullptr, 0, 60000, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && !msg.hwnd)
            break;
        DispatchMessageA(&msg);
    }
    DestroyWindow(service);
    // Whoever still talks to the server learns that it has gone.
    for (auto [conv, client] : conversations) {
        PostMessageA(client, WM_DDE_TERMINATE, (WPARAM)conv, 0);
        DestroyWindow(conv);
    }
    return 0;
}
