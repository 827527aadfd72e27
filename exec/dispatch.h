// Built-in function dispatch. The evaluator parses a call's arguments into an
// ArgumentBlock and hands it to dispatch_call, which converts each argument
// as the function's argument-type word says, routes the call by keyword id
// and normalises the result.
//
// Each function family lives in builtins/ and describes its functions in a
// table of {name, worker} entries; the dispatcher finds a worker by the id of
// its name, so families never write keyword ids by hand:
//
//   static void fn_strlen(CallDesc* c) { ... c->result ... }
//   static const BuiltinEntry entries[] = {{"strlen", fn_strlen}, ...};
//   extern const BuiltinFamily family_strings = {"strings", entries, std::size(entries)};
//
// and adds `family_strings` to the family list in engine/host/families.cpp,
// which hands the list to the dispatcher when the engine starts.
#pragma once
#include "context.h"
#include <span>

// Argument-type codes, one nibble per argument.
enum : uint8_t {
    ARG_INT = 0,       // also 9..14
    ARG_ANSI = 1,
    ARG_FLOAT = 2,
    ARG_ARRAY = 3,
    ARG_VARIANT = 4,
    ARG_WIDE = 5,
    ARG_STR = 6,       // wide when the call's wide flag is set
    ARG_NTSTR = 7,     // wide on the NT family
    ARG_WNTSTR = 8,    // wide when the flag is set and on the NT family
    ARG_ANY = 15,      // not converted
};

// What a worker receives. Arguments are args[1]..args[argc]; each holds the
// form its type code guarantees (integer, text, real, wtext, array or
// variant), arguments beyond argc are cleared records. The result starts as
// the integer 0; a worker writes `integer`, or allocates a string in the heap
// and sets `text`/type 0x002 (or `wtext`/0x080), or sets `real`/0x020. On
// failure it stores a message number in ctx->error and returns.
struct CallDesc {
    EngineContext* ctx;
    int id;
    int argc;             // arguments given, 0..16
    ValueRecord* result;
    ValueRecord* args;    // ArgumentBlock::arg
    bool wide;            // the call runs in its Unicode variant
    uint64_t argtypes;
    const char* name;     // the function's name as written (member calls)
};

typedef void (*BuiltinFn)(CallDesc* call);

struct BuiltinEntry {
    const char* name;  // keyword name, lower case
    BuiltinFn fn;
};

struct BuiltinFamily {
    const char* title;
    const BuiltinEntry* entries;
    size_t count;
    // A family that keeps state in the context: given its defaults when the
    // outermost run starts, and released with the context (mode 99); state
    // that lives for one run only is released when the outermost run ends.
    void (*run_start)(EngineContext* ctx) = nullptr;
    void (*release)(EngineContext* ctx) = nullptr;
    void (*run_end)(EngineContext* ctx) = nullptr;
};

// The families the dispatcher routes to, registered once by the layer that
// assembles the engine, before the first call (null entries are skipped).
void dispatch_set_families(std::span<const BuiltinFamily* const> families);
std::span<const BuiltinFamily* const> dispatch_families();
// Every registered family's run_start hook, its run_end hook, its release hook.
void dispatch_run_start(EngineContext* ctx);
void dispatch_run_end(EngineContext* ctx);
void dispatch_release(EngineContext* ctx);

// Calls of extender functions (ids 10000-10500): the extender layer
// registers its router; until then such calls answer 3046.
typedef void (*ExtenderCallFn)(CallDesc* call);
void dispatch_set_extender(ExtenderCallFn route);

// The error code of a negative status of an extender or the host entry:
// -1 1213, -2 2214, -4 3210, -5 9999, -6 9012, -7 1643, else 3215.
void dispatch_ext_status(EngineContext* ctx, int32_t status);

// Converts, routes and normalises one call (the evaluator's entry).
// raw: the function reads its own argument list (args are unused).
void dispatch_call(EngineContext* ctx, const char* name, int id, ValueRecord* result,
                   ArgumentBlock* args, bool raw, int argc, uint64_t argtypes);

// Sets the result to the integer 0, as before every call.
void dispatch_init_result(EngineContext* ctx, ValueRecord* result);

// Result helpers for workers: store a string (copied into the heap; 3096 when
// the heap is full) or a number.
void ret_text(CallDesc* c, const char* text, size_t len);
void ret_text(CallDesc* c, const char* text);
void ret_wtext(CallDesc* c, const wchar_t* text, size_t len);
void ret_wtext(CallDesc* c, const wchar_t* text);
void ret_int(CallDesc* c, int32_t value);
void ret_float(CallDesc* c, double value);
// Takes over a string already allocated in the heap.
void ret_heap_text(CallDesc* c, uint32_t offset);
void ret_heap_wtext(CallDesc* c, uint32_t offset);

// Argument access for workers (i from 1).
inline bool arg_given(const CallDesc* c, int i) { return i <= c->argc; }
inline int32_t arg_int(const CallDesc* c, int i) { return c->args[i].integer; }
inline double arg_float(const CallDesc* c, int i) { return c->args[i].real; }
const char* arg_text(const CallDesc* c, int i);      // "" when absent
const wchar_t* arg_wtext(const CallDesc* c, int i);  // L"" when absent

// The answer routine of the extender contract (also for the host entry):
// stores the answer into services->result; answers `status`, or -4 when
// the answer can't be stored.
extern "C" int32_t WINAPI DudizAnswer(int32_t status, uint32_t magic, ExtenderServices* services,
                                      ExtValue* answer);
