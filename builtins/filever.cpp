// FileVerInfo: texts and numbers of a file's version resource.
#include "filelist.h"
#include "msgtext.h"
#include "msgids.h"
#include "textkit.h"
#include <cwchar>
#include <iterator>

namespace {

// Language and code page keys tried, in order, when none is given.
constexpr const wchar_t* default_keys[] = {L"040904E4", L"040904B0", L"000004E4",
                                           L"04090000", L"00000000", L"000004B0"};
// Each translation takes nine characters in the list (eight hex digits and a tab), which sizes the
// buffer.
constexpr int MAX_TRANSLATIONS = 25;

enum Fixed { F_FILEVER, F_PRODVER, F_FLAGSMASK, F_FLAGS, F_OS, F_TYPE, F_SUBTYPE };
struct FixedName {
    const wchar_t* name;
    Fixed field;
};
// Names are matched without regard to case.
constexpr FixedName fixed_names[] = {
    {L"#FileVersion", F_FILEVER}, {L"#ProductVersion", F_PRODVER}, {L"#FileFlagsMask", F_FLAGSMASK},
    {L"#FileFlags", F_FLAGS},     {L"#FileOS", F_OS},              {L"#FileType", F_TYPE},
    {L"#FileSubtype", F_SUBTYPE},
};

// The fixed part's field as text; "" for a name it does not have.
void fixed_text(const VS_FIXEDFILEINFO& f, const wchar_t* name, wchar_t* out, size_t size)
{
    out[0] = 0;
    for (const FixedName& n : fixed_names) {
        if (_wcsicmp(n.name, name) != 0)
            continue;
        // These two values are used only for the two version fields.
        DWORD ms = n.field == F_FILEVER ? f.dwFileVersionMS : f.dwProductVersionMS;
        DWORD ls = n.field == F_FILEVER ? f.dwFileVersionLS : f.dwProductVersionLS;
        // The two zeros stand for the version fields, so that a Fixed value indexes this array
        // directly.
        const DWORD numbers[] = {0, 0, f.dwFileFlagsMask, f.dwFileFlags, f.dwFileOS, f.dwFileType,
                                 f.dwFileSubtype};
        // A version is shown as four comma-separated words; MS 0x00010002 with LS 0x00030004 gives
        // "1,2,3,4".
        if (n.field <= F_PRODVER)
            _snwprintf(out, size, L"%d,%d,%d,%d", HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls));
        else
            _snwprintf(out, size, L"%lu", (unsigned long)numbers[n.field]);
        out[size - 1] = 0;
        return;
    }
}

void fn_fileverinfo(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* name = arg_wpath(c, 1);
    // Each argument is read only if the one before it succeeded, so a null item means an earlier
    // argument failed.
    const wchar_t* key = name ? arg_wpath(c, 2) : nullptr;
    const wchar_t* item = key ? arg_wpath(c, 3) : nullptr;
    if (!item)
        return;
    // Found as FileLocate finds it: a bare name along PATH, then the system's
    // search order.
    WPath full;
    // The name counts as bare when its name part is the whole of it.
    bool bare = files_name_part(name) == name;
    // SearchPathW answers the size it needs when the buffer is too small, so a value at or above
    // PATH_UNITS is treated as not found.
    DWORD got = bare ? SearchPathW(nullptr, name, nullptr, PATH_UNITS, full.s, nullptr) : 0;
    if ((got == 0 || got >= PATH_UNITS) && !files_full_path(ctx, name, &full)) {
        ctx->error = MSG_FILEVERINFO_NOT_FOUND;
        return;
    }
    FileFacts facts = files_facts(full.s);
    if (!facts.exists || (facts.attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        ctx->error = MSG_FILEVERINFO_NOT_FOUND;
        return;
    }
    DWORD handle = 0;
    // Zero means the file has no version resource; this gives a text answer, not an error.
    DWORD size = GetFileVersionInfoSizeW(full.s, &handle);
    if (size == 0) {
        wchar_t none[16];
        msg_load_w(ctx, MSG_TEXT_NO_VERSION, none, (int)std::size(none));
        return ret_wtext(c, none);
    }
    Scratch block(size);
    // A failed allocation and a failed read both report the no-memory error.
    if (!block || !GetFileVersionInfoW(full.s, 0, size, block.as<void>())) {
        ctx->error = MSG_FILEVERINFO_NO_MEMORY;
        return;
    }
    void* data = block.as<void>();
    UINT len = 0;
    if (item[0] == '#') {
        VS_FIXEDFILEINFO* fixed = nullptr;
        wchar_t text[64] = L"";
        // The root path yields the fixed part; its length is checked before any field is read.
        if (VerQueryValueW(data, L"\\", (void**)&fixed, &len) && fixed && len >= sizeof *fixed)
            fixed_text(*fixed, item, text, std::size(text));
        return ret_wtext(c, text);
    }
    if (!item[0] && !key[0]) {  // the translations, "llllcccc" each, tab-separated
        struct Translation {
            WORD language, code_page;
        };
        Translation* t = nullptr;
        wchar_t list[MAX_TRANSLATIONS * 9 + 1] = L"";
        if (VerQueryValueW(data, L"\\VarFileInfo\\Translation", (void**)&t, &len) && t) {
            size_t n = len / sizeof *t, at = 0;
            for (size_t i = 0; i < n && i < MAX_TRANSLATIONS; i++)
                at += _snwprintf(list + at, std::size(list) - at, i ? L"\t%04x%04x" : L"%04x%04x",
                                 t[i].language, t[i].code_page);
        }
        return ret_wtext(c, list);
    }
    const wchar_t* const* keys = default_keys;
    size_t nkeys = std::size(default_keys);
    // A given key replaces the whole list of default keys.
    if (key[0]) {
        keys = &key;
        nkeys = 1;
    }
    for (size_t i = 0; i < nkeys; i++) {
        wchar_t path[300];
        // For example, "\StringFileInfo\040904E4\CompanyName".
        _snwprintf(path, std::size(path), L"\\StringFileInfo\\%ls\\%ls", keys[i], item);
        path[std::size(path) - 1] = 0;
        wchar_t* value = nullptr;
        if (VerQueryValueW(data, path, (void**)&value, &len) && value) {
            // The length counts the terminator when there is one.
            size_t n = len;
            // Trailing NULs are dropped so that they do not become part of the answer.
            while (n && !value[n - 1])
                --n;
            return ret_wtext(c, value, n);
        }
    }
    // When no key yields the item, the answer is an empty text and no error is set.
    ret_wtext(c, L"");
}

const BuiltinEntry entries[] = {
    {"fileverinfo", fn_fileverinfo},
};

}  // namespace

extern const BuiltinFamily family_filever = {"filever", entries, std::size(entries)};
