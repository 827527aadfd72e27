// kor.exe: console host of korengine.dll. Runs one script file, or shows the
// menu of a menu file and runs the script of the item chosen:
//   kor.exe [--batch] [--trace FILE] [--ansi-output] SCRIPT [PARAM ...]
//   kor.exe [--batch] [--ansi-output] --menu FILE
// Exit status: 0 the script ended normally, 1 it stopped on an error or a
// cancel, 2 the host itself could not start.
//
// The command line is read in UTF-16 (wmain), so that script paths and
// parameters may hold any character; the parameters reach the script as
// Unicode strings. Text the host writes goes to a console as UTF-16, and to
// a file or pipe as UTF-8 (with --ansi-output, standard output in the ANSI
// code page).
//
// Standard output to a file or a pipe is gathered and written in large
// pieces: when the buffer fills, when the engine asks (before a box or
// prompt, a report on standard error, a wait, another program's start) and
// at exit. A console gets each line at once.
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
    SVC_REPORT_STDERR = 38,  // error reports go to standard error, and stop
};

typedef int32_t(WINAPI* DoDaDllInitFn)(HWND, HGLOBAL, uintptr_t, int32_t,
                                       uintptr_t, const char*, const char*,
                                       uintptr_t);
typedef int32_t(WINAPI* ProcessFn)(HWND, HGLOBAL, HGLOBAL, ExtEntryProc,
                                   const KeywordEntry*);
typedef int32_t(WINAPI* TraceStartFn)(HGLOBAL, const char*);
typedef int32_t(WINAPI* ServicesFn)(HGLOBAL, int32_t, const char*, const char*,
                                    uintptr_t, uintptr_t);
typedef int32_t(WINAPI* MenuLoadFn)(HGLOBAL, const wchar_t*, HMENU*, const uint16_t**,
                                    wchar_t*, int32_t);
typedef HGLOBAL(WINAPI* MenuBlockFn)(HGLOBAL, int32_t);
typedef HGLOBAL(WINAPI* MenuListingFn)(HGLOBAL);
typedef int32_t(WINAPI* HotKeyFn)(HGLOBAL, HWND, UINT, WPARAM, const uint16_t*);
typedef int32_t(WINAPI* LoadTextFn)(void*, HMODULE, UINT, wchar_t*, int);

// Writes text to a console as it is, to anything else as UTF-8.
void write_out(HANDLE h, const std::wstring& text)
{
    DWORD done, mode;
    if (GetConsoleMode(h, &mode)) {
        WriteConsoleW(h, text.data(), (DWORD)text.size(), &done, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), bytes.data(), n, nullptr,
                            nullptr);
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
    FlushFileBuffers(h);
}

std::wstring widen(const char* text, UINT code_page = CP_ACP)
{
    int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1)
        MultiByteToWideChar(code_page, 0, text, -1, out.data(), n);
    return out;
}

// Standard output as the host writes it.
struct Output {
    HANDLE handle = nullptr;
    bool console = false;    // each line at once, through the console's Unicode path
    bool broken = false;     // a write failed (the reader went away): the rest is dropped
    UINT code_page = CP_UTF8;
    std::string pending;     // bytes not yet written (file or pipe)
};
Output out;
constexpr size_t OUT_BUFFER = 64u << 10;

void out_open(bool ansi)
{
    out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    out.console = out.handle && GetConsoleMode(out.handle, &mode);
    out.code_page = ansi ? CP_ACP : CP_UTF8;
    if (!out.console)
        out.pending.reserve(OUT_BUFFER + 4096);
}

void out_flush()
{
    size_t at = 0;
    while (at < out.pending.size() && !out.broken) {
        DWORD done = 0;
        if (!WriteFile(out.handle, out.pending.data() + at, (DWORD)(out.pending.size() - at),
                       &done, nullptr) || done == 0)
            out.broken = true;
        at += done;
    }
    out.pending.clear();
}

