// Variable tables, frames, and the release/copy rules of value records.
#include "vars.h"
#include "sysmem.h"
#include "heap.h"
#include "scratch.h"
#include "hooks.h"
#include "lock.h"
#include "msgtext.h"
#include "settings.h"
#include "msgids.h"
#include "numconv.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace {

// Lowers ASCII letters by arithmetic; a byte above 127 goes through CharLowerA, which treats a
// pointer argument whose high word is zero as a single character and answers the lowered character
// in its low word.
char lower_char(unsigned char c)
{
    if (c < 128)
        return (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return (char)(uintptr_t)CharLowerA((LPSTR)(uintptr_t)c);
}

// Compares a slot's stored key with a key already built by vars_make_key, so both sides are
// lowered and folded the same way.
bool same_key(const VarSlot& slot, const char* key)
{
    return vars_same_key(slot.key, key);
}

// Slot 0 is reserved (and doubles as the tokenizer's scratch slot, whose
// marked key could otherwise match a name), so searches start at 1.
uint16_t search_key(EngineContext* ctx, const char* key, uint16_t* last_free)
{
    // The caller that wants a free slot needs the whole scan.
    if (!last_free) {
        if (uint16_t hinted = vars_hinted_slot(ctx, key))
            return hinted;
    }
    VarSlot* slots = ctx->vars.slots;
    // Scans slots 1 to used-1, where type 0 marks a free hole. last_free keeps the highest free
    // index seen before a match, so with holes at 2 and 5 and no match it ends as 5.
    for (uint16_t i = 1; i < ctx->vars.used; ++i) {
        if (slots[i].type == 0) {
            if (last_free)
                *last_free = i;
        } else if (same_key(slots[i], key)) {
            // The hit is remembered so that a later lookup without a free-slot request can skip
            // the scan through vars_hinted_slot.
            vars_note_slot(ctx, key, i);
            return i;
        }
    }
    return VAR_NONE;
}

// Resets a record to an integer holding the given value, with no real part and no string offsets.
// The variant is left as it is when INIT_KEEP_VARIANT is in kind.
template <typename R>
void init_fields(R* r, uint32_t kind, int32_t integer)
{
    if (!(kind & INIT_KEEP_VARIANT))
        r->variant.vt = VT_EMPTY;  // all that VariantInit does, without the call
    r->real = 0;
    r->integer = integer;
    r->type = VT_KINT;
    r->text = 0;
    r->wtext = 0;
}

// Releases what the record owns and clears each matching type bit. The array is handled first
// because while VT_KARRAY is set, text is an array handle; once it is released, text is 0 and the
// string step below does nothing.
template <typename R>
void release_fields(EngineContext* ctx, R* r, uint32_t mode, bool com_held_elsewhere)
{
    if ((r->type & VT_KARRAY) && r->text && !(mode & REL_KEEP_ARRAY)) {
        arr_release(ctx, r->text);
        r->text = 0;
        r->type &= ~VT_KARRAY;
    }
    // While an array is kept, `text` is its handle, not a string.
    if (r->text && !(r->type & VT_KARRAY)) {
        VFree(ctx, r->text);
        r->text = 0;
        r->type &= ~VT_KSTR;
    }
    if (r->wtext) {
        VFree(ctx, r->wtext);
        r->wtext = 0;
        r->type &= ~VT_KWSTR;
    }
    // The COM value is released only when the caller doesn't ask to keep it and no variable holds
    // the same object.
    if ((r->type & VT_KCOM) && !(mode & REL_KEEP_COM) && !com_held_elsewhere) {
        com_release_value(ctx, &r->variant);
        r->type &= ~(VT_KCOM | VT_KCOM2);
    }
}

// From a variable slot: the low 16 bits of identity give the slot index, and the high 16 bits give
// the table level when COPY_LEVEL_FROM_ID is set (otherwise the current level). With identity
// 0x00030007 and the flag set, that is slot 7 in table 3.
void set_origin(EngineContext* ctx, const VarSlot*, ValueRecord* d, uint32_t identity,
                uint32_t mode)
{
    d->origin = 0;
    d->slot = (int16_t)(identity & 0xFFFF);
    d->table = (int16_t)(mode & COPY_LEVEL_FROM_ID ? identity >> 16 : ctx->vars.level);
}

// From another value record, the origin is passed on unchanged, so the copy points at the same
// variable.
void set_origin(EngineContext*, const ValueRecord* s, ValueRecord* d, uint32_t, uint32_t)
{
    d->origin = s->origin;
    d->slot = s->slot;
    d->table = s->table;
}

// From a cell, the cell's address is kept in origin and slot is -2. Because it is not -1,
// vars_release treats the COM object as held elsewhere.
void set_origin(EngineContext*, const ValueCell* s, ValueRecord* d, uint32_t, uint32_t)
{
    d->origin = (uint32_t)(uintptr_t)s;
    d->slot = -2;
    d->table = -1;
}

// Copies every field by value, so the destination shares the source's string offsets, array handle
// and COM object until the mode flags below duplicate or add a reference. Origin fields exist only
// on ValueRecord, so only that destination gets them.
template <typename S, typename D>
void copy_fields(EngineContext* ctx, const S* s, D* d, uint32_t identity, uint32_t mode)
{
    d->variant = s->variant;
    d->real = s->real;
    d->integer = s->integer;
    d->type = s->type;
    d->text = s->text;
    d->wtext = s->wtext;
    if constexpr (std::is_same_v<D, ValueRecord>)
        set_origin(ctx, s, d, identity, mode);
    if (mode & COPY_DUP_STRINGS) {
        // A copy that can't be made is dropped from the destination rather
        // than left shared with the source.
        if (d->text && !(d->type & VT_KARRAY)) {
            // The duplicate is made from the source's text; on failure the string bit is cleared
            // and the destination holds no text at all.
            d->text = heap_copy(ctx, heap_text(ctx, s->text));
            if (!d->text)
                d->type &= ~VT_KSTR;
        }
        if (d->wtext) {
            d->wtext = heap_copy(ctx, heap_wtext(ctx, s->wtext));
            if (!d->wtext)
                d->type &= ~VT_KWSTR;
        }
    }
    // Adding a reference lets source and destination each release the object later without freeing
    // it under the other.
    if ((mode & COPY_ADDREF_COM) && (d->type & VT_KCOM))
        com_addref_value(ctx, &d->variant);
    if ((mode & COPY_ADDREF_ARRAY) && (d->type & VT_KARRAY) && d->text)
        arr_addref(ctx, d->text);
}

// Calls f with the record cast to its shape.
template <typename F>
void as_shape(void* record, uint32_t shape, F f)
{
    // Any shape value other than REC_SLOT or REC_VALUE is handled as a ValueCell.
    switch (shape) {
    case REC_SLOT:
        f(static_cast<VarSlot*>(record));
        break;
    case REC_VALUE:
        f(static_cast<ValueRecord*>(record));
        break;
    default:
        f(static_cast<ValueCell*>(record));
        break;
    }
}

// COPY_TO_VALUE gives a value record, no COPY_TO bits give the cell shape, and any other COPY_TO
// value gives a variable slot.
uint32_t dest_shape(uint32_t mode)
{
    switch (mode & COPY_TO_MASK) {
    case COPY_TO_VALUE:
        return REC_VALUE;
    case 0:
        return REC_OTHER;
    default:
        return REC_SLOT;
    }
}

// Writes the current used count back to the level's frame entry, so that a table bound again later
// resumes with the slots it had; a level outside the frame array is ignored.
void save_used(EngineContext* ctx)
{
    if (ctx->vars.level >= 0 && ctx->vars.level <= MAX_FRAME_LEVEL)
        ctx->frames[ctx->vars.level].used = ctx->vars.used;
}

}  // namespace

