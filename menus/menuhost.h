// The menu file a host has loaded into a context: its tree, its system menu
// and its hot-key table, held until the next load or the context's release.
#pragma once
#include "context.h"
#include <string>

// Reads the file and builds its menu; answers 0, or the message number of
// the fault with "FILE, line N" in *where.
int32_t menu_host_load(EngineContext* ctx, const wchar_t* path, HMENU* menu,
                       const uint16_t** hotkeys, std::wstring* where);
// Reads a menu written as text (the menu file format; includes are looked
// for beside the running script) and appends its entries to `menu`, which
// stays the caller's; the context keeps the tree, so that the item's script
// is answered by menu_host_script for the command the menu sends.
// Answers 0, or the message number with "line N" in *where.
int32_t menu_host_append(EngineContext* ctx, const wchar_t* text, HMENU menu,
                         std::wstring* where);
// The script of the item with the command number, as a moveable block of
// UTF-16 text with its byte-order mark, as a script file would be read (the
// caller frees it); null for a number of no item.
HGLOBAL menu_host_script(EngineContext* ctx, int32_t command);
// The loaded menu as text, one entry a line, indented by level (items with
// their command number and hot key): a moveable block of UTF-16 text.
HGLOBAL menu_host_listing(EngineContext* ctx);
