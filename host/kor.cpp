// kor.exe: console host of korengine.dll. Runs one script file:
//   kor.exe [--batch] SCRIPT [PARAM ...]
// Exit status: 0 the script ended normally, 1 it stopped on an error or a
// cancel, 2 the host itself could not start.
#include "korengine.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int EXIT_STOPPED = 1;
constexpr int EXIT_NO_START = 2;
constexpr uint16_t VAR_CAPACITY = 16000;
constexpr SIZE_T HEAP_RESERVE = 512u << 20;   // address range for strings
constexpr SIZE_T HEAP_COMMIT = 256u << 10;    // committed at start

// DLLServices requests the host uses.
enum : int32_t {
    SVC_SET_PARAMS = 11,
    SVC_RUN_STOPPED = 37,    // 1 when the last run stopped on an error or cancel
    SVC_SCRIPT_PATH = 40,
    SVC_REPORT_STDERR = 53,  // error reports go to standard error, and stop
};

typedef int32_t(WINAPI* DoDaDllInitFn)(HWND, HGLOBAL, uintptr_t, int32_t,
                                       uintptr_t, const char*, const char*,
                                       uintptr_t);
typedef int32_t(WINAPI* ProcessFn)(HWND, HGLOBAL, HGLOBAL, ExtEntryProc,
                                   const KeywordEntry*);
typedef int32_t(WINAPI* ServicesFn)(HGLOBAL, int32_t, const char*, const char*,
                                    uintptr_t, uintptr_t);

void write_out(HANDLE h, const char* text, size_t len)
{
    DWORD done;
    WriteFile(h, text, (DWORD)len, &done, nullptr);
    FlushFileBuffers(h);
}

void fail(const char* what, const char* detail)
{
    std::string line = std::string("kor: ") + what;
    if (detail && *detail)
        line += std::string(": ") + detail;
    line += "\n";
    write_out(GetStdHandle(STD_ERROR_HANDLE), line.data(), line.size());
}

// The host's own functions, ids 1000 and up.
constexpr KeywordEntry host_keywords[] = {
    {0, 2, 0x1, 0, 1, 4, "echo"},  // Echo(text): one ANSI string
    {1, 0, 0, 0, 0, 0, ""},
};
enum { HOST_ECHO = 0 };

int32_t WINAPI host_entry(HWND, HINSTANCE, uint32_t magic, int32_t request,
                          ExtAnswerProc answer, ExtenderServices* services,
                          uint32_t*, void* data, int32_t count,
                          ExtValue* result)
{
    if (request != HOST_ECHO || !answer || !result)
        return 0;  // breaks, debugger notes and the like need nothing here
    const ExtValue* args = static_cast<const ExtValue*>(data);
    std::string line;
    if (count >= 1 && (args[0].type & 0x002) && args[0].text)
        line = reinterpret_cast<const char*>(args[0].text);
    line += "\n";
    write_out(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), line.size());
    memset(result, 0, sizeof *result);
    result->type = 0x001;
    result->integer = 1;
    return answer(0, magic, services, result);
}

// Reads the script whole into a moveable block with room for a wide NUL.
HGLOBAL read_script(const char* path)
{
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD size = GetFileSize(f, nullptr);
    HGLOBAL block = size == INVALID_FILE_SIZE ? nullptr
                    : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 2);
    bool ok = false;
    if (block) {
        char* p = static_cast<char*>(GlobalLock(block));
        DWORD got = 0;
        ok = p && ReadFile(f, p, size, &got, nullptr) && got == size;
        if (p)
            GlobalUnlock(block);
    }
    CloseHandle(f);
    if (!ok && block) {
        GlobalFree(block);
        block = nullptr;
    }
    return block;
}

// One parameter word per argument: quote it unless it is a plain word.
std::string quote_param(const char* arg)
{
    bool plain = *arg != 0;
    for (const char* p = arg; *p; p++)
        if (*p == ' ' || *p == '\t' || *p == '"' || *p == '\'' || *p == '`')
            plain = false;
    if (plain)
        return arg;
    std::string out = "\"";
    for (const char* p = arg; *p; p++) {
        out += *p;
        if (*p == '"')
            out += '"';  // a doubled quote stands for one
    }
    return out + "\"";
}

