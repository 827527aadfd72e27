// Named pipes between processes: two kor.exe runs, a server script and a
// client script, talk through a pipe; and this program itself stands in for
// "another program", as client of a script's server and as server of a
// script's client, checking the bytes on the wire (UTF-8 messages). Each
// case gives both scripts their texts, starts the server first and the
// client after it, waits for both with a bound and compares their outputs.
//   pipes_test.exe KOR_EXE
#include "../gui/korrun.h"
#include <vector>

using namespace korrun;

namespace {

constexpr DWORD PIPE_MS = 20000;

// What a failure inside a script prints: the case's name (the text in the
// failing line's first quotes), the code and its message.
const char* const HANDLER = R"(#DefineFunction failed(info)
  Echo(ItemExtract(1, ItemExtract(2, info[1], '"'), ":") : " -> " : info[0] : " " : info[5])
  Return 1
#EndFunction
IntControl(73, 3, "failed")
)";

struct Case {
    const char* name;
    const char* server;      // script text after the handler
    const char* client;
    const char* server_out;  // expected outputs
    const char* client_out;
};

const Case cases[] = {
    {"request and response",
     // Three messages: two from the first client on one connection, then,
     // after it has gone, one from a second client.
     R"(s = PipeServerCreate("kortest_talk", 0)
For i = 1 To 3
  req = PipeServerRead(s, 20000)
  Echo("got " : req)
  PipeServerWrite(s, StrUpper(req) : " " : i)
Next
PipeServerClose(s)
)",
     R"(c = PipeClientOpen("kortest_talk", 20000)
Echo(PipeClientSendRecvData(c, "hello", 20000))
Echo(PipeClientSendRecvData(c, "grün", 20000))
PipeClientClose(c)
c = PipeClientOpen("kortest_talk", 20000)
Echo(PipeClientSendRecvData(c, "again", 20000))
PipeClientClose(c)
)",
     "got hello\ngot grün\ngot again\n", "HELLO 1\nGRÜN 2\nAGAIN 3\n"},

    {"no reply within the time-out",
     // The server reads and keeps the client waiting; it ends once the
     // client has given up and closed its end.
     R"(s = PipeServerCreate("kortest_slow", 0)
Echo("got " : PipeServerRead(s, 20000))
For i = 1 To 200
  If !PipeInfo(s, 2) Then Break
  TimeDelay(0.1)
Next
Echo("client gone: " : !PipeInfo(s, 2))
)",
     R"(c = PipeClientOpen("kortest_slow", 20000)
Echo("reply: " : PipeClientSendRecvData(c, "anyone?", 500))
PipeClientClose(c)
)",
     "got anyone?\nclient gone: 1\n",
     "reply -> 1134 Pipe functions: Timed out waiting for the other end\n"},

    {"broken pipe",
     // The server closes the pipe instead of answering: the waiting client
     // learns at once that the other end has gone.
     R"(s = PipeServerCreate("kortest_broken", 0)
Echo("got " : PipeServerRead(s, 20000))
PipeServerClose(s)
)",
     R"(c = PipeClientOpen("kortest_broken", 20000)
t = GetTickCount()
Echo("reply: " : PipeClientSendRecvData(c, "ping", 20000))
Echo("told before the time-out: " : (GetTickCount() - t < 15000))
Echo("write: " : PipeClientSendRecvData(c, "ping", 20000))
)",
     "got ping\n",
     "reply -> 1135 Pipe functions: The other end is not connected (broken pipe)\n"
     "told before the time-out: 1\n"
     "write -> 1135 Pipe functions: The other end is not connected (broken pipe)\n"},

};

std::string with_handler(const char* text) { return std::string(HANDLER) + text; }

// The script's text (UTF-8 here) stored as UTF-16, so that its characters
// reach the engine whatever the code page, and kor.exe started on it.
bool start_script(const std::string& kor, const std::string& path, const char* text,
                  const char* name, Run& run)
{
    std::string utf8 = with_handler(text);
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), wide.data(), n);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, "\xFF\xFE", 2, &done, nullptr);
    WriteFile(f, wide.data(), (DWORD)(wide.size() * sizeof(wchar_t)), &done, nullptr);
    CloseHandle(f);
    if (start(kor, path, run))
        return true;
    check(false, name, "kor.exe did not start");
    return false;
}

