// The engine's services for extenders, called as an extender calls them:
// through the context's memory handle, during a run (the variable table
// locked), and leaving the context's error code as they found it.
#include "fixture.h"
#include "binary.h"
#include "korext.h"
#include <string>

extern "C" {
int32_t WINAPI DllVarHandler(HGLOBAL, const char*, ExtValue*, int32_t, int32_t);
int32_t WINAPI DllVarHandlerW(HGLOBAL, const wchar_t*, ExtValue*, int32_t, int32_t);
int32_t WINAPI DllBinaryServices(HGLOBAL, int32_t, int32_t, int32_t);
int32_t WINAPI DllStoreErrorInfo(HGLOBAL, const char*);
uintptr_t WINAPI DLLServices(HGLOBAL, int32_t, const char*, const char*, uintptr_t, uintptr_t);
}

namespace {

ExtValue text_value(const char* s)
{
    ExtValue v{};
    v.type = VT_KSTR;
    v.text = (uintptr_t)s;
    return v;
}

}  // namespace

// Each status of DllVarHandler's checks, and the error code left alone.
TEST_F(EngineTest, VarHandlerChecks)
{
    HGLOBAL h = ctx->self;
    vars_set_text(ctx, "present", "x");
    const std::string long67(67, 'a'), long68(68, 'a');
    ExtValue v{};
    struct Case {
        const char* name;
        int32_t size;
        int32_t request;
        int32_t want;
    } cases[] = {
        {"", 40, 1, 2},               // empty name
        {long68.c_str(), 40, 1, 3},   // 68 characters
        {long67.c_str(), 40, 1, 7},   // 67: checked, but there is no such variable
        {"present", 39, 1, 4},        // a record below 40 bytes
        {"present", 40, 7, 12},       // unknown request
        {"absent", 40, 5, 7},
        {"PRESENT", 40, 5, 0},        // names are case-insensitive
        {"absent", 0, 3, 0},          // dropping needs no record
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        ctx->error = 1234;
        EXPECT_EQ(DllVarHandler(h, c.name, &v, c.size, c.request), c.want);
        EXPECT_EQ(ctx->error, 1234);  // a service never leaves its own code behind
    }
    EXPECT_EQ(DllVarHandler(nullptr, "present", &v, 40, 1), 5);
    EXPECT_NE(ctx->vars.slots, nullptr);  // the run's table stays locked
    ctx->error = 0;
}

// A string that points into the engine's own heap is refused on set, and
// the variable keeps its value; a string of the extender's own is copied.
TEST_F(EngineTest, VarHandlerSetCopiesForeignText)
{
    HGLOBAL h = ctx->self;
    uint32_t off = heap_copy(ctx, "inside");
    ExtValue v = text_value(heap_text(ctx, off));
    vars_set_text(ctx, "t", "old");
    EXPECT_EQ(DllVarHandler(h, "t", &v, sizeof v, 2), 16);
    char buf[16];
    ASSERT_EQ(vars_to_text(ctx, "t", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "old");

    char own[] = "new";
    v = text_value(own);
    EXPECT_EQ(DllVarHandler(h, "t", &v, sizeof v, 2), 0);
    own[0] = 'X';  // the variable holds a copy
    ASSERT_EQ(vars_to_text(ctx, "t", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "new");
    VFree(ctx, off);
}

// Getting asks for a form: an ANSI-only value read as UTF-16 gains that form.
TEST_F(EngineTest, VarHandlerGetForms)
{
    HGLOBAL h = ctx->self;
    vars_set_text(ctx, "a", "abc");
    ExtValue v{};
    ASSERT_EQ(DllVarHandlerW(h, L"a", &v, sizeof v, 4), 0);
    EXPECT_EQ(v.type & (VT_KSTR | VT_KWSTR), (uint32_t)VT_KWSTR);
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(v.text), L"abc");
    ASSERT_EQ(DllVarHandlerW(h, L"a", &v, sizeof v, 1), 0);
    EXPECT_EQ(v.type & (VT_KSTR | VT_KWSTR), (uint32_t)VT_KSTR);
    EXPECT_STREQ(reinterpret_cast<const char*>(v.text), "abc");
}

TEST_F(EngineTest, BinaryServices)
{
    HGLOBAL h = ctx->self;
    int32_t b = DllBinaryServices(h, 0, 8, 1);
    ASSERT_GE(b, BINARY_HANDLE_BASE);
    EXPECT_EQ(DllBinaryServices(h, b, 0, 5), 8);
    EXPECT_EQ(DllBinaryServices(h, b, 9, 6), -7);  // beyond the size
    EXPECT_EQ(DllBinaryServices(h, b, 8, 6), 0);   // answers the old end of data
    EXPECT_EQ(DllBinaryServices(h, b, 0, 4), 8);
    EXPECT_EQ(DllBinaryServices(h, b, 0, 9), -8);
    EXPECT_EQ(DllBinaryServices(h, b, 0, 2), 0);
    EXPECT_EQ(DllBinaryServices(h, b, 0, 5), -2);  // freed
    EXPECT_EQ(DllBinaryServices(h, 12, 0, 4), -2);
    // Every buffer in use: -5, and nothing of the engine's error stays.
    int32_t n = 0;
    while (DllBinaryServices(h, 0, 1, 1) > 0)
        ++n;
    EXPECT_EQ(n, BINARY_BUFFERS);
    EXPECT_EQ(DllBinaryServices(h, 0, 1, 1), -5);
    EXPECT_EQ(ctx->error, 0);
    binary_free_all(ctx);
}

TEST_F(EngineTest, StoreErrorInfoAppends)
{
    HGLOBAL h = ctx->self;
    err_clear_info(ctx);
    EXPECT_EQ(DllStoreErrorInfo(h, "first"), 0);
    EXPECT_EQ(DllStoreErrorInfo(h, ""), 0);
    EXPECT_EQ(DllStoreErrorInfo(h, "second"), 0);
    EXPECT_STREQ(ctx->err_info, "first\n\n----------------------------------------\n\240\nsecond");
    EXPECT_EQ(DllStoreErrorInfo(nullptr, "x"), 2);
    err_clear_info(ctx);
}

// A handle that is not this engine's context (a small block, a large block
// that is no context, a block already freed) is refused by every service
// with its "context cannot be locked" answer, and touches nothing.
TEST_F(EngineTest, ForeignContextHandles)
{
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    HGLOBAL large = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
    HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
    {
        // A copy of a real context's record, as a stale handle might show.
        auto* copy = static_cast<EngineContext*>(GlobalLock(large));
        memcpy(copy, ctx, sizeof *ctx);
        GlobalUnlock(large);
    }
    GlobalFree(freed);
    vars_set_text(ctx, "present", "x");
    for (HGLOBAL h : {small, large, freed}) {
        ExtValue v{};
        EXPECT_EQ(DllVarHandler(h, "present", &v, sizeof v, 5), 5);
        EXPECT_EQ(DllVarHandlerW(h, L"present", &v, sizeof v, 5), 5);
        EXPECT_EQ(DllBinaryServices(h, 0, 8, 1), -3);
        EXPECT_EQ(DllStoreErrorInfo(h, "x"), 2);
        EXPECT_EQ(DLLServices(h, 31, "", "", 0, 0), 0u);
    }
    EXPECT_EQ(DLLServices(ctx->self, 31, "", "", 0, 0), 1u);  // the real one answers
    EXPECT_EQ(ctx->err_info[0], 0);
    GlobalFree(small);
    GlobalFree(large);
}
