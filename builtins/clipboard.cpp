// The clipboard: ClipGet, ClipGetEx, ClipPut, ClipAppend, ClipHasFormat.
// Text goes onto the clipboard as Unicode text (the system offers it in
// the other text formats too). docs/clipboard.md describes the functions.
#include "widetext.h"
#include "sysmem.h"
#include <cwchar>
#include <iterator>
#include <shellapi.h>

namespace {

// Another program may hold the clipboard open for a moment: the opening
// is tried for about a second before it is given up.
constexpr int OPEN_TRIES = 20;
constexpr DWORD OPEN_SPACING = 50;

// A window to own what is put on the clipboard (the system refuses data
// from an owner-less clipboard): the host's window when there is one, else
// a message-only window of our own for the time of the call.
class ClipOwner {
public:
    explicit ClipOwner(EngineContext* ctx) : hwnd_(ctx->host_window)
    {
        if (!hwnd_ || !IsWindow(hwnd_))
            hwnd_ = own_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                           nullptr, nullptr, nullptr);
    }
    ~ClipOwner()
    {
        if (own_)
            DestroyWindow(own_);
    }
    HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
    HWND own_ = nullptr;
};

// The clipboard, open for the life of the guard.
class OpenClip {
public:
    OpenClip(EngineContext* ctx, HWND owner)
    {
        for (int i = 0; i < OPEN_TRIES && !open_; ++i) {
            if (i)
                Sleep(OPEN_SPACING);
            open_ = OpenClipboard(owner) != 0;
        }
        if (!open_)
            ctx->error = MSG_CLIP_OPEN_FAILED;
    }
    ~OpenClip()
    {
        if (open_)
            CloseClipboard();
    }
    explicit operator bool() const { return open_; }

private:
    bool open_ = false;
};

// A locked clipboard handle.
class ClipData {
public:
    explicit ClipData(UINT format) : h_(GetClipboardData(format))
    {
        p_ = h_ ? GlobalLock(h_) : nullptr;
        size_ = p_ ? GlobalSize(h_) : 0;
    }
    ~ClipData()
    {
        if (p_)
            GlobalUnlock(h_);
    }
    const void* get() const { return p_; }
    size_t size() const { return size_; }

private:
    HANDLE h_;
    void* p_;
    size_t size_;
};

// The clipboard's Unicode text into `out` (empty when it holds none).
bool read_text(EngineContext* ctx, Scratch& out, size_t* len)
{
    *len = 0;
    ClipOwner owner(ctx);
    OpenClip clip(ctx, owner.get());
    if (!clip)
        return false;
    ClipData data(CF_UNICODETEXT);
    const wchar_t* s = static_cast<const wchar_t*>(data.get());
    size_t n = s ? wcsnlen(s, data.size() / sizeof(wchar_t)) : 0;
    if (!out.reset((n + 1) * sizeof(wchar_t))) {
        ctx->error = MSG_NO_MEMORY;
        return false;
    }
    if (n)
        wmemcpy(out.as<wchar_t>(), s, n);
    out.as<wchar_t>()[n] = 0;
    *len = n;
    return true;
}

// Replaces the clipboard's contents by the Unicode text [s, s + n).
bool write_text(EngineContext* ctx, const wchar_t* s, size_t n)
{
    HGLOBAL h = sys_global_alloc(GMEM_MOVEABLE, (n + 1) * sizeof(wchar_t));
    if (!h) {
        ctx->error = MSG_NO_MEMORY;
        return false;
    }
    wchar_t* p = static_cast<wchar_t*>(GlobalLock(h));
    wmemcpy(p, s, n);
    p[n] = 0;
    GlobalUnlock(h);
    ClipOwner owner(ctx);
    OpenClip clip(ctx, owner.get());
    if (!clip || !EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, h)) {
        GlobalFree(h);  // the clipboard took nothing
        if (!ctx->error)
            ctx->error = MSG_CLIP_PUT_FAILED;
        return false;
    }
    return true;
}

// ClipGet(): the clipboard's text.
void fn_clipget(CallDesc* c)
{
    Scratch text;
    size_t n;
    if (read_text(c->ctx, text, &n))
        ret_wide_as_call(c, text.as<wchar_t>(), n, true);
}

