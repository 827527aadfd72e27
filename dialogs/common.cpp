// The system's own dialogs as prompts: AskColor, AskFont, AskFileName and
// AskDirectory. Each checks its arguments, fails at once when nobody can
// answer, and ends the script on Cancel like the other prompts.
// docs/prompts.md describes them.
#include "promptkit.h"
#include "filelist.h"
#include "msgids.h"
#include "syserr.h"
#include "widetext.h"
#include <cderr.h>
#include <commdlg.h>
#include <shlobj.h>
#include <cwchar>
#include <iterator>
#include <ole2.h>

namespace {

// A common dialog that did not end with OK: Cancel ends the script, a
// failure of the dialog is reported with the system's code.
void not_chosen(EngineContext* ctx)
{
    // CommDlgExtendedError returns 0 when the user closed the dialog, so any nonzero code is a
    // failure of the dialog itself.
    DWORD code = CommDlgExtendedError();
    if (!code) {
        ctx->error = MSG_USER_CANCEL;
        return;
    }
    ctx->error = MSG_PROMPT_FAILED;
    err_append_system(ctx, "The system's dialog (CommDlgExtendedError)", code);
}

// The prompts' common steps for a system dialog: the foreground and the
// button captions when it first shows.
UINT_PTR CALLBACK common_hook(HWND dialog, UINT message, WPARAM, LPARAM lparam, EngineContext* ctx)
{
    // Each hook passes a context only with WM_INITDIALOG, so the prompt steps run once, when the
    // dialog first shows.
    if (message == WM_INITDIALOG && ctx)
        prompt_show(ctx, dialog, nullptr);
    (void)lparam;
    // Returning 0 leaves every message to the dialog's default processing.
    return 0;
}

// --- AskColor

// Three integers from 0 to 255 separated by commas or by '|'.
bool parse_color(const wchar_t* s, COLORREF* out)
{
    // %n is not counted in swscanf's result, so five conversions mean all three numbers and both
    // separators were read.
    int v[3], used = 0;
    wchar_t sep1 = 0, sep2 = 0;
    // s[used] must be the terminator, so trailing text is refused, and the two separators must
    // match: " 10 , 20 , 30 " is accepted, "1,2|3" is not.
    if (swscanf(s, L" %d %lc %d %lc %d %n", &v[0], &sep1, &v[1], &sep2, &v[2], &used) != 5 ||
        s[used] || sep1 != sep2 || (sep1 != ',' && sep1 != '|'))
        return false;
    for (int x : v)
        if (x < 0 || x > 255)
            return false;
    *out = RGB(v[0], v[1], v[2]);
    return true;
}

// The custom colours kept under the engine's settings key.
struct SettingsKey {
    HKEY key = nullptr;
    // With create the key is opened or made with write access, otherwise opened for reading only;
    // a failure leaves key null, which callers test.
    explicit SettingsKey(const wchar_t* name, bool create)
    {
        wchar_t path[300];
        // The caller limits the name to 200 characters with no backslash, so the path fits in 300
        // and stays one level below the settings key.
        swprintf(path, std::size(path), L"Software\\Ostrand\\Settings\\%ls", name);
        if (create)
            RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr);
        else
            RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key);
    }
    ~SettingsKey()
    {
        if (key)
            RegCloseKey(key);
    }
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;
};

// Reaches color_hook through CHOOSECOLORW's lCustData.
struct ColorAsk {
    EngineContext* ctx;
};

UINT_PTR CALLBACK color_hook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    EngineContext* ctx = nullptr;
    // With WM_INITDIALOG, lparam points at the CHOOSECOLORW passed to ChooseColorW.
    if (message == WM_INITDIALOG)
        ctx = reinterpret_cast<ColorAsk*>(reinterpret_cast<CHOOSECOLORW*>(lparam)->lCustData)->ctx;
    return common_hook(dialog, message, wparam, lparam, ctx);
}

enum : int32_t { COLOR_COMMAS = 0, COLOR_BARS = 1, COLOR_NUMBER = 2 };

