// Message texts: the engine's string table, overridable by a language file.
#pragma once
#include "context.h"

// Loads message `id` into buf (size bytes); returns the characters stored,
// 0 when the text does not exist. `~` becomes a line feed, `|` a tab.
int msg_load(EngineContext* ctx, UINT id, char* buf, int size);
int msg_load_w(EngineContext* ctx, UINT id, wchar_t* buf, int size);

// Forgets the language state so that the next load looks again.
void msg_reset_language();
