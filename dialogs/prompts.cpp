// The one-line prompts and message boxes: Message, Pause, AskYesNo, AskLine,
// AskPassword, AskTextBox; the captions of the prompts' buttons
// (ButtonNames); Terminate and About. Every worker takes its texts as UTF-16
// whatever form they came in and answers in the form the call runs in, so
// that the ANSI and the Unicode call share one path. docs/prompts.md
// describes them.
#include "promptkit.h"
#include "engine_module.h"
#include "msgids.h"
#include "msgtext.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

enum : int { ID_PROMPT = 11, ID_EDIT = 12 };

// --- message boxes

// Message(title, text): a report; 1.
void fn_message(CallDesc* c)
{
    const wchar_t* title = warg(c, 1);
    const wchar_t* text = title ? warg(c, 2) : nullptr;
    if (!text)
        return;
    if (c->ctx->report_stderr) {
        prompt_to_stderr(c->ctx, title, text);
    } else {
        prompt_sound(c->ctx, SOUND_INFO);
        if (!prompt_box(c->ctx, title, text, MB_OK))
            return;
    }
    ret_int(c, 1);
}

// Pause(title, text): OK goes on (1), Cancel ends the script. A question:
// the script waits for someone to do something before going on.
void fn_pause(CallDesc* c)
{
    const wchar_t* title = warg(c, 1);
    const wchar_t* text = title ? warg(c, 2) : nullptr;
    if (!text || prompt_nobody(c->ctx))
        return;
    prompt_sound(c->ctx, SOUND_QUESTION);
    int r = prompt_box(c->ctx, title, text, MB_OKCANCEL | MB_ICONEXCLAMATION);
    if (r == IDCANCEL)
        c->ctx->error = MSG_USER_CANCEL;
    else if (r)
        ret_int(c, 1);
}

// AskYesNo(title, question): Yes 1, No 0, Cancel ends the script.
void fn_askyesno(CallDesc* c)
{
    const wchar_t* title = warg(c, 1);
    const wchar_t* text = title ? warg(c, 2) : nullptr;
    if (!text || prompt_nobody(c->ctx))
        return;
    prompt_sound(c->ctx, SOUND_QUESTION);
    int r = prompt_box(c->ctx, title, text, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (r == IDCANCEL)
        c->ctx->error = MSG_USER_CANCEL;
    else if (r)
        ret_int(c, r == IDYES);
}

// --- text prompts: one procedure for the templates LINEASK, PSWDASK and
// ASKTEXT(H): a prompt (11) and an edit box (12) under OK and Cancel.

struct TextAsk {
    EngineContext* ctx;
    const wchar_t* title;
    const wchar_t* prompt;
    const wchar_t* initial;
    int tab_stops;       // dialog units between tab stops, 0 the edit box's own
    bool caret_at_end;   // else the initial text starts selected
    Scratch answer;      // the text at OK
    size_t length = 0;
    bool short_of_memory = false;
};

// Keeps the multi-line box and the buttons in place as the dialog is sized.
void layout_text_box(HWND dialog)
{
    HWND edit = GetDlgItem(dialog, ID_EDIT), ok = GetDlgItem(dialog, IDOK),
         cancel = GetDlgItem(dialog, IDCANCEL);
    RECT client, e, b;
    GetClientRect(dialog, &client);
    GetWindowRect(edit, &e);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&e), 2);
    GetWindowRect(ok, &b);
    int bw = b.right - b.left, bh = b.bottom - b.top, gap = bw / 3;
    int margin = e.left, bottom = client.bottom - bh - margin;
    MoveWindow(edit, margin, e.top, client.right - 2 * margin, bottom - margin - e.top, TRUE);
    int left = (client.right - 2 * bw - gap) / 2;
    MoveWindow(ok, left, bottom, bw, bh, TRUE);
    MoveWindow(cancel, left + bw + gap, bottom, bw, bh, TRUE);
}

