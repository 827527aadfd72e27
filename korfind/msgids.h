// Numbers of korfind's own string table (korfind.rc). Each error text begins
// with its number and a colon: the engine reads it back as the extended error
// number of the failure.
#pragma once

enum : int {
    FNX_BAD_PATH = 201,          // "201: Invalid path or file name."
    FNX_NO_CONTEXT_ROOM = 202,   // "202: Unable to save new search context. "
    FNX_MASK_HAS_PATH = 203,     // "203: Name mask cannot include additional path information."
    FNX_BAD_HANDLE = 204,        // "204: Invalid search context handle."
    // Argument checks: the base number plus the argument's position (1..3).
    FNX_ARG_MISSING = 300,       // "30n: Parameter n must have a value."
    FNX_ARG_NOT_NUMBER = 310,    // "31n: Parameter n must be a number."
    FNX_ARG_RANGE = 320,         // "32n: Parameter n is out of range."
    FNX_ARG_NOT_STRING = 330,    // "33n: Parameter n must be a string."
    FNX_ARG_WILDCARD = 340,      // "34n: Parameter n cannot contain wildcard characters."
    FNX_SHORT_NAME = 1001,       // "File and Folder Finder"
    FNX_DESCRIPTION = 1002,      // "Corvalo File and Folder Finder Extender"
    FNX_SYSTEM_ERROR = 1003,     // "1003: System error"
    FNX_UNKNOWN_ERROR = 1004,    // "1004: Unknown system error."
    FNX_BOUNDS_ERROR = 1005,     // "1005: System error - array bounds exceeded."
    FNX_NO_MEMORY = 1006,        // "1006: System error - out of memory."
    FNX_ACCESS_DENIED = 1007,    // "1007: System error - denied access."
    FNX_NEEDS_WIN2000 = 1008,    // "This extender requires Windows 2000 or newer."
};