// Appends UTF-16 text in the output's code page.
void out_append(const wchar_t* text, int n)
{
    if (n <= 0)
        return;
    size_t at = out.pending.size();
    out.pending.resize(at + (size_t)n * 3);  // the most UTF-8 (or a DBCS code page) needs
    // In the code page a character it lacks is '?', as in the engine's own
    // ANSI texts, not a look-alike.
    const DWORD flags = out.code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int made = WideCharToMultiByte(out.code_page, flags, text, n, out.pending.data() + at,
                                   n * 3, nullptr, nullptr);
    out.pending.resize(at + (made > 0 ? made : 0));
}

// One line of Echo: wide text, or multibyte text in the ANSI code page.
void out_line(const wchar_t* wide, const char* ansi)
{
    if (out.broken || !out.handle || out.handle == INVALID_HANDLE_VALUE)
        return;
    if (out.console) {
        std::wstring line = wide ? wide : ansi ? widen(ansi) : L"";
        line += L'\n';
        DWORD done;
        WriteConsoleW(out.handle, line.data(), (DWORD)line.size(), &done, nullptr);
        return;
    }
    if (wide) {
        out_append(wide, (int)wcslen(wide));
    } else if (ansi) {
        size_t len = strlen(ansi);
        bool plain = out.code_page == CP_ACP;  // the bytes are already in it
        if (!plain) {
            plain = true;
            for (size_t i = 0; i < len && plain; i++)
                plain = (unsigned char)ansi[i] < 0x80;  // ASCII is the same in UTF-8
        }
        if (plain) {
            out.pending.append(ansi, len);
        } else {
            std::wstring w = widen(ansi);
            out_append(w.data(), (int)w.size());
        }
    }
    out.pending += '\n';
    if (out.pending.size() >= OUT_BUFFER)
        out_flush();
}

void fail(const char* what, const wchar_t* detail)
{
    out_flush();
    std::wstring line = L"kor: " + widen(what);
    if (detail && *detail)
        line += std::wstring(L": ") + detail;
    line += L"\n";
    write_out(GetStdHandle(STD_ERROR_HANDLE), line);
}

// The host's own functions, ids 1000 and up.
constexpr KeywordEntry host_keywords[] = {
    {0, 2, 0x6, 0, 1, 4, "echo"},  // Echo(text): one string, Unicode when it is
    {1, 0, 0, 0, 0, 0, ""},
};
enum { HOST_ECHO = 0 };

int32_t WINAPI host_entry(HWND, HINSTANCE, uint32_t magic, int32_t request,
                          ExtAnswerProc answer, ExtenderServices* services,
                          uint32_t*, void* data, int32_t count,
                          ExtValue* result)
{
    if (request == HOSTREQ_FLUSH) {
        out_flush();
        return 0;
    }
    if (request != HOST_ECHO || !answer || !result)
        return 0;  // breaks, debugger notes and the like need nothing here
    const ExtValue* args = static_cast<const ExtValue*>(data);
    const wchar_t* wide = nullptr;
    const char* ansi = nullptr;
    if (count >= 1 && (args[0].type & 0x080) && args[0].text)
        wide = reinterpret_cast<const wchar_t*>(args[0].text);
    else if (count >= 1 && (args[0].type & 0x002) && args[0].text)
        ansi = reinterpret_cast<const char*>(args[0].text);
    out_line(wide, ansi);
    memset(result, 0, sizeof *result);
    result->type = 0x001;
    result->integer = 1;
    return answer(0, magic, services, result);
}

// Reads the script whole into a moveable block with room for a wide NUL.
HGLOBAL read_script(const wchar_t* path)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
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
std::wstring quote_param(const wchar_t* arg)
{
    bool plain = *arg != 0;
    for (const wchar_t* p = arg; *p; p++)
        if (*p == ' ' || *p == '\t' || *p == '"' || *p == '\'' || *p == '`')
            plain = false;
    if (plain)
        return arg;
    std::wstring out = L"\"";
    for (const wchar_t* p = arg; *p; p++) {
        out += *p;
        if (*p == '"')
            out += '"';  // a doubled quote stands for one
    }
    return out + L"\"";
}

