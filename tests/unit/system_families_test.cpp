// The system families checked against the system's own answer: each value
// a worker gives or sets is read again through the Win32 call itself.
#include "builtin_call.h"
#include "fixture.h"
#include "platform.h"
#include "msgids.h"
#include <string>
#include <thread>
#include <atomic>

extern const BuiltinFamily family_environ;
extern const BuiltinFamily family_clipboard;
extern const BuiltinFamily family_disks;
extern const BuiltinFamily family_sysinfo;

namespace {

class SystemFamilies : public EngineTest {
protected:
    void SetUp() override { platform_init(); }
};

TEST_F(SystemFamilies, EnvironmentAsTheSystemSeesIt)
{
    BuiltinCall set(ctx, family_environ, "environset");
    set.wtext(L"KOR_UNIT_ENV").wtext(L"\u00e9t\u00e9 \u03b1");
    ASSERT_EQ(set.run(), 0);
    wchar_t value[64] = L"";
    ASSERT_EQ(GetEnvironmentVariableW(L"KOR_UNIT_ENV", value, 64), 5u);
    EXPECT_STREQ(value, L"\u00e9t\u00e9 \u03b1");

    SetEnvironmentVariableW(L"KOR_UNIT_ENV", L"set by the system");
    BuiltinCall get(ctx, family_environ, "environment");
    get.text("KOR_UNIT_ENV");
    ASSERT_EQ(get.run(), 0);
    EXPECT_EQ(get.result_text(), "set by the system");

    BuiltinCall remove(ctx, family_environ, "environset");
    remove.text("KOR_UNIT_ENV").text("");
    ASSERT_EQ(remove.run(), 0);
    EXPECT_EQ(GetEnvironmentVariableW(L"KOR_UNIT_ENV", value, 64), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
}

TEST_F(SystemFamilies, DiskSizesAsTheSystemAnswers)
{
    ULARGE_INTEGER avail, size, free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &avail, &size, &free));
    BuiltinCall total(ctx, family_disks, "disksize");
    total.text("C").integer(1);
    ASSERT_EQ(total.run(), 0);
    EXPECT_EQ(total.result_text(), std::to_string(size.QuadPart));
    BuiltinCall as_float(ctx, family_disks, "disksize");
    as_float.text("c:\\");
    ASSERT_EQ(as_float.run(), 0);
    EXPECT_EQ(as_float.result().real, (double)size.QuadPart);
    // Free space moves while other programs write; a megabyte of slack.
    BuiltinCall left(ctx, family_disks, "diskfree");
    left.text("C:").integer(1);
    ASSERT_EQ(left.run(), 0);
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &avail, &size, &free));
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
    std::wstring seen = h ? static_cast<const wchar_t*>(GlobalLock(h)) : L"";
    if (h)
        GlobalUnlock(h);
    CloseClipboard();
    EXPECT_EQ(seen, L"caf\u00e9 \u03b1");

    // While another thread holds the clipboard open, the functions give up
    // after their bounded wait with their code, and the text stays.
    std::atomic<int> state{0};
    std::thread holder([&] {
        state = OpenClipboard(nullptr) ? 1 : 2;
        while (state == 1)
            Sleep(10);
        CloseClipboard();
    });
    while (state == 0)
        Sleep(10);
    ASSERT_EQ(state, 1);
    BuiltinCall refused(ctx, family_clipboard, "clipput");
    refused.text("lost?");
    EXPECT_EQ(refused.run(), MSG_CLIP_OPEN_FAILED);
    BuiltinCall get(ctx, family_clipboard, "clipget");
    EXPECT_EQ(get.run(), MSG_CLIP_OPEN_FAILED);
    state = 3;
    holder.join();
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
    for (int kind = 0; kind <= 3; ++kind) {
        wchar_t name[256];
        DWORD n = 256;
        if (!GetComputerNameExW((COMPUTER_NAME_FORMAT)kind, name, &n))
            n = 0;
        BuiltinCall call(ctx, family_sysinfo, "computernameget");
        call.integer(kind);
        ASSERT_EQ(call.run(), 0);
        std::string got = call.result().type & VT_KWSTR ? "" : call.result_text();
        EXPECT_EQ(got, std::string(name, name + n)) << kind;
    }
}

}  // namespace
