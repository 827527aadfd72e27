// The diagnostic dumps written into the trace: the function table, the
// variables of the current frame, the structure stack, the settings file,
// the keyword lookup index and the internal information dumps.
#include "trace_internal.h"
#include "heap.h"
#include "keywords.h"
#include "msgids.h"
#include "settings.h"
#include "traceback.h"
#include <cstdio>
#include <cstring>

namespace {

// Ends a dump with the given end line, three line breaks, then stars60 on a line of its own.
void closing(EngineContext* ctx, const char* end_line)
{
    trace_writef(ctx, "%s\r\n\r\n\r\n%s\r\n", end_line, stars60);
}

// Writes one row per keyword: the id, the low byte of its kind, the 64-bit argument-type word as
// 16 hex digits (high half first), the count in hex, the name length and the name.
void function_row(EngineContext* ctx, int id, const KeywordEntry& k)
{
    trace_writef(ctx, "%4d,  %d,  %08lX%08lX,  %8lX,  %2d,  %s\r\n", id, (int)(k.kind & 0xFF),
                 (unsigned long)k.argtypes_hi, (unsigned long)k.argtypes_lo,
                 (unsigned long)k.count, (int)k.namelen, k.name);
}

}  // namespace

// Lists the built-in table by id from 0 up to NKEYTOKENS. It then lists the extender entries,
// numbered from ADDONSTART up to the context's next free extender entry. An extender id whose
// kw_entry lookup answers null writes no row, so gaps in that range leave no trace.
void dump_functions(EngineContext* ctx)
{
    trace_write(ctx, "\r\n---------- Begin function table dump ----------\r\n");
    for (int id = 0; id < NKEYTOKENS; ++id)
        function_row(ctx, id, kw_table[id]);
    trace_write(ctx, "------------------ Extenders ------------------\r\n");
    for (int i = 0; i < ctx->nNextExtEntry; ++i)
        if (const KeywordEntry* k = kw_entry(ctx, ADDONSTART + i))
            function_row(ctx, ADDONSTART + i, *k);
    closing(ctx, "----------- End function table dump -----------");
}

void dump_variables(EngineContext* ctx)
{
    // Without trace state there is no scratch buffer to format into, so nothing is written, not
    // even the header line.
    TraceState* t = trace_state(ctx);
    if (!t)
        return;
    trace_write(ctx, "\r\n---------- Begin variable table dump ----------\r\n");
    // Slot 0 is never listed. The loop runs up to but not including `used`, and writes no rows
    // when the frame has no slot array.
    for (uint16_t i = 1; ctx->vars.slots && i < ctx->vars.used; ++i) {
        const VarSlot& s = ctx->vars.slots[i];
        if (!s.key[0] || s.key[0] == '#')
            continue;  // a free slot, or a holder no script can name
        // The slot's value fields are laid out as a ValueRecord's.
        const ValueRecord* v = reinterpret_cast<const ValueRecord*>(&s);
        // Every value text is built in the trace state's scratch buffer and cut to its size.
        char* out = t->scratch;
        const int size = sizeof t->scratch;
        // The tests run in order. Any type with the array bit shows as <array>, and a binary
        // buffer handle (integer and buffer bits both set) shows its number before the string case
        // is tried.
        if (s.type == 0)
            lstrcpynA(out, "<undefined>", size);
        else if (s.type == VT_KDECL)
            lstrcpynA(out, "<uninitialized>", size);
        else if (s.type & VT_KARRAY)
            lstrcpynA(out, "<array>", size);
        else if ((s.type & (VT_KINT | VT_KBINBUF)) == (VT_KINT | VT_KBINBUF))
            snprintf(out, size, "%ld  <binary buffer>", (long)s.integer);
        else if ((s.type & VT_KSTR) && s.text)
            snprintf(out, size, "%.255s", heap_text(ctx, s.text));
        else {
            // Other values, such as numbers, wide strings and strings without heap text, take the
            // trace's own value formatting.
            trace_value_text(ctx, v, out, size);
            if ((s.type & VT_KWSTR) && out[0] == '"') {
                // A wide string: converted, without the quotes of a result.
                size_t n = strlen(out);
                // The memmove moves the terminator along with the text. For example, `"ab"` has n
                // = 4: after the shift it reads `ab"`, and out[2] = 0 leaves `ab`.
                memmove(out, out + 1, n);
                if (n >= 2)
                    out[n - 2] = 0;
                // Caps the shown text at 255 characters, whatever the formatting produced.
                out[255] = 0;
            }
        }
        // The name is left-aligned in 13 columns, followed by the value text.
        trace_writef(ctx, "%-13s  %s\r\n", s.key, out);
    }
    closing(ctx, "----------- End variable table dump -----------");
}