// The script's full path for the engine, which keeps it in the ANSI code
// page (error reports, #include): as it is when the code page can hold it,
// else its short form (which the system makes of plain characters).
std::string engine_path(const wchar_t* full)
{
    auto to_ansi = [](const wchar_t* w, bool* lost) {
        BOOL missing = FALSE;
        int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, nullptr, 0, nullptr,
                                    &missing);
        std::string out(n > 0 ? n - 1 : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w, -1, out.data(), n, nullptr,
                                &missing);
        *lost = missing != FALSE;
        return out;
    };
    bool lost;
    std::string ansi = to_ansi(full, &lost);
    if (!lost)
        return ansi;
    wchar_t short_path[MAX_PATH];
    DWORD n = GetShortPathNameW(full, short_path, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        bool short_lost;
        std::string s = to_ansi(short_path, &short_lost);
        if (!short_lost)
            return s;
    }
    return ansi;
}

// --help and --version: answered on standard output without loading the
// engine, so that they work wherever kor.exe itself starts.
constexpr const wchar_t usage_text[] =
    L"usage: kor.exe [--batch] [--trace FILE] [--ansi-output] SCRIPT [PARAM ...]\n"
    L"       kor.exe [--batch] [--ansi-output] --menu FILE\n"
    L"       kor.exe --help | --version\n"
    L"\n"
    L"Runs the KOR script SCRIPT; the PARAMs reach it as param1, param2...\n"
    L"and param0 (their count).\n"
    L"\n"
    L"  --batch    nobody is there to answer: error reports and boxes go to\n"
    L"             standard error, and a question fails at once\n"
    L"  --trace FILE  writes the debug trace of the run to FILE\n"
    L"  --ansi-output  Echo writes to a file or pipe in the ANSI code page\n"
    L"             instead of UTF-8 (a console always gets Unicode)\n"
    L"  --menu FILE   shows the menu of the menu file FILE at the mouse pointer\n"
    L"             and runs the chosen item (--batch lists the items)\n"
    L"  --help     this text\n"
    L"  --version  the version of kor.exe\n"
    L"\n"
    L"Exit status: 0 the script ended normally, 1 it stopped on an error or a\n"
    L"cancel, 2 kor.exe could not start it.\n"
    L"The function reference: doc\\index.html in the package, docs/reference/\n"
    L"in the sources.\n";

