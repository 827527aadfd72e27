// Script buffer preparation: text form, line ends, #include expansion with
// marker lines, scrambling, the encoded form.
#include "encoded.h"
#include "prepare.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

HGLOBAL block_of(const std::string& bytes)
{
    // Two extra zeroed bytes end the text both as narrow and as UTF-16.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size() + 2);
    memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

std::string text_of(HGLOBAL h)
{
    // Reads up to the first zero byte.
    std::string s(static_cast<const char*>(GlobalLock(h)));
    GlobalUnlock(h);
    return s;
}

std::string marker(int kind, uint32_t line, const std::string& src)
{
    char buf[600];
    // prep_marker returns the number of bytes it wrote.
    return std::string(buf, prep_marker(buf, kind, line, src.c_str()));
}

// A scratch folder of include files, removed afterwards.
class IncludeDir : public ::testing::Test {
protected:
    std::string dir;
    std::vector<std::string> files;
    EngineContext* ctx = nullptr;

    void SetUp() override
    {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        // Named after the process id, so parallel runs use separate folders.
        dir = std::string(tmp) + "korprep" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        // A zeroed context with no engine behind it; calloc and free pair in SetUp and TearDown.
        ctx = static_cast<EngineContext*>(calloc(1, sizeof(EngineContext)));
    }
    void TearDown() override
    {
        for (auto& f : files)
            DeleteFileA(f.c_str());
        RemoveDirectoryA(dir.c_str());
        free(ctx);
    }
    std::string write(const std::string& name, const std::string& body)
    {
        std::string path = dir + "\\" + name;
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD done;
        WriteFile(f, body.data(), (DWORD)body.size(), &done, nullptr);
        CloseHandle(f);
        // Recorded so TearDown can delete the file before removing the folder.
        files.push_back(path);
        return path;
    }
    template <size_t N>
    int expand(HGLOBAL h, char (&failname)[N])
    {
        // Cleared first, so a buffer the call never touches reads as empty.
        failname[0] = 0;
        // N is passed as the buffer size, and "main.kor" is the name the markers give the main
        // script.
        return prep_expand(ctx, h, "main.kor", dir.c_str(), failname, N, 0);
    }
};

}  // namespace

