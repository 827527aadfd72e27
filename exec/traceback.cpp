// Traceback rows (traceback.h).
#include "traceback.h"
#include "keywords.h"
#include "prepare.h"
#include "udf.h"
#include <cstdio>
#include <cstring>

namespace {

// Structure kinds with their own words are named here. UDF entries are named by how they were
// called, and all other kinds come from the keyword table, with "<unknown>" when it has no name.
const char* entry_type(EngineContext* ctx, const StructEntry& e)
{
    switch (e.kind) {
    case SK_IF: return "if";
    case SK_ELSE: return "else";
    case SK_GOSUB:
    case SK_GOSUB_TRUE:
    case SK_GOSUB_FALSE: return "gosub";
    case SK_UDF:
        switch (e.caller_type) {
        case CALLER_EXPRESSION: return "<udf>";
        case CALLER_DIALOG: return "<dlg_callback>";
        case CALLER_HANDLER: return "<err_handler>";
        case CALLER_COM_EVENT: return "<com_event>";
        }
        return "<callback>";
    }
    const char* name = kw_name(ctx, e.kind);
    return name ? name : "<unknown>";
}

}  // namespace

void traceback_text(const char* line, char* out)
{
    char shown[80];
    const char* p = line;
    int m = 0;
    // The loop stops 6 bytes short because one pass writes at most 5 bytes (a jump word). That
    // gives m ≤ 78, which leaves room for the terminator.
    while (*p && m < (int)sizeof shown - 6) {
        if ((uint8_t)*p == JUMP_GOTO || (uint8_t)*p == JUMP_GOSUB) {
            memcpy(shown + m, (uint8_t)*p == JUMP_GOTO ? "goto " : "gosub", 5);
            m += 5;
            // This skips JUMP_BYTES bytes starting at the marker, but never steps past the
            // terminator.
            for (int k = 0; k < JUMP_BYTES && *p; ++k)
                ++p;
            continue;
        }
        shown[m++] = *p++;
    }
    shown[m] = 0;
    // For example, a 40-character line becomes its first 29 characters plus "...". That is 32
    // characters and a NUL, which fits in out's 40 bytes.
    if (strlen(shown) > 32)
        snprintf(out, 40, "%.29s...", shown);
    else
        strcpy(out, shown);
}

void traceback_row(EngineContext* ctx, int index, TracebackRow* row)
{
    const StructEntry& e = ctx->structs[index];
    row->type = entry_type(ctx, e);
    row->line = 0;
    row->text[0] = 0;
    row->file[0] = 0;
    const char* t = e.buffer ? static_cast<const char*>(GlobalLock(e.buffer)) : nullptr;
    if (!t)
        return;
    row->line = (long)prep_locate(t, e.line_pos, e.key, row->file, sizeof row->file);
    char line[64];
    int n = 0;
    // At most 63 characters are unscrambled from line_pos. Reading stops early at a zero byte, a
    // newline or 0x1A.
    for (uint32_t i = e.line_pos; n < (int)sizeof line - 1; ++i) {
        char c = prep_unscramble(t, i, e.key);
        if (!c || c == '\n' || c == 0x1A)
            break;
        line[n++] = c;
    }
    line[n] = 0;
    // The text is already copied into line, so the buffer is unlocked before it is formatted.
    GlobalUnlock(e.buffer);
    traceback_text(line, row->text);
}