// Builds the fixed-size key. The first byte is lowered only when it is ASCII; later bytes are all
// lowered. Once the position reaches VARNAMESIZE it wraps to 5, and further characters are added
// onto the bytes already there, so long names fold into positions 5 to VARNAMESIZE-1.
int vars_make_key(const char* name, size_t len, char key[VARKEYSIZE])
{
    memset(key, 0, VARKEYSIZE);
    if (!len)
        return 0;
    // A first byte above 127 is stored unlowered, unlike the bytes after it.
    key[0] = (unsigned char)name[0] < 128 ? lower_char(name[0]) : name[0];
    int pos = 1;
    int high = 1;
    for (size_t i = 1; i < len; ++i) {
        if (pos == VARNAMESIZE)
            pos = 5;
        char c = lower_char(name[i]);
        if (high < VARNAMESIZE) {
            key[pos] = c;
            high = pos + 1;
        } else {
            // Folding: after the wrap, each later character's byte value is added, wrapping modulo
            // 256, to the byte already at that position.
            key[pos] = (char)((unsigned char)key[pos] + (unsigned char)c);
        }
        ++pos;
    }
    // Answers one past the highest position written, capped at VARNAMESIZE; "Ab" gives key "ab"
    // and 2. A zero length answers 0.
    return high;
}

