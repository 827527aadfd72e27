// The system families checked against the system's own answer: each value
// a worker gives or sets is read again through the Win32 call itself.
#include "builtin_call.h"
#include "fixture.h"
#include "host/platform.h"
#include "msgids.h"
#include <string>

extern const BuiltinFamily family_environ;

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

}  // namespace
