// The host's entry points and the message-text loader.
#include "korengine.h"
#include "engine_module.h"
#include "msgtext.h"
#include "settings.h"
#include "msgids.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Presses the first button of the box with this caption once it shows up,
// as a user would; reports whether it ever appeared.
class BoxPresser {
public:
    // The thread starts in the initializer list, so it must be declared after caption_, seen_ and
    // text; members are built in declaration order, so run() only ever sees them initialized.
    explicit BoxPresser(const char* caption)
        : caption_(caption), thread_([this] { run(); }) {}
    // A std::thread still joinable at destruction ends the process, so the destructor always
    // joins.
    ~BoxPresser() { join(); }
    bool join()
    {
        // The joinable check lets join() be called both by a test and again by the destructor.
        if (thread_.joinable())
            thread_.join();
        return seen_;
    }
    std::string text;

private:
    void run()
    {
        // At most 200 tries 50 ms apart, about ten seconds, before giving up with seen_ false.
        for (int i = 0; i < 200 && !seen_; i++) {
            if (HWND box = FindWindowA(nullptr, caption_)) {
                char buf[256] = "";
                HWND label = FindWindowExA(box, nullptr, "Static", nullptr);
                // GetWindowTextA answers 0 for an empty label, so Static children without text are
                // skipped and the first one with text is read.
                while (label && !GetWindowTextA(label, buf, sizeof buf))
                    label = FindWindowExA(box, label, "Static", nullptr);
                text = buf;
                seen_ = true;
                // Posted rather than sent, so this thread never waits on the box's owner; IDOK
                // closes the box like a press of its first button.
                PostMessageA(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(50);
        }
    }
    const char* caption_;
    bool seen_ = false;
    std::thread thread_;
};

}  // namespace

TEST(Entry, HandshakeAcceptsInterface19Only)
{
    // 0x1300 has 0x13, which is 19, in bits 8..15.
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0x1300, 0, 0, nullptr, nullptr, 0), 64420);
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0xFF13FF, 0, 0, nullptr, nullptr, 0), 64420)
        << "only bits 8..15 decide";
    // Started before the call, so it is already polling while the call shows its box.
    BoxPresser user("DLL mismatch");
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0x1200, 0, 0, nullptr, nullptr, 0), 0);
    EXPECT_TRUE(user.join());
    EXPECT_EQ(user.text, "Version Interface Incompatible");
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0x1300, 7, 0, nullptr, nullptr, 0), 0);
    // 0x10000 + 0 keeps only its low 16 bits, 0, and is accepted like mode 0.
    EXPECT_EQ(DoDaDllInit(nullptr, nullptr, 0x1300, 0x10000 + 0, 0, nullptr, nullptr, 0), 64420)
        << "the mode is a 16-bit value";
}

TEST(Messages, StringTableTexts)
{
    char buf[300];
    EXPECT_GT(msg_load(nullptr, MSG_UNDEFINED_VARIABLE, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Undefined variable or function");
    EXPECT_GT(msg_load(nullptr, MSG_ENGINE_VERSION, buf, sizeof buf), 0);
    EXPECT_EQ(msg_load(nullptr, 9012, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    wchar_t w[300];
    EXPECT_EQ(msg_load_w(nullptr, MSG_OUT_OF_STRING_MEMORY, w, 300),
              (int)wcslen(L"Memory allocation failure.  Out of memory for strings"));
    EXPECT_STREQ(w, L"Memory allocation failure.  Out of memory for strings");
    // A buffer of 7 holds six characters plus the terminator; the answer counts only the
    // characters copied.
    EXPECT_EQ(msg_load_w(nullptr, MSG_OUT_OF_STRING_MEMORY, w, 7), 6);
    EXPECT_STREQ(w, L"Memory");
}

TEST(Messages, LanguageFileOverridesFromId100)
{
    char dir[MAX_PATH];
    DWORD n = GetModuleFileNameA(engine_module(), dir, MAX_PATH);
    // Trims back to the last backslash and keeps it; if the name cannot be read, n is 0 and dir
    // becomes empty.
    while (n && dir[n - 1] != '\\')
        n--;
    dir[n] = 0;
    std::string lang = std::string(dir) + "KORDLANG.tst";
    WritePrivateProfileStringA("MAIN", "X3096", "Plus de m\xe9moire", lang.c_str());
    WritePrivateProfileStringA("MAIN", "X3097", "a~b|c", lang.c_str());
    WritePrivateProfileStringA("MAIN", "X3051", "XXX", lang.c_str());
    WritePrivateProfileStringA("MAIN", "X99", "not used", lang.c_str());
    char old[64];
    // "XXX" marks that no Language value was set, so the restore below deletes the key instead of
    // writing it back.
    settings_read("MAIN", "Language", "XXX", old, sizeof old);
    settings_write("MAIN", "Language", "tst");

    char buf[300];
    msg_load(nullptr, 0, buf, sizeof buf);  // id 0 looks for the file again
    msg_load(nullptr, 3096, buf, sizeof buf);
    EXPECT_STREQ(buf, "Plus de m\xe9moire");
    msg_load(nullptr, 3097, buf, sizeof buf);
    // In the file, ~ stands for a newline and | for a tab.
    EXPECT_STREQ(buf, "a\nb\tc");
    msg_load(nullptr, 3051, buf, sizeof buf);
    EXPECT_STREQ(buf, "Undefined variable or function") << "XXX means not translated";
    msg_load(nullptr, 99, buf, sizeof buf);
    EXPECT_STRNE(buf, "not used");

    settings_write("MAIN", "Language", strcmp(old, "XXX") ? old : nullptr);
    DeleteFileA(lang.c_str());
    // Loads again after the restore, so later tests get the built-in texts.
    msg_load(nullptr, 0, buf, sizeof buf);
    msg_load(nullptr, 3096, buf, sizeof buf);
    EXPECT_STREQ(buf, "Memory allocation failure.  Out of memory for strings");
}
