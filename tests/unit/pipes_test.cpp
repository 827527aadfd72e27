// Named pipes leave nothing open behind them: whatever a script creates or
// opens is closed when its run ends, whichever way it ends. Checked from
// outside the engine: a new instance of the pipe's name is its only one.
#include "fixture.h"
#include "script_run.h"

namespace {

constexpr wchar_t NAME[] = L"\\\\.\\pipe\\kortest_unit_left";

// Whether no handle of the pipe is open anywhere in the process: a new
// instance of the name is its only one.
bool name_free()
{
    HANDLE h = CreateNamedPipeW(NAME, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE,
                                PIPE_UNLIMITED_INSTANCES, 512, 512, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD instances = 0;
    GetNamedPipeHandleStateW(h, nullptr, &instances, nullptr, nullptr, nullptr, 0);
    CloseHandle(h);
    return instances == 1;
}

TEST(Pipes, ARunClosesWhatItLeavesOpen)
{
    // Each script leaves a server and a client open, the second stopping on
    // an error with a pending read and a connect request outstanding.
    const char* const scripts[] = {
        "s = PipeServerCreate(\"kortest_unit_left\", 0)\n"
        "c = PipeClientOpen(\"kortest_unit_left\", 1000)\n"
        "r = PipeClientSendRecvData(c, \"x\", 0)\n",
        "s = PipeServerCreate(\"kortest_unit_left\", 0)\n"
        "s2 = PipeServerCreate(\"kortest_unit_left\", 1)\n"
        "c = PipeClientOpen(\"kortest_unit_left\", 1000)\n"
        "x = PipeServerRead(s2, 0)\n"
        "x = 1 / 0\n",
    };
    for (const char* text : scripts) {
        SCOPED_TRACE(text);
        TestEngine engine;
        EngineContext* ctx = engine.ctx;
        script_run_prepare(ctx);
        ctx->report_stderr = 1;
        run_script(ctx, text);
        EXPECT_EQ(ctx->pipes, nullptr);
        EXPECT_TRUE(name_free());
    }
}

}  // namespace
