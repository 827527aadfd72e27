// The engine's services for extenders, called as an extender calls them:
// through the context's memory handle, during a run (the variable table
// locked), and leaving the context's error code as they found it.
#include "fixture.h"
#include "arrays.h"
#include "binary.h"
#include "eval.h"
#include "korext.h"
#include "msgids.h"
#include "script_run.h"
#include "settings.h"
#include <cstdio>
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

extern "C" {
int32_t WINAPI DllArrayServices(HGLOBAL, ExtValue*, int32_t, void*, int32_t, int32_t);
int32_t WINAPI DllArrHandler(HGLOBAL, ExtValue*, int32_t, int32_t, int32_t, int32_t, int32_t,
                             ExtValue*, int32_t, int32_t);
}

// An array the extender makes is its own reference: stored in a variable the
// array gains one, released by the extender it keeps the variable's.
TEST_F(EngineTest, ArrayServicesReferences)
{
    HGLOBAL h = ctx->self;
    ExtValue arr{};
    int32_t dims[5] = {3};
    ASSERT_EQ(DllArrayServices(h, &arr, sizeof arr, dims, sizeof dims, 2), 0);
    ArrayHeader* a = arr_header((uint32_t)arr.text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->holders, 1u);
    ASSERT_EQ(DllVarHandler(h, "kept", &arr, sizeof arr, 2), 0);
    EXPECT_EQ(a->holders, 2u);
    ExtValue keep = arr;
    ASSERT_EQ(DllArrayServices(h, &arr, sizeof arr, nullptr, 0, 4), 0);
    EXPECT_EQ(arr.type, 0u);
    EXPECT_EQ(a->holders, 1u);
    // The variable's array is whole: an element set and read back.
    char own[] = "x";
    ExtValue v = text_value(own);
    EXPECT_EQ(DllArrHandler(h, &keep, 2, 0, 0, 0, 0, &v, sizeof v, 2), 0);
    ExtValue back{};
    EXPECT_EQ(DllArrHandler(h, &keep, 2, 0, 0, 0, 0, &back, sizeof back, 1), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(back.text), "x");
    // A handle that is no array block is refused, not followed.
    ExtValue bogus{};
    bogus.type = VT_KARRAY;
    bogus.text = (uintptr_t)&bogus;
    int32_t d[8];
    EXPECT_EQ(DllArrayServices(h, &bogus, sizeof bogus, d, sizeof d, 1), 4);
    EXPECT_EQ(DllArrHandler(h, &bogus, 0, 0, 0, 0, 0, &back, sizeof back, 1), 10);
    EXPECT_EQ(DllVarHandler(h, "other", &bogus, sizeof bogus, 2), 10);
    vars_drop(ctx, "kept");
}

// DLLServices requests 43 and 44 reach a buffer by the handle in text2 when
// text1 is empty; 46 refuses to overwrite an array (no box in quiet mode)
// and leaves it as it was.
TEST_F(EngineTest, ServicesBuffersAndRefusals)
{
    HGLOBAL h = ctx->self;
    int32_t b = binary_alloc(ctx, 8);
    ASSERT_GT(b, 0);
    const char* by_handle = reinterpret_cast<const char*>((uintptr_t)b);
    EXPECT_EQ(DLLServices(h, 43, "", by_handle, 2, 0), 8u);
    EXPECT_EQ(DLLServices(h, 44, "", by_handle, 7, 5), 6u);  // a byte at 5: end of data 6
    EXPECT_EQ(DLLServices(h, 44, "", by_handle, 7, 8), 6u);  // beyond the size: refused
    EXPECT_EQ(DLLServices(h, 43, "", reinterpret_cast<const char*>(12), 2, 0), 0u);
    binary_free(ctx, b);

    ValueRecord arr;
    vars_init_value(&arr);
    ASSERT_EQ(CreateMyArray(ctx, &arr, 2, 0, 0, 0, 0, 0, 1), 1);
    ASSERT_TRUE(eval_store_variable(ctx, "arr", &arr));
    vars_release(ctx, &arr, 0, REC_VALUE);
    ctx->quiet = 1;
    char text[] = "plain";
    EXPECT_EQ(DLLServices(h, 46, "arr", nullptr, 0, (uintptr_t)text), 0u);
    uint16_t slot = vars_search(ctx, "arr");
    ASSERT_NE(slot, VAR_NONE);
    EXPECT_TRUE(ctx->vars.slots[slot].type & VT_KARRAY);
    EXPECT_EQ(DLLServices(h, 46, "plainvar", nullptr, 0, (uintptr_t)text), 1u);
    ctx->quiet = 0;
    vars_drop(ctx, "arr");
    vars_drop(ctx, "plainvar");
}

namespace {

// The test extender beside the tests' folder (build/kortestext.dll).
std::string test_extender()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    p.resize(p.find_last_of('\\'));
    return p.substr(0, p.find_last_of('\\') + 1) + "kortestext.dll";
}

