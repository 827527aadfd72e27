// The fixed vocabulary of the language and the search over the four keyword
// id spaces (built-in, host, user-defined, extender).
#pragma once
#include "context.h"
#include <span>

// The built-in table, sorted by name; a record's id is its position.
extern const KeywordEntry kw_table[];
extern const int NKEYTOKENS;

// Values of the float and string constants (indexed by the constant's word).
double kw_float_constant(uint32_t index);
const char* kw_string_constant(uint32_t index);

// The process-wide extender function table (501 rows).
constexpr int EXT_TABLE_ROWS = 501;
extern KeywordEntry ext_function_table[EXT_TABLE_ROWS];

// Searches the keyword tables at ctx->prog. ident: the text stands in
// identifier position (word-boundary rule, object-member detection, host
// table). Returns 1 and stores the id in ctx->delim_type, or 0.
int kw_search(EngineContext* ctx, bool ident);

// Table access for any id space; null for an id no table holds.
const KeywordEntry* kw_entry(EngineContext* ctx, int id);
uint32_t kw_kind(EngineContext* ctx, int id);
uint64_t kw_argtypes(EngineContext* ctx, int id);
uint32_t kw_count(EngineContext* ctx, int id);
int kw_namelen(EngineContext* ctx, int id);
const char* kw_name(EngineContext* ctx, int id);

// Frees the name hashes of the search (the context's release).
void kw_release(EngineContext* ctx);

// Builds the QuickLook index; the first search does it when nobody has.
void kw_build_index();
// Entry c of the QuickLook index (searching copy); for tests and dumps.
uint32_t kw_quicklook(int c);
bool kw_quicklook_intact();
// 0 the index is not built yet, 1 it is sound, 2 its two copies disagree.
int kw_quicklook_state();
// Called before each keyword search while ctx->watch has WATCH_KEYWORDS
// (the trace's keyword lookup dump); registered by the layer above.
void kw_set_search_hook(void (*hook)(EngineContext* ctx));