// AskColor(default, settings key, format): the colour chosen as "r,g,b"
// (format 0), "r|g|b" (1, as dialogs describe colours) or r + 256 g +
// 65536 b (2).
void fn_askcolor(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    // warg yields null when an argument cannot be read; the later arguments are then not read, and
    // the function returns with that failure.
    const wchar_t* initial = warg(c, 1);
    const wchar_t* key = initial ? warg(c, 2) : nullptr;
    int32_t format = arg_int(c, 3);
    if (!key)
        return;
    COLORREF color = 0;
    // An empty default leaves no starting colour, and CC_RGBINIT is then not set.
    if (*initial && !parse_color(initial, &color)) {
        ctx->error = MSG_ASKCOLOR_BAD_COLOR;
        return;
    }
    if (format < COLOR_COMMAS || format > COLOR_NUMBER) {
        ctx->error = MSG_ASKCOLOR_BAD_FORMAT;
        return;
    }
    if (wcslen(key) > 200 || wcschr(key, '\\')) {  // one key below the settings key
        ctx->error = MSG_ASKCOLOR_BAD_FORMAT;
        return;
    }
    if (prompt_nobody(ctx))
        return;
    COLORREF custom[16];
    // The sixteen custom colours start white; a stored value shorter than 64 bytes replaces only
    // the first of them.
    for (COLORREF& x : custom)
        x = RGB(255, 255, 255);
    if (*key) {
        SettingsKey k(key, false);
        DWORD size = sizeof custom;
        if (k.key)
            RegQueryValueExW(k.key, L"CustomColors", nullptr, nullptr, (BYTE*)custom, &size);
    }
    ColorAsk a{ctx};
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = ctx->host_window;
    cc.rgbResult = color;
    cc.lpCustColors = custom;
    // The hook is needed for the prompt's foreground and button captions; CC_FULLOPEN shows the
    // custom colour part at once.
    cc.Flags = CC_FULLOPEN | CC_ANYCOLOR | CC_ENABLEHOOK | (*initial ? CC_RGBINIT : 0);
    cc.lCustData = (LPARAM)&a;
    cc.lpfnHook = color_hook;
    prompt_sound(ctx, SOUND_QUESTION);
    BOOL chosen = ChooseColorW(&cc);
    if (!chosen) {
        not_chosen(ctx);
        return;
    }
    // Custom colours are saved only after OK; on Cancel the stored ones stay as they were.
    if (*key) {
        SettingsKey k(key, true);
        if (k.key)
            RegSetValueExW(k.key, L"CustomColors", 0, REG_BINARY, (const BYTE*)custom, sizeof custom);
    }
    int r = GetRValue(cc.rgbResult), g = GetGValue(cc.rgbResult), b = GetBValue(cc.rgbResult);
    if (format == COLOR_NUMBER) {
        // For example 0,128,255 gives 128 * 256 + 255 * 65536 = 16744448.
        ret_int(c, r + 256 * g + 65536 * b);
        return;
    }
    // The longest answer, "255|255|255", is 11 characters plus the terminator.
    wchar_t text[16];
    swprintf(text, std::size(text), format == COLOR_BARS ? L"%d|%d|%d" : L"%d,%d,%d", r, g, b);
    ret_wide_as_call(c, text);
}

// --- AskFont

enum : int32_t {
    // Bits of the kinds argument; FONT_KINDS is all three, and any other bit is refused.
    FONTS_TRUETYPE = 1, FONTS_FIXED = 2, FONTS_SCALABLE = 4, FONT_KINDS = 7,
    // Bits of the flags argument, with FONT_FLAGS as their mask.
    FONT_EFFECTS = 1, FONT_NO_SCRIPT = 2, FONT_FLAGS = 3,
    // Values of the format argument.
    FONT_DESCRIPTION = 0, FONT_FACE = 1,
};