INT_PTR CALLBACK text_ask_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    TextAsk* a = prompt_data<TextAsk>(dialog, message, lparam);
    switch (message) {
    case WM_INITDIALOG: {
        prompt_show(a->ctx, dialog, a->title);
        SetDlgItemTextW(dialog, ID_PROMPT, a->prompt);
        HWND edit = GetDlgItem(dialog, ID_EDIT);
        SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);  // as long as the box can hold
        if (a->tab_stops > 0)
            SendMessageW(edit, EM_SETTABSTOPS, 1, (LPARAM)&a->tab_stops);
        SetWindowTextW(edit, a->initial);
        SetFocus(edit);
        if (a->caret_at_end) {
            int n = GetWindowTextLengthW(edit);
            SendMessageW(edit, EM_SETSEL, n, n);
        } else {
            SendMessageW(edit, EM_SETSEL, 0, -1);
        }
        return FALSE;  // the focus is set
    }
    case WM_SIZE:
        if (GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME)
            layout_text_box(dialog);
        return TRUE;
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK: {
            HWND edit = GetDlgItem(dialog, ID_EDIT);
            int n = GetWindowTextLengthW(edit);
            if (!a->answer.reset(((uint64_t)n + 1) * sizeof(wchar_t))) {
                a->short_of_memory = true;
            } else {
                a->length = (size_t)GetWindowTextW(edit, a->answer.as<wchar_t>(), n + 1);
                a->answer.as<wchar_t>()[a->length] = 0;
            }
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// Runs a text prompt: true with the answer in a->answer after OK; false
// with the error stored (9999 after Cancel).
bool ask_text(EngineContext* ctx, const wchar_t* name, TextAsk* a)
{
    prompt_sound(ctx, SOUND_QUESTION);
    INT_PTR r = prompt_run(ctx, name, text_ask_proc, (LPARAM)a);
    if (r == IDCANCEL)
        ctx->error = MSG_USER_CANCEL;
    else if (r == IDOK && a->short_of_memory)
        ctx->error = MSG_NO_MEMORY;
    return r == IDOK && !ctx->error;
}

// The answer as hexadecimal digits, four per UTF-16 unit, low byte first.
void ret_hex_units(CallDesc* c, const wchar_t* s, size_t n)
{
    uint32_t offset;
    char* out = new_result<char>(c, (uint64_t)n * 4, &offset);
    if (!out)
        return;
    for (size_t i = 0; i < n; ++i) {
        unsigned u = (unsigned short)s[i];
        char* d = out + i * 4;
        d[0] = hex_digits[u >> 4 & 15];
        d[1] = hex_digits[u & 15];
        d[2] = hex_digits[u >> 12 & 15];
        d[3] = hex_digits[u >> 8 & 15];
    }
    give_result<char>(c, offset);
}

// AskLine(title, prompt, default [, format]): the line typed; format 0 a
// string, 1 a Unicode string, 2 and 3 hexadecimal digits of its UTF-16.
void fn_askline(CallDesc* c)
{
    int32_t format = arg_given(c, 4) ? arg_int(c, 4) : 0;
    if (format < 0 || format > 3) {
        c->ctx->error = MSG_ASKLINE_BAD_FORMAT;
        return;
    }
    TextAsk a{c->ctx, warg(c, 1), warg(c, 2), warg(c, 3), 0, false, {}};
    if (!a.title || !a.prompt || !a.initial || prompt_nobody(c->ctx))
        return;
    if (!ask_text(c->ctx, L"LINEASK", &a))
        return;
    const wchar_t* s = a.answer.as<wchar_t>();
    if (format == 0)
        ret_wide_as_call(c, s, a.length, true);  // nothing typed is lost
    else if (format == 1)
        ret_wtext(c, s, a.length);
    else
        ret_hex_units(c, s, a.length);
}

// AskPassword(title, prompt): the text typed into a box that hides it.
void fn_askpassword(CallDesc* c)
{
    TextAsk a{c->ctx, warg(c, 1), warg(c, 2), L"", 0, false, {}};
    if (!a.title || !a.prompt || prompt_nobody(c->ctx))
        return;
    if (ask_text(c->ctx, L"PSWDASK", &a))
        ret_wide_as_call(c, a.answer.as<wchar_t>(), a.length, true);
    SecureZeroMemory(a.answer.get(), a.length * sizeof(wchar_t));
}

// AskTextBox flags.
enum : int32_t { TEXT_NO_WRAP = 1, TEXT_CARET_AT_END = 2, TEXT_FLAGS = 3 };

// AskTextBox(title, prompt, default, flags, tab stops): lines of text,
// joined by CR LF.
void fn_asktextbox(CallDesc* c)
{
    int32_t flags = arg_int(c, 4), tabs = arg_int(c, 5);
    if ((flags & ~TEXT_FLAGS) || tabs < 0 || tabs > 1000) {
        c->ctx->error = MSG_ASKTEXTBOX_BAD_FLAGS;
        return;
    }
    TextAsk a{c->ctx, warg(c, 1), warg(c, 2), warg(c, 3), tabs, (flags & TEXT_CARET_AT_END) != 0, {}};
    if (!a.title || !a.prompt || !a.initial || prompt_nobody(c->ctx))
        return;
    if (ask_text(c->ctx, flags & TEXT_NO_WRAP ? L"ASKTEXTH" : L"ASKTEXT", &a))
        ret_wide_as_call(c, a.answer.as<wchar_t>(), a.length, true);
}

// --- the rest

// ButtonNames(ok, cancel): the captions of OK and Cancel in the prompts that
// follow; "" gives a button its own caption back. 1.
void fn_buttonnames(CallDesc* c)
{
    const wchar_t* ok = warg(c, 1);
    const wchar_t* cancel = ok ? warg(c, 2) : nullptr;
    if (!cancel)
        return;
    lstrcpynW(c->ctx->button_ok, ok, (int)std::size(c->ctx->button_ok));
    lstrcpynW(c->ctx->button_cancel, cancel, (int)std::size(c->ctx->button_cancel));
    ret_int(c, 1);
}

// Terminate(condition, title, message): when the condition holds, shows the
// message (unless title and message are both empty) and ends the script as
// Exit does; otherwise 1.
void fn_terminate(CallDesc* c)
{
    if (arg_int(c, 1) == 0) {
        ret_int(c, 1);
        return;
    }
    const wchar_t* title = warg(c, 2);
    const wchar_t* text = title ? warg(c, 3) : nullptr;
    if (!text)
        return;
    if (*title || *text) {
        if (c->ctx->report_stderr) {
            prompt_to_stderr(c->ctx, title, text);
        } else {
            prompt_sound(c->ctx, SOUND_INFO);
            prompt_box(c->ctx, title, text, MB_OK | MB_ICONSTOP);
        }
    }
    c->ctx->error = MSG_EXIT;  // also when the box could not be shown
}

// A value of the engine's version resource ("" when missing).
const wchar_t* version_value(const void* info, const wchar_t* name)
{
    struct Translation {
        WORD language, code_page;
    }* t = nullptr;
    UINT size = 0;
    wchar_t path[80];
    if (VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&t, &size) && size >= 4)
        swprintf(path, std::size(path), L"\\StringFileInfo\\%04x%04x\\%ls", t->language,
                 t->code_page, name);
    else
        swprintf(path, std::size(path), L"\\StringFileInfo\\040904B0\\%ls", name);
    wchar_t* value = nullptr;
    if (VerQueryValueW(info, path, (void**)&value, &size) && value)
        return value;
    return L"";
}

