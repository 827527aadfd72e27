// Variable tables, their registry by frame level, and the value records'
// release and copy rules.
//
// A table is a moveable block of `capacity` VarSlots; slot 0 is reserved. The
// current level's table is bound in ctx->vars (locked address in
// ctx->vars.slots while the engine runs). A variable's key is its name in
// lower case; names longer than 30 characters fold back onto key bytes 5..29.
#pragma once
#include "context.h"
#include <cstddef>
#include <cstdint>
#include <cstring>

// The value part of a VarSlot, and the layout of an array element.
#pragma pack(push, 4)
struct ValueCell {
    VARIANT variant;
    double real;
    int32_t integer;
    uint32_t type;
    uint32_t text;
    uint32_t wtext;
    uint32_t unused;
};
#pragma pack(pop)
static_assert(sizeof(ValueCell) == 44);
static_assert(offsetof(ValueCell, type) == offsetof(VarSlot, type));
static_assert(offsetof(ValueCell, wtext) == offsetof(VarSlot, wtext));
static_assert(offsetof(ValueCell, wtext) == offsetof(ValueRecord, wtext));

constexpr uint16_t VAR_NONE = 0xFFFF;
constexpr int MAX_FRAME_LEVEL = FRAME_LEVELS - 1;

// Kinds of vars_set.
enum : uint32_t {
    SETVAR_INT = 1,
    SETVAR_TEXT = 2,      // copied into the heap
    SETVAR_WTEXT = 128,   // UTF-16, copied into the heap
    SETVAR_OFFSET = 256,  // multibyte text already in the heap, taken over
};

// Record shapes and mode bits of vars_init_record, vars_release, vars_copy.
enum : uint32_t {
    REC_SLOT = 1,              // VarSlot
    REC_VALUE = 2,             // ValueRecord
    REC_OTHER = 3,             // any other 44-byte value (ValueCell)
    REC_SHAPE = 0x0F,
    INIT_KEEP_VARIANT = 0x100,
    REL_KEEP_COM = 0x100,
    REL_KEEP_ARRAY = 0x200,
    COPY_TO_SLOT = 0x10,       // also 0x30
    COPY_TO_VALUE = 0x20,
    COPY_TO_MASK = 0x30,
    COPY_LEVEL_FROM_ID = 0x100,  // frame level in the identity's high 16 bits
    COPY_DUP_STRINGS = 0x200,
    COPY_ADDREF_COM = 0x400,
    COPY_ADDREF_ARRAY = 0x800,
};

// Builds the key of the first `len` characters of `name` (zero-filled to
// VARKEYSIZE bytes); answers the key length.
int vars_make_key(const char* name, size_t len, char key[VARKEYSIZE]);

// Index of the variable `name` in the current table, or VAR_NONE.
uint16_t vars_search(EngineContext* ctx, const char* name);

// The same for the name of the variable token just read (ctx->token): the
// slot the tokenizer found it in, while no other token has been read since.
inline uint16_t vars_token_slot(EngineContext* ctx, const char* name)
{
    const VarBinding& v = ctx->vars;
    const uint16_t slot = ctx->var_slot;
    if (ctx->var_serial == ctx->token_serial && ctx->var_level == v.level && slot &&
        slot < v.used && v.slots && v.slots[slot].type != 0)
        return slot;
    return vars_search(ctx, name);
}

// Are two keys equal? (all VARKEYSIZE bytes)
inline bool vars_same_key(const char* a, const char* b)
{
    typedef uint32_t __attribute__((may_alias, aligned(1))) Word;
    const Word* x = reinterpret_cast<const Word*>(a);
    const Word* y = reinterpret_cast<const Word*>(b);
    if (x[0] != y[0])
        return false;  // most keys differ in their first bytes
    uint32_t diff = 0;
    for (int i = 1; i < VARKEYSIZE / 4; ++i)
        diff |= x[i] ^ y[i];
    return diff == 0;
}

// A table holds a key at most once, so a slot in use (below the used count)
// with the key is the variable: the slot where the key was last found is
// tried before the table is searched. Answers the slot or 0.
inline unsigned vars_key_hint_index(const char* key)
{
    unsigned h = 0;
    for (int i = 0; i < 8 && key[i]; ++i)
        h = h * 31 + (unsigned char)key[i];
    return h & 63;
}

inline uint16_t vars_hinted_slot(EngineContext* ctx, const char* key)
{
    uint16_t slot = ctx->key_hint[vars_key_hint_index(key)];
    const VarBinding& v = ctx->vars;
    if (slot && slot < v.used && slot < v.capacity && v.slots[slot].type != 0 &&
        vars_same_key(v.slots[slot].key, key))
        return slot;
    return 0;
}

inline void vars_note_slot(EngineContext* ctx, const char* key, uint16_t slot)
{
    ctx->key_hint[vars_key_hint_index(key)] = slot;
}

extern "C" {
// Slot index of a variable that has a value; VAR_NONE with error 3051 (no
// such variable) or 3052 (no value; reported when `report` is set).
uint32_t WINAPI find_var(EngineContext* ctx, const char* name, int report);
}