// A null name or an unlocked table answers VAR_NONE without building a key.
uint16_t vars_search(EngineContext* ctx, const char* name)
{
    char key[VARKEYSIZE];
    if (!name || !ctx->vars.slots)
        return VAR_NONE;
    vars_make_key(name, strlen(name), key);
    return search_key(ctx, key, nullptr);
}

// Tells two failures apart: no slot sets MSG_UNDEFINED_VARIABLE, and a slot with no value bits
// (only declared) sets MSG_UNINITIALIZED_VARIABLE. Both answer VAR_NONE.
uint32_t WINAPI find_var(EngineContext* ctx, const char* name, int report)
{
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE) {
        ctx->error = MSG_UNDEFINED_VARIABLE;
        return VAR_NONE;
    }
    if (ctx->vars.slots[slot].type & VT_KVALUE_MASK)
        return slot;
    // When asked and not suppressed, the name is written to the settings under key "3052", and a
    // loaded detail line plus the name is appended to the error info.
    if (report && !vars_report_suppressed(ctx)) {
        settings_write("Error Reporting", "3052", name);
        char head[256] = "";
        char info[512];
        msg_load(ctx, MSG_UNINIT_VARIABLE_DETAIL, head, sizeof head);
        snprintf(info, sizeof info, "%s\n\n    %s", head, name);
        err_append_info(ctx, info);
    }
    ctx->error = MSG_UNINITIALIZED_VARIABLE;
    return VAR_NONE;
}

// Answers the slot that was set, or 0 on failure. 0 can't be a real result because slot 0 is
// reserved.
uint16_t vars_set(EngineContext* ctx, const char* name, const void* text, int32_t integer,
                  uint32_t kind)
{
    if (kind != SETVAR_INT && kind != SETVAR_TEXT && kind != SETVAR_WTEXT && kind != SETVAR_OFFSET)
        return 0;
    if (!name || !ctx->vars.slots) {
        ctx->error = MSG_NO_MEMORY;
        return 0;
    }
    char key[VARKEYSIZE];
    vars_make_key(name, strlen(name), key);

    // The heap copy is made first so that a full heap leaves the old value.
    uint32_t copy = 0;
    // Length is counted in characters of the kind's unit; null text stores an empty string. The
    // block holds len+1 units, for example 6 wide characters for "hello".
    if (kind == SETVAR_TEXT || kind == SETVAR_WTEXT) {
        size_t unit = kind == SETVAR_TEXT ? 1 : sizeof(wchar_t);
        size_t len = 0;
        if (text) {
            if (kind == SETVAR_TEXT)
                len = strlen(static_cast<const char*>(text));
            else
                len = wcslen(static_cast<const wchar_t*>(text));
        }
        HGLOBAL temp = sys_global_alloc(GMEM_MOVEABLE, (len + 1) * unit);
        Locked<uint8_t> buf(temp);
        // A lock that fails releases the wrapper before the block is freed, so nothing stays
        // locked or allocated.
        if (!buf) {
            buf.release();
            if (temp)
                GlobalFree(temp);
            ctx->error = MSG_NO_MEMORY;
            return 0;
        }
        if (len)
            memcpy(buf.get(), text, len * unit);
        if (kind == SETVAR_TEXT)
            copy = heap_copy(ctx, reinterpret_cast<const char*>(buf.get()), len);
        else
            copy = heap_copy(ctx, reinterpret_cast<const wchar_t*>(buf.get()), len);
        buf.release();
        GlobalFree(temp);
        // A failed heap copy answers 0 before any slot is touched, so the variable keeps its old
        // value.
        if (!copy)
            return 0;
    }

    // Slot choice: an existing variable is released and reused, else the last free hole, else a
    // new slot appended at used.
    uint16_t last_free = 0;
    uint16_t slot = search_key(ctx, key, &last_free);
    if (slot != VAR_NONE) {
        vars_release(ctx, &ctx->vars.slots[slot], slot, REC_SLOT);
    } else if (last_free) {
        slot = last_free;
    } else {
        // An append is refused when used+1 reaches capacity; with capacity 100, used 99 is
        // refused, so used never exceeds capacity-1.
        if ((uint32_t)ctx->vars.used + 1 >= ctx->vars.capacity) {
            // The heap copy made earlier is given back, so the failure leaves nothing allocated.
            if (copy)
                VFree(ctx, copy);
            ctx->error = MSG_OUT_OF_VARIABLE_MEMORY;
            return 0;
        }
        slot = ctx->vars.used++;
    }
    VarSlot& s = ctx->vars.slots[slot];
    s.variant.vt = VT_EMPTY;  // as VariantInit: released above, or a free slot
    memcpy(s.key, key, VARKEYSIZE);
    s.real = 0;
    s.integer = integer;
    s.text = 0;
    s.wtext = 0;
    switch (kind) {
    case SETVAR_INT:
        s.type = VT_KINT;
        break;
    case SETVAR_TEXT:
        s.type = VT_KSTR;
        s.text = copy;
        break;
    case SETVAR_WTEXT:
        s.type = VT_KWSTR;
        s.wtext = copy;
        break;
    case SETVAR_OFFSET:
        // A string, not the bit with the kind's value (that is the array bit).
        s.type = VT_KSTR;
        // The offset is stored as given and not copied; the variable now owns it, and
        // release_fields will VFree it as the slot's text.
        s.text = (uint32_t)(uintptr_t)text;
        break;
    }
    return slot;
}

