// User Account Control facts about this process and about programs: the
// elevation of the process's token and what a module's manifest asks for.
#pragma once
#include <windows.h>

enum UacLevel { UAC_UNSUPPORTED = 0, UAC_STANDARD = 1, UAC_ELEVATED = 2, UAC_ADMIN_NOT_ELEVATED = 3 };

// The elevation of this process: what its token says on Vista and later.
UacLevel uac_elevation_level();

// What a module's manifest asks for.
struct UacManifest {
    bool found = false;
    char level[32] = "";  // requestedExecutionLevel level
    bool ui_access = false;
};
// Reads the manifest resource of a module (1 for programs, 2 for DLLs).
UacManifest uac_read_manifest(HMODULE module);
