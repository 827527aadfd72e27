// Message texts come from the engine's string table unless a language file
// (KORDLANG.<language>) next to the engine overrides them: key X<id> in its
// [MAIN] section.
#include "msgtext.h"
#include "scratch.h"
#include "engine_module.h"
#include "settings.h"
#include <cstdio>
#include <cstring>

// LANG_UNSET means setup_language has not run yet. LANG_NONE means no language file was found, so
// texts come only from the string table. LANG_FILE means lang_file holds the path of the file that
// was found.
enum LangState { LANG_UNSET = 0, LANG_NONE = 1, LANG_FILE = 2 };

// Process-wide: set up once, again whenever a caller asks with id 0.
static LangState lang_state = LANG_UNSET;
// Holds the language file's path while lang_state is LANG_FILE, and is empty otherwise.
static char lang_file[MAX_PATH];

void msg_reset_language() { lang_state = LANG_UNSET; }

static bool file_exists(const char* path)
{
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The "XXX" default marks the Language setting as missing, so only then is the system's INTL
// sLanguage used, with "enu" as its default. The file is looked for first beside the engine
// module, then through settings_search_path.
static void setup_language()
{
    char lang[32];
    settings_read("MAIN", "Language", "XXX", lang, sizeof lang);
    if (strcmp(lang, "XXX") == 0)
        GetProfileStringA("INTL", "sLanguage", "enu", lang, sizeof lang);
    char dir[MAX_PATH];
    DWORD n = GetModuleFileNameA(engine_module(), dir, MAX_PATH);
    // Cuts the module path back to just after its last separator, keeping the separator:
    // "C:\k\korengine.dll" becomes "C:\k\", so the file is "C:\k\KORDLANG.enu". With no separator,
    // n reaches 0 and the name is used on its own.
    while (n > 0 && dir[n - 1] != '\\' && dir[n - 1] != '/')
        n--;
    dir[n] = 0;
    snprintf(lang_file, sizeof lang_file, "%sKORDLANG.%s", dir, lang);
    if (file_exists(lang_file)) {
        lang_state = LANG_FILE;
        return;
    }
    if (settings_search_path("KORDLANG", lang_file, sizeof lang_file)) {
        lang_state = LANG_FILE;
        return;
    }
    lang_file[0] = 0;
    lang_state = LANG_NONE;
}

static void translate(char* s)
{
    for (; *s; s++) {
        if (*s == '~')
            *s = '\n';
        else if (*s == '|')
            *s = '\t';
    }
}

int msg_load(EngineContext*, UINT id, char* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    // Asking for id 0 makes the language be looked up again, as does the first call.
    if (lang_state == LANG_UNSET || id == 0)
        setup_language();
    int n = 0;
    // Ids below 100 always come from the string table. A missing key returns the "XXX" default;
    // both that and an empty value leave n at 0, so the string table's text is used.
    if (id >= 100 && lang_state == LANG_FILE) {
        char key[16];
        snprintf(key, sizeof key, "X%u", id);
        n = GetPrivateProfileStringA("MAIN", key, "XXX", buf, size, lang_file);
        if (strcmp(buf, "XXX") == 0)
            n = 0;
    }
    if (n == 0)
        n = LoadStringA(engine_module(), id, buf, size);
    if (n <= 0) {
        buf[0] = 0;
        return 0;
    }
    translate(buf);
    return n;
}

// Loads the narrow text and converts it with the context's code page, or the ANSI code page
// without a context. Longer results are cut to size-1 characters: size 10 with a 20-character text
// gives w 21 and n 9.
int msg_load_w(EngineContext* ctx, UINT id, wchar_t* buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    buf[0] = 0;
    char text[2051];
    if (!msg_load(ctx, id, text, sizeof text))
        return 0;
    wchar_t wide[2051];
    UINT cp = ctx ? engine_code_page(ctx) : CP_ACP;
    int w = MultiByteToWideChar(cp, 0, text, -1, wide, 2051);
    if (w <= 0)
        return 0;
    int n = w - 1 < size - 1 ? w - 1 : size - 1;
    memcpy(buf, wide, n * sizeof(wchar_t));
    buf[n] = 0;
    return n;
}

// Exported form; the module argument is ignored, and texts always come from engine_module().
extern "C" int32_t WINAPI LoadMyString(void* ctx, HMODULE, UINT id, char* buf, int size)
{
    return msg_load(static_cast<EngineContext*>(ctx), id, buf, size);
}

extern "C" int32_t WINAPI LoadMyStringW(void* ctx, HMODULE, UINT id, wchar_t* buf, int size)
{
    return msg_load_w(static_cast<EngineContext*>(ctx), id, buf, size);
}
