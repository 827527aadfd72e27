// File handles and whole-file access, against real files in a scratch
// folder: line splitting, encodings both ways, the handle table's limits and
// errors, sharing time-outs and failed writes.
#include "builtin_call.h"
#include "fileio.h"
#include "fixture.h"
#include "msgids.h"
#include <string>
#include <thread>
#include <vector>

// The family that every BuiltinCall below looks up by name, such as "fileopen", "fileread" and
// "filewrite".
extern const BuiltinFamily family_fileio;

namespace {

// The raw bytes of a wide string as it sits in memory, two per character. On Windows wchar_t is
// 16-bit little-endian, so L"hi" gives "h\0i\0", which is the UTF-16 LE body placed after BOM_LE.
std::string bytes_of(const std::wstring& w)
{
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// Swaps each pair of bytes to turn bytes_of output into big-endian, so "h\0i\0" becomes "\0h\0i".
// An odd last byte stays where it is, because the loop stops once i + 1 reaches the size.
std::string swapped(std::string s)
{
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        std::swap(s[i], s[i + 1]);
    return s;
}

// Byte order marks put ahead of UTF-16 content. The append and write tables also expect BOM_LE at
// the start of a new Unicode file.
const std::string BOM_LE = "\xFF\xFE";
const std::string BOM_BE = "\xFE\xFF";

// Gives each test a scratch folder in the temp directory, named with the process id, plus helpers
// that drive the file builtins through BuiltinCall and read results back as plain strings.
class FileTest : public EngineTest {
protected:
    void SetUp() override
    {
        // Fixes the code page at 1252, so that ANSI byte 0xE9 and wide U+00E9 are expected to map
        // onto each other in the encoding cases.
        ctx->code_page = 1252;
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        dir = std::wstring(temp) + L"kor_fileio_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(dir.c_str(), nullptr);
    }

    void TearDown() override
    {
        // Handles the builtins left open are closed first, because DeleteFileW and
        // RemoveDirectoryW can fail on files still held open.
        fileio_close_all(ctx);
        for (const std::wstring& f : made)
            DeleteFileW(f.c_str());
        RemoveDirectoryW(dir.c_str());
    }

    // Records every path handed out, including ones never created, so TearDown tries to delete
    // each of them.
    std::wstring path(const wchar_t* name)
    {
        std::wstring p = dir + L"\\" + name;
        made.push_back(p);
        return p;
    }

    // CREATE_ALWAYS replaces any earlier content, which lets ReadTable reuse read.txt for every
    // case.
    std::wstring file(const wchar_t* name, const std::string& content)
    {
        std::wstring p = path(name);
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done;
        WriteFile(h, content.data(), (DWORD)content.size(), &done, nullptr);
        CloseHandle(h);
        return p;
    }

    // Reads at most 1 MiB in one ReadFile call and trims the string to what came back. Read and
    // write sharing let it open a file the builtins may still hold.
    std::string content(const std::wstring& p)
    {
        HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        std::string s(1 << 20, 0);
        DWORD got = 0;
        ReadFile(h, s.data(), (DWORD)s.size(), &got, nullptr);
        CloseHandle(h);
        s.resize(got);
        return s;
    }

    // FileOpen: the handle, or 0 with the error in ctx->error.
    int32_t open(const std::wstring& p, const char* mode, int unicode = 0, int timeout = 0)
    {
        BuiltinCall c(ctx, family_fileio, "fileopen");
        c.wtext(p).text(mode).integer(unicode).integer(timeout);
        // A nonzero run() is an error code. A zero handle also counts as failure, since FileOpen
        // answers 0 and leaves the error in ctx->error.
        if (c.run() || !c.result_int())
            return 0;
        EXPECT_EQ(c.result().type, (uint32_t)(VT_KINT | VT_KFILE));
        return c.result_int();
    }

    // FileRead: the line (wide lines narrowed for comparison, marked "W:"),
    // or "error N".
    std::string read(int32_t h)
    {
        BuiltinCall c(ctx, family_fileio, "fileread");
        c.integer(h);
        // Any nonzero code is returned as text, so the read table can list expected errors beside
        // expected lines.
        if (int code = c.run())
            return "error " + std::to_string(code);
        if (c.result().type & VT_KWSTR) {
            std::wstring w = c.result_wtext();
            std::string s;
            // Characters below 0x100 are kept as single bytes and all others become '?', so U+00E9
            // compares equal to "\xE9" in the expected strings.
            for (wchar_t ch : w)
                s += ch < 0x100 ? (char)ch : '?';
            return "W:" + s;
        }
        return c.result_text();
    }

    int write(int32_t h, const std::string& line)
    {
        BuiltinCall c(ctx, family_fileio, "filewrite");
        c.integer(h).text(line);
        return c.run();
    }

    int write_w(int32_t h, const std::wstring& line)
    {
        BuiltinCall c(ctx, family_fileio, "filewrite");
        c.integer(h).wtext(line);
        return c.run();
    }

    int close(int32_t h)
    {
        BuiltinCall c(ctx, family_fileio, "fileclose");
        c.integer(h);
        return c.run();
    }

    // Counts occupied slots in ctx->files, so tests can check that failed opens leave no entry and
    // that fileio_close_all empties the table.
    int open_entries()
    {
        int n = 0;
        for (HANDLE f : ctx->files)
            n += f != nullptr;
        return n;
    }

    std::wstring dir;
    std::vector<std::wstring> made;
};

struct ReadCase {
    const char* what;
    std::string data;
    int unicode;      // FileOpen's Unicode flag
    // -2 is the default, as FileSettings shows. Small positive sizes force refills, and a line
    // that fills the buffer gets error 1591.
    int32_t buffer;   // read buffer setting
    std::vector<std::string> lines;  // what each FileRead answers
};

TEST_F(FileTest, ReadTable)
{
    const ReadCase cases[] = {
        {"CR CR LF", "a\r\r\nb\r\n", 0, -2, {"a", "b", "*EOF*", "error 3088"}},
        {"one line, no line end", "one", 0, -2, {"one", "*EOF*", "error 3088"}},
        {"empty file", "", 0, -2, {"*EOF*", "error 3088"}},
        {"empty file, unicode", "", 1, -2, {"W:*EOF*", "error 3088"}},
        {"last line unterminated", "x\r\ny", 0, -2, {"x", "y", "*EOF*"}},
        {"empty lines", "\n\r\n\n", 0, -2, {"", "", "", "*EOF*", "error 3088"}},
        {"Ctrl-Z ends the file", std::string("a\nb\x1A" "c\n"), 0, -2, {"a", "b", "*EOF*"}},
        {"Ctrl-Z alone on a line", std::string("a\n\x1A" "c\n"), 0, -2, {"a", "*EOF*", "error 3088"}},
        {"NULs dropped", std::string("a\0b\n", 4), 0, -2, {"ab", "*EOF*"}},
        {"lone CR is no line end", "a\rb\n", 0, -2, {"ab", "*EOF*"}},
        {"small buffer refills", "ab\ncd\n\nef", 0, 3, {"ab", "cd", "", "ef", "*EOF*"}},
        {"line fills the buffer", "abc\ndefg\nxy", 0, 4, {"abc", "error 1591"}},
        {"last line fills the buffer", "ab\ncdef", 0, 4, {"ab", "cdef", "*EOF*"}},
        {"ANSI as Unicode", "caf\xE9\r\n", 1, -2, {"W:caf\xE9", "W:*EOF*"}},
        {"UTF-16 LE", BOM_LE + bytes_of(L"hi\r\nthere\x00E9\r\n"), 0, -2,
         {"hi", "there\xE9", "*EOF*", "error 3088"}},
        {"UTF-16 LE as Unicode", BOM_LE + bytes_of(L"hi\r\r\nyo"), 1, -2,
         {"W:hi", "W:yo", "W:*EOF*"}},
        {"UTF-16 BE", BOM_BE + swapped(bytes_of(L"hi\r\nyo\x00E9\r\n")), 1, -2,
         {"W:hi", "W:yo\xE9", "W:*EOF*"}},
        {"UTF-16 BE, small buffer", BOM_BE + swapped(bytes_of(L"abcd\nef\n")), 0, 5,
         {"abcd", "ef", "*EOF*"}},
        {"UTF-16 without a mark reads as ANSI", bytes_of(L"hi\r\n"), 0, -2, {"hi", "*EOF*"}},
        {"UTF-16 Ctrl-Z", BOM_LE + bytes_of(L"a\nb\x001A\nc"), 0, -2, {"a", "b", "*EOF*"}},
    };
    // Each case sets its buffer size, rewrites read.txt and opens it fresh. Expected entries after
    // "*EOF*" check what a read past the end answers.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        fileio_set_buffer_size(ctx, c.buffer);
        std::wstring p = file(L"read.txt", c.data);
        int32_t h = open(p, "READ", c.unicode);
        ASSERT_NE(h, 0) << ctx->error;
        for (const std::string& want : c.lines)
            EXPECT_EQ(read(h), want);
        EXPECT_EQ(close(h), 0);
    }
    fileio_set_buffer_size(ctx, -2);
}

TEST_F(FileTest, LongLinesWithoutBuffer)
{
    // A buffer the system can't supply: the reader goes one character at a
    // time and takes lines of at most 1,279 characters.
    fileio_set_buffer_size(ctx, 0x7FFFFFFF);
    // ok is exactly at the stated 1,279-character limit and reads whole. too_long, one character
    // longer, gets the same code as a line that fills a small buffer in ReadTable.
    std::string ok(1279, 'x'), too_long(1280, 'y');
    std::wstring p = file(L"long.txt", ok + "\r\n" + "b\n" + too_long + "\n");
    int32_t h = open(p, "read");
    ASSERT_NE(h, 0);
    EXPECT_EQ(read(h), ok);
    EXPECT_EQ(read(h), "b");
    EXPECT_EQ(read(h), "error 1591");
    fileio_set_buffer_size(ctx, -2);
}

TEST_F(FileTest, ModesInAnyCase)
{
    std::wstring p = file(L"modes.txt", "x\n");
    // Mode words match in any letter case, but only as whole words. A leading space, extra letters
    // or an abbreviation is refused with MSG_FILEOPEN_BAD_MODE.
    for (const char* mode : {"read", "READ", "Write", "aPPend"}) {
        int32_t h = open(p, mode);
        EXPECT_NE(h, 0) << mode << " " << ctx->error;
        close(h);
    }
    for (const char* mode : {"", "READX", "rd", " read"}) {
        EXPECT_EQ(open(p, mode), 0) << mode;
        EXPECT_EQ(ctx->error, MSG_FILEOPEN_BAD_MODE) << mode;
    }
    // A missing file fails inside CreateFile, and that call's name appears in err_info.
    // open_entries then confirms that none of the failed opens kept a slot.
    EXPECT_EQ(open(path(L"missing.txt"), "READ"), 0);
    EXPECT_EQ(ctx->error, MSG_FILEOPEN_FAILED);
    EXPECT_NE(strstr(ctx->err_info, "CreateFile"), nullptr) << ctx->err_info;
    EXPECT_EQ(open_entries(), 0);
}

TEST_F(FileTest, HandleErrors)
{
    std::wstring p = file(L"errors.txt", "x\n");
    int32_t r = open(p, "READ");
    int32_t w = open(path(L"out.txt"), "WRITE");
    ASSERT_TRUE(r && w);
    // Reading a write handle, writing a read handle, and using unknown handles 12345 and 0 each
    // fail. The successful read and write that follow show the entries survived.
    EXPECT_EQ(read(w), "error 3087");
    EXPECT_EQ(write(r, "no"), MSG_FILEWRITE_NOT_WRITABLE);
    EXPECT_EQ(read(12345), "error 3082");
    EXPECT_EQ(read(0), "error 3082");
    EXPECT_EQ(write(12345, "no"), MSG_FILEWRITE_NOT_OPEN);
    EXPECT_EQ(close(12345), MSG_FILECLOSE_NOT_OPEN);
    // The failed calls left both handles working.
    EXPECT_EQ(read(r), "x");
    EXPECT_EQ(write(w, "yes"), 0);
    EXPECT_EQ(close(r), 0);
    // A second close of the same handle is refused, and the handle no longer reads, so close
    // really freed the slot.
    EXPECT_EQ(close(r), MSG_FILECLOSE_NOT_OPEN);
    EXPECT_EQ(read(r), "error 3082");
    EXPECT_EQ(close(w), 0);
    // FileWrite appends the default terminator, setting 1, which gives CR LF.
    EXPECT_EQ(content(path(L"out.txt")), "yes\r\n");
}

TEST_F(FileTest, TableHolds128)
{
    std::wstring p = file(L"many.txt", "x\n");
    std::vector<int32_t> handles;
    // The table fills to FILE_HANDLES entries. The next open fails with MSG_FILEOPEN_TOO_MANY, and
    // closing any one entry, here index 57, frees a slot that a new open takes.
    for (int i = 0; i < FILE_HANDLES; i++) {
        handles.push_back(open(p, "READ"));
        ASSERT_NE(handles.back(), 0) << i;
    }
    EXPECT_EQ(open(p, "READ"), 0);
    EXPECT_EQ(ctx->error, MSG_FILEOPEN_TOO_MANY);
    EXPECT_EQ(close(handles[57]), 0);
    int32_t again = open(p, "READ");
    EXPECT_NE(again, 0);
    EXPECT_EQ(read(again), "x");

    // Releasing the context closes them all: the file can then be opened
    // without sharing.
    fileio_close_all(ctx);
    EXPECT_EQ(open_entries(), 0);
    // Opening with share mode 0 succeeds only when no other handle to the file remains, which
    // proves fileio_close_all closed every system handle.
    HANDLE alone = CreateFileW(p.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE);
    CloseHandle(alone);
}

TEST_F(FileTest, WriteEncodingsAndTerminators)
{
    struct {
        const char* what;
        int unicode;
        int32_t term;
        std::wstring line;  // written as a wide string when it has non-ASCII
        std::string want;
    } cases[] = {
        {"ANSI CR LF", 0, 1, L"ab", "ab\r\nab\r\n"},
        {"ANSI LF", 0, 2, L"ab", "ab\nab\n"},
        {"ANSI CR", 0, 3, L"ab", "ab\rab\r"},
        {"ANSI tab", 0, 4, L"ab", "ab\tab\t"},
        {"ANSI nothing", 0, 0, L"ab", "abab"},
        {"wide line to ANSI", 0, 1, L"caf\x00E9", "caf\xE9\r\ncaf\xE9\r\n"},
        {"UTF-16", 1, 1, L"h\x00E9", BOM_LE + bytes_of(L"h\x00E9\r\nh\x00E9\r\n")},
        {"UTF-16 LF", 1, 2, L"ab", BOM_LE + bytes_of(L"ab\nab\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected bytes show the terminator codes: 1 is CR LF, 2 is LF, 3 is CR, 4 is tab and
        // 0 is nothing. Each line is written twice, so the terminator shows up between and after.
        fileio_set_terminator(ctx, c.term);
        std::wstring p = path(L"write.txt");
        int32_t h = open(p, "WRITE", c.unicode);
        ASSERT_NE(h, 0);
        // ASCII-only lines go through write() as bytes and others through write_w as wide text.
        // The "wide line to ANSI" case thus checks conversion to code page 1252.
        bool ascii = true;
        std::string narrow;
        for (wchar_t ch : c.line)
            ascii &= ch < 0x80, narrow += (char)ch;
        for (int i = 0; i < 2; i++)
            EXPECT_EQ(ascii ? write(h, narrow) : write_w(h, c.line), 0);
        EXPECT_EQ(close(h), 0);
        EXPECT_EQ(content(p), c.want);
    }
    fileio_set_terminator(ctx, 1);

    // What a Unicode writer wrote reads back the same.
    std::wstring p = path(L"round.txt");
    // A wide line and a narrow line from a Unicode writer must both read back as wide text through
    // one handle.
    int32_t h = open(p, "WRITE", 1);
    write_w(h, L"\x0416uk");
    write(h, "two");
    close(h);
    h = open(p, "READ", 1);
    // The first line is read directly to compare the full wide string, since read() would turn
    // U+0416 into '?'.
    BuiltinCall c(ctx, family_fileio, "fileread");
    c.integer(h);
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.result_wtext(), L"\x0416uk");
    EXPECT_EQ(read(h), "W:two");
    EXPECT_EQ(read(h), "W:*EOF*");
}

TEST_F(FileTest, AppendKeepsTheEncoding)
{
    struct {
        const char* what;
        std::string before;
        int unicode;
        std::string want;
    } cases[] = {
        {"ANSI", "a\r\n", 0, "a\r\nz\r\n"},
        {"UTF-16 LE, no second mark", BOM_LE + bytes_of(L"a\r\n"), 0,
         BOM_LE + bytes_of(L"a\r\nz\r\n")},
        {"UTF-16 BE", BOM_BE + swapped(bytes_of(L"a\r\n")), 0,
         BOM_BE + swapped(bytes_of(L"a\r\nz\r\n"))},
        {"new file, Unicode", "", 1, BOM_LE + bytes_of(L"z\r\n")},
        {"ANSI file, Unicode flag: no mark mid-file", "a\r\n", 1, "a\r\n" + bytes_of(L"z\r\n")},
    };
    // Append takes its encoding from the existing mark. A UTF-16 file is continued in its own byte
    // order with no second mark, even with flag 0. The Unicode flag on an existing ANSI file adds
    // UTF-16 bytes without a mark.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring p = path(L"append.txt");
        // Deleting first makes the new-file case start with no file. file() recreates it only when
        // there is content.
        DeleteFileW(p.c_str());
        if (!c.before.empty())
            file(L"append.txt", c.before);
        int32_t h = open(p, "APPEND", c.unicode);
        ASSERT_NE(h, 0);
        EXPECT_EQ(write(h, "z"), 0);
        EXPECT_EQ(close(h), 0);
        EXPECT_EQ(content(p), c.want);
    }
}

TEST_F(FileTest, SharingTimeOut)
{
    std::wstring p = file(L"locked.txt", "x\n");
    // Default write sharing is 0 (see FileSettings), so this APPEND handle blocks other opens.
    // With timeout 0 the READ open fails at once, and only the writer's entry remains.
    int32_t w = open(p, "APPEND");  // exclusive by default
    ASSERT_NE(w, 0);
    EXPECT_EQ(open(p, "READ", 0, 0), 0);
    EXPECT_EQ(ctx->error, MSG_FILEOPEN_FAILED);
    EXPECT_EQ(open_entries(), 1);

    // Retried while the other side lets go within the time-out.
    HANDLE raw = CreateFileW(path(L"held.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    // Another thread closes the exclusive raw handle after 150 ms. Timeout 1 makes FileOpen retry
    // until the open succeeds, and the file is empty because CREATE_ALWAYS made it.
    std::thread release([raw] {
        Sleep(150);
        CloseHandle(raw);
    });
    int32_t r = open(path(L"held.txt"), "READ", 0, 1);
    release.join();
    EXPECT_NE(r, 0) << ctx->error;
    EXPECT_EQ(read(r), "*EOF*");

    // Without limit, until the script is cancelled: no handle, no error.
    std::thread cancel([this] {
        Sleep(150);
        ctx->cancel_request = 1;
    });
    ctx->error = 0;
    EXPECT_EQ(open(p, "READ", 0, -1), 0);
    cancel.join();
    EXPECT_EQ(ctx->error, 0);
    EXPECT_EQ(open_entries(), 2);
    ctx->cancel_request = 0;
}

TEST_F(FileTest, FailedWriteKeepsTheHandle)
{
    // A pipe whose reader has gone: the write fails, the handle stays.
    std::wstring name = L"\\\\.\\pipe\\kor_fileio_" + std::to_wstring(GetCurrentProcessId());
    // A single-instance byte pipe whose client end the builtin opens for writing. The first write
    // arrives with CR LF; after the server end is closed, the next WriteFile fails.
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    int32_t h = open(name, "WRITE");
    ASSERT_NE(h, 0) << ctx->error;
    EXPECT_EQ(write(h, "sent"), 0);
    char got[16] = {};
    DWORD n = 0;
    ReadFile(server, got, sizeof got, &n, nullptr);
    EXPECT_EQ(std::string(got, n), "sent\r\n");
    CloseHandle(server);
    // Cleared so the check below sees only text set by this failed write.
    ctx->err_info[0] = 0;
    EXPECT_EQ(write(h, "lost"), MSG_FILEWRITE_FAILED);
    EXPECT_NE(strstr(ctx->err_info, "WriteFile"), nullptr) << ctx->err_info;
    // The failed write leaves the entry in the table, and a normal close still succeeds.
    EXPECT_EQ(open_entries(), 1);
    EXPECT_EQ(close(h), 0);
}

TEST_F(FileTest, WholeFiles)
{
    struct {
        const char* what;
        std::string data;
        const char* fn;
        std::wstring replacement;  // none when empty
        std::wstring want;
    } cases[] = {
        {"ANSI", "a\r\nb", "fileget", L"", L"a\r\nb"},
        {"NUL dropped", std::string("a\0b\0", 4), "fileget", L"", L"ab"},
        {"NUL replaced", std::string("a\0b", 3), "fileget", L"_x", L"a_b"},
        {"ANSI to Unicode", "caf\xE9", "filegetw", L"", L"caf\x00E9"},
        {"NUL replaced, Unicode", std::string("a\0b", 3), "filegetw", L"-", L"a-b"},
        {"UTF-16 to ANSI", BOM_LE + bytes_of(L"h\x00E9"), "fileget", L"", L"h\x00E9"},
        {"UTF-16", BOM_LE + bytes_of(L"\x0416!"), "filegetw", L"", L"\x0416!"},
        {"UTF-16 BE", BOM_BE + swapped(bytes_of(L"\x0416!")), "filegetw", L"", L"\x0416!"},
        {"empty", "", "fileget", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring p = file(L"whole.txt", c.data);
        BuiltinCall call(ctx, family_fileio, c.fn);
        call.wtext(p);
        bool wide = strcmp(c.fn, "filegetw") == 0;
        // The narrow form passes the replacement's first character followed by 'x'. The "a_b"
        // result shows that only the first character replaces each NUL.
        if (!c.replacement.empty()) {
            if (wide)
                call.wtext(c.replacement);
            else
                call.text(std::string(1, (char)c.replacement[0]) + "x");
        }
        ASSERT_EQ(call.run(), 0);
        if (wide) {
            EXPECT_EQ(call.result_wtext(), c.want);
        } else {
            // Narrows want by cutting each wchar_t to one byte, which matches code page 1252
            // output for U+00E9.
            std::string narrow;
            for (wchar_t ch : c.want)
                narrow += (char)ch;
            EXPECT_EQ(call.result_text(), narrow);
        }
    }

    // More than one 32 KB block.
    std::string big;
    // Decimal counters with CR LF are appended until at least 100,000 bytes, so the read spans
    // several 32 KB blocks and must still return the content unchanged.
    for (int i = 0; big.size() < 100000; i++)
        big += std::to_string(i) + "\r\n";
    std::wstring p = file(L"big.txt", big);
    BuiltinCall get(ctx, family_fileio, "fileget");
    get.wtext(p);
    ASSERT_EQ(get.run(), 0);
    EXPECT_EQ(get.result_text(), big);

    BuiltinCall missing(ctx, family_fileio, "filegetw");
    missing.wtext(path(L"missing.txt"));
    // A missing file gives MSG_FILE_OPEN_ERROR for whole-file reads, a different id from
    // FileOpen's MSG_FILEOPEN_FAILED.
    EXPECT_EQ(missing.run(), MSG_FILE_OPEN_ERROR);
}

TEST_F(FileTest, PutWritesExactly)
{
    std::wstring p = path(L"put.txt");
    // The longer old content must be truncated. fileput leaves exactly "a\nb", with no terminator
    // added and LF left as is.
    file(L"put.txt", "old content that is longer");
    BuiltinCall put(ctx, family_fileio, "fileput");
    put.wtext(p).text("a\nb");
    ASSERT_EQ(put.run(), 0);
    EXPECT_EQ(content(p), "a\nb");

    BuiltinCall putw(ctx, family_fileio, "fileputw");
    // fileputw must write the UTF-16 LE bytes with no byte order mark in front.
    putw.wtext(p).wtext(L"h\x00E9");
    ASSERT_EQ(putw.run(), 0);
    EXPECT_EQ(content(p), bytes_of(L"h\x00E9"));

    BuiltinCall bad(ctx, family_fileio, "fileput");
    // A file under folders that don't exist cannot be created, so fileput answers
    // MSG_FILE_OPEN_ERROR.
    bad.wtext(dir + L"\\no\\such\\folder\\x.txt").text("x");
    EXPECT_EQ(bad.run(), MSG_FILE_OPEN_ERROR);
}

TEST(FileSettings, DefaultsAndQueries)
{
    TestEngine engine;
    EngineContext* ctx = engine.ctx;
    // Each setter answers the previous value, and -1 only queries. The defaults are read sharing
    // FILE_SHARE_READ, write sharing 0, buffer -2 and terminator 1.
    EXPECT_EQ(fileio_set_read_share(ctx, -1), FILE_SHARE_READ);
    EXPECT_EQ(fileio_set_write_share(ctx, -1), 0);
    EXPECT_EQ(fileio_set_buffer_size(ctx, -1), -2);
    EXPECT_EQ(fileio_set_terminator(ctx, -1), 1);

    EXPECT_EQ(fileio_set_read_share(ctx, 0), FILE_SHARE_READ);
    EXPECT_EQ(fileio_read_share(ctx), 0u);
    EXPECT_EQ(fileio_set_buffer_size(ctx, 0), -2);
    EXPECT_EQ(fileio_buffer_size(ctx), 0);
    EXPECT_EQ(fileio_set_terminator(ctx, 0), 1);
    // 9 is not an accepted terminator, so the setting stays 0 and the call still answers that
    // current value.
    EXPECT_EQ(fileio_set_terminator(ctx, 9), 0);  // out of range: unchanged
    EXPECT_EQ(fileio_terminator(ctx), 0);
}

}  // namespace