// A font description "face|size|style|pitch-family": the size in points;
// the style the weight / 10, plus 100 italic, 1000 underline, 10000
// strike-out; pitch and family in the low byte, the character set in the
// next.
bool parse_font(const wchar_t* s, LOGFONTW* lf, int* points)
{
    const wchar_t* bar = wcschr(s, '|');
    // The face name must fit LF_FACESIZE with its terminator.
    if (!bar || bar - s > LF_FACESIZE - 1)
        return false;
    wmemcpy(lf->lfFaceName, s, (size_t)(bar - s));
    lf->lfFaceName[bar - s] = 0;
    int size, style, pitch, used = 0;
    // %n must reach the end of the text, so "Arial|12|400|0x" is refused.
    if (swscanf(bar + 1, L"%d|%d|%d%n", &size, &style, &pitch, &used) != 3 || bar[1 + used] ||
        size < 0 || style < 0 || pitch < 0 || pitch > 0xFFFF)
        return false;
    // The largest flag is taken off first: style 1170 sets underline, then italic (170 > 100),
    // leaving weight 70 * 10 = 700.
    if (style > 10000)
        lf->lfStrikeOut = TRUE, style -= 10000;
    if (style > 1000)
        lf->lfUnderline = TRUE, style -= 1000;
    if (style > 100)
        lf->lfItalic = TRUE, style -= 100;
    lf->lfWeight = style * 10;
    lf->lfPitchAndFamily = (BYTE)(pitch & 0xFF);
    // pitch is capped at 0xFFFF, so the high byte is all that remains for the character set.
    lf->lfCharSet = (BYTE)(pitch >> 8);
    *points = size;
    return true;
}

struct FontAsk {
    EngineContext* ctx;
};

UINT_PTR CALLBACK font_hook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    EngineContext* ctx = nullptr;
    if (message == WM_INITDIALOG)
        ctx = reinterpret_cast<FontAsk*>(reinterpret_cast<CHOOSEFONTW*>(lparam)->lCustData)->ctx;
    return common_hook(dialog, message, wparam, lparam, ctx);
}

// AskFont(kinds, flags, default, format): the font chosen, as a
// description (format 0) or its face name (1).
void fn_askfont(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t kinds = arg_int(c, 1), flags = arg_int(c, 2), format = arg_int(c, 4);
    const wchar_t* initial = warg(c, 3);
    if (!initial)
        return;
    // Any bit outside the masks, or a format other than 0 or 1, is refused before anything is
    // shown.
    if ((kinds & ~FONT_KINDS) || (flags & ~FONT_FLAGS) || format < FONT_DESCRIPTION ||
        format > FONT_FACE) {
        ctx->error = MSG_ASKFONT_BAD_REQUEST;
        return;
    }
    LOGFONTW lf{};
    int points = 0;
    if (*initial && !parse_font(initial, &lf, &points)) {
        ctx->error = MSG_ASKFONT_BAD_FONT;
        return;
    }
    if (prompt_nobody(ctx))
        return;
    // Points become a logical height for the screen: 12 points at 96 dpi gives -MulDiv(12, 96, 72)
    // = -16, the negative height meaning character height; a size of 0 leaves the height to the
    // dialog.
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (points)
        lf.lfHeight = -MulDiv(points, dpi, 72);
    FontAsk a{ctx};
    CHOOSEFONTW cf{};
    cf.lStructSize = sizeof cf;
    cf.hwndOwner = ctx->host_window;
    cf.lpLogFont = &lf;
    cf.Flags = CF_SCREENFONTS | CF_ENABLEHOOK | (*initial ? CF_INITTOLOGFONTSTRUCT : 0) |
               (kinds & FONTS_TRUETYPE ? CF_TTONLY : 0) | (kinds & FONTS_FIXED ? CF_FIXEDPITCHONLY : 0) |
               (kinds & FONTS_SCALABLE ? CF_SCALABLEONLY : 0) | (flags & FONT_EFFECTS ? CF_EFFECTS : 0) |
               (flags & FONT_NO_SCRIPT ? CF_NOSCRIPTSEL : 0);
    cf.lCustData = (LPARAM)&a;
    cf.lpfnHook = font_hook;
    prompt_sound(ctx, SOUND_QUESTION);
    if (!ChooseFontW(&cf)) {
        not_chosen(ctx);
        return;
    }
    if (format == FONT_FACE) {
        ret_wide_as_call(c, lf.lfFaceName);
        return;
    }
    // The inverse of parse_font, so the answer can serve as a later default: bold italic (weight
    // 700) gives 70 + 100 = 170.
    int style = lf.lfWeight / 10 + (lf.lfItalic ? 100 : 0) + (lf.lfUnderline ? 1000 : 0) +
                (lf.lfStrikeOut ? 10000 : 0);
    wchar_t text[LF_FACESIZE + 48];
    // iPointSize is in tenths of a point; adding 5 rounds, so 105 gives 11.
    swprintf(text, std::size(text), L"%ls|%d|%d|%d", lf.lfFaceName, (cf.iPointSize + 5) / 10, style,
             lf.lfPitchAndFamily | lf.lfCharSet << 8);
    ret_wide_as_call(c, text);
}

