// User Account Control: UacElevationLevel, UacExePromptTest,
// UacManifestSettings, UacProtectedDirectory. docs/uac.md describes them.
#include "platform.h"
#include "uacinfo.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>
#include <shlobj.h>

namespace {

// UacElevationLevel(): 0 a system without UAC, 1 a standard user or UAC
// turned off, 2 elevated, 3 an administrator not elevated.
void fn_uacelevationlevel(CallDesc* c) { ret_int(c, uac_elevation_level()); }

// UacManifestSettings(request): what the manifest of the program running
// the engine asks for: 0 the execution level ("asInvoker",
// "highestAvailable", "requireAdministrator", "" without one), 1 uiAccess
// (1 or 0).
void fn_uacmanifestsettings(CallDesc* c)
{
    int32_t request = arg_int(c, 1);
    if (request != 0 && request != 1) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    UacManifest m = uac_read_manifest(GetModuleHandleW(nullptr));
    if (request == 0)
        return ret_text(c, m.level);
    ret_int(c, m.ui_access ? 1 : 0);
}

// UacExePromptTest(program): 1 when starting the program from this
// process would ask for elevation: its manifest requires administrator
// rights and this process is not elevated, or asks for the highest rights
// available and this process is an administrator's, not elevated.
void fn_uacexeprompttest(CallDesc* c)
{
    WideArg file(c, 1);
    if (!file.ok())
        return;
    HMODULE module = LoadLibraryExW(file.get(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        c->ctx->error = MSG_UAC_NOT_PROGRAM;
        return;
    }
    UacManifest m = uac_read_manifest(module);
    FreeLibrary(module);
    UacLevel level = uac_elevation_level();
    bool prompt = level != UAC_UNSUPPORTED &&
                  ((_stricmp(m.level, "requireAdministrator") == 0 && level != UAC_ELEVATED) ||
                   (_stricmp(m.level, "highestAvailable") == 0 && level == UAC_ADMIN_NOT_ELEVATED));
    ret_int(c, prompt ? 1 : 0);
}

// Is `path` the folder `dir` or inside it?
bool inside(const wchar_t* path, const wchar_t* dir)
{
    size_t n = wcslen(dir);
    while (n && dir[n - 1] == L'\\')
        --n;
    return n && _wcsnicmp(path, dir, n) == 0 && (path[n] == 0 || path[n] == L'\\');
}

// UacProtectedDirectory(path): 1 when the path lies in a folder that only
// an elevated process may write to: the Windows folder and the program
// folders. 0 elsewhere, and on systems without UAC.
void fn_uacprotecteddirectory(CallDesc* c)
{
    WideArg file(c, 1);
    if (!file.ok())
        return;
    wchar_t path[MAX_PATH + 1];
    DWORD n = file.size() ? GetFullPathNameW(file.get(), MAX_PATH + 1, path, nullptr) : 0;
    if (!n || n > MAX_PATH || !platform.nt6)
        return ret_int(c, 0);
    static constexpr int folders[] = {CSIDL_WINDOWS, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
                                      CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86};
    for (int id : folders) {
        wchar_t dir[MAX_PATH + 1];
        if (SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, dir) == S_OK &&
            inside(path, dir))
            return ret_int(c, 1);
    }
    ret_int(c, 0);
}

const BuiltinEntry entries[] = {
    {"uacelevationlevel", fn_uacelevationlevel},
    {"uacexeprompttest", fn_uacexeprompttest},
    {"uacmanifestsettings", fn_uacmanifestsettings},
    {"uacprotecteddirectory", fn_uacprotecteddirectory},
};

}  // namespace

extern const BuiltinFamily family_uac = {"user account control", entries, std::size(entries)};
