// White-box tests of the native call and the callbacks' machinery: the frame
// as the callee sees it, the stack pointer before and after, caught faults,
// the x87 state, the type-name table, and a callback's descriptor and entry
// code called directly.
#include "dllcall.h"
#include "dispatch.h"
#include "fixture.h"
#include "msgids.h"
#include "prepare.h"
#include "runner.h"
#include "script_run.h"
#include "udf.h"
#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

namespace {

// --- callees

int __stdcall std3(int a, double b, int c)
{
    return a * 1000 + (int)(b * 10) * 10 + c;
}

int __cdecl cdecl2(int a, int b)
{
    return a - b;
}

int __stdcall std_three_ints(int a, int b, int c)
{
    return a + b + c;
}

double __stdcall std_double(double a, int b)
{
    return a * b;
}

int __stdcall faulting(int v)
{
    *reinterpret_cast<volatile int*>((uintptr_t)v) = v;
    return v;
}

// Changes the precision and leaves a value on the x87 stack: what a callee
// declared with the wrong result type (or a careless one) does to us.
int __stdcall dirty_fpu(int v)
{
    _control87(_PC_24, _MCW_PC);
    asm volatile("fld1");
    return v;
}

struct Slots {
    std::vector<uint32_t> v;
    Slots& i(int32_t x)
    {
        v.push_back((uint32_t)x);
        return *this;
    }
    Slots& d(double x)
    {
        uint32_t half[2];
        memcpy(half, &x, sizeof half);
        v.push_back(half[0]);
        v.push_back(half[1]);
        return *this;
    }
};

NativeCall call(void* fn, const Slots& s, bool want_double = false)
{
    NativeCall c{};
    c.slots = s.v.data();
    c.count = (uint32_t)s.v.size();
    c.fn = fn;
    c.want_double = want_double;
    dll_native_call(&c);
    return c;
}

void* seh_head()
{
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

TEST(NativeCall, FrameIsPushedLastToFirstWithADoubleInTwoSlots)
{
    NativeCall c = call((void*)&std3, Slots().i(7).d(2.5).i(3));
    EXPECT_EQ((int)c.eax, 7000 + 250 + 3);
    EXPECT_EQ(c.fault, 0u);
    EXPECT_EQ(c.sp_after, c.sp_before);  // stdcall: the callee removed 16 bytes
}

TEST(NativeCall, StackPointerTellsWhoRemovedWhat)
{
    // cdecl: the arguments are left, the caller's stack pointer is 8 lower
    NativeCall c = call((void*)&cdecl2, Slots().i(9).i(4));
    EXPECT_EQ((int)c.eax, 5);
    EXPECT_EQ(c.sp_after, c.sp_before - 8);
    // a stdcall function given one argument short removes 4 bytes too many
    c = call((void*)&std_three_ints, Slots().i(1).i(2));
    EXPECT_EQ(c.sp_after, c.sp_before + 4);
    // and one too many: 4 bytes are left
    c = call((void*)&std_three_ints, Slots().i(1).i(2).i(3).i(4));
    EXPECT_EQ((int)c.eax, 6);
    EXPECT_EQ(c.sp_after, c.sp_before - 4);
    // whatever happened, our own stack is as it was: a plain call still works
    c = call((void*)&std3, Slots().i(1).d(0.5).i(2));
    EXPECT_EQ((int)c.eax, 1052);
}

TEST(NativeCall, DoubleResultComesFromTheFloatingPointRegister)
{
    NativeCall c = call((void*)&std_double, Slots().d(1.25).i(4), true);
    EXPECT_DOUBLE_EQ(c.real, 5.0);
    EXPECT_EQ(c.sp_after, c.sp_before);
}

TEST(NativeCall, UnhandledFaultEndsTheCallNotTheProcess)
{
    void* head = seh_head();
    NativeCall c = call((void*)&faulting, Slots().i(0));
    EXPECT_EQ(c.fault, (uint32_t)EXCEPTION_ACCESS_VIOLATION);
    EXPECT_EQ(seh_head(), head);  // our record is unlinked again
    c = call((void*)&faulting, Slots().i(16));
    EXPECT_EQ(c.fault, (uint32_t)EXCEPTION_ACCESS_VIOLATION);
    // calls after a fault run normally
    c = call((void*)&cdecl2, Slots().i(2).i(1));
    EXPECT_EQ(c.fault, 0u);
    EXPECT_EQ((int)c.eax, 1);
    EXPECT_EQ(seh_head(), head);
}

TEST(NativeCall, FloatingPointStateIsGivenBack)
{
    const unsigned before = _control87(0, 0);
    for (int i = 0; i < 10; ++i) {  // more than the eight x87 registers
        NativeCall c = call((void*)&dirty_fpu, Slots().i(i));
        EXPECT_EQ((int)c.eax, i);
    }
    EXPECT_EQ(_control87(0, 0), before);
    // the register stack is empty: nine values left behind would make this NaN
    volatile double x = 1.5;
    EXPECT_EQ(x * 2 + 0.25, 3.25);
    volatile double third = 1.0 / 3.0;
    EXPECT_NE(third, (double)(float)third);  // still double precision
}

TEST(DllTypes, NamesByWhereTheyStand)
{
    struct Case {
        const char* name;
        DllType type;
        uint8_t uses;  // where it is allowed
    };
    const Case cases[] = {
        {"word", DT_WORD, DU_ARG | DU_RETURN | DU_CB_PARAM | DU_CB_RETURN},
        {"LONG", DT_LONG, DU_ARG | DU_RETURN | DU_CB_PARAM | DU_CB_RETURN},
        {"lpStr", DT_LPSTR, DU_ARG | DU_RETURN | DU_CB_PARAM},
        {"lpwstr", DT_LPWSTR, DU_ARG | DU_RETURN | DU_CB_PARAM},
        {"lpbinary", DT_LPBINARY, DU_ARG | DU_RETURN},
        {"lpnull", DT_LPNULL, DU_ARG | DU_CB_PARAM},
        {"Double", DT_DOUBLE, DU_ARG | DU_RETURN | DU_CB_PARAM | DU_CB_RETURN},
        {"callback", DT_CALLBACK, DU_ARG},
        {"void", DT_VOID, DU_RETURN | DU_CB_RETURN},
        {"short", DT_NONE, 0},
        {"lpst", DT_NONE, 0},
        {"longs", DT_NONE, 0},
    };
    for (const Case& c : cases)
        for (uint8_t use : {DU_ARG, DU_RETURN, DU_CB_PARAM, DU_CB_RETURN}) {
            SCOPED_TRACE(std::string(c.name) + " use " + std::to_string(use));
            EXPECT_EQ(dll_type(c.name, strlen(c.name), use), (c.uses & use) ? c.type : DT_NONE);
        }
    // only `len` characters count
    EXPECT_EQ(dll_type("longer", 4, DU_ARG), DT_LONG);
}

// A script's callbacks, inspected and called directly.
class CallbackTest : public EngineTest {
protected:
    int run(const char* text) { return run_script(ctx, text); }
    void SetUp() override { script_run_prepare(ctx); }
    void TearDown() override
    {
        udf_release_all(ctx);
        for (const BuiltinFamily* f : dispatch_families())
            if (f && f->release)
                f->release(ctx);
    }
};

TEST_F(CallbackTest, DescriptorAndEntryCode)
{
    ASSERT_EQ(run("#DefineFunction f(a, b, c)\n"
                  "Return a * 100 + b * 10 + c\n"
                  "#EndFunction\n"
                  "cb = DllCallbackCreate(\"f\", \"long\", \"word double long\")\n"),
              RUN_ON);
    ASSERT_EQ(ctx->error, 0) << ctx->err_line;
    HGLOBAL h = ctx->dll_callbacks[0];
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ctx->dll_callbacks_used, 1);
    EXPECT_EQ(GlobalSize(h), sizeof(CallbackDesc));
    auto* d = static_cast<CallbackDesc*>(GlobalLock(h));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->udf_id, UDFSTART);
    EXPECT_EQ(d->ctx, ctx);
    EXPECT_EQ(d->nparams, 3);
    EXPECT_EQ(d->params[0], DT_WORD);
    EXPECT_EQ(d->params[1], DT_DOUBLE);
    EXPECT_EQ(d->params[2], DT_LONG);
    EXPECT_EQ(d->ret, DT_LONG);
    EXPECT_EQ(d->arg_bytes, 16u);
    // mov edx, handle / mov eax, common entry / jmp eax
    const auto* code = static_cast<const uint8_t*>(d->entry);
    uint32_t handle, entry;
    memcpy(&handle, code + 1, 4);
    memcpy(&entry, code + 6, 4);
    EXPECT_EQ(code[0], 0xBA);
    EXPECT_EQ(handle, (uint32_t)(uintptr_t)h);
    EXPECT_EQ(code[5], 0xB8);
    EXPECT_EQ(entry, (uint32_t)(uintptr_t)&dll_callback_entry);
    EXPECT_EQ(code[10], 0xFF);
    EXPECT_EQ(code[11], 0xE0);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_TRUE(VirtualQuery(code, &info, sizeof info));
    EXPECT_EQ(info.Protect, (DWORD)PAGE_EXECUTE_READ);
    void* fn = d->entry;