uint16_t vars_set_int(EngineContext* ctx, const char* name, int32_t value)
{
    return vars_set(ctx, name, nullptr, value, SETVAR_INT);
}

uint16_t vars_set_text(EngineContext* ctx, const char* name, const char* text)
{
    return vars_set(ctx, name, text, 0, SETVAR_TEXT);
}

uint16_t vars_set_wtext(EngineContext* ctx, const char* name, const wchar_t* text)
{
    return vars_set(ctx, name, text, 0, SETVAR_WTEXT);
}

// The offset travels through the pointer parameter; vars_set casts it back.
uint16_t vars_set_offset(EngineContext* ctx, const char* name, uint32_t offset)
{
    return vars_set(ctx, name, (const void*)(uintptr_t)offset, 0, SETVAR_OFFSET);
}

// Slot 0 and indices at or past used are ignored. Zeroing the slot sets type 0, which search_key
// treats as a free hole.
void vars_drop_slot(EngineContext* ctx, uint16_t slot)
{
    if (!ctx->vars.slots || slot == 0 || slot >= ctx->vars.used)
        return;
    VarSlot& s = ctx->vars.slots[slot];
    vars_release(ctx, &s, slot, REC_SLOT);
    memset(&s, 0, sizeof s);
    // Only a drop of the last slot shrinks used, and only by one; free holes below it stay
    // counted.
    if (slot == ctx->vars.used - 1)
        --ctx->vars.used;
}

int vars_drop(EngineContext* ctx, const char* name)
{
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE)
        return 0;
    vars_drop_slot(ctx, slot);
    return 1;
}

