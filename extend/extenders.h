// The extender host: loading extender libraries (AddExtender), their
// functions in the extender function table, calls into them, unloading when
// the context is released.
#pragma once
#include "dispatch.h"
#include "korext.h"

constexpr int EXTENDER_SLOTS = 10;
constexpr int32_t EXT_UNICODE = 100000;  // added to the Unicode query's answer
constexpr int32_t EXT_ID_SPAN = 10000;   // row id: 10000 x (slot + 1) + function number

// Entry names by interface version: 1, 2..5, 100005.
const char* ext_entry_name(int32_t version);

// The services block of one call (result null outside function calls).
ExtenderServices ext_services(EngineContext* ctx, ValueRecord* result);

// A call of an extender function (the dispatcher's route for its ids).
void ext_call(CallDesc* c);

// The window handed to an extender at unloading, and the owner of the
// boxes about extenders: the host window, or the focus window when the host
// window is gone. Loading and calls pass the host window as it is (asking
// for the focus window costs a trip to the window system on every call).
HWND ext_window(EngineContext* ctx);

// A box titled by message `title_id` (owner `owner`), or, without a desktop,
// the text kept as the supplementary line of the error that follows.
void ext_box(EngineContext* ctx, HWND owner, int title_id, const char* text);