// Whether an uninitialised variable goes unreported (no settings-file record,
// no extra error text): while the innermost open structure is not running,
// as while a Switch searches its Case lines. The error itself stands.
inline bool vars_report_suppressed(const EngineContext* ctx)
{
    return ctx->struct_count > 0 && ctx->structs[ctx->struct_count - 1].state != 0;
}

// Creates or replaces a variable (kinds above); `integer` goes into the slot
// in every kind. Answers the slot, or 0 with error 3096, 3097 or 1588 and the
// old value in place. A null text is the empty string. With SETVAR_OFFSET,
// `text` carries the offset and stays the caller's when the call fails.
uint16_t vars_set(EngineContext* ctx, const char* name, const void* text, int32_t integer,
                  uint32_t kind);
uint16_t vars_set_int(EngineContext* ctx, const char* name, int32_t value);
uint16_t vars_set_text(EngineContext* ctx, const char* name, const char* text);
uint16_t vars_set_wtext(EngineContext* ctx, const char* name, const wchar_t* text);
uint16_t vars_set_offset(EngineContext* ctx, const char* name, uint32_t offset);

// Releases the value and frees the slot; the used count shrinks when it was
// the last one. vars_drop answers 1 when the variable existed.
void vars_drop_slot(EngineContext* ctx, uint16_t slot);
int vars_drop(EngineContext* ctx, const char* name);

// Text of a variable or array element ("name" or "name[subscript]") for
// %substitution%: 1 with the text cut to the buffer, or 0.
int vars_to_text(EngineContext* ctx, const char* name, char* buf, int size);

// Clears a record to the integer given (kind: REC_* shape, INIT_KEEP_VARIANT).
void vars_init_record(EngineContext* ctx, void* record, uint32_t kind, int32_t integer);
// Releases what a record holds (mode: REC_* shape, REL_KEEP_*). `slot` is the
// slot index of a VarSlot.
void vars_release(EngineContext* ctx, void* record, int slot, uint32_t mode);

// A fresh ValueRecord: integer 0, from nowhere. Expressions make and drop
// several of these per operand, so the common cases stay inline.
inline void vars_init_value(ValueRecord* v)
{
    v->variant.vt = VT_EMPTY;
    v->real = 0;
    v->integer = 0;
    v->type = VT_KINT;
    v->text = 0;
    v->wtext = 0;
    v->origin = 0;
    v->slot = -1;
    v->table = -1;
}

// Releases a ValueRecord and makes it fresh; a plain number has nothing to
// release.
inline void vars_clear_value(EngineContext* ctx, ValueRecord* v)
{
    if (v->text || v->wtext || (v->type & VT_KCOM))
        vars_release(ctx, v, 0, REC_VALUE);
    vars_init_value(v);
}
// Stores a copy of `value` (strings duplicated, references added) into the
// slot of the current table, releasing what it held; a failure (3096) leaves
// the old value.
bool vars_store_value(EngineContext* ctx, uint16_t slot, const ValueRecord* value);
// Copies a value between records (mode: source shape, COPY_* bits).
// `identity`: slot index of a VarSlot source (low 16 bits) and, with
// COPY_LEVEL_FROM_ID, its frame level (high 16 bits).
void vars_copy(EngineContext* ctx, const void* source, void* dest, uint32_t identity,
               uint32_t mode);

// The frame registry. create answers (creation tick & 0xFFFF0000) | level,
// or 0 when no level is free or no memory.
uint32_t vars_create_table(EngineContext* ctx, uint16_t capacity);
void vars_delete_table(EngineContext* ctx, int level);
// Frees the blocks that deleted tables left for reuse.
void vars_free_spares(EngineContext* ctx);
// Switch the current level; the save area receives / gives back the outgoing
// binding. Answer 1, or 0 when the level has no table or can't be locked.
int vars_enter(EngineContext* ctx, int level, VarBinding* save);
int vars_leave(EngineContext* ctx, const VarBinding* save);
// After a run abandoned part-way (a contained fault): the variables of every
// function frame not in `kept` (one bit per level) released and its table
// deleted, and `binding`, the binding from before, current again (with the
// variables made in its level since).
void vars_drop_frames(EngineContext* ctx, const VarBinding& binding, const uint32_t* kept);

// Binds the host's global table as level 0 and reserves its slot 0 (the
// table is left unlocked). Answers 1, or 0 when it can't be locked.
int vars_bind_global(EngineContext* ctx, HGLOBAL table, uint16_t capacity);
// Makes slot 0 of the current (locked) table the reserved slot.
void vars_reserve_slot0(EngineContext* ctx);
// Lock / unlock the current table into ctx->vars.slots.
int vars_lock(EngineContext* ctx);
void vars_unlock(EngineContext* ctx);

// Extra error information shown with the next error: texts after the first
// are separated by a dashed line; at most 1024 characters are kept.
void err_append_info(EngineContext* ctx, const char* text);
void err_clear_info(EngineContext* ctx);