int32_t int_of(EngineContext* ctx, const char* name)
{
    uint16_t slot = vars_search(ctx, name);
    return slot == VAR_NONE ? -999999 : ctx->vars.slots[slot].integer;
}

}  // namespace

// Extenders loaded by a run are unloaded when it ends: the library is
// released, and the next run of the same engine does not know their
// functions until it loads the extender again. Loading it twice in a run
// uses one slot and enters its functions once.
TEST_F(EngineTest, ExtendersUnloadedAtRunEnd)
{
    const std::string dll = test_extender();
    ASSERT_NE(GetFileAttributesA(dll.c_str()), INVALID_FILE_ATTRIBUTES) << dll;
    const std::string load = "a = AddExtender(\"" + dll + "\")\n";
    script_run_prepare(ctx);  // reports go nowhere: nobody answers a box here

    run_script(ctx, (load + "r = xtAnswer(1)\nn = xtService(14, 0)\n").c_str());
    EXPECT_EQ(ctx->run_stopped, 0);
    EXPECT_EQ(int_of(ctx, "r"), -42);
    EXPECT_EQ(int_of(ctx, "n"), 1);
    EXPECT_EQ(ctx->ext_count, 0);
    EXPECT_EQ(ctx->nNextExtEntry, 0);
    EXPECT_EQ(GetModuleHandleA(dll.c_str()), nullptr);  // released

    vars_set_int(ctx, "r", 0);
    run_script(ctx, "r = xtAnswer(1)\n");
    EXPECT_EQ(ctx->run_stopped, 1);
    EXPECT_EQ(ctx->last_error, MSG_UNINITIALIZED_VARIABLE);
    EXPECT_EQ(int_of(ctx, "r"), 0);

    run_script(ctx, (load + "b = AddExtender(\"" + dll + "\")\nr = xtAnswer(1)\nn = xtService(14, 0)\n").c_str());
    EXPECT_EQ(ctx->run_stopped, 0);
    EXPECT_EQ(int_of(ctx, "b"), 1);
    EXPECT_EQ(int_of(ctx, "r"), -42);
    EXPECT_EQ(int_of(ctx, "n"), 1);
}

// DLLServices on a window of ours: 18 places it on the 1000-by-1000 screen,
// 17 writes its place to KORSETUP.INI (what 18 asked for, within rounding), 19
// activates it by the beginning of its title (and fails with 1045 for a
// title no window has, leaving the error for the script).
TEST_F(EngineTest, ServicesWindows)
{
    HWND w = CreateWindowExA(0, "STATIC", "kor svc19 window of the test", WS_OVERLAPPEDWINDOW, 0,
                             0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(w);
    ShowWindow(w, SW_SHOWNORMAL);
    ctx->window_retries = 0;
    ctx->settings_ready = 1;
    HGLOBAL h = ctx->self;
    const uintptr_t number = (uintptr_t)w;
    ASSERT_EQ(DLLServices(h, 18, "100, 200, 600, 700", nullptr, number, 0), 1u);
    RECT r;
    GetWindowRect(w, &r);
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_NEAR(r.left, cx / 10, 2);
    EXPECT_NEAR(r.top, cy / 5, 2);
    EXPECT_NEAR(r.right, cx * 6 / 10, 2);
    EXPECT_NEAR(r.bottom, cy * 7 / 10, 2);
    EXPECT_EQ(DLLServices(h, 18, "100,200", nullptr, number, 0), 0u);  // four numbers or none
    EXPECT_EQ(DLLServices(h, 18, "0,0,500,500", nullptr, 12, 0), 0u);  // no such window

    ASSERT_EQ(DLLServices(h, 17, "korsvc19unit", nullptr, number, 0), 1u);
    char place[64] = "";
    settings_read("Windows", "korsvc19unit", "", place, sizeof place);
    // As WinPosition gives it: pixels back on the grid, within rounding.
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    ASSERT_EQ(sscanf(place, "%d,%d,%d,%d", &x1, &y1, &x2, &y2), 4) << place;
    EXPECT_NEAR(x1, 100, 2);
    EXPECT_NEAR(y1, 200, 2);
    EXPECT_NEAR(x2, 600, 2);
    EXPECT_NEAR(y2, 700, 2);
    settings_write("Windows", "korsvc19unit", nullptr);

    EXPECT_EQ(DLLServices(h, 19, "kor svc19 window", nullptr, 0, 0), 1u);
    EXPECT_EQ(ctx->error, 0);
    EXPECT_EQ(DLLServices(h, 19, "kor svc19 no such window", nullptr, 0, 0), 0u);
    EXPECT_EQ(ctx->error, MSG_WINACTIVATE_NOT_FOUND);
    ctx->error = 0;
    DestroyWindow(w);
}
