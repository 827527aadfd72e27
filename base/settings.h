// The settings file KORSETUP.INI and file lookup along the search path.
#pragma once
#include <windows.h>

constexpr const char* SETTINGS_FILE = "KORSETUP.INI";

int settings_read(const char* section, const char* key, const char* def,
                  char* buf, int size);
int settings_read_int(const char* section, const char* key, int def);
void settings_write(const char* section, const char* key, const char* value);

// Looks `name` up in the directories of PATH, then with SearchPathA; writes
// the full path and returns true when found.
bool settings_search_path(const char* name, char* out, int size);
