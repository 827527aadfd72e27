// DialogBox(title, file): a dialog whose template lies in a file rather than
// in variables, for dialogs kept beside a script. The file has one key a
// line, as the variables would hold it without the dialog's name:
//
//   ; a comment
//   Format=KORDLGED,5.0
//   Width=120
//   Height=50
//   NumControls=2
//   001=8,8,60,12,EDITBOX,name,DEFAULT,DEFAULT
//   002=40,30,40,14,PUSHBUTTON,DEFAULT,OK,1
//
// A file without a Format line is of the older form, "KORDLGED,4.0". The
// controls' variables are the script's; the title replaces the file's
// Caption. Everything else (the result, the write-back, the errors, the
// batch run's 1797) is as for Dialog; the dialog's name in error records
// and in DialogProcOptions 1004 is the file's name without its folder and
// extension.
#include "dlgtemplate.h"
#include "filetext.h"
#include "msgids.h"

namespace {

struct FileGuard {
    HANDLE h;
    ~FileGuard()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

template <typename Ch>
std::wstring widen(EngineContext* ctx, const Ch* p, size_t n)
{
    if constexpr (sizeof(Ch) == sizeof(wchar_t)) {
        return std::wstring(p, n);
    } else {
        std::wstring w;
        int len = MultiByteToWideChar(engine_code_page(ctx), 0, p, (int)n, nullptr, 0);
        w.resize(len > 0 ? len : 0);
        if (len > 0)
            MultiByteToWideChar(engine_code_page(ctx), 0, p, (int)n, &w[0], len);
        return w;
    }
}

// The file's "key=value" lines; false with ctx->error set.
bool read_keys(EngineContext* ctx, const char* file, DlgKeys* keys)
{
    FileGuard f{CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        dlg_fail_text(ctx, MSG_FILE_OPEN_ERROR, file);
        return false;
    }
    Scratch raw;
    size_t size = 0;
    if (!file_read_all(ctx, f.h, 65536, raw, &size))
        return false;
    FileText t;
    if (!file_text(raw.as<uint8_t>(), size, MARK_UTF16LE | MARK_UTF8, &t)) {
        ctx->error = MSG_NO_MEMORY;
        return false;
    }
    const std::wstring text = t.wide ? widen(ctx, t.wide, t.len) : widen(ctx, t.narrow, t.len);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = dlg_trim(text.substr(start, end - start));
        start = end + 1;
        size_t eq = line.find(L'=');
        if (line.empty() || line[0] == L';' || eq == std::wstring::npos)
            continue;
        keys->emplace_back(dlg_narrow(dlg_trim(line.substr(0, eq))), dlg_trim(line.substr(eq + 1)));
    }
    bool format = false;
    for (const auto& k : *keys)
        format = format || _stricmp(k.first.c_str(), "Format") == 0;
    if (!format)
        keys->emplace_back("Format", L"KORDLGED,4.0");
    return true;
}

// The file's name without its folder and extension, cut to a dialog name.
std::string stem(const char* file)
{
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    std::string s(base);
    size_t dot = s.rfind('.');
    if (dot != std::string::npos && dot > 0)
        s.resize(dot);
    if (s.size() >= SHORT_NAME)
        s.resize(SHORT_NAME - 1);
    return s;
}

}  // namespace

void dlg_fn_dialogbox(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const char* title = arg_text(c, 1);
    const char* file = arg_text(c, 2);
    DlgKeys keys;
    if (!read_keys(ctx, file, &keys))
        return;
    DlgRecord d;
    if (!dlg_read(ctx, stem(file).c_str(), &d, &keys))
        return;
    d.title = widen(ctx, title, strlen(title)).substr(0, 255);
    dlg_show(c, &d);
}
