// The system families checked against the system's own answer: each value
// a worker gives or sets is read again through the Win32 call itself.
#include "builtin_call.h"
#include "fixture.h"
#include "platform.h"
#include "msgids.h"
#include <string>
#include <shellapi.h>
#include <thread>
#include <atomic>

// Runs the workers of seven builtin families and checks each answer or side effect against the
// matching Win32 call: environment variables, disk sizes, the clipboard, the system version and
// computer names, ending a process, icon replacement and one system parameter. Each test builds a
// BuiltinCall on the fixture's ctx with a family and a worker name, appends the arguments in
// order, and calls run() for a status code, 0 on success, before reading the result. Tests change
// machine state (an environment variable, the clipboard, the wheel setting, temp files), and some
// of it is put back at the end.
extern const BuiltinFamily family_environ;
extern const BuiltinFamily family_clipboard;
extern const BuiltinFamily family_disks;
extern const BuiltinFamily family_sysinfo;
extern const BuiltinFamily family_session;
extern const BuiltinFamily family_icons;
extern const BuiltinFamily family_sysparams;

namespace {

// Each char becomes one wchar_t with no code-page conversion, so the result matches the source
// text only for ASCII.
std::wstring widen_text(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

class SystemFamilies : public EngineTest {
protected:
    void SetUp() override { platform_init(); }
};

TEST_F(SystemFamilies, EnvironmentAsTheSystemSeesIt)
{
    BuiltinCall set(ctx, family_environ, "environset");
    // Non-ASCII characters show that the wide-text path reaches the system unchanged. The value is
    // five UTF-16 units (é, t, é, space, α).
    set.wtext(L"KOR_UNIT_ENV").wtext(L"\u00e9t\u00e9 \u03b1");
    ASSERT_EQ(set.run(), 0);
    wchar_t value[64] = L"";
    // When the buffer is large enough, GetEnvironmentVariableW returns the length without the
    // terminating null, so 5 means the whole value arrived.
    ASSERT_EQ(GetEnvironmentVariableW(L"KOR_UNIT_ENV", value, 64), 5u);
    EXPECT_STREQ(value, L"\u00e9t\u00e9 \u03b1");

    // The reverse direction: a value set straight through the system must be what the environment
    // worker reports.
    SetEnvironmentVariableW(L"KOR_UNIT_ENV", L"set by the system");
    BuiltinCall get(ctx, family_environ, "environment");
    get.text("KOR_UNIT_ENV");
    ASSERT_EQ(get.run(), 0);
    EXPECT_EQ(get.result_text(), "set by the system");

    BuiltinCall remove(ctx, family_environ, "environset");
    // An empty value makes environset remove the variable, which the system then reports with a 0
    // return and ERROR_ENVVAR_NOT_FOUND.
    remove.text("KOR_UNIT_ENV").text("");
    ASSERT_EQ(remove.run(), 0);
    EXPECT_EQ(GetEnvironmentVariableW(L"KOR_UNIT_ENV", value, 64), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(SystemFamilies, DiskSizesAsTheSystemAnswers)
{
    // avail is the space free to this caller, size the volume total, and free the total free
    // space. Only size and avail are compared.
    ULARGE_INTEGER avail, size, free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &avail, &size, &free));
    BuiltinCall total(ctx, family_disks, "disksize");
    // A bare drive letter with a second argument of 1 gives the size as decimal text, which is
    // compared with QuadPart exactly.
    total.text("C").integer(1);
    ASSERT_EQ(total.run(), 0);
    EXPECT_EQ(total.result_text(), std::to_string(size.QuadPart));
    BuiltinCall as_float(ctx, family_disks, "disksize");
    // With no second argument the result is a real, and a lower-case root path must also be
    // accepted; a disk size converts to double without loss.
    as_float.text("c:\\");
    ASSERT_EQ(as_float.run(), 0);
    EXPECT_EQ(as_float.result().real, (double)size.QuadPart);
    // Free space moves while other programs write; a megabyte of slack.
    BuiltinCall left(ctx, family_disks, "diskfree");
    left.text("C:").integer(1);
    ASSERT_EQ(left.run(), 0);
    // Read again after the worker ran, so that the two snapshots are close in time.
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &avail, &size, &free));
    // If another program wrote 4096 bytes in between, diff is about 4096 and still passes.
    double diff = std::stod(left.result_text()) - (double)avail.QuadPart;
    EXPECT_LT(diff < 0 ? -diff : diff, 1048576.0);
}

