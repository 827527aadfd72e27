// Calls into any exported function of any library, and script functions
// that a called library can call back.
//
// The family is split by concern: dllnative.cpp (the call itself and the
// callbacks' common entry, in assembly), dllcall.cpp (DllCall and
// DllCallCdecl: reading the type list, building the frame, converting the
// result), dllload.cpp (DllLoad, DllFree and the libraries kept loaded,
// DllLastError), dllwindows.cpp (DllHwnd, DllHinst), dllcallback.cpp
// (DllCallbackCreate and DllCallbackDestroy, the descriptors and their
// entry code, the handler that runs the user-defined function).
//
// Everything is 32-bit x86: an argument is one 32-bit stack slot, a double
// two; the frame is pushed from the last argument to the first.
#pragma once
#include "context.h"
#include <cstddef>
#include <cstdint>

// Type codes. 0 to 6 are also the codes of a callback descriptor.
enum DllType : uint8_t {
    DT_WORD = 0,
    DT_LONG = 1,
    DT_LPSTR = 2,
    DT_LPNULL = 3,
    DT_DOUBLE = 4,
    DT_LPWSTR = 5,
    DT_VOID = 6,
    DT_LPBINARY = 7,
    DT_CALLBACK = 8,
    DT_NONE = 255,
};

// Where a type name may stand.
enum : uint8_t {
    DU_ARG = 1,       // an argument of DllCall
    DU_RETURN = 2,    // the return type of DllCall
    DU_CB_PARAM = 4,  // a parameter of a callback
    DU_CB_RETURN = 8, // the return type of a callback
};

// The type a name (compared without regard to case; `len` characters)
// stands for, or DT_NONE when it is no type name or not allowed where
// `use` says.
DllType dll_type(const char* name, size_t len, uint8_t use);

// --- the native call (dllnative.cpp)

// One call: filled by the caller up to `cw`, the rest by dll_native_call.
// The field offsets are used by the assembly (checked there).
struct NativeCall {
    const uint32_t* slots;  // the argument slots, first argument first
    uint32_t count;         // number of slots
    void* fn;               // the entry point
    uint32_t want_double;   // the result is in the floating-point register
    uint32_t cw;            // the caller's floating-point control word (kept)
    uint32_t eax, edx;      // the integer result
    uint32_t sp_before;     // the stack pointer before the arguments were pushed
    uint32_t sp_after;      // and right after the call returned
    uint32_t fault;         // the code of an exception caught during the call, 0 none
    double real;            // the floating-point result
    // Where the caught exception was raised; for an access violation the kind
    // of access (0 read, 1 write, 8 execute; -1 other) and the address.
    void* fault_address;
    int32_t fault_access;
    uintptr_t fault_target;
};

// Pushes the slots from the last to the first, calls, and records the
// registers and the stack pointer; the stack pointer is restored afterwards
// whatever the callee did to it. Every exception that the callee (or a
// callback it calls) does not handle itself is caught: `fault` holds its
// code and the call counts as failed.
extern "C" void dll_native_call(NativeCall* call);

// The callbacks' common entry: the entry code of each callback loads its
// descriptor's handle into EDX and jumps here (see dllcallback.cpp).
extern "C" void dll_callback_entry();

// --- callbacks (dllcallback.cpp)

constexpr int32_t CALLBACK_HANDLE_BASE = 29796;

// The callback descriptor, 44 bytes, in a moveable global memory block.
#pragma pack(push, 4)
struct CallbackDesc {
    void* entry;            // the callback's entry code
    int32_t udf_id;         // 4000 + the user-defined function's index
    EngineContext* ctx;
    int32_t nparams;        // 0 to 16
    uint8_t params[16];     // parameter type codes
    uint8_t ret;            // return type code
    uint8_t unused[3];
    uint32_t arg_bytes;     // bytes of stack arguments
    uint32_t cdecl_call;    // the caller removes the arguments
};
#pragma pack(pop)
static_assert(sizeof(CallbackDesc) == 44);

// What the common handler hands back to the assembly entry.
struct CallbackAnswer {
    double real;            // loaded into the floating-point register when is_double
    uint32_t value;         // EAX
    uint32_t is_double;
    uint32_t pop;           // bytes of arguments to remove on return
    uint32_t unused;
};

// The common handler (called by dll_callback_entry): runs the user-defined
// function of the descriptor with the arguments at `args`.
extern "C" void dll_callback_run(HGLOBAL desc, const uint32_t* args, CallbackAnswer* answer);

// A callback handle given to a call: the address of its entry code, or null
// with 1839 (no such callback) or 1588 (its descriptor can't be locked). The
// descriptor records the call's convention; the callback counts as in use
// until dll_callback_release.
void* dll_callback_acquire(EngineContext* ctx, int32_t handle, bool cdecl_call);
void dll_callback_release(EngineContext* ctx);

// --- libraries (dllload.cpp)

// Loads a library without the system's error box; answers it, or null with
// the system error code in *code.
HMODULE dll_load_library(const char* path, DWORD* code);
// The module a DllLoad handle text ("?" and the decimal handle) names, or
// null when the text is no such handle or the module is not loaded.
HMODULE dll_handle_module(EngineContext* ctx, const char* text);