// Writes one row per structure stack entry, numbered from 1, with the type, line, text and file
// that traceback_row fills for that index. The end line is written directly, without the closing
// stars.
void dump_structures(EngineContext* ctx)
{
    trace_write(ctx, "\r\n---------- Begin structure stack dump ----------\r\n");
    trace_writef(ctx, "%s\t%s\t%s\t%s\t%s\r\n", "#", "Type", "Line#", "Error Line", "Source File");
    for (int i = 0; i < ctx->struct_count; ++i) {
        TracebackRow r;
        traceback_row(ctx, i, &r);
        trace_writef(ctx, "%d\t%s\t%ld\t%s\t%s\r\n", i + 1, r.type, r.line, r.text, r.file);
    }
    trace_write(ctx, "-------- End structure stack dump --------\r\n");
}

void dump_settings_file(EngineContext* ctx)
{
    // Copies the settings file into the trace exactly as it is stored.
    trace_write(ctx, "\r\n---------- Begin KORSETUP.INI dump ----------\r\n");
    // The settings file lives where the profile functions look for it.
    char path[MAX_PATH + 32];
    // n is the length that GetWindowsDirectoryA reports. When the call fails, n is 0 and the path
    // becomes just a backslash and SETTINGS_FILE.
    UINT n = GetWindowsDirectoryA(path, MAX_PATH);
    snprintf(path + n, sizeof path - n, "\\%s", SETTINGS_FILE);
    // The file is opened with write sharing as well, so it can be read while another process holds
    // it open for writing.
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        trace_write(ctx, "<File not found>\r\n");
    } else {
        char block[1024 + 1];
        DWORD got = 0;
        BOOL ok;
        // Reads at most 1024 bytes per pass, leaving room for the terminator that trace_write's
        // string argument needs. The loop ends at end of file (got 0) or on a failed read, and
        // only a failed read writes the error line.
        while ((ok = ReadFile(f, block, sizeof block - 1, &got, nullptr)) && got) {
            block[got] = 0;
            trace_write(ctx, block);
        }
        if (!ok)
            trace_write(ctx, "<Error reading file>\r\n");
        CloseHandle(f);
    }
    trace_write(ctx, "\r\n----------- End KORSETUP.INI dump -----------\r\n");
}

void dump_keyword_lookup(EngineContext* ctx)
{
    static constexpr const char* states[] = {"QuickLook structure not yet initialized.",
                                             "QuickLook structure is okay.",
                                             "QuickLook structure has been damaged!"};
    trace_write(ctx, "\r\n------- Begin keyword lookup debug dump -------\r\n");
    // kw_quicklook_state() indexes the three state texts, so it has to answer 0, 1 or 2.
    trace_writef(ctx, "%s\r\n", states[kw_quicklook_state()]);
    trace_writef(ctx, "VARNAMESIZE:          %ld\r\n", (long)VARNAMESIZE);
    trace_writef(ctx, "PARENTSTART:          %ld\r\n", (long)PARENTSTART);
    trace_writef(ctx, "UDFSTART:             %ld\r\n", (long)UDFSTART);
    trace_writef(ctx, "ADDONSTART:           %ld\r\n", (long)ADDONSTART);
    trace_writef(ctx, "NKEYTOKENS:           %ld\r\n", (long)NKEYTOKENS);
    trace_writef(ctx, "lpBDS->nNextExtEntry: %ld\r\n", (long)ctx->nNextExtEntry);
    trace_writef(ctx, "lpBDS->delim_type:    %ld\r\n", (long)ctx->delim_type);
    // Shows the program text up to 1024 characters; a null prog prints as empty.
    trace_writef(ctx, "lpBDS->prog:          %.1024s \r\n", ctx->prog ? ctx->prog : "");
    trace_write(ctx, "-------- End keyword lookup debug dump --------\r\n");
}