TEST_F(SystemFamilies, ClipboardAsOtherProgramsSeeIt)
{
    BuiltinCall put(ctx, family_clipboard, "clipput");
    put.wtext(L"caf\u00e9 \u03b1");
    ASSERT_EQ(put.run(), 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE h = GetClipboardData(CF_UNICODETEXT);
    // The locked text is copied into a std::wstring before GlobalUnlock and CloseClipboard. A
    // missing CF_UNICODETEXT handle gives an empty string and a failed comparison instead of a
    // null dereference.
    std::wstring seen = h ? static_cast<const wchar_t*>(GlobalLock(h)) : L"";
    if (h)
        GlobalUnlock(h);
    CloseClipboard();
    EXPECT_EQ(seen, L"caf\u00e9 \u03b1");

    // While another thread holds the clipboard open, the functions give up
    // after their bounded wait with their code, and the text stays.
    std::atomic<int> state{0};
    std::thread holder([&] {
        // In state 1 the holder owns the clipboard; in state 2 it could not open it. It keeps the
        // clipboard open until the main thread moves state past 1.
        state = OpenClipboard(nullptr) ? 1 : 2;
        while (state == 1)
            Sleep(10);
        CloseClipboard();
    });
    while (state == 0)
        Sleep(10);
    // A holder that failed to open would make the refusal checks below meaningless.
    ASSERT_EQ(state, 1);
    BuiltinCall refused(ctx, family_clipboard, "clipput");
    refused.text("lost?");
    // Writing and reading both return MSG_CLIP_OPEN_FAILED rather than waiting for the holder to
    // let go.
    EXPECT_EQ(refused.run(), MSG_CLIP_OPEN_FAILED);
    BuiltinCall get(ctx, family_clipboard, "clipget");
    EXPECT_EQ(get.run(), MSG_CLIP_OPEN_FAILED);
    // Releases the holder; join ensures CloseClipboard has run before the clipboard is read again.
    state = 3;
    holder.join();
    // Reading CF_UNICODETEXT back gives the earlier text, which shows that the refused "lost?"
    // never replaced it.
    BuiltinCall after(ctx, family_clipboard, "clipgetex");
    after.integer(CF_UNICODETEXT);
    ASSERT_EQ(after.run(), 0);
    EXPECT_EQ(after.result_wtext(), L"caf\u00e9 \u03b1");
}

TEST_F(SystemFamilies, VersionAndNamesAsTheSystemAnswers)
{
    RTL_OSVERSIONINFOEXW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    typedef LONG(WINAPI * RtlGetVersionFn)(RTL_OSVERSIONINFOEXW*);
    auto rtl = (RtlGetVersionFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                      "RtlGetVersion");
    // RtlGetVersion is looked up at run time in ntdll.dll and returns 0 on success; its fields are
    // the reference values.
    ASSERT_TRUE(rtl && rtl(&v) == 0);
    const struct {
        int32_t part;
        DWORD want;
    } parts[] = {{0, v.dwMinorVersion}, {1, v.dwMajorVersion}, {2, v.dwBuildNumber & 0xFFFF}};
    for (const auto& p : parts) {
        BuiltinCall call(ctx, family_sysinfo, "winversion");
        call.integer(p.part);
        ASSERT_EQ(call.run(), 0);
        EXPECT_EQ(call.result_int(), (int32_t)p.want) << p.part;
    }
    // Kinds 0 to 3 are the first four COMPUTER_NAME_FORMAT values. A name the system cannot give
    // counts as empty (n = 0).
    for (int kind = 0; kind <= 3; ++kind) {
        wchar_t name[256];
        DWORD n = 256;
        if (!GetComputerNameExW((COMPUTER_NAME_FORMAT)kind, name, &n))
            n = 0;
        BuiltinCall call(ctx, family_sysinfo, "computernameget");
        call.integer(kind);
        ASSERT_EQ(call.run(), 0);
        // std::string(name, name + n) narrows each wchar_t, so the comparison holds for ASCII
        // names.
        std::string got = call.result().type & VT_KWSTR ? "" : call.result_text();
        EXPECT_EQ(got, std::string(name, name + n)) << kind;
    }
}

// A process of our own to end: a copy of the system's command interpreter,
// created suspended so that it does nothing meanwhile.
TEST_F(SystemFamilies, TerminateAppEndsTheProgramAndOnlyIt)
{
    // The extra 32 characters leave room for the appended "\\cmd.exe" after a directory of up to
    // MAX_PATH characters.
    wchar_t cmd[MAX_PATH + 32];
    GetSystemDirectoryW(cmd, MAX_PATH);
    wcscat(cmd, L"\\cmd.exe");
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    // No command line is passed, and CREATE_SUSPENDED keeps the process from running, so only the
    // worker can end it.
    ASSERT_TRUE(CreateProcessW(cmd, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                               nullptr, &si, &pi));
    BuiltinCall call(ctx, family_session, "terminateapp");
    // The arguments are the process id as decimal text and 1, which GetExitCodeProcess must then
    // report as the exit code. A result of 1 means a process was ended.
    call.text(std::to_string(pi.dwProcessId)).integer(1);
    EXPECT_EQ(call.run(), 0);
    EXPECT_EQ(call.result_int(), 1);
    // The end is only observed once the handle is signalled, so the test waits up to 5 seconds
    // before reading the exit code.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Its own process is refused before anything is ended.
    BuiltinCall self(ctx, family_session, "terminateapp");
    self.text(std::to_string(GetCurrentProcessId())).integer(1);
    EXPECT_EQ(self.run(), MSG_TERMAPP_SELF);
    BuiltinCall gone(ctx, family_session, "terminateapp");
    // The same id, now belonging to an ended process whose handles are closed, must be reported as
    // not found.
    gone.text(std::to_string(pi.dwProcessId)).integer(1);
    EXPECT_EQ(gone.run(), MSG_TERMAPP_NOT_FOUND);
}

// The images of one icon put into a copy of a program: the copy shows
// them, the original keeps its own.
TEST_F(SystemFamilies, IconReplaceRewritesTheCopyOnly)
{
    wchar_t sys[MAX_PATH], temp[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    GetTempPathW(MAX_PATH, temp);
    std::wstring notepad = std::wstring(sys) + L"\\notepad.exe";
    std::wstring shell = std::wstring(sys) + L"\\shell32.dll";
    std::wstring copy = std::wstring(temp) + L"kor_icon_copy.exe";
    std::wstring ico = std::wstring(temp) + L"kor_icon_shell.ico";
    // FALSE lets the copy overwrite one left behind by an earlier run.
    ASSERT_TRUE(CopyFileW(notepad.c_str(), copy.c_str(), FALSE));

    // Returns the iconinfo text for icon n of a file, widened if it came back narrow, so that any
    // two answers compare as wide strings.
    auto info = [&](const std::wstring& file, int n) {
        BuiltinCall call(ctx, family_icons, "iconinfo");
        call.wtext(file).integer(n);
        EXPECT_EQ(call.run(), 0);
        return call.result().type & VT_KWSTR ? std::wstring(call.result_wtext())
                                              : widen_text(call.result_text());
    };
    BuiltinCall extract(ctx, family_icons, "iconextract");
    // Writes icon index 2 of shell32.dll to a .ico file. The result is its image count, which must
    // be positive for the replace to mean anything.
    extract.wtext(shell).wtext(ico).integer(2);
    ASSERT_EQ(extract.run(), 0);
    const int images = extract.result_int();
    ASSERT_GT(images, 0);
    // Taken before the replace, to show afterwards that the original program was not touched.
    const std::wstring before = info(notepad, 1);
    BuiltinCall replace(ctx, family_icons, "iconreplace");
    // Icon 1 of the copy takes every image of the .ico. The count written must equal the count
    // extracted, and the copy's icon 1 must then match shell32's icon 2.
    replace.wtext(copy).wtext(ico).integer(1);
    ASSERT_EQ(replace.run(), 0);
    EXPECT_EQ(replace.result_int(), images);
    EXPECT_EQ(info(copy, 1), info(shell, 2));
    EXPECT_EQ(info(notepad, 1), before);
    // The copy's icon is one the system can load and draw.
    HICON icon = ExtractIconW(nullptr, copy.c_str(), 0);
    // ExtractIconW gives null when a file has no icon and 1 when the file is not an executable,
    // DLL or icon file, so both values count as failures.
    EXPECT_TRUE(icon != nullptr && icon != (HICON)1);
    if (icon && icon != (HICON)1)
        DestroyIcon(icon);

    // A file that is no icon leaves the program as it was.
    HANDLE f = CreateFileW(ico.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, "not an icon", 11, &done, nullptr);
    CloseHandle(f);
    BuiltinCall bad(ctx, family_icons, "iconreplace");
    // Called without an index; the rejected file must leave the copy's icon 1 as it was written
    // before.
    bad.wtext(copy).wtext(ico);
    EXPECT_EQ(bad.run(), MSG_ICON_BAD_FILE);
    EXPECT_EQ(info(copy, 1), info(shell, 2));
    // These deletions run only if no ASSERT stopped the test earlier; the overwriting copy at the
    // start covers a leftover file.
    DeleteFileW(copy.c_str());
    DeleteFileW(ico.c_str());
}

// A setting changed and put back, read through the system each time.
TEST_F(SystemFamilies, SysParamInfoSetsWhatTheSystemReads)
{
    UINT old = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &old, 0));
    // 7, or 5 when 7 is already set, so the set always changes something the read-back can detect.
    const UINT next = old == 7 ? 5 : 7;
    BuiltinCall set(ctx, family_sysparams, "sysparaminfo");
    // Action, count and a third 0; for SPI_SETWHEELSCROLLLINES the line count travels in the
    // second argument, as it does in SystemParametersInfoW's uiParam.
    set.integer(SPI_SETWHEELSCROLLLINES).integer((int32_t)next).integer(0);
    ASSERT_EQ(set.run(), 0);
    UINT now = 0;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &now, 0);
    EXPECT_EQ(now, next);
    BuiltinCall get(ctx, family_sysparams, "sysparaminfo");
    // For the GET action, the value the system writes through pvParam comes back as the integer
    // result.
    get.integer(SPI_GETWHEELSCROLLLINES).integer(0).integer(0);
    ASSERT_EQ(get.run(), 0);
    EXPECT_EQ(get.result_int(), (int32_t)next);
    // The original count is put back through the API with flags 0, so the change is neither saved
    // to the profile nor broadcast.
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, old, nullptr, 0);
}

}  // namespace