// --- AskFileName

enum : int32_t { ASK_OPEN = 0, ASK_SAVE = 1, ASK_OPEN_SEVERAL = 2, ASK_OPEN_ANY = 3 };
constexpr size_t FILE_BUFFER = 65536;  // characters of the chosen names

struct FileAsk {
    EngineContext* ctx;
};

UINT_PTR CALLBACK file_hook(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // With an Explorer-style hook the dialog of the hook is a child of the
    // prompt's window.
    EngineContext* ctx = nullptr;
    // With WM_INITDIALOG, lparam points at the OPENFILENAMEW, whose lCustData holds the FileAsk.
    if (message == WM_INITDIALOG)
        ctx = reinterpret_cast<FileAsk*>(reinterpret_cast<OPENFILENAMEW*>(lparam)->lCustData)->ctx;
    return common_hook(GetParent(dialog), message, wparam, lparam, ctx);
}

// The filter list "name|pattern|name|pattern" (a final '|' allowed) made
// into the dialog's form; false when a name has no pattern.
bool make_filters(const wchar_t* s, Scratch& out)
{
    size_t n = wcslen(s);
    // Sixteen spare characters leave room for the added terminators and for the nine-character
    // default.
    if (!out.reset((n + 16) * sizeof(wchar_t)))
        return false;
    wchar_t* p = out.as<wchar_t>();
    if (n == 0) {
        // An empty list gives one filter, "*.*" showing "*.*", ended by the second null.
        wmemcpy(p, L"*.*\0*.*\0", 9);
        return true;
    }
    int parts = 0;
    // Each '|' becomes a null and is counted, so "Text|*.txt" gives one separator, then one more
    // for the added terminator: 2, even, accepted; "Text|*.txt|All" gives 3 and is refused.
    for (size_t i = 0; i < n; ++i) {
        p[i] = s[i] == '|' ? 0 : s[i];
        parts += s[i] == '|';
    }
    bool closed = s[n - 1] == '|';
    if (!closed)
        p[n++] = 0, ++parts;
    // The extra null ends the whole list after the last pattern's terminator.
    p[n] = 0;
    return parts % 2 == 0;
}

