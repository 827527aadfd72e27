// The contract between the engine and an extender library (and the host's own
// function entry, which speaks the same contract). Every call is stdcall and
// every argument 32 bits wide.
#pragma once
#include "kor_records.h"

constexpr uint32_t KOREXT_MAGIC = 0x30030105;  // argument 3 of every entry call

// Requests in argument 4 of the ten-argument entry.
enum : int {
    EXTREQ_INIT = -1,
    EXTREQ_ENUM = -2,
    EXTREQ_UNLOAD = -3,
};

// Requests the engine makes of the host's own entry, besides calls of its
// functions (0 and up): a user break told to a debugger, and the request to
// write out the standard output the host holds back (made before a box, a
// report on standard error, a wait or another program's start).
enum : int {
    HOSTREQ_BREAK = -1,
    HOSTREQ_FLUSH = -20,
};

// The value form of arguments and answers: the first five fields of a
// ValueRecord with the string as an absolute pointer.
struct ExtValue {
    VARIANT variant;
    double real;
    int32_t integer;
    uint32_t type;
    uintptr_t text;  // char* (0x002), wchar_t* (0x080) or array handle (0x100)
    uint32_t reserved;
};
static_assert(sizeof(ExtValue) == 40);
static_assert(offsetof(ExtValue, text) == 32);

// Older value form of interface versions 2 and 3.
#pragma pack(push, 4)
struct LegacyValue {
    double real;
    int32_t integer;
    int32_t type;
    const char* text;
};
#pragma pack(pop)
static_assert(sizeof(LegacyValue) == 20);

// Built afresh for every call into an extender.
struct ExtenderServices {
    void* context;         // EngineContext*
    ValueRecord* result;   // null outside function calls
    uint32_t version;      // 1010
    uint32_t size;         // 68
    void* services;        // DLLServices
    HGLOBAL context_handle;
    uint32_t token;
    HWND owner;
    void* var_handler;     // DllVarHandler
    void* arr_handler;     // DllArrHandler
    void* array_services;  // DllArrayServices
    void* store_error;     // DllStoreErrorInfo
    void* binary_services; // DllBinaryServices
    void* var_handler_w;   // DllVarHandlerW
    void* strings_to_ansi;     // DllArrayStringsToAnsi
    void* strings_to_unicode;  // DllArrayStringsToUnicode
    void* swap_elements;       // DllArraySwapElements
};
static_assert(sizeof(ExtenderServices) == 68);

// One function an extender describes during enumeration.
struct ExtFunctionRecord {
    int32_t number;
    int32_t kind;
    uint32_t argtypes_lo;
    uint32_t argtypes_hi;
    uint32_t count;
    int16_t namelen;
    // The name follows: ANSI, or UTF-16 for the Unicode interface.
};
static_assert(offsetof(ExtFunctionRecord, namelen) == 20);
constexpr size_t EXTFUNC_NAME_OFFSET = 22;

typedef int32_t(WINAPI* ExtAnswerProc)(int32_t status, uint32_t magic,
                                       ExtenderServices* services,
                                       ExtValue* answer);

// The ten-argument entry (_KORExtender2@40, _KORExtender2W@40) and the
// host's HostExtensionEntry.
typedef int32_t(WINAPI* ExtEntryProc)(HWND window, HINSTANCE host_instance,
                                      uint32_t magic, int32_t request,
                                      ExtAnswerProc answer,
                                      ExtenderServices* services,
                                      uint32_t* instance, void* data,
                                      int32_t count, ExtValue* answer_record);

typedef int32_t(WINAPI* ExtQueryProc)(int32_t request, void* buffer,
                                      int32_t count);
