/*
 * Keeps a running script responsive and breakable. pump drains the thread's message queue, gives
 * dialog messages to their dialog, and runs pump_break_check after each message or once when the
 * queue is empty. pump_break_check turns Ctrl+Break into a cancel request and may notify the host.
 * pump_timed waits while pumping, and every loop stops early once cancel_request is set. Bit 0 of
 * no_pump turns pumping off, including the break check.
 */
#include "pump.h"
#include <cstring>

void pump_break_check(EngineContext* ctx)
{
    // The queue state and the physical key state are combined, so a press is seen whether or not
    // its messages were handled; bit 0x8000 means the key is down.
    bool ctrl = (GetKeyState(VK_CONTROL) | GetAsyncKeyState(VK_CONTROL)) & 0x8000;
    bool brk = (GetKeyState(VK_CANCEL) | GetAsyncKeyState(VK_CANCEL)) & 0x8000;
    if (ctrl && brk && !(ctx->break_disable & 0x08)) {
        ctx->cancel_request = 1;
        ctx->terminated_by_user = 1;
    }
    // The host's call may change the pending error and the current directory, so both are saved
    // and put back.
    if ((ctx->debug_notify & 1) && ctx->host_entry) {
        // Tell the host (a debugger) about it; it must not disturb the run.
        int32_t saved = ctx->error;
        char dir[MAX_PATH];
        DWORD had = GetCurrentDirectoryA(MAX_PATH, dir);
        ExtValue args[16] = {};
        static char one[] = "1";
        args[0].type = VT_KSTR;
        args[0].text = (uintptr_t)one;
        ctx->host_entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC, HOSTREQ_BREAK,
                        nullptr, nullptr, nullptr, args, 1, nullptr);
        char now[MAX_PATH];
        if (had && GetCurrentDirectoryA(MAX_PATH, now) && strcmp(now, dir) != 0)
            SetCurrentDirectoryA(dir);
        ctx->error = saved;
    }
}

static void pump(EngineContext* ctx, bool sleep)
{
    if (ctx->no_pump & 1)
        return;
    MSG msg;
    bool any = false;
    while (!ctx->cancel_request && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        any = true;
        HWND target = msg.hwnd;
        // Child controls of our dialogs hand their messages to the dialog.
        if (target && (GetWindowLongA(target, GWL_STYLE) & 0x10000))
            target = GetParent(target);
        // Messages that IsDialogMessageA does not take are translated and dispatched normally.
        if (!(target && IsWindow(target) && IsDialogMessageA(target, &msg))) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        pump_break_check(ctx);
        // Yield sleeps 20 ms after each message; pump_yield_nosleep only gives up the time slice.
        Sleep(sleep ? 20 : 0);
    }
    // The break check still runs when no message was waiting.
    if (!any)
        pump_break_check(ctx);
    if (sleep && !ctx->no_sleep)
        Sleep(0);
}

void pump_yield(EngineContext* ctx) { pump(ctx, true); }
void pump_yield_nosleep(EngineContext* ctx) { pump(ctx, false); }

void pump_flush_output(EngineContext* ctx)
{
    if (ctx->host_entry)
        ctx->host_entry(ctx->host_window, ctx->host_instance, KOREXT_MAGIC, HOSTREQ_FLUSH,
                        nullptr, nullptr, nullptr, nullptr, 0, nullptr);
}

void pump_timed(EngineContext* ctx, DWORD ms)
{
    // A zero wait only gives up the time slice.
    if (ms > 0) {
        pump_flush_output(ctx);  // a watcher sees what came before the wait
        DWORD start = GetTickCount();
        DWORD left = ms;
        for (;;) {
            // With no handles, this returns when input arrives or when left elapses. For ms 1000
            // with input at 300 ms, the loop pumps and waits the remaining 700.
            DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, left, QS_ALLINPUT);
            if (r == WAIT_TIMEOUT)
                break;
            pump_yield(ctx);
            // Unsigned subtraction keeps the difference right when the tick count wraps.
            DWORD spent = GetTickCount() - start;  // correct across the wrap
            if (ctx->cancel_request || spent >= ms)
                break;
            left = ms - spent;
        }
    }
    Sleep(0);
}
