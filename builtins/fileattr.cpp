// Attributes of files and folders: the "RASH" letters and the attribute
// bits, for files (FileAttr...) and folders (DirAttr...).
#include "filelist.h"
#include "msgids.h"
#include <iterator>

namespace {

struct Letter {
    char ch;
    DWORD bit;
};
constexpr Letter letters[] = {
    {'R', FILE_ATTRIBUTE_READONLY},
    {'A', FILE_ATTRIBUTE_ARCHIVE},
    {'S', FILE_ATTRIBUTE_SYSTEM},
    {'H', FILE_ATTRIBUTE_HIDDEN},
};

// Upper-case letters set, lower-case letters clear; others are ignored.
DWORD apply_letters(DWORD attrs, const char* text)
{
    for (const char* p = text; *p; ++p)
        for (const Letter& l : letters) {
            if (*p == l.ch)
                attrs |= l.bit;
            else if (*p == l.ch + ('a' - 'A'))
                attrs &= ~l.bit;
        }
    return attrs;
}

// The attribute bits that may be written (never the folder bit); a file
// left with none is "normal".
bool write_attrs(const wchar_t* path, DWORD attrs)
{
    attrs &= ~(DWORD)(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT |
                      FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED);
    return SetFileAttributesW(path, attrs ? attrs : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

struct Side {
    bool dirs;
    int get_missing, set_missing;
};
constexpr Side FILES = {false, MSG_FILEATTRGET_NOT_FOUND, MSG_FILEATTRSET_NOT_FOUND};
constexpr Side DIRS = {true, MSG_DIRATTRGET_NOT_FOUND, MSG_DIRATTRSET_NOT_FOUND};

// The attributes of one file (or folder); 0 with the side's error when the
// name is missing or of the other kind.
bool read_attrs(CallDesc* c, const Side& side, DWORD* attrs)
{
    const wchar_t* name = arg_wpath(c, 1);
    WPath full;
    if (!name || !files_full_path(c->ctx, name, &full))
        return false;
    FileFacts f = files_facts(full.s);
    if (!f.exists || ((f.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) != side.dirs) {
        c->ctx->error = side.get_missing;
        return false;
    }
    *attrs = f.attrs;
    return true;
}

template <const Side& S>
void attr_get(CallDesc* c)
{
    DWORD a;
    if (!read_attrs(c, S, &a))
        return;
    char out[5];
    files_attr_letters(a, out);
    ret_text(c, out, 4);
}

template <const Side& S>
void attr_get_ex(CallDesc* c)
{
    DWORD a;
    if (read_attrs(c, S, &a))
        ret_int(c, (int32_t)a);
}

// Changes the attributes of every file (folder) of the list by `change`.
template <typename F>
void attr_set(CallDesc* c, const Side& side, F change)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    bool ok = files_each(ctx, list, side.dirs ? (unsigned)LIST_DIRS : 0u, [&](const wchar_t* path, const FileFacts& f) {
        if (!f.exists || ((f.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) != side.dirs ||
            !write_attrs(path, change(f.attrs))) {
            ctx->error = side.set_missing;
            return false;
        }
        return true;
    });
    ret_int(c, ok ? 1 : 0);
}

template <const Side& S>
void attr_set_letters(CallDesc* c)
{
    const char* text = arg_text(c, 2);
    attr_set(c, S, [&](DWORD a) { return apply_letters(a, text); });
}

template <const Side& S>
void attr_set_ex(CallDesc* c)
{
    DWORD bits = (DWORD)arg_int(c, 2);
    int32_t mode = arg_int(c, 3);
    if (mode < -1 || mode > 1) {
        c->ctx->error = MSG_BAD_MODE;
        return;
    }
    attr_set(c, S, [&](DWORD a) { return mode == 1 ? a | bits : mode == -1 ? a & ~bits : bits; });
}

const BuiltinEntry entries[] = {
    {"dirattrget", attr_get<DIRS>},
    {"dirattrgetex", attr_get_ex<DIRS>},
    {"dirattrset", attr_set_letters<DIRS>},
    {"dirattrsetex", attr_set_ex<DIRS>},
    {"fileattrget", attr_get<FILES>},
    {"fileattrgetex", attr_get_ex<FILES>},
    {"fileattrset", attr_set_letters<FILES>},
    {"fileattrsetex", attr_set_ex<FILES>},
};

}  // namespace

extern const BuiltinFamily family_fileattr = {"fileattr", entries, std::size(entries)};

bool files_apply_letters(const wchar_t* path, const char* text)
{
    FileFacts f = files_facts(path);
    return f.exists && write_attrs(path, apply_letters(f.attrs, text));
}

void files_attr_letters(DWORD attrs, char out[5])
{
    for (int i = 0; i < 4; i++)
        out[i] = attrs & letters[i].bit ? letters[i].ch : '-';
    out[4] = 0;
}
