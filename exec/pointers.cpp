// Variable pointers (`&name`, `*pointer`): their text and its reading.
#include "eval_internal.h"
#include "heap.h"
#include <cstdio>

namespace evaluator {

// ---------------------------------------------------------------------------
// Variable pointers: "#VAR$PTR#", the frame level (4 hex digits), the
// frame's table handle, serial and creation tick (8 hex digits each), then
// the name.

constexpr char PTR_TAG[] = "#VAR$PTR#";
constexpr int PTR_PREFIX = 37;
constexpr int PTR_MAX = PTR_PREFIX + VARNAMESIZE;

bool make_pointer(EngineContext* ctx, int level, const char* name, ValueRecord* out)
{
    const FrameEntry& f = ctx->frames[level];
    char text[PTR_MAX + 8];
    int n = snprintf(text, sizeof text, "%s%04X%08lX%08lX%08lX%.30s", PTR_TAG, (unsigned)level,
                     (unsigned long)(uintptr_t)f.handle, (unsigned long)f.serial,
                     (unsigned long)f.tick, name);
    uint32_t off = heap_copy(ctx, text, (size_t)n);
    if (!off)
        return false;
    val_clear(ctx, out);
    out->type = VT_KSTR;
    out->text = off;
    return true;
}

bool hex_field(const char* p, int digits, uint32_t* out)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        v = v << 4 | (uint32_t)d;
    }
    *out = v;
    return true;
}

// Reads a pointer text (its first 67 characters): the owning level and the
// lower-cased name. 3813 for a text that is no pointer, 3814 for one whose
// frame no longer exists in the same identity.
bool parse_pointer(EngineContext* ctx, const char* text, int* level, char name[VARNAMESIZE + 1])
{
    size_t len = strnlen(text, PTR_MAX + 1);
    if (len > PTR_MAX)
        len = PTR_MAX;
    uint32_t lv, handle, serial, tick;
    if (len <= PTR_PREFIX || memcmp(text, PTR_TAG, sizeof PTR_TAG - 1) != 0 ||
        !hex_field(text + 9, 4, &lv) || !hex_field(text + 13, 8, &handle) ||
        !hex_field(text + 21, 8, &serial) || !hex_field(text + 29, 8, &tick))
        return fail(ctx, MSG_NOT_A_POINTER);
    if (lv > MAX_FRAME_LEVEL)
        return fail(ctx, MSG_INVALID_POINTER);
    const FrameEntry& f = ctx->frames[lv];
    if (!f.handle || (uint32_t)(uintptr_t)f.handle != handle || f.serial != serial || f.tick != tick)
        return fail(ctx, MSG_INVALID_POINTER);
    size_t n = len - PTR_PREFIX;
    memcpy(name, text + PTR_PREFIX, n);
    name[n] = 0;
    CharLowerBuffA(name, (DWORD)n);
    *level = (int)lv;
    return true;
}

// The pointer text of a value: a string (a wide one narrowed), else 3813.
bool pointer_of(EngineContext* ctx, ValueRecord* v, int* level, char name[VARNAMESIZE + 1])
{
    if (!has_text(v) && !(has_wtext(v) && make_form<char>(ctx, v)))
        return fail(ctx, MSG_NOT_A_POINTER);
    return parse_pointer(ctx, heap_text(ctx, v->text), level, name);
}

}  // namespace evaluator

bool eval_pointer_target(EngineContext* ctx, const char* text, int* level,
                         char name[VARNAMESIZE + 1])
{
    return evaluator::parse_pointer(ctx, text, level, name);
}
