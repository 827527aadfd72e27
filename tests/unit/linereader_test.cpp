// Reading lines out of a prepared buffer, %substitution% and the run-time
// #include.
#include "fixture.h"
#include "prepare.h"
#include "linereader.h"
#include "msgids.h"
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// A buffer as the preparer leaves it: line ends normalised and every byte,
// the terminator included, scrambled with key byte `key`.
std::string prepared(std::string text, uint8_t key)
{
    // scramble_tab is filled before the loop below reads it.
    prep_init_scramble();
    // Normalises line ends in place, as the preparer does, before scrambling.
    prep_line_ends(text.data());
    std::string out(text.size() + 1, '\0');
    // The loop runs to i == size, so the terminating zero is scrambled too. Each byte goes through
    // scramble_tab and is then XORed with the low byte of i + key, so equal bytes scramble
    // differently by position; with key 0x5A the XOR byte wraps to 0 at i = 0xA6.
    for (size_t i = 0; i <= text.size(); i++)
        out[i] = (char)(scramble_tab[(uint8_t)text[i]] ^ (uint8_t)((i + key) & 0xFF));
    return out;
}

class Line : public EngineTest {
protected:
    // One line as read: its text, the offset of its first statement byte in the buffer, and
    // ctx->line_error after the read.
    struct Read {
        std::string line;
        uint32_t start;
        int error;
    };

    // Every line of the buffer, with its statement start and pending error.
    std::vector<Read> read_all(const std::string& buffer)
    {
        std::vector<Read> out;
        uint32_t pos = 0, length = 0, start = 0;
        char line[TOKEN_BUF];
        // The guard bounds the loop at 100 reads, so a reader that never reports the end cannot
        // hang the test.
        for (int guard = 0; guard < 100; guard++) {
            // Cleared before each read so each record holds only that line's error.
            ctx->line_error = 0;
            if (!line_read(ctx, line, sizeof line, buffer.data(), &start, &pos, &length))
                break;
            out.push_back({line, start, ctx->line_error});
        }
        return out;
    }

    // Substitutes in a copy of text; the answer and the resulting line.
    std::pair<int, std::string> subst(const std::string& text)
    {
        // Cleared so each case sees only the error its own substitution sets.
        ctx->error = 0;
        char line[TOKEN_BUF];
        // line_subst rewrites the line in place, so it works on a TOKEN_BUF copy; snprintf
        // truncates longer input.
        snprintf(line, sizeof line, "%s", text.c_str());
        int r = line_subst(ctx, line);
        // The line comes back even on failure, so callers can check it was left as it was.
        return {r, line};
    }
};

}  // namespace

TEST_F(Line, LinesComeOutUnscrambledWithTheirStart)
{
    for (uint8_t key : {0, 0x5A, 0xFF}) {
        ctx->key_byte = key;
        auto lines = read_all(prepared("  a = 1\r\n\tb\n\nx\x1Ay\nlast", key));
        ASSERT_EQ(lines.size(), 6u) << int(key);
        const char* text[] = {"a = 1 ", "b", "", "x", "y", "last"};
        // Starts are byte offsets: leading blanks and the tab are skipped (2 and 10), the 0x1A at
        // offset 14 ends "x" as an LF would, and the CR before the LF shows up as the trailing
        // blank of "a = 1 ".
        uint32_t start[] = {2, 10, 12, 13, 15, 17};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(lines[i].line, text[i]) << int(key) << " line " << i;
            EXPECT_EQ(lines[i].start, start[i]) << int(key) << " line " << i;
        }
    }
}

TEST_F(Line, EndOfBuffer)
{
    EXPECT_TRUE(read_all(prepared("", 0)).empty());
    // A last line without its LF is still a line; the terminator is not
    // consumed, so the next call finds the end.
    auto lines = read_all(prepared("one\ntwo", 0));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].line, "two");
    // A buffer that ends after an LF has no empty line after it.
    EXPECT_EQ(read_all(prepared("one\n", 0)).size(), 1u);
}