// AskFileName(title, folder, filters, default name, flags): the file
// chosen, with its path; several files (flag 2) joined by the file-list
// delimiter.
void fn_askfilename(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* title = warg(c, 1);
    const wchar_t* folder = title ? warg(c, 2) : nullptr;
    const wchar_t* filters = folder ? warg(c, 3) : nullptr;
    const wchar_t* name = filters ? warg(c, 4) : nullptr;
    int32_t flags = arg_int(c, 5);
    if (!name)
        return;
    Scratch filter;
    bool made = flags >= ASK_OPEN && flags <= ASK_OPEN_ANY && make_filters(filters, filter);
    if (!made) {
        // A filter buffer that was allocated means the list itself was at fault; only an
        // allocation failure reports no memory.
        ctx->error = filter || flags < ASK_OPEN || flags > ASK_OPEN_ANY ? MSG_ASKFILENAME_BAD_FLAGS
                                                                        : MSG_NO_MEMORY;
        return;
    }
    if (prompt_nobody(ctx))
        return;
    Scratch chosen(FILE_BUFFER * sizeof(wchar_t));
    if (!chosen) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    wchar_t* buf = chosen.as<wchar_t>();
    // The default name starts the buffer, cut to its size when longer.
    lstrcpynW(buf, name, (int)FILE_BUFFER);
    FileAsk a{ctx};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = ctx->host_window;
    ofn.lpstrFilter = filter.as<wchar_t>();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buf;
    ofn.nMaxFile = (DWORD)FILE_BUFFER;
    // An empty folder or title is passed as null so that the dialog uses its own default.
    ofn.lpstrInitialDir = *folder ? folder : nullptr;
    ofn.lpstrTitle = *title ? title : nullptr;
    ofn.Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    if (flags == ASK_OPEN || flags == ASK_OPEN_SEVERAL)
        ofn.Flags |= OFN_FILEMUSTEXIST;
    if (flags == ASK_OPEN_SEVERAL)
        ofn.Flags |= OFN_ALLOWMULTISELECT;
    if (flags == ASK_SAVE)
        ofn.Flags |= OFN_OVERWRITEPROMPT;
    ofn.lCustData = (LPARAM)&a;
    ofn.lpfnHook = file_hook;
    prompt_sound(ctx, SOUND_QUESTION);
    BOOL ok = flags == ASK_SAVE ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!ok) {
        // The dialog reports this when the names chosen exceed the buffer's 65536 characters.
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
            ctx->error = MSG_ASKFILENAME_TOO_MANY;
        else
            not_chosen(ctx);
        return;
    }
    size_t first = wcslen(buf);
    // Several files come back as the folder, a null, then each name with its own null and a final
    // empty one; a single file comes back as one full path, followed at once by a second null.
    if (flags != ASK_OPEN_SEVERAL || buf[first + 1] == 0) {
        ret_wide_as_call(c, buf, first, true);
        return;
    }
    // Several files: the folder, then each name; answered as full paths.
    wchar_t delim = files_delimiter(ctx);
    // A root folder such as "C:\" already ends in a backslash, so none is added.
    bool slash = first && buf[first - 1] == '\\';
    uint64_t units = 0;
    // For "C:\docs", "a.txt" and "b.txt" this counts (7 + 1 + 5 + 1) * 2 = 28 units; the answer
    // "C:\docs\a.txt", delimiter, "C:\docs\b.txt" uses 27.
    for (const wchar_t* p = buf + first + 1; *p; p += wcslen(p) + 1)
        units += first + !slash + wcslen(p) + 1;
    Scratch out((units + 1) * sizeof(wchar_t));
    if (!out) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    wchar_t* q = out.as<wchar_t>();
    for (const wchar_t* p = buf + first + 1; *p; p += wcslen(p) + 1) {
        // The delimiter goes before every name but the first.
        if (q != out.as<wchar_t>())
            *q++ = delim;
        wmemcpy(q, buf, first);
        q += first;
        if (!slash)
            *q++ = '\\';
        size_t n = wcslen(p);
        wmemcpy(q, p, n);
        q += n;
    }
    ret_wide_as_call(c, out.as<wchar_t>(), (size_t)(q - out.as<wchar_t>()), true);
}

// --- AskDirectory

enum : int32_t { DIR_EDIT_BOX = 1, DIR_NEW_FOLDER = 2, DIR_FLAGS = 3 };

struct DirAsk {
    EngineContext* ctx;
    const wchar_t* start;
};

int CALLBACK dir_callback(HWND dialog, UINT message, LPARAM, LPARAM data)
{
    auto* a = reinterpret_cast<DirAsk*>(data);
    if (message == BFFM_INITIALIZED) {
        prompt_show(a->ctx, dialog, nullptr);
        // TRUE tells the dialog that the value is a path; an empty start leaves the dialog's own
        // selection.
        if (*a->start)
            SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, (LPARAM)a->start);
    }
    return 0;
}

// An item list of the shell, freed on every path.
struct ItemList {
    LPITEMIDLIST p = nullptr;
    ~ItemList()
    {
        if (p)
            CoTaskMemFree(p);
    }
};

// OLE for the new dialog style, for the duration of the prompt.
struct OleScope {
    bool on;
    // OLE is started only when the new-folder flag asks for it, and uninitialised only if its
    // start succeeded.
    explicit OleScope(bool want) : on(want && SUCCEEDED(OleInitialize(nullptr))) {}
    ~OleScope()
    {
        if (on)
            OleUninitialize();
    }
};

