// The confirmation dialog before a file is replaced, and the decision that
// uses it.
#include "overwrite.h"
#include "engine_module.h"
#include "msgtext.h"
#include "msgids.h"
#include "pump.h"
#include <mmsystem.h>
#include <cwchar>
#include <iterator>

namespace {

enum : int { ID_DEST = 201, ID_DEST_INFO = 202, ID_SOURCE = 204, ID_SOURCE_INFO = 205 };
constexpr int BUTTON_BASE = 1000;  // a button's id is 1000 + the mode it sets

constexpr int32_t answers[] = {OW_THIS, OW_ALL, OW_SKIP, OW_NEWER, OW_NEWER_ALL, OW_OLDER,
                               OW_OLDER_ALL};

struct Question {
    EngineContext* ctx;
    const wchar_t* dest;
    const FileFacts* dst;
    const wchar_t* source;
    const FileFacts* src;
};

INT_PTR CALLBACK replace_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const Question* q = reinterpret_cast<const Question*>(lparam);
        wchar_t info[128];
        SetDlgItemTextW(dialog, ID_DEST, q->dest);
        overwrite_describe(q->ctx, *q->dst, info, (int)std::size(info));
        SetDlgItemTextW(dialog, ID_DEST_INFO, info);
        SetDlgItemTextW(dialog, ID_SOURCE, q->source);
        overwrite_describe(q->ctx, *q->src, info, (int)std::size(info));
        SetDlgItemTextW(dialog, ID_SOURCE_INFO, info);
        SetForegroundWindow(dialog);
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        if (id == IDCANCEL) {
            EndDialog(dialog, OW_CANCEL);
            return TRUE;
        }
        for (int32_t mode : answers) {
            if (id == BUTTON_BASE + mode) {
                EndDialog(dialog, mode);
                return TRUE;
            }
        }
        return FALSE;
    }
    }
    return FALSE;
}

// Milliseconds of a time stamp: the comparison looks no finer than that.
uint64_t stamp_ms(const FILETIME& t) { return ((uint64_t)t.dwHighDateTime << 32 | t.dwLowDateTime) / 10000; }

}  // namespace

void overwrite_describe(EngineContext* ctx, const FileFacts& f, wchar_t* out, int size)
{
    (void)ctx;
    FILETIME local;
    SYSTEMTIME st;
    wchar_t date[64] = L"", time[64] = L"", bytes[32] = L"";
    if (FileTimeToLocalFileTime(&f.written, &local) && FileTimeToSystemTime(&local, &st)) {
        GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 64);
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, 64);
    }
    msg_load_w(ctx, MSG_TEXT_BYTES, bytes, (int)std::size(bytes));
    _snwprintf(out, size, L"%ls  %ls   %llu%ls", date, time, (unsigned long long)f.size, bytes);
    out[size - 1] = 0;
}

int32_t overwrite_ask(EngineContext* ctx, const wchar_t* dest, const FileFacts& dst,
                      const wchar_t* source, const FileFacts& src, bool* shown)
{
    if (ctx->sounds)
        PlaySoundW(L"SystemExclamation", nullptr, SND_ALIAS | SND_ASYNC | SND_NODEFAULT);
    pump_flush_output(ctx);
    Question q{ctx, dest, &dst, source, &src};
    INT_PTR r = DialogBoxParamW(engine_module(), L"FILEREPLACE", ctx->host_window, replace_proc,
                                (LPARAM)&q);
    *shown = r > 0;
    return r > 0 ? (int32_t)r : OW_CANCEL;
}

Verdict overwrite_decide(EngineContext* ctx, const wchar_t* source, const FileFacts& src,
                         const wchar_t* dest, const FileFacts& dst)
{
    int32_t& mode = ctx->overwrite_mode;
    if (mode == OW_ALL)
        return V_PROCEED;
    if (mode == OW_CANCEL)
        return V_CANCEL;
    if (!src.exists)
        return V_NO_SOURCE;
    if (!dst.exists)
        return V_PROCEED;
    // Equal stamps count as newer.
    bool newer = stamp_ms(src.written) >= stamp_ms(dst.written);
    if (mode == OW_NEWER_ALL)
        return newer ? V_PROCEED : V_SKIP;
    if (mode == OW_OLDER_ALL)
        return newer ? V_SKIP : V_PROCEED;
    // A question nobody can answer fails at once instead of waiting.
    if (ctx->report_stderr || ctx->file_background)
        return V_NO_ONE_TO_ASK;
    bool shown = false;
    mode = overwrite_ask(ctx, dest, dst, source, src, &shown);
    if (!shown)
        return V_NO_ONE_TO_ASK;
    switch (mode) {
    case OW_THIS:
    case OW_ALL:
        return V_PROCEED;
    case OW_NEWER:
    case OW_NEWER_ALL:
        return newer ? V_PROCEED : V_SKIP;
    case OW_OLDER:
    case OW_OLDER_ALL:
        return newer ? V_SKIP : V_PROCEED;
    case OW_CANCEL:
        return V_CANCEL;
    }
    return V_SKIP;
}