TEST_F(Line, LineLengthLimit)
{
    const std::string max(MAX_LINE, 'x');
    // A line of exactly MAX_LINE passes, with leading blanks not counted. One byte more, including
    // a real trailing blank, sets MSG_LINE_TOO_LONG and cuts the line to MAX_LINE; reading still
    // resumes at "next", even after 5000 extra bytes.
    struct { std::string text; std::string first; int error; } cases[] = {
        {max + "\r\nnext", max, 0},
        {max + "\nnext", max, 0},
        {"   "s + max + "\r\nnext", max, 0},
        {max + "y\r\nnext", max, MSG_LINE_TOO_LONG},
        {max + "y\nnext", max, MSG_LINE_TOO_LONG},
        {max + " \r\nnext", max, MSG_LINE_TOO_LONG},  // a real blank, then the CR's
        {max + std::string(5000, 'z') + "\nnext", max, MSG_LINE_TOO_LONG},
    };
    for (auto& c : cases) {
        auto lines = read_all(prepared(c.text, 0));
        ASSERT_EQ(lines.size(), 2u) << c.text.size();
        EXPECT_EQ(lines[0].line, c.first) << c.text.size();
        EXPECT_EQ(lines[0].error, c.error) << c.text.size();
        EXPECT_EQ(lines[1].line, "next") << c.text.size();
        EXPECT_EQ(lines[1].error, 0) << c.text.size();
    }
}

TEST_F(Line, Substitution)
{
    vars_set_text(ctx, "a", "b c");
    vars_set_int(ctx, "n", 5);
    // Setting and then dropping a user @tab means %@tab% below must come from the built-in
    // constant.
    vars_set_text(ctx, "@tab", "own tab");
    vars_drop(ctx, "@tab");
    vars_set_text(ctx, "pct", "100%");
    // Names match regardless of case, %% gives a literal % with SUBST_NONE when nothing else
    // changed, and an undefined name is replaced by nothing.
    struct { const char* text; int result; const char* line; } cases[] = {
        {"x = %a%", SUBST_DONE, "x = b c"},
        {"%A%%n%", SUBST_DONE, "b c5"},
        {"y = %n% + 1", SUBST_DONE, "y = 5 + 1"},
        {"Message('100%%', '')", SUBST_NONE, "Message('100%', '')"},
        {"[%undefinedname%]", SUBST_DONE, "[]"},
        {"%@CRLF%|%@tab%|%@Cr%|%@lf%", SUBST_DONE, "\r\n|\t|\r|\n"},
        {"%pct%", SUBST_DONE, "100%"},  // substituted text is not scanned again
        {"no percent at all", SUBST_NONE, "no percent at all"},
    };
    for (auto& c : cases) {
        auto [r, line] = subst(c.text);
        EXPECT_EQ(r, c.result) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_EQ(ctx->error, 0) << c.text;
    }
}

TEST_F(Line, SubstitutionErrorsLeaveTheLine)
{
    // Names of 30 characters are accepted and 31 rejected.
    std::string n30(30, 'v'), n31(31, 'v');
    // One 1500-character value fits in a line; two together do not.
    vars_set_text(ctx, "big", std::string(1500, 'b').c_str());
    struct { std::string text; int result; int error; } cases[] = {
        {"%a", SUBST_FAILED, MSG_SUBST_NO_CLOSING},
        {"50% off", SUBST_FAILED, MSG_SUBST_NO_CLOSING},
        {"100%", SUBST_FAILED, MSG_SUBST_NO_CLOSING},
        {"%"s + n30 + "%", SUBST_DONE, 0},
        {"%"s + n31 + "%", SUBST_FAILED, MSG_SUBST_NAME_TOO_LONG},
        {"%big%", SUBST_DONE, 0},
        {"%big%%big%", SUBST_FAILED, MSG_SUBST_TOO_LONG},
    };
    for (auto& c : cases) {
        auto [r, line] = subst(c.text);
        EXPECT_EQ(r, c.result) << c.text;
        EXPECT_EQ(ctx->error, c.error) << c.text;
        // On every failing case the line is left exactly as given.
        if (c.error) {
            EXPECT_EQ(line, c.text) << c.text;
        }
    }
}