void run_case(const std::string& kor, const std::string& dir, const Case& k, int n)
{
    // Files of their own for each case: a finished case's may still be held
    // for a moment.
    std::string stem = dir + "pipes_" + std::to_string(n);
    std::string server = stem + "_server.kor", client = stem + "_client.kor";
    Run s, c;
    if (!start_script(kor, server, k.server, k.name, s))
        return;
    if (!start_script(kor, client, k.client, k.name, c)) {
        finish(s);
        return;
    }
    finish_case(c, k.name, client, 0, k.client_out);
    finish_case(s, k.name, server, 0, k.server_out);
}

// The bytes of one message read from `pipe`, waited for up to PIPE_MS.
bool read_bytes(HANDLE pipe, std::string& out)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<char> buf(65536);
    DWORD got = 0;
    BOOL ok = ReadFile(pipe, buf.data(), (DWORD)buf.size(), nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(ov.hEvent, PIPE_MS) != WAIT_OBJECT_0)
        CancelIo(pipe);
    ok = GetOverlappedResult(pipe, &ov, &got, TRUE);
    CloseHandle(ov.hEvent);
    out.assign(buf.data(), ok ? got : 0);
    return ok;
}

bool write_bytes(HANDLE pipe, const std::string& bytes)
{
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD done = 0;
    BOOL ok = WriteFile(pipe, bytes.data(), (DWORD)bytes.size(), nullptr, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(ov.hEvent, PIPE_MS) != WAIT_OBJECT_0)
        CancelIo(pipe);
    ok = GetOverlappedResult(pipe, &ov, &done, TRUE) && done == bytes.size();
    CloseHandle(ov.hEvent);
    return ok;
}

// This program as the client of a script's server: what it sends is UTF-8,
// and what the script answers arrives as UTF-8.
void program_as_client(const std::string& kor, const std::string& dir)
{
    const char* name = "a program as client";
    std::string server = dir + "pipes_program_server.kor";
    Run s;
    if (!start_script(kor, server,
                    R"(s = PipeServerCreate("kortest_program", 0)
req = PipeServerRead(s, 20000)
Echo(req : " has " : StrLen(req) : " characters")
PipeServerWrite(s, "Grüße, " : req)
)",
                    name, s))
        return;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (DWORD waited = 0; waited < PIPE_MS && pipe == INVALID_HANDLE_VALUE; waited += 100) {
        pipe = CreateFileA("\\\\.\\pipe\\kortest_program", GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            Sleep(100);
    }
    check(pipe != INVALID_HANDLE_VALUE, name, "no server");
    if (pipe != INVALID_HANDLE_VALUE) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
        std::string reply;
        check(write_bytes(pipe, "Zoë"), name, "write");  // UTF-8: 4 bytes, 3 characters
        check(read_bytes(pipe, reply), name, "read");
        check(reply == "Grüße, Zoë", name, "reply '" + reply + "'");
        CloseHandle(pipe);
    }
    finish_case(s, name, server, 0, "Zoë has 3 characters\n");
}

// This program as the server of a script's client.
void program_as_server(const std::string& kor, const std::string& dir)
{
    const char* name = "a program as server";
    HANDLE pipe = CreateNamedPipeA("\\\\.\\pipe\\kortest_host", PIPE_ACCESS_DUPLEX |
                                   FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                   1, 4096, 4096, 0, nullptr);
    check(pipe != INVALID_HANDLE_VALUE, name, "CreateNamedPipe");
    if (pipe == INVALID_HANDLE_VALUE)
        return;
    std::string client = dir + "pipes_program_client.kor";
    Run c;
    if (start_script(kor, client,
                   R"(c = PipeClientOpen("kortest_host", 20000)
Echo("pid: " : (PipeInfo(c, 4) > 0))
Echo(PipeClientSendRecvData(c, "Zoë", 20000))
PipeClientClose(c)
)",
                   name, c)) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!ConnectNamedPipe(pipe, &ov) && GetLastError() == ERROR_IO_PENDING)
            WaitForSingleObject(ov.hEvent, PIPE_MS);
        CloseHandle(ov.hEvent);
        std::string req;
        check(read_bytes(pipe, req), name, "read");
        check(req == "Zoë", name, "request '" + req + "'");
        check(write_bytes(pipe, req + " ✓"), name, "write");
        finish_case(c, name, client, 0, "pid: 1\nZoë ✓\n");
    }
    CloseHandle(pipe);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        printf("usage: pipes_test KOR_EXE\n");
        return 2;
    }
    std::string kor = argv[1], dir = temp_dir();
    int n = 0;
    for (const Case& k : cases)
        run_case(kor, dir, k, ++n);
    program_as_client(kor, dir);
    program_as_server(kor, dir);
    printf("%d failures\n", failures);
    return failures ? 1 : 0;
}