// Answers 1 when text was written, else 0. For "name[sub]" the key is built from the part before
// the bracket, and the subscript is passed to the array code.
int vars_to_text(EngineContext* ctx, const char* name, char* buf, int size)
{
    if (!name || !buf || size <= 0 || !ctx->vars.slots)
        return 0;
    const char* bracket = strchr(name, '[');
    size_t name_len = bracket ? (size_t)(bracket - name) : strlen(name);
    char subscript[41] = "";
    if (bracket) {
        int depth = 0;
        int n = 0;
        // Copies at most 40 subscript bytes and keeps nested brackets, stopping at the bracket
        // that closes the first. "a[b[1]]" gives subscript "b[1]".
        for (const char* p = bracket + 1; *p && n < 40; ++p) {
            if (*p == '[')
                ++depth;
            else if (*p == ']' && depth-- == 0)
                break;
            subscript[n++] = *p;
        }
        subscript[n] = 0;
    }
    char key[VARKEYSIZE];
    vars_make_key(name, name_len, key);
    uint16_t slot = search_key(ctx, key, nullptr);
    if (slot == VAR_NONE)
        return 0;
    const VarSlot& s = ctx->vars.slots[slot];
    // Truncates to size-1 bytes and always terminates. It always answers 1, so the caller can't
    // tell that text was cut.
    auto put = [&](const char* text) {
        size_t len = strlen(text);
        if (len > (size_t)size - 1)
            len = size - 1;
        memcpy(buf, text, len);
        buf[len] = 0;
        return 1;
    };
    // Kinds are tried in this order: array, string, wide string, integer, float, COM. The first
    // matching bit decides.
    if (s.type & VT_KARRAY) {
        if (bracket)
            return arr_element_text(ctx, s.text, subscript, buf, size);
        return put("<array>");
    }
    if ((s.type & VT_KSTR) && s.text)
        return put(heap_text(ctx, s.text));
    if ((s.type & VT_KWSTR) && s.wtext) {
        UINT cp = engine_code_page(ctx);
        const wchar_t* w = heap_wtext(ctx, s.wtext);
        int need = WideCharToMultiByte(cp, 0, w, -1, nullptr, 0, nullptr, nullptr);
        if (need <= 0)
            return 0;
        // A conversion that fits is written straight into buf. Otherwise it goes into a block of
        // the full length and is cut by put; with need 300 and size 100, 99 bytes plus the
        // terminator reach buf.
        if (need <= size)
            return WideCharToMultiByte(cp, 0, w, -1, buf, size, nullptr, nullptr) > 0;
        HGLOBAL temp = sys_global_alloc(GMEM_MOVEABLE, need);
        Locked<char> all(temp);
        int ok = 0;
        if (all && WideCharToMultiByte(cp, 0, w, -1, all.get(), need, nullptr, nullptr) > 0)
            ok = put(all.get());
        all.release();
        if (temp)
            GlobalFree(temp);
        if (!ok)
            ctx->error = MSG_NO_MEMORY;
        return ok;
    }
    if (s.type & VT_KINT) {
        char text[INT_TEXT_SIZE];
        int_to_text(s.integer, text);
        return put(text);
    }
    if (s.type & VT_KFLOAT)
        return float_to_text(ctx, s.real, buf, size) > 0;
    // The COM conversion answers a heap offset, which is freed once its text has been copied out.
    if (s.type & VT_KCOM) {
        uint32_t offset = com_value_to_text(ctx, &s.variant);
        if (!offset)
            return 0;
        put(heap_text(ctx, offset));
        VFree(ctx, offset);
        return 1;
    }
    return 0;
}

void vars_init_record(EngineContext*, void* record, uint32_t kind, int32_t integer)
{
    as_shape(record, kind & REC_SHAPE, [&](auto* r) {
        init_fields(r, kind, integer);
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(r)>, ValueRecord>) {
            // Slot -1 marks a record that is not tied to a variable, so vars_release will release
            // its COM object.
            r->origin = 0;
            r->slot = -1;
            r->table = -1;
        }
    });
}

void vars_release(EngineContext* ctx, void* record, int, uint32_t mode)
{
    as_shape(record, mode & REC_SHAPE, [&](auto* r) {
        // A ValueRecord copied from a slot or a cell has slot other than -1 and leaves the COM
        // object to its holder; slots and cells always release it unless mode keeps it.
        bool held_elsewhere = false;
        // A value read from a variable shares that variable's object.
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(r)>, ValueRecord>)
            held_elsewhere = r->slot != -1;
        release_fields(ctx, r, mode, held_elsewhere);
    });
}

// The source shape comes from REC_SHAPE and the destination shape from the COPY_TO bits, so each
// of the nine pairings has its own copy_fields. The source record itself is not written.
void vars_copy(EngineContext* ctx, const void* source, void* dest, uint32_t identity,
               uint32_t mode)
{
    as_shape(const_cast<void*>(source), mode & REC_SHAPE, [&](auto* s) {
        as_shape(dest, dest_shape(mode), [&](auto* d) {
            copy_fields(ctx, s, d, identity, mode);
        });
    });
}

