// Crash containment: the guard around the run catches what nothing inside
// handles, and a run abandoned in the middle leaves the engine ready for
// the next one.
#include "fixture.h"
#include "errors.h"
#include "faults.h"
#include "msgids.h"
#include "runner.h"
#include "script_run.h"
#include "udf.h"
#include <cstring>
#include <string>

namespace {

void* chain_head()
{
    void* p;
    asm volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

volatile int zero;

void write_null(void*) { *static_cast<volatile int*>(nullptr) = 1; }
void read_bad(void*) { (void)*reinterpret_cast<volatile int*>(0x10); }
void divide(void* out) { *static_cast<int*>(out) = 7 / zero; }
void raise(void*) { RaiseException(0xE0DE0002, 0, 0, nullptr); }
void fine(void* out) { *static_cast<int*>(out) = 42; }

__attribute__((noinline)) int recurse(int depth)
{
    volatile char pad[512];
    pad[0] = (char)depth;
    return recurse(depth + 1) + pad[0];
}
void overflow(void* out) { *static_cast<int*>(out) = recurse(0); }

struct OverflowResult {
    bool returned = true;
    Fault fault{};
    bool chain_intact = false;
} overflow_result;

DWORD WINAPI overflow_thread(void* p)
{
    auto* r = static_cast<OverflowResult*>(p);
    void* head = chain_head();
    int out = 0;
    r->returned = fault_guard(overflow, &out, &r->fault);
    r->chain_intact = chain_head() == head;
    return 0;
}

// An exception that a handler inside takes is none of the guard's business.
void handled_inside(void* out)
{
    Fault inner{};
    *static_cast<int*>(out) = fault_guard(write_null, nullptr, &inner) ? 1 : 2;
}

// A library of the tests, built beside the tests' folder.
std::string test_library(const char* name)
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    p.resize(p.find_last_of('\\'));
    return p.substr(0, p.find_last_of('\\') + 1) + name;
}

int frames_in_use(EngineContext* ctx)
{
    int n = 0;
    for (int level = 1; level <= MAX_FRAME_LEVEL; ++level)
        n += ctx->frames[level].handle != nullptr;
    return n;
}

}  // namespace

TEST(FaultGuard, CatchesWhatTheBodyDoesNotHandle)
{
    struct Case {
        const char* name;
        void (*body)(void*);
        uint32_t code;
        int32_t access;
        uintptr_t target;
    } cases[] = {
        {"write to null", write_null, EXCEPTION_ACCESS_VIOLATION, 1, 0},
        {"read from 0x10", read_bad, EXCEPTION_ACCESS_VIOLATION, 0, 0x10},
        {"integer division by zero", divide, EXCEPTION_INT_DIVIDE_BY_ZERO, -1, 0},
        {"software exception", raise, 0xE0DE0002, -1, 0},
    };
    void* head = chain_head();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int out = 0;
        Fault f{};
        EXPECT_FALSE(fault_guard(c.body, &out, &f));
        EXPECT_EQ(f.code, c.code);
        EXPECT_EQ(f.access, c.access);
        EXPECT_EQ(f.target, c.target);
        EXPECT_EQ(chain_head(), head);  // every record inside is unlinked
    }
    int out = 0;
    Fault f{};
    EXPECT_TRUE(fault_guard(fine, &out, &f));
    EXPECT_EQ(out, 42);
    EXPECT_TRUE(fault_guard(handled_inside, &out, &f));
    EXPECT_EQ(out, 2);
    EXPECT_EQ(chain_head(), head);
}

// A stack overflow uses up the guard page of its thread's stack: on a thread
// of its own, so that the tests' thread keeps its guard.
TEST(FaultGuard, CatchesStackOverflow)
{
    HANDLE t = CreateThread(nullptr, 256 * 1024, overflow_thread, &overflow_result,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
    EXPECT_FALSE(overflow_result.returned);
    EXPECT_EQ(overflow_result.fault.code, (uint32_t)EXCEPTION_STACK_OVERFLOW);
    EXPECT_TRUE(overflow_result.chain_intact);
}

class FaultRunTest : public EngineTest {
protected:
    void SetUp() override { script_run_prepare(ctx); }
    void TearDown() override { udf_release_all(ctx); }
};

// The fault strikes two functions deep, inside an If, loops and a Switch:
// the abandoned run must leave no entry,
// no frame and no binding behind, and the next run works as on a fresh
// engine (variables, functions, loops).
TEST_F(FaultRunTest, AbandonedRunLeavesTheEngineReady)
{
    const std::string dll = test_library("kortestext.dll");
    ASSERT_NE(GetFileAttributesA(dll.c_str()), INVALID_FILE_ATTRIBUTES) << dll;
    const std::string faulting =
        "AddExtender(\"" + dll + "\")\n"
        "#DefineFunction inner(k)\n"
        "  s = \"inner\" : k\n"
        "  Switch k\n"
        "    Case 1\n"
        "      Return xtFault(k)\n"
        "  EndSwitch\n"
        "#EndFunction\n"
        "#DefineFunction outer(k)\n"
        "  While 1\n"
        "    For i = 1 To 3\n"
        "      r = inner(k)\n"
        "    Next\n"
        "  EndWhile\n"
        "#EndFunction\n"
        "g = 5\n"
        "If g == 5\n"
        "  x = outer(1)\n"
        "EndIf\n"
        "g = 6\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(run_script(ctx, faulting.c_str()), RUN_STOP);
        EXPECT_EQ(ctx->run_stopped, 1);
        EXPECT_EQ(ctx->last_error, MSG_FAULT);
        EXPECT_EQ(ctx->struct_count, 0);
        EXPECT_EQ(ctx->in_loop, 0);
        EXPECT_EQ(ctx->vars.level, 0);
        EXPECT_EQ(frames_in_use(ctx), 0);
        EXPECT_EQ(ctx->udf_running, -1);
        EXPECT_EQ(ctx->udf_depth, 0);
        EXPECT_EQ(ctx->run_level, 0);
        EXPECT_EQ(ctx->calling, 0);
        EXPECT_EQ(ctx->ext_count, 0);  // the extender was let go at the run's end
        uint16_t g = vars_search(ctx, "g");
        ASSERT_NE(g, VAR_NONE);
        EXPECT_EQ(ctx->vars.slots[g].integer, 5);  // the global table is current again
        EXPECT_EQ(vars_search(ctx, "s"), VAR_NONE);  // a function's variable is not
    }
    EXPECT_EQ(run_script(ctx, "#DefineFunction twice(n)\n"
                              "  m = n * 2\n"
                              "  Return m\n"
                              "#EndFunction\n"
                              "t = 0\n"
                              "For i = 1 To 4\n"
                              "  t = t + twice(i)\n"
                              "Next\n"),
              RUN_ON);
    EXPECT_EQ(ctx->run_stopped, 0);
    uint16_t t = vars_search(ctx, "t");
    ASSERT_NE(t, VAR_NONE);
    EXPECT_EQ(ctx->vars.slots[t].integer, 20);
    EXPECT_EQ(frames_in_use(ctx), 0);
}