    // Called as stdcall: it removes its 16 bytes; the word keeps 16 bits.
    d->cdecl_call = 0;
    NativeCall c = call(fn, Slots().i(0x10003).d(2.0).i(5));
    EXPECT_EQ(c.fault, 0u);
    EXPECT_EQ((int)c.eax, 325);
    EXPECT_EQ(c.sp_after, c.sp_before);
    // Called as cdecl: it leaves them.
    d->cdecl_call = 1;
    c = call(fn, Slots().i(1).d(0.0).i(1));
    EXPECT_EQ((int)c.eax, 101);
    EXPECT_EQ(c.sp_after, c.sp_before - 16);
    GlobalUnlock(h);
    EXPECT_EQ(ctx->error, 0);
}

TEST_F(CallbackTest, DoubleResultAndAFailingFunction)
{
    ASSERT_EQ(run("#DefineFunction half(x)\n"
                  "Return x / 2.0\n"
                  "#EndFunction\n"
                  "#DefineFunction text(x)\n"
                  "Return \"no number\"\n"
                  "#EndFunction\n"
                  "a = DllCallbackCreate(\"half\", \"double\", \"long\")\n"
                  "b = DllCallbackCreate(\"text\", \"long\", \"long\")\n"),
              RUN_ON);
    auto entry = [&](int slot) {
        auto* d = static_cast<CallbackDesc*>(GlobalLock(ctx->dll_callbacks[slot]));
        void* e = d->entry;
        GlobalUnlock(ctx->dll_callbacks[slot]);
        return e;
    };
    ctx->dll_thread = GetCurrentThreadId();
    NativeCall c = call(entry(0), Slots().i(5), true);
    EXPECT_DOUBLE_EQ(c.real, 2.5);
    EXPECT_EQ(c.sp_after, c.sp_before);
    // A result that is no number: 0 for the caller, the code in the context;
    // later calls answer 0 at once while it stands.
    c = call(entry(1), Slots().i(5));
    EXPECT_EQ(c.eax, 0u);
    EXPECT_EQ(ctx->error, MSG_DLLCALL_NOT_LONG);
    c = call(entry(0), Slots().i(5), true);
    EXPECT_EQ(c.real, 0.0);
    EXPECT_EQ(c.sp_after, c.sp_before);  // the arguments are still removed
    ctx->error = 0;
}

TEST_F(CallbackTest, DestroyFreesTheSlotAndItsCode)
{
    ASSERT_EQ(run("#DefineFunction f(a)\nReturn a\n#EndFunction\n"
                  "a = DllCallbackCreate(\"f\", \"long\", \"long\")\n"
                  "b = DllCallbackCreate(\"f\", \"long\", \"long\")\n"),
              RUN_ON);
    auto* d = static_cast<CallbackDesc*>(GlobalLock(ctx->dll_callbacks[1]));
    void* code = d->entry;
    GlobalUnlock(ctx->dll_callbacks[1]);
    EXPECT_EQ(ctx->dll_callbacks_used, 2);
    ASSERT_EQ(run("DllCallbackDestroy(29797)\n"), RUN_ON);
    EXPECT_EQ(ctx->dll_callbacks[1], nullptr);
    EXPECT_EQ(ctx->dll_callbacks_used, 1);
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(code, &info, sizeof info);
    EXPECT_EQ(info.State, (DWORD)MEM_FREE);
    EXPECT_NE(ctx->dll_callbacks[0], nullptr);
}

}  // namespace