// Frees a spare or deleted table block (kept locked while it lived).
static void free_table(HGLOBAL h, VarSlot* slots)
{
    // Unlocks only when a locked pointer was recorded, then frees the block.
    if (slots)
        GlobalUnlock(h);
    GlobalFree(h);
}

// The level's spare block made zero-filled again, when it has the capacity
// asked for; else null (a spare of another capacity is freed).
static HGLOBAL reuse_spare(EngineContext* ctx, int level, uint16_t capacity, VarSlot** slots)
{
    EngineContext::SpareTable& s = ctx->spare_tables[level];
    HGLOBAL h = s.handle;
    if (!h)
        return nullptr;
    const EngineContext::SpareTable spare = s;
    VarSlot* p = spare.slots;
    // The spare entry is cleared in every case, so the block is either handed back to the caller
    // or freed, never left in two places.
    s = {};
    // Only the first dirty slots are zeroed; vars_delete_table recorded that count.
    if (spare.capacity == capacity && p) {
        memset(p, 0, (size_t)spare.dirty * sizeof(VarSlot));
        *slots = p;
        return h;
    }
    free_table(h, p);
    return nullptr;
}

// Answers an id whose high 16 bits come from the tick count and whose low 16 bits are the level,
// or 0 when no level or memory is free. Tick 0x12345678 at level 3 gives 0x12340003.
uint32_t vars_create_table(EngineContext* ctx, uint16_t capacity)
{
    // Levels are taken and given back in call order, so the search starts
    // past the levels known to be in use.
    int from = ctx->frames_below_free > 1 ? ctx->frames_below_free : 1;
    // Takes the first level from `from` upward that has no table; level 0 is never given out here.
    for (int level = from; level <= MAX_FRAME_LEVEL; ++level) {
        FrameEntry& f = ctx->frames[level];
        if (f.handle)
            continue;
        // A table of the size of the caller's is large (16000 slots for
        // kor.exe) and a function call needs one: the last one of this level
        // is cleared and used again rather than a new one allocated. A
        // function's table stays locked from here until it is freed, so that
        // entering and leaving the level is no more than a change of binding.
        VarSlot* slots = nullptr;
        HGLOBAL h = reuse_spare(ctx, level, capacity, &slots);
        if (!h) {
            h = sys_global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)capacity * sizeof(VarSlot));
            if (!h)
                return 0;
            slots = static_cast<VarSlot*>(GlobalLock(h));
            if (!slots) {
                GlobalFree(h);
                return 0;
            }
        }
        f.level = level;
        f.handle = h;
        f.slots = slots;
        // Each new table gets a fresh serial from the context's counter.
        f.serial = ctx->instance_serial++;
        f.tick = GetTickCount();
        f.capacity = capacity;
        f.used = 0;
        // The next search starts just past this level.
        ctx->frames_below_free = level + 1;
        return (f.tick & 0xFFFF0000u) | (uint32_t)level;
    }
    return 0;
}

void vars_delete_table(EngineContext* ctx, int level)
{
    // Level 0, the global table, is never deleted here.
    if (level < 1 || level > MAX_FRAME_LEVEL)
        return;
    FrameEntry& f = ctx->frames[level];
    if (f.handle) {
        // Kept as the level's spare; slots up to the used count (the larger
        // of the registry's and the binding's, when the level is current) may
        // hold data.
        EngineContext::SpareTable& s = ctx->spare_tables[level];
        if (s.handle)
            free_table(s.handle, s.slots);
        // Dirty example: the registry says 10 and the binding of this same block says 25, so 25
        // slots are cleared on reuse, capped at the capacity.
        uint16_t dirty = f.used;
        if (ctx->vars.handle == f.handle && ctx->vars.used > dirty)
            dirty = ctx->vars.used;
        s.handle = f.handle;
        s.slots = f.slots;
        s.capacity = f.capacity;
        s.dirty = dirty < f.capacity ? dirty : f.capacity;
    }
    // Lowering frames_below_free lets vars_create_table find this level again.
    memset(&f, 0, sizeof f);
    if (level < ctx->frames_below_free)
        ctx->frames_below_free = level;
}

// Every level's spare block is unlocked and freed, and its entry cleared.
void vars_free_spares(EngineContext* ctx)
{
    for (EngineContext::SpareTable& s : ctx->spare_tables) {
        if (s.handle)
            free_table(s.handle, s.slots);
        s = {};
    }
}

