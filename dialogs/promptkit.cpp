// The steps every prompt shares (promptkit.h).
#include "promptkit.h"
#include "engine_module.h"
#include "errors.h"
#include "msgids.h"
#include "pump.h"
#include "scratch.h"
#include "winfind.h"
#include <cwchar>

bool prompt_nobody(EngineContext* ctx)
{
    // The output is flushed even when someone is there to answer, so it always precedes the
    // question.
    pump_flush_output(ctx);  // what the script wrote comes before the question
    if (!ctx->report_stderr)
        return false;
    ctx->error = MSG_PROMPT_NOBODY;
    return true;
}

void prompt_to_stderr(EngineContext* ctx, const wchar_t* title, const wchar_t* text)
{
    pump_flush_output(ctx);
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    auto put = [h](const wchar_t* s) {
        // `n` counts the terminating null, so 1 or less means an empty text or a failed
        // conversion, and nothing is written.
        int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
        Scratch buf;
        if (n <= 1 || !buf.reset((uint64_t)n))
            return;
        WideCharToMultiByte(CP_UTF8, 0, s, -1, buf.as<char>(), n, nullptr, nullptr);
        DWORD done;
        // Writes n - 1 bytes to leave out the terminating null.
        WriteFile(h, buf.get(), (DWORD)(n - 1), &done, nullptr);
    };
    put(title);
    put(L"\n");
    put(text);
    put(L"\n");
    FlushFileBuffers(h);
}

void prompt_sound(EngineContext* ctx, const char* event) { err_play_sound(ctx, event); }

void prompt_show(EngineContext* ctx, HWND dialog, const wchar_t* title)
{
    if (title)
        SetWindowTextW(dialog, title);
    // A caption replaces a button's only when ButtonNames set one and the dialog has that button.
    if (ctx->button_ok[0] && GetDlgItem(dialog, IDOK))
        SetDlgItemTextW(dialog, IDOK, ctx->button_ok);
    if (ctx->button_cancel[0] && GetDlgItem(dialog, IDCANCEL))
        SetDlgItemTextW(dialog, IDCANCEL, ctx->button_cancel);
    // A negative strategy leaves the foreground alone.
    if (ctx->dialog_foreground >= 0)
        win_foreground(ctx, dialog, ctx->dialog_foreground);
}

namespace {

void after_prompt(EngineContext* ctx)
{
    pump_timed(ctx, 20);
    if (ctx->cursor)
        SetCursor(ctx->cursor);
}

// The message box being opened: a message box has no initialisation of its
// own, so its first activation (seen by a hook on the script's thread) does
// what a dialog's WM_INITDIALOG does.
struct BoxHook {
    EngineContext* ctx;
    HHOOK hook;
    bool seen;
};
// One pointer per thread, since the CBT hook is installed for the calling thread only.
thread_local BoxHook* box_hook = nullptr;

LRESULT CALLBACK box_activation(int code, WPARAM wparam, LPARAM lparam)
{
    BoxHook* b = box_hook;
    // Only the first activation is handled; later ones, such as refocusing the box, pass straight
    // on.
    if (b && code == HCBT_ACTIVATE && !b->seen) {
        b->seen = true;
        prompt_show(b->ctx, reinterpret_cast<HWND>(wparam), nullptr);
    }
    return CallNextHookEx(b ? b->hook : nullptr, code, wparam, lparam);
}

}  // namespace

INT_PTR prompt_run(EngineContext* ctx, const wchar_t* name, DLGPROC proc, LPARAM param)
{
    INT_PTR r = DialogBoxParamW(engine_module(), name, ctx->host_window, proc, param);
    after_prompt(ctx);
    // DialogBoxParamW answers -1 on failure and 0 when it had no parent to use; both store
    // MSG_PROMPT_FAILED, and 0 becomes -1 so callers see one failure value.
    if (r == -1 || r == 0)
        ctx->error = MSG_PROMPT_FAILED;
    return r == 0 ? -1 : r;
}

int prompt_box(EngineContext* ctx, const wchar_t* title, const wchar_t* text, UINT style)
{
    BoxHook b{ctx, nullptr, false};
    // The outer pointer is saved and restored, so a box opened while another is up leaves the
    // outer hook state as it was.
    BoxHook* outer = box_hook;
    box_hook = &b;
    // When the hook cannot be installed, the box is still shown, only without the ButtonNames
    // captions and the foreground strategy.
    b.hook = SetWindowsHookExW(WH_CBT, box_activation, nullptr, GetCurrentThreadId());
    int r = MessageBoxW(ctx->host_window, text, title, style | MB_SETFOREGROUND);
    if (b.hook)
        UnhookWindowsHookEx(b.hook);
    box_hook = outer;
    after_prompt(ctx);
    if (r == 0)
        ctx->error = MSG_PROMPT_FAILED;
    return r;
}