HWND make_host_window(HINSTANCE instance)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = "korhost";
    RegisterClassA(&wc);
    return CreateWindowA("korhost", "KOR", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, 400, 200, nullptr, nullptr, instance,
                         nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool batch = false;
    if (first < argc && strcmp(argv[first], "--batch") == 0) {
        batch = true;
        first++;
    }
    if (first >= argc) {
        fail("usage: kor.exe [--batch] SCRIPT [PARAM ...]", nullptr);
        return EXIT_NO_START;
    }
    const char* script_path = argv[first];

    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dll = exe;
    dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "korengine.dll";
    HMODULE engine = LoadLibraryA(dll.c_str());
    if (!engine)
        engine = LoadLibraryA("korengine.dll");
    if (!engine) {
        fail("cannot load the engine", dll.c_str());
        return EXIT_NO_START;
    }
    auto init = (DoDaDllInitFn)(void*)GetProcAddress(engine, "DoDaDllInit");
    auto process = (ProcessFn)(void*)GetProcAddress(engine, "ProcessDaBatBuffer");
    auto services = (ServicesFn)(void*)GetProcAddress(engine, "DLLServices");
    if (!init || !process || !services) {
        fail("the engine lacks its entry points", dll.c_str());
        return EXIT_NO_START;
    }

    HGLOBAL script = read_script(script_path);
    if (!script) {
        fail("cannot read the script", script_path);
        return EXIT_NO_START;
    }

    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (init(nullptr, nullptr, KOR_HOST_INTERFACE << 8, KORINIT_HANDSHAKE, 0,
             nullptr, nullptr, 0) != KOR_HANDSHAKE_ANSWER) {
        fail("the engine refused the interface version", nullptr);
        return EXIT_NO_START;
    }
    HWND window = make_host_window(instance);
    HGLOBAL ctx = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
    int32_t slot_size = ctx ? init(window, ctx, 0, KORINIT_CONTEXT,
                                   (uintptr_t)instance, "KOR", nullptr, 0)
                            : 0;
    HGLOBAL vars = slot_size > 0
        ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)slot_size * VAR_CAPACITY)
        : nullptr;
    if (!vars || !init(window, ctx, (uintptr_t)vars, KORINIT_VARTABLE,
                       VAR_CAPACITY, "KOR", "KOR.INI", 0)) {
        fail("the engine could not be initialised", nullptr);
        return EXIT_NO_START;
    }
    void* heap = VirtualAlloc(nullptr, HEAP_RESERVE, MEM_RESERVE, PAGE_READWRITE);
    if (heap)
        heap = VirtualAlloc(heap, HEAP_COMMIT, MEM_COMMIT, PAGE_READWRITE);
    static HostHeapDescriptor desc;
    desc.valid = 1;
    desc.base = heap;
    desc.committed = HEAP_COMMIT;
    if (!heap || !init(window, ctx, (uintptr_t)heap, KORINIT_HEAP, HEAP_COMMIT,
                       nullptr, (const char*)&desc, 0)) {
        fail("the engine could not be initialised", nullptr);
        return EXIT_NO_START;
    }

    char full[MAX_PATH];
    if (!GetFullPathNameA(script_path, MAX_PATH, full, nullptr))
        strcpy(full, script_path);
    services(ctx, SVC_SCRIPT_PATH, full, nullptr, 0, 0);
    if (batch)
        services(ctx, SVC_REPORT_STDERR, nullptr, nullptr, 1, 0);
    std::string params;
    for (int i = first + 1; i < argc; i++) {
        if (!params.empty())
            params += ' ';
        params += quote_param(argv[i]);
    }
    services(ctx, SVC_SET_PARAMS, params.c_str(), nullptr, 0, 0);

    int status = 0;
    bool ran = process(window, ctx, script, host_entry, host_keywords);
    if (services(ctx, SVC_RUN_STOPPED, nullptr, nullptr, 0, 0)) {
        status = EXIT_STOPPED;  // reported by the engine
    } else if (!ran) {
        fail("the engine could not take the script", script_path);
        status = EXIT_NO_START;
    }

    init(window, ctx, 0, KORINIT_RELEASE, 0, nullptr, nullptr, 0);
    GlobalFree(script);
    GlobalFree(vars);
    GlobalFree(ctx);
    DestroyWindow(window);
    return status;
}