// The outgoing table stays locked while another level is current (the
// binding saved in `save` keeps its address); a function's table is locked
// for its whole life, and only the global table is locked here.
int vars_enter(EngineContext* ctx, int level, VarBinding* save)
{
    // Fails on a level without a table. The current used count is saved first, so the outgoing
    // level keeps its count.
    if (level < 0 || level > MAX_FRAME_LEVEL || !ctx->frames[level].handle)
        return 0;
    save_used(ctx);
    *save = ctx->vars;
    const FrameEntry& f = ctx->frames[level];
    ctx->vars.handle = f.handle;
    ctx->vars.slots = f.slots;
    ctx->vars.capacity = f.capacity;
    ctx->vars.used = f.used;
    ctx->vars.level = f.level;
    ctx->vars.serial = f.serial;
    ctx->vars.tick = f.tick;
    // vars_lock locks only when slots is null, which happens for the global table; a function's
    // table is already locked. A failed lock puts the previous binding back and answers 0.
    if (vars_lock(ctx))
        return 1;
    ctx->vars = *save;
    return 0;
}

int vars_leave(EngineContext* ctx, const VarBinding* save)
{
    save_used(ctx);
    const FrameEntry* f = ctx->vars.level >= 0 && ctx->vars.level <= MAX_FRAME_LEVEL
                              ? &ctx->frames[ctx->vars.level]
                              : nullptr;
    // Unlocks only when the current pointer is not the frame's long-lived one, that is, the global
    // table locked by vars_enter. The function always answers 1.
    if (!f || ctx->vars.slots != f->slots || ctx->vars.handle != f->handle)
        vars_unlock(ctx);
    ctx->vars = *save;
    return 1;
}

// Goes from the highest level down. For each level with a table whose bit in kept is clear, it
// releases slots 1 to used-1 and turns the table into that level's spare.
void vars_drop_frames(EngineContext* ctx, const VarBinding& binding, const uint32_t* kept)
{
    save_used(ctx);
    for (int level = MAX_FRAME_LEVEL; level >= 1; --level) {
        FrameEntry& f = ctx->frames[level];
        // kept holds 32 levels per word: level 37 is bit 5 of kept[1].
        if (!f.handle || (kept[level / 32] >> (level % 32) & 1))
            continue;
        // Bound directly: a function's table stays locked while it lives.
        ctx->vars.handle = f.handle;
        ctx->vars.slots = f.slots;
        ctx->vars.capacity = f.capacity;
        ctx->vars.used = f.used;
        ctx->vars.level = level;
        // Binding the level first lets vars_release and vars_delete_table see that table as
        // current.
        if (f.slots)
            for (uint16_t i = 1; i < f.used; ++i)
                vars_release(ctx, &f.slots[i], i, REC_SLOT);
        vars_delete_table(ctx, level);
    }
    ctx->vars = binding;
    const int level = binding.level;
    // The restored count is raised to the one save_used stored for that level when it is larger,
    // so slots added since the binding was taken stay counted.
    if (level >= 0 && level <= MAX_FRAME_LEVEL && ctx->frames[level].used > binding.used)
        ctx->vars.used = ctx->frames[level].used;
}

// Answers 1 when the table could be locked and slot 0 reserved, else 0. The binding and frame 0
// are set either way.
int vars_bind_global(EngineContext* ctx, HGLOBAL table, uint16_t capacity)
{
    // Never trust the capacity beyond the block the host gave us.
    SIZE_T fits = table ? GlobalSize(table) / sizeof(VarSlot) : 0;
    // Capacity is capped by the block: a block for 500 slots with capacity 1000 gives 500, never
    // more than 0xFFFF.
    if (capacity > fits)
        capacity = (uint16_t)(fits < 0xFFFF ? fits : 0xFFFF);
    ctx->vars.handle = table;
    ctx->vars.slots = nullptr;
    ctx->vars.capacity = capacity;
    ctx->vars.used = 0;
    ctx->vars.level = 0;
    ctx->decimals = -1;
    FrameEntry& f = ctx->frames[0];
    f.level = 0;
    f.handle = table;
    f.serial = ctx->instance_serial++;
    f.tick = GetTickCount();
    f.capacity = capacity;
    f.used = 0;
    ctx->vars.serial = f.serial;
    ctx->vars.tick = f.tick;
    if (!capacity || !vars_lock(ctx))
        return 0;
    vars_reserve_slot0(ctx);
    f.used = ctx->vars.used;
    // The global table is left unlocked; vars_enter locks it when level 0 is entered.
    vars_unlock(ctx);
    return 1;
}