// The file version of the version resource of this program, "1.0.0.0".
std::wstring own_version()
{
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    DWORD ignored = 0;
    DWORD size = n && n < MAX_PATH ? GetFileVersionInfoSizeW(exe, &ignored) : 0;
    std::string block(size, '\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!size || !GetFileVersionInfoW(exe, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", (void**)&info, &len) || len < sizeof *info)
        return L"unknown";
    wchar_t text[64];
    swprintf(text, 64, L"%u.%u.%u.%u", HIWORD(info->dwFileVersionMS),
             LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
             LOWORD(info->dwFileVersionLS));
    return text;
}

// --- menu files: the engine reads the file and builds its menu; the host
// shows it and runs the chosen item's script.

// What the message filter needs while the menu is open.
struct OpenMenu {
    HGLOBAL ctx;
    HWND window;
    const uint16_t* hotkeys;
    HotKeyFn check;
};
OpenMenu open_menu;
int hotkey_command;  // the command a hot key posted while the menu was open

// The host window's procedure: it notes a command that a hot key posts (the
// engine may deliver it while the menu is still open).
LRESULT CALLBACK host_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_COMMAND && w == open_menu.window) {
        hotkey_command = LOWORD(wp);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// Keys typed while the menu is open: a hot key of the menu chooses its item
// (HotKeyCheck posts its command to the window) and closes the menu.
LRESULT CALLBACK menu_filter(int code, WPARAM wp, LPARAM lp)
{
    const MSG* m = reinterpret_cast<const MSG*>(lp);
    if (code == MSGF_MENU && (m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN) &&
        open_menu.check(open_menu.ctx, open_menu.window, WM_KEYDOWN, m->wParam,
                        open_menu.hotkeys)) {
        EndMenu();
        return TRUE;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

// Shows the menu at the mouse pointer; answers the command chosen, 0 when
// the menu was closed without a choice.
int show_menu(HMENU menu, const OpenMenu& how)
{
    open_menu = how;
    hotkey_command = 0;
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(how.window);
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, menu_filter, nullptr, GetCurrentThreadId());
    int command = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0,
                                 how.window, nullptr);
    if (hook)
        UnhookWindowsHookEx(hook);
    PostMessageW(how.window, WM_NULL, 0, 0);
    MSG m;
    if (!command && PeekMessageW(&m, how.window, WM_COMMAND, WM_COMMAND, PM_REMOVE))
        command = LOWORD(m.wParam);  // posted by a hot key
    return command ? command : hotkey_command;
}

// The text of a moveable block of UTF-16 (after its byte-order mark).
std::wstring block_text(HGLOBAL block)
{
    std::wstring text;
    const wchar_t* p = block ? static_cast<const wchar_t*>(GlobalLock(block)) : nullptr;
    if (p) {
        text = p + 1;
        GlobalUnlock(block);
    }
    return text;
}

HWND make_host_window(HINSTANCE instance)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = host_proc;
    wc.hInstance = instance;
    wc.lpszClassName = "korhost";
    RegisterClassA(&wc);
    return CreateWindowA("korhost", "KOR", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, 400, 200, nullptr, nullptr, instance,
                         nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 2 && (wcscmp(argv[1], L"--help") == 0 || wcscmp(argv[1], L"-h") == 0 ||
                      wcscmp(argv[1], L"/?") == 0)) {
        write_out(GetStdHandle(STD_OUTPUT_HANDLE), usage_text);
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"--version") == 0) {
        write_out(GetStdHandle(STD_OUTPUT_HANDLE), L"KOR " + own_version() + L"\n");
        return 0;
    }
    int first = 1;
    bool batch = false, menu_file = false;
    bool ansi_output = false;
    const wchar_t* trace = nullptr;
    for (; first < argc; first++) {
        if (wcscmp(argv[first], L"--batch") == 0) {
            batch = true;
        } else if (wcscmp(argv[first], L"--ansi-output") == 0) {
            ansi_output = true;
        } else if (wcscmp(argv[first], L"--menu") == 0) {
            menu_file = true;
        } else if (wcscmp(argv[first], L"--trace") == 0) {
            if (first + 1 >= argc) {
                first = argc;  // no file after it: the usage line
                break;
            }
            trace = argv[++first];
        } else {
            break;
        }
    }
    out_open(ansi_output);
    if (first >= argc || (trace && !*trace) || (menu_file && first + 1 != argc)) {
        fail("usage: kor.exe [--batch] [--trace FILE] [--ansi-output] SCRIPT [PARAM ...]  or  "
             "kor.exe [--batch] --menu FILE  (kor.exe --help tells more)",
             nullptr);
        return EXIT_NO_START;
    }
    const wchar_t* script_path = argv[first];

    wchar_t exe[32768];
    DWORD exe_len = GetModuleFileNameW(nullptr, exe, 32768);
    std::wstring dll(exe, exe_len < 32768 ? exe_len : 0);
    dll = dll.substr(0, dll.find_last_of(L"\\/") + 1) + L"korengine.dll";
    HMODULE engine = LoadLibraryW(dll.c_str());
    if (!engine)
        engine = LoadLibraryW(L"korengine.dll");
    if (!engine) {
        fail("cannot load the engine", dll.c_str());
        return EXIT_NO_START;
    }
    auto init = (DoDaDllInitFn)(void*)GetProcAddress(engine, "DoDaDllInit");
    auto process = (ProcessFn)(void*)GetProcAddress(engine, "ProcessDaBatBuffer");
    auto services = (ServicesFn)(void*)GetProcAddress(engine, "DLLServices");
    auto trace_start = (TraceStartFn)(void*)GetProcAddress(engine, "DebugTraceStart");
    auto menu_load = (MenuLoadFn)(void*)GetProcAddress(engine, "MenuFileLoad");
    auto menu_script = (MenuBlockFn)(void*)GetProcAddress(engine, "MenuFileScript");
    auto menu_listing = (MenuListingFn)(void*)GetProcAddress(engine, "MenuFileListing");
    auto hotkey_check = (HotKeyFn)(void*)GetProcAddress(engine, "HotKeyCheck");
    auto load_text = (LoadTextFn)(void*)GetProcAddress(engine, "LoadMyStringW");
    if (!init || !process || !services ||
        (menu_file && (!menu_load || !menu_script || !menu_listing || !hotkey_check || !load_text))) {
        fail("the engine lacks its entry points", dll.c_str());
        return EXIT_NO_START;
    }

    // A menu file is read by the engine once it is initialised; its chosen
    // item's script is the script run below.
    HGLOBAL script = menu_file ? nullptr : read_script(script_path);
    if (!script && !menu_file) {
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

    std::wstring full(32768, L'\0');
    DWORD full_len = GetFullPathNameW(script_path, (DWORD)full.size(), full.data(), nullptr);
    full.resize(full_len > 0 && full_len < full.size() ? full_len : 0);
    if (full.empty())
        full = script_path;
    services(ctx, SVC_SCRIPT_PATH, engine_path(full.c_str()).c_str(), nullptr, 0, 0);
    if (batch)
        services(ctx, SVC_REPORT_STDERR, nullptr, nullptr, 1, 0);
    if (trace) {
        // Made absolute here, against the directory kor.exe started in.
        std::wstring trace_full(32768, L'\0');
        DWORD n = GetFullPathNameW(trace, (DWORD)trace_full.size(), trace_full.data(), nullptr);
        trace_full.resize(n > 0 && n < trace_full.size() ? n : 0);
        if (trace_full.empty() ||
            !trace_start || !trace_start(ctx, engine_path(trace_full.c_str()).c_str())) {
            fail("cannot trace into", trace);
            return EXIT_NO_START;
        }
    }
    // The parameters in their wide form: text 1 null, text 2 the UTF-16 line.
    std::wstring params;
    for (int i = first + 1; i < argc; i++) {
        if (!params.empty())
            params += ' ';
        params += quote_param(argv[i]);
    }
    services(ctx, SVC_SET_PARAMS, nullptr, reinterpret_cast<const char*>(params.c_str()), 0, 0);

    int status = 0;
    if (menu_file) {
        HMENU menu = nullptr;
        const uint16_t* hotkeys = nullptr;
        wchar_t where[MAX_PATH * 2 + 32] = L"";
        int32_t code = menu_load(ctx, full.c_str(), &menu, &hotkeys, where, MAX_PATH * 2 + 32);
        if (code == 0 && batch) {
            // Nobody to choose: the entries are listed instead.
            HGLOBAL listing = menu_listing(ctx);
            write_out(GetStdHandle(STD_OUTPUT_HANDLE), block_text(listing));
            if (listing)
                GlobalFree(listing);
        } else if (code == 0) {
            int command = show_menu(menu, {ctx, window, hotkeys, hotkey_check});
            script = command ? menu_script(ctx, command) : nullptr;
        } else {
            wchar_t text[1024] = L"";
            load_text(nullptr, nullptr, (UINT)code, text, 1024);
            std::wstring line = L"kor: " + std::to_wstring(code) + L": " + text + L" (" + where +
                                L")\n";
            write_out(GetStdHandle(STD_ERROR_HANDLE), line);
            status = EXIT_STOPPED;
        }
    }
    bool ran = !script || process(window, ctx, script, host_entry, host_keywords);
    out_flush();
    if (services(ctx, SVC_RUN_STOPPED, nullptr, nullptr, 0, 0)) {
        status = EXIT_STOPPED;  // reported by the engine
    } else if (!ran) {
        fail("the engine could not take the script", script_path);
        status = EXIT_NO_START;
    }

    init(window, ctx, 0, KORINIT_RELEASE, 0, nullptr, nullptr, 0);
    if (script)
        GlobalFree(script);
    GlobalFree(vars);
    GlobalFree(ctx);
    DestroyWindow(window);
    return status;
}