// Each line end keeps its length. A CR before LF becomes a blank, and a lone CR becomes LF. So
// "\r\r\n" turns into "\n \n".
TEST(Prepare, LineEndsKeepLength)
{
    struct { const char* in; const char* out; } cases[] = {
        {"a\r\nb\r\n", "a \nb \n"},
        {"a\rb", "a\nb"},
        {"a\r\r\nb", "a\n \nb"},
        {"\n\n", "\n\n"},
    };
    for (auto& c : cases) {
        std::string s = c.in;
        prep_line_ends(s.data());
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(Prepare, Utf16IsConvertedWithoutItsMark)
{
    // A little-endian UTF-16 text behind its mark. U+00E9 comes out as the single byte 0xE9, and
    // the mark is dropped.
    HGLOBAL h = block_of(std::string("\xff\xfex\0=\0\xe9\0", 8));
    ASSERT_TRUE(prep_unicode(h));
    EXPECT_EQ(text_of(h), "x=\xe9");
    GlobalFree(h);

    // The big-endian mark is recognised too.
    HGLOBAL be = block_of(std::string("\xfe\xff\0a\0b", 6));
    ASSERT_TRUE(prep_unicode(be));
    EXPECT_EQ(text_of(be), "ab");
    GlobalFree(be);
}

TEST(Prepare, OneByteIsNeverUtf16)
{
    // One byte cannot hold a two-byte mark, so the 0xFF stays and the call still reports success.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1);
    *static_cast<char*>(GlobalLock(h)) = '\xff';
    GlobalUnlock(h);
    EXPECT_TRUE(prep_unicode(h));
    EXPECT_EQ((uint8_t) * static_cast<char*>(GlobalLock(h)), 0xFF);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(Prepare, MarkerEncodesLineInSixBitGroups)
{
    // Each marker is 9 bytes plus its file name, whatever the line: 10 for one-letter names, 9 for
    // the empty one.
    EXPECT_EQ(marker(1, 1, "f"), std::string(";\x0b" "A@@@@Af\n"));
    EXPECT_EQ(marker(0, 16777215, "x"), std::string(";\x0b" "@@\x7f\x7f\x7f\x7fx\n"));
    EXPECT_EQ(marker(1, 65, "").size(), 9u);
}

TEST(Prepare, ScrambleRoundTrip)
{
    prep_init_scramble();
    // The two tables must be inverses for every byte value.
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(unscramble_tab[scramble_tab[i]], i);
    std::string text(700, 0);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (char)(i * 7 + 3);
    std::string s = text;
    // prep_unscramble then restores byte i from the scrambled buffer and its index alone, checked
    // at each of the 700 positions.
    prep_scramble(s.data(), s.size());
    EXPECT_NE(s, text);
    for (size_t i = 0; i < s.size(); i++)
        ASSERT_EQ(prep_unscramble(s.data(), i), text[i]) << i;
}

TEST_F(IncludeDir, MarkersFollowIncludesAndDefinitions)
{
    // No final line end and CRLF pairs, to check both are mended in the included text.
    write("lib.txt", "a=1\r\nb=2");
    HGLOBAL h = block_of("x=1\n#include \"lib.txt\"\n#DefineFunction f()\ny=2\n");
    char fail[MAX_PATH];
    int r = expand(h, fail);
    ASSERT_GT(r, 0) << fail;
    std::string lib = dir + "\\lib.txt";
    std::string want = marker(1, 1, "main.kor") + "x=1\n" +
                       marker(1, 1, lib) + "a=1 \nb=2\n" +
                       marker(1, 3, "main.kor") + "#DefineFunction f()\n" +
                       marker(1, 4, "main.kor") + "y=2\n";
    EXPECT_EQ(text_of(h), want);
    // The result is the length of the prepared text.
    EXPECT_EQ(r, (int)want.size());
    GlobalFree(h);
}

TEST_F(IncludeDir, LocateReportsIncludingFileAfterInclude)
{
    write("lib.txt", "a=1\nb=2\n");
    // Blanks around the include line and a bare name are allowed.
    HGLOBAL h = block_of("x=1\n  #include lib.txt  \nbad line\n");
    char fail[MAX_PATH];
    int r = expand(h, fail);
    ASSERT_GT(r, 0) << fail;
    std::string text = text_of(h);
    size_t bad = text.find("bad line");
    size_t b2 = text.find("b=2");
    prep_init_scramble();
    // Scrambled with its terminator, as prep_locate is given the scrambled buffer.
    prep_scramble(text.data(), text.size() + 1);
    char file[300];
    EXPECT_EQ(prep_locate(text.c_str(), bad, 0, file, sizeof file), 3u);
    EXPECT_STREQ(file, "main.kor");
    EXPECT_EQ(prep_locate(text.c_str(), b2, 0, file, sizeof file), 2u);
    EXPECT_EQ(std::string(file), dir + "\\lib.txt");
    GlobalFree(h);
}

TEST_F(IncludeDir, IncludeNotAtLineStartIsText)
{
    // #include counts only at the start of a line and as a whole word.
    HGLOBAL h = block_of("x = '#include nothing'\n#includes\n");
    char fail[MAX_PATH];
    ASSERT_GT(expand(h, fail), 0);
    EXPECT_NE(text_of(h).find("x = '#include nothing'\n#includes\n"), std::string::npos);
    GlobalFree(h);
}

TEST_F(IncludeDir, FailuresNameTheFile)
{
    // A missing file, an unclosed quote (the name runs to the line end) and a failure one level
    // down, which names the innermost file.
    struct { const char* text; int result; const char* name; } cases[] = {
        {"#include \"missing.txt\"\n", PREP_FAILED, "missing.txt"},
        {"#include 'open.txt\n", PREP_FAILED, "open.txt"},
        {"#include nested.txt\n", PREP_FAILED, "missing2.txt"},
    };
    write("nested.txt", "#include missing2.txt\n");
    for (auto& c : cases) {
        HGLOBAL h = block_of(c.text);
        char fail[MAX_PATH];
        EXPECT_EQ(expand(h, fail), c.result) << c.text;
        EXPECT_STREQ(fail, c.name) << c.text;
        GlobalFree(h);
    }
    // A bare name of 261 characters is longer than MAX_PATH and fails.
    HGLOBAL h = block_of("#include " + std::string(261, 'n') + "\n");
    char fail[MAX_PATH];
    EXPECT_EQ(expand(h, fail), PREP_FAILED);
    GlobalFree(h);
}

TEST_F(IncludeDir, LongFailingNamesAreCutToTheBuffer)
{
    // Every way to fail with a name, with names longer than the buffer; the
    // bytes after the buffer must stay as they were.
    const std::string n300(300, 'n'), n260(260, 'm');
    write("nested2.txt", "#include " + n260 + "\n");
    // The first two cases use 300-character names and the last two 260-character names, so both
    // letters fill any 15 characters kept.
    struct { std::string text; char first; } cases[] = {
        {"#include " + n300 + "\n", 'n'},              // bare name too long
        {"#include \"" + n300 + "\n", 'n'},            // unclosed quote
        {"#include \"" + n260 + "\"\n", 'm'},          // no such file
        {"#include nested2.txt\n", 'm'},                // fails one level down
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 24));
        HGLOBAL h = block_of(c.text);
        // name and after are adjacent char arrays, so a write past name would land in after.
        struct {
            char name[16];
            char after[16];
        } fail;
        memset(fail.after, '#', sizeof fail.after);
        EXPECT_EQ(expand(h, fail.name), PREP_FAILED);
        // The name is cut to 15 characters and the terminator.
        EXPECT_EQ(std::string(fail.name), std::string(15, c.first));
        EXPECT_EQ(std::string(fail.after, sizeof fail.after), std::string(16, '#'));
        GlobalFree(h);

        // A buffer of the engine's own size keeps the whole (cut) name.
        h = block_of(c.text);
        char whole[MAX_PATH + 1];
        EXPECT_EQ(expand(h, whole), PREP_FAILED);
        // Longer names are cut to 260 characters.
        EXPECT_EQ(std::string(whole), std::string(260, c.first));
        GlobalFree(h);
    }
}

// Counting the main script as level 1, including inc2 reaches 17 levels and fails, while inc3
// reaches 16 and succeeds.
TEST_F(IncludeDir, SixteenLevelsWorkSeventeenFail)
{
    // inc1 includes inc2 ... ; the main script counts as the first level.
    for (int i = 1; i <= 16; i++)
        write("inc" + std::to_string(i) + ".txt",
              "#include inc" + std::to_string(i + 1) + ".txt\n");
    write("inc17.txt", "deep=1\n");
    char fail[MAX_PATH];
    HGLOBAL h = block_of("#include inc2.txt\n");  // 1 + inc2..inc17 = 17
    EXPECT_EQ(expand(h, fail), PREP_TOO_DEEP);
    GlobalFree(h);
    h = block_of("#include inc3.txt\n");  // 1 + inc3..inc17 = 16
    EXPECT_GT(expand(h, fail), 0) << fail;
    EXPECT_NE(text_of(h).find("deep=1"), std::string::npos);
    GlobalFree(h);
}

TEST_F(IncludeDir, PreparedTextIsLeftAlone)
{
    // A text that starts with a marker is taken as already prepared: it stays as it is and only
    // its length is returned.
    std::string pre = marker(1, 1, "x") + "a=1\n";
    HGLOBAL h = block_of(pre);
    char fail[MAX_PATH];
    EXPECT_EQ(expand(h, fail), (int)pre.size());
    EXPECT_EQ(text_of(h), pre);
    GlobalFree(h);
}

TEST(Prepare, EncodedFormRoundTripAndCheck)
{
    const char* plain = "Echo('hi')\n";
    uint8_t enc[64];
    size_t n = prep_encode(plain, strlen(plain), enc);
    HGLOBAL h = block_of(std::string((char*)enc, n));
    ASSERT_TRUE(prep_decode(h));
    EXPECT_EQ(text_of(h), plain);
    GlobalFree(h);

    // Flipping one bit of the last byte must make the check fail.
    enc[n - 1] ^= 1;  // damaged text fails the check
    h = block_of(std::string((char*)enc, n));
    EXPECT_FALSE(prep_decode(h));
    GlobalFree(h);
}