void vars_reserve_slot0(EngineContext* ctx)
{
    VarSlot& s = ctx->vars.slots[0];
    memset(&s, 0, sizeof s);
    s.integer = -1;
    s.type = VT_KDECL;
    // Used becomes at least 1, so searches and appends start at slot 1.
    if (ctx->vars.used < 1)
        ctx->vars.used = 1;
}

// Locking twice is harmless: a table already locked is not locked again, and the call answers
// whether slots is set.
int vars_lock(EngineContext* ctx)
{
    if (!ctx->vars.slots && ctx->vars.handle)
        ctx->vars.slots = static_cast<VarSlot*>(GlobalLock(ctx->vars.handle));
    return ctx->vars.slots != nullptr;
}

// Clearing the pointer makes the next vars_lock lock again.
void vars_unlock(EngineContext* ctx)
{
    if (ctx->vars.slots)
        GlobalUnlock(ctx->vars.handle);
    ctx->vars.slots = nullptr;
}

void err_append_info(EngineContext* ctx, const char* text)
{
    static const char separator[] = "\n\n----------------------------------------\n\240\n";
    constexpr size_t limit = sizeof ctx->err_info - 1;
    if (!text || !*text)
        return;
    size_t len = strnlen(ctx->err_info, limit);
    // The separator is put in only when the buffer already has text and room is left, so the first
    // entry has no separator before it.
    if (len && len < limit) {
        strncpy(ctx->err_info + len, separator, limit - len);
        len = strnlen(ctx->err_info, limit);
    }
    if (len < limit)
        strncpy(ctx->err_info + len, text, limit - len);
    // The buffer is always terminated; text past the limit is cut off.
    ctx->err_info[limit] = 0;
}

void err_clear_info(EngineContext* ctx)
{
    ctx->err_info[0] = 0;
}

bool vars_store_value(EngineContext* ctx, uint16_t slot, const ValueRecord* value)
{
    VarSlot& s = ctx->vars.slots[slot];
    // The same array handle is already stored, so no reference is added or released.
    if ((value->type & VT_KARRAY) && (s.type & VT_KARRAY) && s.text == value->text)
        return true;  // the very array it holds
    // A number into a variable that holds nothing to release (the usual
    // store of a loop): the copy below without its trips through the shapes.
    constexpr uint32_t PLAIN = VT_KINT | VT_KFLOAT | VT_KDECL;
    // Fast path: both sides are plain numbers with no strings. Only the numeric fields are copied,
    // and VT_KDECL is dropped so the slot counts as holding a value.
    if (!(value->type & ~PLAIN) && !value->text && !value->wtext && !(s.type & ~PLAIN) &&
        !s.text && !s.wtext) {
        // A pending error refuses the store before anything is written.
        if (ctx->error)
            return false;
        s.variant = value->variant;
        s.real = value->real;
        s.integer = value->integer;
        s.type = value->type & ~VT_KDECL;
        return true;
    }
    // The copy is made before the old value is released. A value that shares the variable's own
    // string offset is then duplicated before that string is freed.
    VarSlot fresh{};
    vars_copy(ctx, value, &fresh, 0,
              REC_VALUE | COPY_TO_SLOT | COPY_DUP_STRINGS | COPY_ADDREF_COM | COPY_ADDREF_ARRAY);
    // On an error the partial copy is released, and the variable keeps its old value.
    if (ctx->error) {
        vars_release(ctx, &fresh, 0, REC_SLOT);
        return false;
    }
    vars_release(ctx, &s, slot, REC_SLOT);
    fresh.unused = s.unused;  // the variable's global mark stays until Drop
    // Only the fields before key are overwritten, so the slot keeps its name and whatever follows
    // the key.
    memcpy(&s, &fresh, offsetof(VarSlot, key));
    s.type &= ~VT_KDECL;
    return true;
}
