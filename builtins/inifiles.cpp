// INI files through the system's profile functions: IniRead, IniWrite,
// IniDelete and IniItemize on the system's WIN.INI, and their ...Pvt forms
// on a named file. docs/inifiles.md describes them.
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr DWORD INI_VALUE_MAX = 65535;  // the profile functions' cap, in characters
constexpr const wchar_t* WIN_INI = L"win.ini";
constexpr const wchar_t* WHOLE_SECTION = L"692837";  // @WHOLESECTION as text

// A name the profile functions would store under another name or mangle.
bool bad_name(const wchar_t* s, bool section)
{
    if (!*s)
        return true;
    for (; *s; ++s)
        if (*s == L'\r' || *s == L'\n' || (section ? *s == L']' : *s == L'='))
            return true;
    return false;
}

// Where the profile functions look for `file`: a bare name lives in the
// Windows directory.
bool ini_exists(const wchar_t* file)
{
    if (wcspbrk(file, L"\\/:"))
        return GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES;
    wchar_t path[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryW(path, MAX_PATH);
    if (!n || n + 1 + wcslen(file) >= MAX_PATH)
        return false;
    wcscat(path, L"\\");
    wcscat(path, file);
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Reads a value (key given), the keys of a section (key null) or the
// section names (both null) into `out`, growing the buffer to the cap.
// Answers the characters read, or -1 with the error stored.
long ini_get(CallDesc* c, const wchar_t* section, const wchar_t* key, const wchar_t* dflt,
             const wchar_t* file, Scratch& out)
{
    // A list ends in two NULs, so a full list answers size - 2.
    const DWORD slack = key ? 1 : 2;
    for (DWORD size = 1024;; size *= 4) {
        if (size > INI_VALUE_MAX + 2)
            size = INI_VALUE_MAX + 2;
        if (!out.reset(size * sizeof(wchar_t))) {
            c->ctx->error = MSG_NO_MEMORY;
            return -1;
        }
        DWORD got = GetPrivateProfileStringW(section, key, dflt, out.as<wchar_t>(), size, file);
        if (got + slack < size)
            return (long)got;
        if (size == INI_VALUE_MAX + 2) {
            c->ctx->error = MSG_INI_TOO_LONG;
            return -1;
        }
    }
}

void ini_read(CallDesc* c, int file_arg)
{
    WideArg section(c, 1), key(c, 2), dflt(c, 3), file(c, file_arg);
    if (!section.ok() || !key.ok() || !dflt.ok() || !file.ok())
        return;
    Scratch out;
    long n = ini_get(c, section.get(), key.get(), dflt.get(), file_arg ? file.get() : WIN_INI, out);
    if (n >= 0)
        ret_wide_as_call(c, out.as<wchar_t>(), (size_t)n);
}

void fn_iniread(CallDesc* c) { ini_read(c, 0); }
void fn_inireadpvt(CallDesc* c) { ini_read(c, 4); }

bool ini_put(CallDesc* c, const wchar_t* section, const wchar_t* key, const wchar_t* value,
             const wchar_t* file)
{
    if (!WritePrivateProfileStringW(section, key, value, file)) {
        c->ctx->error = MSG_INI_WRITE_FAILED;
        return false;
    }
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, file);  // flushes a cached file
    return true;
}

void ini_write(CallDesc* c, int file_arg)
{
    WideArg section(c, 1), key(c, 2), value(c, 3), file(c, file_arg);
    if (!section.ok() || !key.ok() || !value.ok() || !file.ok())
        return;
    if (bad_name(section.get(), true) || bad_name(key.get(), false)) {
        c->ctx->error = MSG_INI_BAD_NAME;
        return;
    }
    if (value.size() > INI_VALUE_MAX) {
        c->ctx->error = MSG_INI_TOO_LONG;
        return;
    }
    if (wcspbrk(value.get(), L"\r\n")) {
        c->ctx->error = MSG_INI_LINE_BREAK;
        return;
    }
    if (ini_put(c, section.get(), key.get(), value.get(), file_arg ? file.get() : WIN_INI))
        ret_int(c, 1);
}

void fn_iniwrite(CallDesc* c) { ini_write(c, 0); }
void fn_iniwritepvt(CallDesc* c) { ini_write(c, 4); }

// IniDelete(section, key): the key, or with @WHOLESECTION the section.
void ini_delete(CallDesc* c, int file_arg)
{
    WideArg section(c, 1), key(c, 2), file(c, file_arg);
    if (!section.ok() || !key.ok() || !file.ok())
        return;
    if (bad_name(section.get(), true) || bad_name(key.get(), false)) {
        c->ctx->error = MSG_INI_BAD_NAME;
        return;
    }
    const wchar_t* name = file_arg ? file.get() : WIN_INI;
    if (file_arg && !ini_exists(name)) {
        c->ctx->error = MSG_INI_FILE_NOT_FOUND;
        return;
    }
    const bool whole = wcscmp(key.get(), WHOLE_SECTION) == 0;
    if (ini_put(c, section.get(), whole ? nullptr : key.get(), nullptr, name))
        ret_int(c, 1);
}

void fn_inidelete(CallDesc* c) { ini_delete(c, 0); }
void fn_inideletepvt(CallDesc* c) { ini_delete(c, 3); }

// IniItemize(section): the keys of the section, or with "" the sections of
// the file, tab-delimited.
void ini_itemize(CallDesc* c, int file_arg)
{
    WideArg section(c, 1), file(c, file_arg);
    if (!section.ok() || !file.ok())
        return;
    const wchar_t* name = file_arg ? file.get() : WIN_INI;
    if (file_arg && !ini_exists(name)) {
        c->ctx->error = MSG_INI_FILE_NOT_FOUND;
        return;
    }
    Scratch out;
    long n = ini_get(c, section.size() ? section.get() : nullptr, nullptr, L"", name, out);
    if (n < 0)
        return;
    wchar_t* list = out.as<wchar_t>();
    // The names come NUL-separated; the last NUL ends the list.
    if (n > 0 && list[n - 1] == 0)
        --n;
    for (long i = 0; i < n; ++i)
        if (!list[i])
            list[i] = L'\t';
    ret_wide_as_call(c, list, (size_t)n);
}

void fn_iniitemize(CallDesc* c) { ini_itemize(c, 0); }
void fn_iniitemizepvt(CallDesc* c) { ini_itemize(c, 2); }

const BuiltinEntry entries[] = {
    {"inidelete", fn_inidelete},       {"inideletepvt", fn_inideletepvt},
    {"iniitemize", fn_iniitemize},     {"iniitemizepvt", fn_iniitemizepvt},
    {"iniread", fn_iniread},           {"inireadpvt", fn_inireadpvt},
    {"iniwrite", fn_iniwrite},         {"iniwritepvt", fn_iniwritepvt},
};

}  // namespace

extern const BuiltinFamily family_inifiles = {"inifiles", entries, std::size(entries)};
