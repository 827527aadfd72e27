// The requests of DLLServices (docs/extenders.md lists them): services.cpp
// routes them and answers the settings and texts it keeps in the context;
// svcvalues.cpp answers those on variables and binary buffers, svcwindows.cpp
// those on windows, keywords and the window station.
#pragma once
#include "extservices.h"

// One request's arguments. Some requests write into `text2` or into the
// buffer whose address is `number2`, as the caller's room allows.
struct SvcArgs {
    int32_t request;
    const char* text1;  // never null
    char* text2;        // may be null
    uintptr_t number;
    uintptr_t number2;
};

// svcvalues.cpp
uintptr_t svc_set_variable(EngineContext* ctx, const SvcArgs& a);      // 1
uintptr_t svc_variable_text(EngineContext* ctx, const SvcArgs& a);     // 2
uintptr_t svc_fill_buffer(EngineContext* ctx, const SvcArgs& a);       // 28
uintptr_t svc_uncompress(EngineContext* ctx, const SvcArgs& a);        // 33
uintptr_t svc_buffer_fact(EngineContext* ctx, const SvcArgs& a);       // 43
uintptr_t svc_buffer_store(EngineContext* ctx, const SvcArgs& a);      // 44
uintptr_t svc_variable_text_to(EngineContext* ctx, const SvcArgs& a);  // 45
uintptr_t svc_set_variable_to(EngineContext* ctx, const SvcArgs& a);   // 46
uintptr_t svc_copy_variable(EngineContext* ctx, const SvcArgs& a);     // 50
uintptr_t svc_value_block(EngineContext* ctx, const SvcArgs& a);       // 52

// svcwindows.cpp
uintptr_t svc_save_window(EngineContext* ctx, const SvcArgs& a);       // 17
uintptr_t svc_place_window(EngineContext* ctx, const SvcArgs& a);      // 18
uintptr_t svc_activate_window(EngineContext* ctx, const SvcArgs& a);   // 19
uintptr_t svc_keyword_marks(EngineContext* ctx, const SvcArgs& a);     // 24
uintptr_t svc_token(EngineContext* ctx, const SvcArgs& a);             // 32

// Decompresses `length` bytes at `data` in place, keeping at most
// `capacity` bytes: the new length, or -1 (not zlib data, or too large).
int32_t svc_uncompress_in_place(uint8_t* data, int32_t length, int32_t capacity);

// Request 15 builds a menu from menu-file text; the menus layer answers it
// through this hook (registered by the layer that assembles the engine).
// 1 done, 0 with ctx->error set.
using SvcMenuFn = int32_t (*)(EngineContext* ctx, const char* text, HMENU menu);
void svc_set_menu_builder(SvcMenuFn fn);
