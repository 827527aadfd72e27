// Cases the mutation run (tests/mutate.py) showed missing: each one fails
// on a small fault that every other test let through.
#include "builtin_call.h"
#include "errors.h"
#include "eval_internal.h"
#include "fileio.h"
#include "fixture.h"
#include "msgids.h"
#include "numconv.h"
#include "syserr.h"
#include <string>
#include <thread>
#include <vector>

extern const BuiltinFamily family_chars;
extern const BuiltinFamily family_fileio;

namespace {

// Every free range of the address space reserved while it lives: a large
// allocation fails as on a machine out of memory (small ones may still be
// served from memory the process's heap already holds).
class AddressSpaceTaken {
public:
    AddressSpaceTaken()
    {
        for (SIZE_T size = (SIZE_T)1 << 30; size >= 64 * 1024;) {
            if (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                taken_.push_back(p);
            else
                size /= 2;
        }
    }
    ~AddressSpaceTaken()
    {
        for (void* p : taken_)
            VirtualFree(p, 0, MEM_RELEASE);
    }
    AddressSpaceTaken(const AddressSpaceTaken&) = delete;
    AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;

private:
    std::vector<void*> taken_;
};

// A text exactly as long as the buffer: cut by one for the terminator,
// and nothing written past the buffer.
TEST_F(EngineTest, FloatToTextCutsAtTheExactSize)
{
    ctx->decimals = -1;
    struct Case { double value; const char* full; } cases[] = {{2.5, "2.5"}, {-0.25, "-0.25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full);
        const int size = (int)strlen(c.full);
        char buf[16];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(float_to_text(ctx, c.value, buf, size), size - 1);
        EXPECT_EQ(std::string(buf), std::string(c.full, size - 1));
        EXPECT_EQ(buf[size], '#');
        EXPECT_EQ(float_to_text(ctx, c.value, buf, size + 1), size);
        EXPECT_STREQ(buf, c.full);
    }
}

// A pipe whose writer sends a few bytes to the first reader and goes away:
// the reader's next ReadFile fails (a broken pipe) after the data.
class VanishingWriter {
public:
    explicit VanishingWriter(const char* data)
        : name_(L"\\\\.\\pipe\\kor_vanishing_" + std::to_wstring(GetCurrentProcessId()))
    {
        HANDLE server = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                         1, 64, 64, 0, nullptr);
        EXPECT_NE(server, INVALID_HANDLE_VALUE);
        if (server == INVALID_HANDLE_VALUE)
            return;
        thread_ = std::thread([server, data] {
            if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
                DWORD done = 0;
                WriteFile(server, data, (DWORD)strlen(data), &done, nullptr);
            }
            CloseHandle(server);
        });
    }
    ~VanishingWriter()
    {
        // Should nobody have connected, this does: the writer never waits for good.
        HANDLE client = CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
        if (thread_.joinable())
            thread_.join();
    }
    const std::wstring& name() const { return name_; }

private:
    std::wstring name_;
    std::thread thread_;
};

// A read that fails half-way reports a read error, whatever came before it:
// FileGet for the whole file, FileRead for a line.
TEST_F(EngineTest, FileGetReportsAFailedRead)
{
    ctx->code_page = 1252;
    for (const char* fn : {"fileget", "filegetw"}) {
        SCOPED_TRACE(fn);
        VanishingWriter pipe("partial");
        BuiltinCall get(ctx, family_fileio, fn);
        get.wtext(pipe.name());
        EXPECT_EQ(get.run(), MSG_FILE_READ_ERROR);
        EXPECT_NE(strstr(ctx->err_info, "ReadFile"), nullptr) << ctx->err_info;
    }
}

TEST_F(EngineTest, FileReadReportsAFailedRead)
{
    ctx->code_page = 1252;
    fileio_set_buffer_size(ctx, 4096);  // a pipe has no size to size the buffer by
    VanishingWriter pipe("no line end");
    BuiltinCall open(ctx, family_fileio, "fileopen");
    open.wtext(pipe.name()).text("READ").integer(0).integer(0);
    ASSERT_EQ(open.run(), 0);
    const int32_t h = open.result_int();
    ctx->err_info[0] = 0;
    BuiltinCall read(ctx, family_fileio, "fileread");
    read.integer(h);
    EXPECT_EQ(read.run(), MSG_FILE_READ_ERROR);
    EXPECT_NE(strstr(ctx->err_info, "ReadFile"), nullptr) << ctx->err_info;
    BuiltinCall close(ctx, family_fileio, "fileclose");
    close.integer(h);
    EXPECT_EQ(close.run(), 0);
}

// IsNumber and IsFloat of COM values: a BSTR by its text, anything else by
// whether it converts to a double.
TEST_F(EngineTest, IsNumberOfComValues)
{
    BuiltinFn is_number = nullptr;
    for (size_t i = 0; i < family_chars.count; i++)
        if (strcmp(family_chars.entries[i].name, "isnumber") == 0)
            is_number = family_chars.entries[i].fn;
    ASSERT_NE(is_number, nullptr);
    struct Case { const char* what; VARTYPE vt; const wchar_t* text; int32_t want; } cases[] = {
        {"numeric BSTR", VT_BSTR, L"12.5", 1},
        {"other BSTR", VT_BSTR, L"twelve", 0},
        {"integer", VT_I4, nullptr, 1},
        {"null", VT_NULL, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArgumentBlock block{};
        ValueRecord& v = block.arg[1];
        v.type = VT_KCOM;
        v.slot = -1;
        v.table = -1;
        VariantInit(&v.variant);
        V_VT(&v.variant) = c.vt;
        if (c.vt == VT_BSTR)
            V_BSTR(&v.variant) = SysAllocString(c.text);
        else if (c.vt == VT_I4)
            V_I4(&v.variant) = 7;
        ValueRecord result{};
        dispatch_init_result(ctx, &result);
        CallDesc call{ctx, 0, 1, &result, block.arg, false, 0, "isnumber"};
        is_number(&call);
        EXPECT_EQ(ctx->error, 0);
        EXPECT_EQ(result.type, VT_KINT);
        EXPECT_EQ(result.integer, c.want);
        VariantClear(&v.variant);
    }
}

// LastError answers the specific code behind the composite ones: the
// extender's severities and the errors already reported elsewhere.
TEST_F(EngineTest, LastErrorBehindCompositeCodes)
{
    ctx->ext_error = 204;
    struct Case { int32_t last; int32_t want; } cases[] = {
        {MSG_EXT_MINOR_ERROR, 204},
        {MSG_EXT_MODERATE_ERROR, 204},
        {MSG_EXT_SEVERE_ERROR, 204},
        {MSG_ERROR_REPORTED_IN_CALL, 204},
        {MSG_USER_ERROR_REPORTED, 204},
        {MSG_ERROR_REPORTED_IN_CALL - 1, MSG_ERROR_REPORTED_IN_CALL - 1},
        {MSG_USER_ERROR_REPORTED + 1, MSG_USER_ERROR_REPORTED + 1},
        {MSG_DIVIDE_BY_ZERO, MSG_DIVIDE_BY_ZERO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        ctx->last_error = c.last;
        EXPECT_EQ(err_last(ctx), c.want);
    }
}

// A host's text that cannot be copied: no memory, and the old value stays.
TEST_F(EngineTest, SetTextWithoutMemoryKeepsTheOldValue)
{
    const uint16_t old = vars_set_int(ctx, "a", 7);
    ASSERT_NE(old, 0);
    const std::string big(64 << 20, 'x');
    uint16_t slot;
    int32_t error;
    {
        AddressSpaceTaken taken;
        ctx->error = 0;
        slot = vars_set_text(ctx, "a", big.c_str());
        error = ctx->error;
    }
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(error, MSG_NO_MEMORY);
    EXPECT_EQ(ctx->vars.slots[old].type, VT_KINT);
    EXPECT_EQ(ctx->vars.slots[old].integer, 7);
}

// A line that cannot be converted for lack of memory (a narrow line for a
// UTF-16 file) is not written and says so.
TEST(FileWrite, LineWithoutMemoryForItsConversion)
{
    TestEngine engine({.heap_commit = 1 << 20, .heap_reserve = 64 << 20});
    EngineContext* ctx = engine.ctx;
    ctx->code_page = 1252;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring name = std::wstring(temp) + L"kor_convert_" + std::to_wstring(GetCurrentProcessId());
    BuiltinCall open(ctx, family_fileio, "fileopen");
    open.wtext(name).text("WRITE").integer(1).integer(0);
    ASSERT_EQ(open.run(), 0);
    const int32_t h = open.result_int();
    BuiltinCall write(ctx, family_fileio, "filewrite");
    write.integer(h).text(std::string(24 << 20, 'x'));
    int32_t error;
    {
        AddressSpaceTaken taken;
        error = write.run();
    }
    EXPECT_EQ(error, MSG_NO_MEMORY);
    BuiltinCall close(ctx, family_fileio, "fileclose");
    close.integer(h);
    EXPECT_EQ(close.run(), 0);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data));
    EXPECT_LE(data.nFileSizeLow, 2u) << "at most the byte-order mark";
    DeleteFileW(name.c_str());
}

// A failed call's system text ends where its words end: the line break and
// blanks the system adds are cut.
TEST_F(EngineTest, SystemTextWithoutItsLineBreak)
{
    for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        SCOPED_TRACE(code);
        ctx->err_info[0] = 0;
        err_append_system(ctx, "CreateFile", code);
        const std::string info = ctx->err_info;
        ASSERT_GT(info.size(), 40u) << info;
        EXPECT_EQ(info.find_first_of("\r\n"), std::string::npos) << info;
        EXPECT_NE(info.back(), ' ') << info;
    }
}