// AskDirectory(prompt, root, start, confirm, flags): the folder chosen,
// ending in '\'. With a confirm text, the user is asked to confirm the
// folder (Yes), choose again (No) or give up (Cancel).
void fn_askdirectory(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* prompt = warg(c, 1);
    const wchar_t* root = prompt ? warg(c, 2) : nullptr;
    const wchar_t* start = root ? warg(c, 3) : nullptr;
    const wchar_t* confirm = start ? warg(c, 4) : nullptr;
    int32_t flags = arg_int(c, 5);
    if (!confirm)
        return;
    if (flags & ~DIR_FLAGS) {
        ctx->error = MSG_ASKDIRECTORY_BAD_FLAGS;
        return;
    }
    if (prompt_nobody(ctx))
        return;
    OleScope ole(flags & DIR_NEW_FOLDER);
    ItemList root_item;
    // An empty root leaves pidlRoot null, so browsing starts at the desktop.
    if (*root && FAILED(SHParseDisplayName(root, nullptr, &root_item.p, 0, nullptr))) {
        ctx->error = MSG_ASKDIRECTORY_BAD_FLAGS;
        return;
    }
    DirAsk a{ctx, start};
    wchar_t shown[MAX_PATH], path[MAX_PATH + 1];
    BROWSEINFOW bi{};
    bi.hwndOwner = ctx->host_window;
    bi.pidlRoot = root_item.p;
    bi.pszDisplayName = shown;
    bi.lpszTitle = prompt;
    // The new dialog style, which offers a new-folder button, is asked for only while OLE is
    // running.
    bi.ulFlags = BIF_RETURNONLYFSDIRS | (flags & DIR_EDIT_BOX ? BIF_EDITBOX : 0) |
                 (ole.on ? BIF_NEWDIALOGSTYLE : 0);
    bi.lpfn = dir_callback;
    bi.lParam = (LPARAM)&a;
    // Repeats until the user confirms, no confirm text is given, or the user gives up.
    for (;;) {
        prompt_sound(ctx, SOUND_QUESTION);
        ItemList chosen;
        chosen.p = SHBrowseForFolderW(&bi);
        // SHBrowseForFolderW returns null when the user cancels.
        if (!chosen.p) {
            ctx->error = MSG_USER_CANCEL;
            return;
        }
        if (!SHGetPathFromIDListW(chosen.p, path)) {
            ctx->error = MSG_PROMPT_FAILED;
            return;
        }
        size_t n = wcslen(path);
        // path holds MAX_PATH + 1 characters, so the added backslash always fits: "C:\Data"
        // becomes "C:\Data\".
        if (n && path[n - 1] != '\\')
            path[n++] = '\\', path[n] = 0;
        if (!*confirm)
            break;
        // Four more characters for the two line feeds, the terminator and one spare.
        Scratch text(((uint64_t)wcslen(confirm) + n + 4) * sizeof(wchar_t));
        if (!text) {
            ctx->error = MSG_NO_MEMORY;
            return;
        }
        swprintf(text.as<wchar_t>(), wcslen(confirm) + n + 4, L"%ls\n\n%ls", confirm, path);
        int r = prompt_box(ctx, prompt, text.as<wchar_t>(), MB_YESNOCANCEL | MB_ICONQUESTION);
        if (r == IDYES)
            break;
        // Any answer other than Yes or No ends the prompt; only Cancel sets an error here.
        if (r != IDNO) {
            if (r == IDCANCEL)
                ctx->error = MSG_USER_CANCEL;
            return;
        }
        // path lives outside the loop, so the start stays valid when the dialog opens again.
        a.start = path;  // choose again from there
    }
    ret_wide_as_call(c, path, wcslen(path), true);
}

constexpr BuiltinEntry entries[] = {
    {"askcolor", fn_askcolor},
    {"askfont", fn_askfont},
    {"askfilename", fn_askfilename},
    {"askdirectory", fn_askdirectory},
};

}  // namespace

extern const BuiltinFamily family_common_dialogs = {"common dialogs", entries, std::size(entries)};