// A fault inside a callback's function, called by a library function that
// DllCall called: the callback's entry contains it (DllCall's own handler
// further out would abandon the function half-way), the engine is set back
// to the callback's entry, and the statement with DllCall stops the run.
TEST_F(FaultRunTest, FaultInCallbackStopsTheRunCleanly)
{
    const std::string ext = test_library("kortestext.dll");
    const std::string lib = test_library("kordlltest.dll");
    ASSERT_NE(GetFileAttributesA(lib.c_str()), INVALID_FILE_ATTRIBUTES) << lib;
    const std::string faulting =
        "AddExtender(\"" + ext + "\")\n"
        "#DefineFunction cb(i)\n"
        "  local = \"in cb\"\n"
        "  For j = 1 To 2\n"
        "    x = xtFault(1)\n"
        "  Next\n"
        "#EndFunction\n"
        "#DefineFunction caller()\n"
        "  h = DllCallbackCreate(\"cb\", \"long\", \"long\")\n"
        "  While 1\n"
        "    r = DllCall(\"" + lib + "\", long:\"sum_calls\", callback:h, long:2)\n"
        "    went = 1\n"
        "  EndWhile\n"
        "#EndFunction\n"
        "ErrorMode(@OFF)\n"
        "g = 5\n"
        "y = caller()\n"
        "g = 6\n";
    EXPECT_EQ(run_script(ctx, faulting.c_str()), RUN_STOP);
    EXPECT_EQ(ctx->run_stopped, 1);
    EXPECT_EQ(err_last(ctx), MSG_FAULT);  // behind "reported inside a function"
    EXPECT_EQ(ctx->struct_count, 0);
    EXPECT_EQ(ctx->vars.level, 0);
    EXPECT_EQ(frames_in_use(ctx), 0);
    EXPECT_EQ(ctx->udf_depth, 0);
    EXPECT_EQ(ctx->run_level, 0);
    EXPECT_EQ(ctx->dll_callbacks_busy, 0);
    uint16_t g = vars_search(ctx, "g");
    ASSERT_NE(g, VAR_NONE);
    EXPECT_EQ(ctx->vars.slots[g].integer, 5);
    EXPECT_EQ(run_script(ctx, "n = 0\nFor i = 1 To 3\n  n = n + i\nNext\n"), RUN_ON);
    uint16_t n = vars_search(ctx, "n");
    ASSERT_NE(n, VAR_NONE);
    EXPECT_EQ(ctx->vars.slots[n].integer, 6);
}

// The report's detail line names the exception, where it was raised, the
// function that was running and, for an access violation, the access.
TEST_F(FaultRunTest, DescriptionNamesCodePlaceAndFunction)
{
    Fault f{};
    f.code = EXCEPTION_ACCESS_VIOLATION;
    f.address = reinterpret_cast<void*>(&chain_head);
    f.access = 1;
    f.target = 0x10;
    f.calling = 0;
    char text[256];
    fault_describe(ctx, f, text, sizeof text);
    EXPECT_TRUE(strstr(text, "Exception C0000005 at kor_unit_tests.exe+")) << text;
    EXPECT_TRUE(strstr(text, "\nAccess violation writing address 00000010")) << text;
    EXPECT_FALSE(strstr(text, "in function")) << text;

    f.code = EXCEPTION_STACK_OVERFLOW;
    f.address = nullptr;
    f.access = -1;
    f.calling = 1 + 225;  // Call: a built-in's name from the keyword table
    fault_describe(ctx, f, text, sizeof text);
    EXPECT_STREQ(text, "Exception C00000FD at 00000000 in function call\nStack overflow");
}