// ClipPut(text): replaces the clipboard's contents by the text.
void fn_clipput(CallDesc* c)
{
    WideArg text(c, 1);
    if (text.ok() && write_text(c->ctx, text.get(), text.size()))
        ret_int(c, 1);
}

// ClipAppend(text): the clipboard's text with the text added at its end.
void fn_clipappend(CallDesc* c)
{
    WideArg text(c, 1);
    Scratch old;
    size_t n;
    if (!text.ok() || !read_text(c->ctx, old, &n))
        return;
    Scratch both((n + text.size() + 1) * sizeof(wchar_t));
    if (!both) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    wmemcpy(both.as<wchar_t>(), old.as<wchar_t>(), n);
    wmemcpy(both.as<wchar_t>() + n, text.get(), text.size());
    if (write_text(c->ctx, both.as<wchar_t>(), n + text.size()))
        ret_int(c, 1);
}

// ClipHasFormat(format): 1 when the clipboard holds that format.
void fn_cliphasformat(CallDesc* c)
{
    ret_int(c, IsClipboardFormatAvailable((UINT)arg_int(c, 1)) ? 1 : 0);
}

// ClipGetEx(format): the clipboard in a named format: 1 (text) and 7 (OEM
// text) as text, 13 (Unicode text) as a Unicode string, 15 (dropped files)
// as a tab-delimited list of file names, 16 (locale) as the locale number,
// and a registered format's data as text up to its first NUL.
void fn_clipgetex(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const UINT format = (UINT)arg_int(c, 1);
    const bool registered = format >= 0xC000 && format <= 0xFFFF;
    if (format != CF_TEXT && format != CF_OEMTEXT && format != CF_UNICODETEXT &&
        format != CF_HDROP && format != CF_LOCALE && !registered) {
        ctx->error = MSG_CLIP_BAD_FORMAT;
        return;
    }
    ClipOwner owner(ctx);
    OpenClip clip(ctx, owner.get());
    if (!clip)
        return;
    ClipData data(format);
    if (!data.get())
        return ret_text(c, "");
    if (format == CF_UNICODETEXT) {
        const wchar_t* s = static_cast<const wchar_t*>(data.get());
        return ret_wtext(c, s, wcsnlen(s, data.size() / sizeof(wchar_t)));
    }
    if (format == CF_LOCALE)
        return ret_int(c, data.size() >= 4 ? *static_cast<const int32_t*>(data.get()) : 0);
    if (format == CF_HDROP) {
        HDROP drop = (HDROP)GetClipboardData(CF_HDROP);
        UINT files = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        size_t total = 0;
        for (UINT i = 0; i < files; ++i)
            total += DragQueryFileW(drop, i, nullptr, 0) + 1;
        Scratch list((total + 1) * sizeof(wchar_t));
        if (!list) {
            ctx->error = MSG_NO_MEMORY;
            return;
        }
        size_t n = 0;
        for (UINT i = 0; i < files; ++i) {
            if (i)
                list.as<wchar_t>()[n++] = L'\t';
            n += DragQueryFileW(drop, i, list.as<wchar_t>() + n, (UINT)(total + 1 - n));
        }
        return ret_wide_as_call(c, list.as<wchar_t>(), n, true);
    }
    const char* s = static_cast<const char*>(data.get());
    size_t n = strnlen(s, data.size());
    if (format != CF_OEMTEXT)
        return ret_text(c, s, n);
    Scratch wide, ansi;
    size_t wn = 0, an = 0;
    wide.reset((n + 1) * sizeof(wchar_t));
    if (wide)
        wn = (size_t)MultiByteToWideChar(CP_OEMCP, 0, s, (int)n, wide.as<wchar_t>(), (int)n);
    if (!wide || !wide_to_multibyte(ctx, wide.as<wchar_t>(), wn, ansi, &an)) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    ret_text(c, ansi.as<char>(), an);
}

const BuiltinEntry entries[] = {
    {"clipappend", fn_clipappend},
    {"clipget", fn_clipget},
    {"clipgetex", fn_clipgetex},
    {"cliphasformat", fn_cliphasformat},
    {"clipput", fn_clipput},
};

}  // namespace

extern const BuiltinFamily family_clipboard = {"clipboard", entries, std::size(entries)};
