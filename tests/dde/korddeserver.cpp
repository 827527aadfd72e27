// A small DDE server for the tests of the DDE functions, through the DDE
// management library: service "KorTest", topic "Data".
//   - a request of an item answers its value (poked earlier), "" when it
//     has none; the item "slow" answers only after 3 seconds (a server
//     that keeps its client waiting), the item "missing" is refused;
//   - a poke stores the data as the item's value; the item "locked" refuses;
//   - an execute appends the command to the item "log" (commands joined by
//     "|"); the command "refuse" is refused, "quit" ends the server.
// It ends by itself after 60 seconds, so that no test run is left with it.
// Built beside kor.exe, where a script's Run finds it.
//   korddeserver.exe
#include <windows.h>
#include <ddeml.h>
#include <map>
#include <string>

namespace {

DWORD instance = 0;
HSZ service, topic;
std::map<std::string, std::string> items;

std::string text_of(HSZ h)
{
    char buf[256] = "";
    DdeQueryStringA(instance, h, buf, sizeof buf, CP_WINANSI);
    return buf;
}

std::string data_of(HDDEDATA h)
{
    DWORD size = 0;
    const char* p = (const char*)DdeAccessData(h, &size);
    std::string out = p ? std::string(p, strnlen(p, size)) : "";
    if (p)
        DdeUnaccessData(h);
    return out;
}

HDDEDATA CALLBACK on_dde(UINT type, UINT fmt, HCONV, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                         ULONG_PTR, ULONG_PTR)
{
    switch (type) {
    case XTYP_CONNECT:
        return (HDDEDATA)(uintptr_t)(DdeCmpStringHandles(hsz1, topic) == 0 &&
                                     DdeCmpStringHandles(hsz2, service) == 0);
    case XTYP_REQUEST: {
        std::string item = text_of(hsz2);
        if (fmt != CF_TEXT || item == "missing")
            return nullptr;
        if (item == "slow")
            Sleep(3000);
        std::string value = items[item];
        return DdeCreateDataHandle(instance, (LPBYTE)value.c_str(), (DWORD)value.size() + 1, 0,
                                   hsz2, CF_TEXT, 0);
    }
    case XTYP_POKE: {
        std::string item = text_of(hsz2);
        if (item == "locked")
            return (HDDEDATA)DDE_FNOTPROCESSED;
        items[item] = data_of(data);
        return (HDDEDATA)DDE_FACK;
    }
    case XTYP_EXECUTE: {
        std::string command = data_of(data);
        if (command == "refuse")
            return (HDDEDATA)DDE_FNOTPROCESSED;
        if (command == "quit")
            PostQuitMessage(0);
        std::string& log = items["log"];
        log += (log.empty() ? "" : "|") + command;
        return (HDDEDATA)DDE_FACK;
    }
    }
    return nullptr;
}

}  // namespace

int main()
{
    if (DdeInitializeA(&instance, on_dde, APPCLASS_STANDARD | CBF_FAIL_ADVISES, 0) !=
        DMLERR_NO_ERROR)
        return 1;
    service = DdeCreateStringHandleA(instance, "KorTest", CP_WINANSI);
    topic = DdeCreateStringHandleA(instance, "Data", CP_WINANSI);
    if (!DdeNameService(instance, service, nullptr, DNS_REGISTER))
        return 1;
    SetTimer(nullptr, 0, 60000, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && !msg.hwnd)
            break;
        DispatchMessageA(&msg);
    }
    DdeNameService(instance, service, nullptr, DNS_UNREGISTER);
    DdeFreeStringHandle(instance, service);
    DdeFreeStringHandle(instance, topic);
    DdeUninitialize(instance);
    return 0;
}