// DebugTrace(277, file, what): 0 the run's state words, 1 the keyword
// lookup index, 2 the binary buffers, 3 the file handles, 4 the variable
// frames; anything else all of them.
void dump_internal(EngineContext* ctx, int32_t what)
{
    // Any code outside 0..4, negative ones included, selects every section. For example, 7 or -1
    // writes all five sections.
    const bool all = what < 0 || what > 4;
    trace_write(ctx, "\r\n---------- Begin internal information dump ----------\r\n");
    if (all || what == 0) {
        trace_writef(ctx, "run level: %ld, structure entries: %ld, in loop: %ld\r\n",
                     (long)ctx->run_level, (long)ctx->struct_count, (long)ctx->in_loop);
        trace_writef(ctx, "functions defined: %ld, function depth: %ld, Call depth: %ld\r\n",
                     (long)ctx->udf_count, (long)ctx->udf_depth, (long)ctx->call_depth);
        trace_writef(ctx, "error mode: %ld, last error: %ld, error handler: %ld, cancel handler: %ld\r\n",
                     (long)ctx->error_mode, (long)ctx->last_error, (long)ctx->err_handler,
                     (long)ctx->cancel_handler);
        trace_writef(ctx, "string heap: %lu bytes, trace mode: %ld, options: %lu, single-step: %ld\r\n",
                     (unsigned long)ctx->heap_end, (long)ctx->trace_mode,
                     (unsigned long)ctx->trace_options, (long)ctx->debug_step);
    }
    if (all || what == 1)
        dump_keyword_lookup(ctx);
    if (all || what == 2) {
        trace_write(ctx, "binary buffers (handle, size, end of data):\r\n");
        // Only buffers with a block allocated are listed. The number shown for each is 987659 plus
        // the buffer index.
        for (int i = 0; i < BINARY_BUFFERS; ++i)
            if (ctx->binary[i].block)
                trace_writef(ctx, "  %ld  %lu  %lu\r\n", 987659L + i,
                             (unsigned long)ctx->binary[i].size, (unsigned long)ctx->binary[i].eod);
    }
    if (all || what == 3) {
        trace_write(ctx, "file handles (number, system handle):\r\n");
        // Null slots and INVALID_HANDLE_VALUE slots count as closed. Open handles show their
        // 1-based number.
        for (int i = 0; i < FILE_HANDLES; ++i)
            if (ctx->files[i] && ctx->files[i] != INVALID_HANDLE_VALUE)
                trace_writef(ctx, "  %d  %p\r\n", i + 1, (void*)ctx->files[i]);
    }
    if (all || what == 4) {
        trace_write(ctx, "variable frames (level, capacity, used):\r\n");
        // Only frames that hold a handle are listed, with their level, capacity and slots used.
        for (int i = 0; i < FRAME_LEVELS; ++i)
            if (ctx->frames[i].handle)
                trace_writef(ctx, "  %ld  %u  %u\r\n", (long)ctx->frames[i].level,
                             (unsigned)ctx->frames[i].capacity, (unsigned)ctx->frames[i].used);
    }
    trace_write(ctx, "----------- End internal information dump -----------\r\n");
}
