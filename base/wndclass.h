// The engine's window classes, registered once per process.
#pragma once
#include "context.h"

constexpr const char* KV_CLASS_MMNOTIFY = "kv8wcmmn";  // multimedia notifications
constexpr const char* KV_CLASS_DIALOG = "kv9wcdlg";    // script-defined dialogs
constexpr const char* KV_CLASS_DIALOG2 = "kv0wcdl2";
constexpr const char* KV_CLASS_DIALOGW = "kv0wcdl3";   // Unicode dialogs

// Registers the four classes (an existing class is fine) and loads the menu
// words; false when a registration fails otherwise.
bool windows_register(EngineContext* ctx);

// " popup menu" and " menu item", for the menu subsystem.
extern char menu_word_popup[64];
extern char menu_word_item[64];
