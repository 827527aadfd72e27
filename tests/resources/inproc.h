// A host inside the test program, for tests that run scripts many times and
// look at the process between runs: the engine is linked in (korcore), one
// context is set up the way kor.exe sets it up (DoDaDllInit modes 1 to 3,
// --batch reports), scripts run through ProcessDaBatBuffer, Echo lines are
// kept, and the error report of a stopped run is read back.
//
//   InprocHost host;
//   if (host.open()) { RunResult r = host.run(L"x.kor", L"10"); ... host.close(); }
#pragma once
#include "heap.h"
#include "korengine.h"
#include "lock.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" uintptr_t WINAPI DLLServices(HGLOBAL context, int32_t request, const char* text1,
                                        const char* text2, uintptr_t number, uintptr_t number2);

struct RunResult {
    bool taken = false;     // the engine took the script
    bool stopped = false;   // the run stopped on an error or a cancel
    int code = 0;           // the reported error's number (stopped runs)
    std::wstring echoed;    // every Echo line, each ended by "\n"
    std::string report;     // what went to standard error
};

class InprocHost {
public:
    // `heap_commit` is what is committed at start: a small one makes the
    // string heap grow often.
    bool open(uint32_t heap_commit = 256u << 10)
    {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        if (DoDaDllInit(nullptr, nullptr, KOR_HOST_INTERFACE << 8, KORINIT_HANDSHAKE, 0, nullptr,
                        nullptr, 0) != KOR_HANDSHAKE_ANSWER)
            return false;
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = instance;
        wc.lpszClassName = "korinproc";
        RegisterClassA(&wc);  // again for a second host: already there is fine
        window_ = CreateWindowA("korinproc", "KOR", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 400, 200, nullptr, nullptr, instance, nullptr);
        ctx_ = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
        int32_t slot = ctx_ ? DoDaDllInit(window_, ctx_, 0, KORINIT_CONTEXT, (uintptr_t)instance,
                                          "KOR", nullptr, 0)
                            : 0;
        vars_ = slot > 0 ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)slot * VAR_CAPACITY)
                         : nullptr;
        if (!vars_ || !DoDaDllInit(window_, ctx_, (uintptr_t)vars_, KORINIT_VARTABLE,
                                   VAR_CAPACITY, "KOR", "KOR.INI", 0))
            return false;
        heap_ = VirtualAlloc(nullptr, HEAP_RESERVE, MEM_RESERVE, PAGE_READWRITE);
        if (!heap_ || !VirtualAlloc(heap_, heap_commit, MEM_COMMIT, PAGE_READWRITE))
            return false;
        desc_ = HostHeapDescriptor{};
        desc_.valid = 1;
        desc_.base = heap_;
        desc_.committed = heap_commit;
        if (!DoDaDllInit(window_, ctx_, (uintptr_t)heap_, KORINIT_HEAP, heap_commit, nullptr,
                         (const char*)&desc_, 0))
            return false;
        DLLServices(ctx_, SVC_REPORT_STDERR, nullptr, nullptr, 1, 0);
        return true;
    }

    // Batch mode (the default): reports to standard error, prompts and
    // dialogs refused. Off: dialogs are shown, and errors go to the log
    // instead of a box, so that nothing waits for a person.
    void batch(bool on)
    {
        DLLServices(ctx_, SVC_REPORT_STDERR, nullptr, nullptr, on, 0);
        Locked<EngineContext> ctx(ctx_);
        if (ctx)
            ctx->quiet = !on;
    }

    // Releases the context (mode 99) and everything the host holds.
    void close()
    {
        if (ctx_ && vars_ && heap_)
            DoDaDllInit(window_, ctx_, 0, KORINIT_RELEASE, 0, nullptr, nullptr, 0);
        if (heap_)
            VirtualFree(heap_, 0, MEM_RELEASE);
        if (vars_)
            GlobalFree(vars_);
        if (ctx_)
            GlobalFree(ctx_);
        if (window_)
            DestroyWindow(window_);
        heap_ = nullptr;
        vars_ = ctx_ = nullptr;
        window_ = nullptr;
    }

    ~InprocHost() { close(); }

    // Runs the script file with the parameter line `params` (param1...).
    RunResult run(const wchar_t* path, const wchar_t* params = L"")
    {
        RunResult r;
        HGLOBAL script = read_file(path);
        if (!script)
            return r;
        wchar_t full[MAX_PATH];
        DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
        char ansi[MAX_PATH * 2] = "";
        WideCharToMultiByte(CP_ACP, 0, n && n < MAX_PATH ? full : path, -1, ansi, sizeof ansi,
                            nullptr, nullptr);
        DLLServices(ctx_, SVC_SCRIPT_PATH, ansi, nullptr, 0, 0);
        DLLServices(ctx_, SVC_SET_PARAMS, nullptr, reinterpret_cast<const char*>(params), 0, 0);

        // Standard error into a file of ours for the run. A program the
        // script starts gets a copy of that handle and may outlive the run:
        // each run takes a new file, shared, gone with its last handle.
        wchar_t err_name[MAX_PATH];
        GetTempPathW(MAX_PATH, err_name);
        static unsigned serial = 0;
        swprintf(err_name + wcslen(err_name), 40, L"korinproc%lu_%u.err", GetCurrentProcessId(),
                 ++serial);
        HANDLE err = CreateFileW(err_name, GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
        HANDLE old_err = GetStdHandle(STD_ERROR_HANDLE);
        if (err != INVALID_HANDLE_VALUE)
            SetStdHandle(STD_ERROR_HANDLE, err);
        echo_ = &r.echoed;
        r.taken = ProcessDaBatBuffer(window_, ctx_, script, host_entry, host_keywords) != 0;
        echo_ = nullptr;
        SetStdHandle(STD_ERROR_HANDLE, old_err);
        r.stopped = DLLServices(ctx_, SVC_RUN_STOPPED, nullptr, nullptr, 0, 0) != 0;
        if (err != INVALID_HANDLE_VALUE) {
            DWORD size = GetFileSize(err, nullptr), got = 0;
            r.report.resize(size == INVALID_FILE_SIZE ? 0 : size);
            SetFilePointer(err, 0, nullptr, FILE_BEGIN);
            if (!r.report.empty() && !ReadFile(err, r.report.data(), size, &got, nullptr))
                got = 0;
            r.report.resize(got);
            CloseHandle(err);
        }
        // The report's first line holds the code as "NNNN:" ("1588:  Unable
        // to...", "User-Defined Error:  7001: ...", "EXECUTE::...").
        for (size_t i = 0; i < r.report.size() && r.report[i] != '\n'; i++) {
            size_t j = i;
            while (j < r.report.size() && isdigit((unsigned char)r.report[j]))
                j++;
            if (j > i && j < r.report.size() && r.report[j] == ':' &&
                (i == 0 || !isdigit((unsigned char)r.report[i - 1]))) {
                r.code = atoi(r.report.c_str() + i);
                break;
            }
        }
        GlobalFree(script);
        return r;
    }

    // The string heap as the engine sees it: its free total, and the offset
    // of the first damage (0: sound).
    uint32_t heap_free()
    {
        Locked<EngineContext> ctx(ctx_);
        return ctx ? heap_free_total(ctx) : 0;
    }
    uint32_t heap_damage()
    {
        Locked<EngineContext> ctx(ctx_);
        return ctx ? heap_check(ctx) : 1;
    }

    HGLOBAL context() const { return ctx_; }

private:
    static constexpr uint16_t VAR_CAPACITY = 16000;
    static constexpr SIZE_T HEAP_RESERVE = 256u << 20;
    enum : int32_t { SVC_SET_PARAMS = 11, SVC_RUN_STOPPED = 37, SVC_REPORT_STDERR = 38,
                     SVC_SCRIPT_PATH = 40 };

    static HGLOBAL read_file(const wchar_t* path)
    {
        HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE)
            return nullptr;
        DWORD size = GetFileSize(f, nullptr), got = 0;
        HGLOBAL block = size == INVALID_FILE_SIZE
                            ? nullptr
                            : GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 2);
        bool ok = false;
        if (block) {
            void* p = GlobalLock(block);
            ok = p && ReadFile(f, p, size, &got, nullptr) && got == size;
            GlobalUnlock(block);
        }
        CloseHandle(f);
        if (!ok && block)
            block = GlobalFree(block);
        return block;
    }

    // Echo(text), the host's one function, as kor.exe has it.
    static inline std::wstring* echo_ = nullptr;
    static constexpr KeywordEntry host_keywords[] = {
        {0, 2, 0x6, 0, 1, 4, "echo"},
        {1, 0, 0, 0, 0, 0, ""},
    };
    static int32_t WINAPI host_entry(HWND, HINSTANCE, uint32_t magic, int32_t request,
                                     ExtAnswerProc answer, ExtenderServices* services, uint32_t*,
                                     void* data, int32_t count, ExtValue* result)
    {
        if (request != 0 || !answer || !result)
            return 0;
        const ExtValue* args = static_cast<const ExtValue*>(data);
        std::wstring line;
        if (count >= 1 && (args[0].type & 0x080) && args[0].text) {
            line = reinterpret_cast<const wchar_t*>(args[0].text);
        } else if (count >= 1 && (args[0].type & 0x002) && args[0].text) {
            const char* text = reinterpret_cast<const char*>(args[0].text);
            int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
            line.resize(n > 0 ? n - 1 : 0);
            if (n > 1)
                MultiByteToWideChar(CP_ACP, 0, text, -1, line.data(), n);
        }
        if (echo_)
            *echo_ += line + L"\n";
        memset(result, 0, sizeof *result);
        result->type = 0x001;
        result->integer = 1;
        return answer(0, magic, services, result);
    }

    HWND window_ = nullptr;
    HGLOBAL ctx_ = nullptr;
    HGLOBAL vars_ = nullptr;
    void* heap_ = nullptr;
    HostHeapDescriptor desc_{};
};
