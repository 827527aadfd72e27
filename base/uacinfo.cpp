// User Account Control facts (uacinfo.h).
#include "uacinfo.h"
#include "platform.h"
#include <cstring>
#include <initializer_list>

// The elevation of this process: what its token says on Vista and later.
UacLevel uac_elevation_level()
{
    // Before Vista there is no elevation to read; a token that can't be opened or queried counts
    // as standard.
    if (!platform.nt6)
        return UAC_UNSUPPORTED;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return UAC_STANDARD;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD n = 0;
    BOOL ok = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &n);
    CloseHandle(token);
    if (!ok)
        return UAC_STANDARD;
    // The default type (a token with no split) is also UAC_STANDARD.
    return type == TokenElevationTypeFull    ? UAC_ELEVATED
           : type == TokenElevationTypeLimited ? UAC_ADMIN_NOT_ELEVATED
                                               : UAC_STANDARD;
}

namespace {

// The value of attribute `name` in the tag starting at `tag` (up to '>').
bool attribute(const char* tag, const char* end, const char* name, char* out, size_t size)
{
    size_t n = strlen(name);
    // The name must be followed directly by '=' and a quote, with no blanks between; it is
    // compared without regard to case, and the search ends at the tag's '>'.
    for (const char* p = tag; p + n + 2 < end && *p != '>'; ++p) {
        if (_strnicmp(p, name, n) != 0 || p[n] != '=' || (p[n + 1] != '"' && p[n + 1] != '\''))
            continue;
        const char quote = p[n + 1];
        const char* v = p + n + 2;
        size_t len = 0;
        // A value longer than size - 1 characters is cut to fit; one with no closing quote runs to
        // end.
        while (v + len < end && v[len] != quote && len + 1 < size)
            ++len;
        memcpy(out, v, len);
        out[len] = 0;
        return true;
    }
    return false;
}

}  // namespace

UacManifest uac_read_manifest(HMODULE module)
{
    UacManifest m;
    // Manifest resource 1 is tried first, then 2; only the first that loads is read.
    for (WORD id : {1, 2}) {
        HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(24));
        HGLOBAL data = res ? LoadResource(module, res) : nullptr;
        const char* text = data ? static_cast<const char*>(LockResource(data)) : nullptr;
        if (!text)
            continue;
        m.found = true;
        const char* end = text + SizeofResource(module, res);
        static const char tag[] = "requestedExecutionLevel";
        // Only the first requestedExecutionLevel tag is read; with none, found is true and level
        // stays empty.
        for (const char* p = text; p + sizeof tag < end; ++p) {
            if (memcmp(p, tag, sizeof tag - 1) != 0)
                continue;
            attribute(p, end, "level", m.level, sizeof m.level);
            char ui[8] = "";
            // uiAccess counts only when its value is "true", in any case.
            m.ui_access = attribute(p, end, "uiAccess", ui, sizeof ui) && _stricmp(ui, "true") == 0;
            break;
        }
        break;
    }
    return m;
}

