/*
 * Reads and writes keys of KORSETUP.INI through the system's profile calls, and finds a file by
 * name, first in each directory of PATH, then in SearchPathA's own search order.
 */
#include "settings.h"
#include <cstdio>
#include <cstring>
#include <cstdlib>

int settings_read(const char* section, const char* key, const char* def,
                  char* buf, int size)
{
    return GetPrivateProfileStringA(section, key, def, buf, size, SETTINGS_FILE);
}

int settings_read_int(const char* section, const char* key, int def)
{
    return (int)GetPrivateProfileIntA(section, key, def, SETTINGS_FILE);
}

void settings_write(const char* section, const char* key, const char* value)
{
    WritePrivateProfileStringA(section, key, value, SETTINGS_FILE);
}

static bool is_file(const char* path)
{
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool settings_search_path(const char* name, char* out, int size)
{
    char path[8192];
    DWORD n = GetEnvironmentVariableA("PATH", path, sizeof path);
    // A PATH that doesn't fit the 8192-byte buffer (n is then the size it needs) is skipped,
    // leaving only SearchPathA.
    if (n > 0 && n < sizeof path) {
        for (char* dir = strtok(path, ";"); dir; dir = strtok(nullptr, ";")) {
            size_t len = strlen(dir);
            if (len == 0)
                continue;
            const char* sep = dir[len - 1] == '\\' || dir[len - 1] == '/' ? "" : "\\";
            // A path that snprintf had to cut short is never tried.
            if (snprintf(out, size, "%s%s%s", dir, sep, name) < size && is_file(out))
                return true;
        }
    }
    DWORD got = SearchPathA(nullptr, name, nullptr, size, out, nullptr);
    // SearchPathA answers the size it needs when out is too small, so only a count below size
    // means out holds the path.
    return got > 0 && (int)got < size;
}