// About(): the engine's name, version and copyright, from its version
// resource. A report: 1.
void fn_about(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    wchar_t file[MAX_PATH];
    DWORD n = GetModuleFileNameW(engine_module(), file, MAX_PATH);
    DWORD ignored = 0, size = n && n < MAX_PATH ? GetFileVersionInfoSizeW(file, &ignored) : 0;
    Scratch info;
    if (size && info.reset(size) && !GetFileVersionInfoW(file, 0, size, info.get()))
        size = 0;
    if (!size || !info) {
        ctx->error = size ? MSG_NO_MEMORY : MSG_PROMPT_FAILED;
        return;
    }
    wchar_t about[64], version[64], title[160], text[600];
    msg_load_w(ctx, MSG_TEXT_ABOUT, about, (int)std::size(about));
    msg_load_w(ctx, MSG_TEXT_VERSION, version, (int)std::size(version));
    swprintf(title, std::size(title), L"%ls %ls", about, version_value(info.get(), L"ProductName"));
    swprintf(text, std::size(text), L"%ls\n%ls %ls\n%ls", version_value(info.get(), L"FileDescription"),
             version, version_value(info.get(), L"ProductVersion"),
             version_value(info.get(), L"LegalCopyright"));
    if (ctx->report_stderr) {
        prompt_to_stderr(ctx, title, text);
    } else {
        prompt_sound(ctx, SOUND_INFO);
        if (!prompt_box(ctx, title, text, MB_OK | MB_ICONINFORMATION))
            return;
    }
    ret_int(c, 1);
}

// The button captions hold for one run.
void prompts_run_start(EngineContext* ctx)
{
    ctx->button_ok[0] = 0;
    ctx->button_cancel[0] = 0;
}

constexpr BuiltinEntry entries[] = {
    {"message", fn_message},
    {"pause", fn_pause},
    {"askyesno", fn_askyesno},
    {"askline", fn_askline},
    {"askpassword", fn_askpassword},
    {"asktextbox", fn_asktextbox},
    {"buttonnames", fn_buttonnames},
    {"terminate", fn_terminate},
    {"about", fn_about},
};

}  // namespace

extern const BuiltinFamily family_prompts = {"prompts", entries, std::size(entries),
                                             prompts_run_start};