TEST_F(Line, SubstitutedLineLimit)
{
    // A result of 2049 characters fits; 2050 does not, also when the value
    // alone is longer than a line.
    std::string fits(TOKEN_BUF - 1 - 2, 'f');
    // fits is TOKEN_BUF - 3 characters, so with "<" and ">" the result is TOKEN_BUF - 1, the most
    // the buffer holds with its terminator.
    vars_set_text(ctx, "v", fits.c_str());
    vars_set_text(ctx, "huge", std::string(5000, 'h').c_str());
    auto [r, line] = subst("<%v%>");
    EXPECT_EQ(r, SUBST_DONE);
    EXPECT_EQ(line, "<"s + fits + ">");
    // One more ">" overflows by a single byte; the 5000-character value fails even with nothing
    // around it.
    for (const char* text : {"<%v%>>", "%huge%"}) {
        EXPECT_EQ(subst(text).first, SUBST_FAILED) << text;
        EXPECT_EQ(ctx->error, MSG_SUBST_TOO_LONG) << text;
    }
}

TEST_F(Line, DoubleByteNamesCountTwo)
{
    ctx->code_page = 932;
    // A name of 28 or 29 letters and one double-byte character.
    std::string name30 = "%" + std::string(28, 'a').append("\x83\x41%");
    // Under code page 932 the double-byte pair counts two toward the name limit: 28 + 2 = 30
    // passes and 29 + 2 = 31 fails.
    std::string name31 = "%" + std::string(29, 'a').append("\x83\x41%");
    struct { std::string text; int error; } cases[] = {
        {name30, 0},
        {name31, MSG_SUBST_NAME_TOO_LONG},
        // A lead byte takes the next byte with it, whatever it is.
        {"\x83%x", 0},
    };
    // The third case passes only because the lead byte consumes the '%' after it, so no unclosed-%
    // error arises.
    for (auto& c : cases) {
        subst(c.text);
        EXPECT_EQ(ctx->error, c.error) << c.text;
    }
}

TEST_F(Line, RunTimeIncludeBecomesACall)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string folder = std::string(dir) + "kor_include_test";
    CreateDirectoryA(folder.c_str(), nullptr);
    // An empty lib.kor beside the script lets a relative #include resolve to a full path.
    std::string lib = folder + "\\lib.kor";
    HANDLE h = CreateFileA(lib.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The script's own folder is where relative include names are looked up.
    snprintf(ctx->script_name, sizeof ctx->script_name, "%s\\main.kor", folder.c_str());

    // Mode 2 turns a line that begins with exactly #include and names a file into Call("path",
    // ``). An existing file gets its full path, while missing, absolute and UNC names stay as
    // written. An inner quote is doubled, and %n% is substituted before the name is read.
    ctx->include_mode = 2;
    struct { std::string text; std::string line; } cases[] = {
        {"#include \"lib.kor\"", "Call(\""s + lib + "\", ``)"},
        {"#INCLUDE\t lib.kor \t", "Call(\""s + lib + "\", ``)"},
        {"#include 'missing.kor'", "Call(\"missing.kor\", ``)"},
        {"#include `missing.kor", "Call(\"missing.kor\", ``)"},
        {"#include C:\\x\\lib.kor", "Call(\"C:\\x\\lib.kor\", ``)"},
        {"#include \\\\srv\\lib.kor", "Call(\"\\\\srv\\lib.kor\", ``)"},
        {"#include a\"b", "Call(\"a\"\"b\", ``)"},
        {"#include %n%.kor", "Call(\"7.kor\", ``)"},
        {"#includes lib.kor", "#includes lib.kor"},
        {"#include ", "#include "},
        {"x = 1 #include lib.kor", "x = 1 #include lib.kor"},
    };
    vars_set_int(ctx, "n", 7);
    for (auto& c : cases)
        EXPECT_EQ(subst(c.text).second, c.line) << c.text;

    // Mode 1 leaves an #include line unchanged.
    ctx->include_mode = 1;
    EXPECT_EQ(subst("#include lib.kor").second, "#include lib.kor");

    DeleteFileA(lib.c_str());
    RemoveDirectoryA(folder.c_str());
}