// A pointer's text reads back with its hex digits in either case (the
// identity of the frame is all F's and A's here); the tag stays as it is.
TEST_F(EngineTest, PointerTextsReadInEitherCase)
{
    FrameEntry& f = ctx->frames[1];
    const FrameEntry saved = f;
    f.handle = (HGLOBAL)(uintptr_t)0xFEDCBA9F;
    f.serial = 0xABCDEFFA;
    f.tick = 0xFFFFAAAA;
    ValueRecord p;
    vars_init_value(&p);
    ASSERT_TRUE(evaluator::make_pointer(ctx, 1, "target", &p));
    std::string upper = heap_text(ctx, p.text), lower = upper;
    const size_t tag = upper.find("0001");
    ASSERT_NE(tag, std::string::npos);
    CharLowerBuffA(lower.data() + tag, (DWORD)(lower.size() - tag));
    ASSERT_NE(upper, lower);
    for (const std::string& text : {upper, lower}) {
        SCOPED_TRACE(text);
        int level = -1;
        char name[VARNAMESIZE + 1] = "";
        ctx->error = 0;
        EXPECT_TRUE(evaluator::parse_pointer(ctx, text.c_str(), &level, name));
        EXPECT_EQ(ctx->error, 0);
        EXPECT_EQ(level, 1);
        EXPECT_STREQ(name, "target");
    }
    val_clear(ctx, &p);
    f = saved;
}

}  // namespace
