// User-defined functions and subroutines: scanning their definitions in the
// line loop, calling them in a frame of their own (functions) or of the
// caller (subroutines), and Call(file) in the caller's frame.
#include "udf.h"
#include "sysmem.h"
#include "errors.h"
#include "eval.h"
#include "heap.h"
#include "loader.h"
#include "params.h"
#include "prepare.h"
#include "msgids.h"
#include "runner.h"
#include "trace.h"
#include "vars.h"
#include <cctype>
#include <cstring>

namespace {

struct DefWord {
    const char* word;
    int kind;        // +1 opens, -1 closes
    bool sub;
};
constexpr DefWord def_words[] = {
    {"#definefunction", 1, false},
    {"#definesubroutine", 1, true},
    {"#endfunction", -1, false},
    {"#endsubroutine", -1, true},
};

// The match is on a case-insensitive prefix. Rejecting something like "#definefunctionx" is left
// to parse_definition, which needs a blank after the word.
const DefWord* def_word(const char* line)
{
    if (line[0] != '#')
        return nullptr;
    for (const DefWord& d : def_words) {
        size_t n = strlen(d.word);
        if (_strnicmp(line, d.word, n) == 0)
            return &d;
    }
    return nullptr;
}

// Records live in blocks of UDF_PER_BLOCK. Index UDF_PER_BLOCK + 2 is record 2 of block 1. The
// handle is used as an address, which holds only because blocks are GMEM_FIXED, and an unallocated
// block gives null.
UdfRecord* record_at(EngineContext* ctx, int index)
{
    if (index < 0 || index >= UDF_MAX)
        return nullptr;
    HGLOBAL block = ctx->udf_blocks[index / UDF_PER_BLOCK];
    return block ? reinterpret_cast<UdfRecord*>(block) + index % UDF_PER_BLOCK : nullptr;
}

// The record that the next definition fills, allocated on demand (fixed
// memory: the handle is the address).
UdfRecord* next_record(EngineContext* ctx)
{
    // The record filled is always the one at udf_count. Only a closing line counts it, so a failed
    // or skipped definition leaves udf_count unchanged and the next definition reuses the same
    // record.
    int index = ctx->udf_count;
    if (!ctx->udf_names) {
        // The name table is sized for all UDF_MAX entries at once, so register_name never has to
        // grow it.
        ctx->udf_names = sys_global_alloc(GMEM_FIXED | GMEM_ZEROINIT, UDF_MAX * sizeof(KeywordEntry));
        if (!ctx->udf_names)
            return nullptr;
    }
    HGLOBAL& block = ctx->udf_blocks[index / UDF_PER_BLOCK];
    if (!block)
        block = sys_global_alloc(GMEM_FIXED | GMEM_ZEROINIT, UDF_PER_BLOCK * sizeof(UdfRecord));
    if (!block)
        return nullptr;
    UdfRecord* r = record_at(ctx, index);
    *r = UdfRecord{};
    r->assign_target = -1;
    return r;
}

// Bytes at or above 0x80 count as name characters, along with letters, digits, '_' and '@'.
bool name_char(char c)
{
    return isalnum((unsigned char)c) || c == '_' || c == '@' || (unsigned char)c >= 0x80;
}

// One name of at most 30 characters, lower-cased; blanks around it skipped.
bool parse_name(const char*& p, char* out)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    int n = 0;
    while (name_char(*p)) {
        // A name longer than VARNAMESIZE fails, so out needs VARNAMESIZE + 1 bytes.
        if (n == VARNAMESIZE)
            return false;
        out[n++] = (char)tolower((unsigned char)*p++);
    }
    out[n] = 0;
    while (*p == ' ' || *p == '\t')
        ++p;
    return n > 0;
}

// name(p1, ..., pN) [; comment]
bool parse_definition(const char* p, UdfRecord* r)
{
    // A blank must follow the directive word.
    if (*p != ' ' && *p != '\t')
        return false;
    if (!parse_name(p, r->name) || *p++ != '(')
        return false;
    r->namelen = (uint16_t)strlen(r->name);
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != ')') {
        for (;;) {
            // An empty name fails here, so "f(a,)" and "f(,b)" are syntax errors. A parameter
            // beyond UDF_PARAMS fails too.
            if (r->nparams == UDF_PARAMS || !parse_name(p, r->params[r->nparams]))
                return false;
            r->nparams++;
            if (*p == ')')
                break;
            if (*p++ != ',')
                return false;
        }
    }
    // This steps past the ')' that ended the list (or the one checked when the list is empty).
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    // Only the end of the line or a ';' comment may follow. "#definefunction add(a, b) ; sum" is
    // accepted with two parameters.
    return !*p || *p == ';';
}

// Copies the body into a block of its own, still scrambled: byte j of the
// block is byte body_start + j of the buffer, so its key is shifted.
bool copy_body(EngineContext* ctx, UdfRecord* r)
{
    // The extra byte holds the appended closing byte written below.
    HGLOBAL block = sys_global_alloc(GMEM_MOVEABLE, (SIZE_T)r->body_len + 1);
    char* dst = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!dst) {
        if (block)
            GlobalFree(block);
        return false;
    }
    // For example, with body_start 300 and key_byte 10, the key is 310 & 0xFF = 54.
    r->key = (uint8_t)((r->body_start + ctx->key_byte) & 0xFF);
    memcpy(dst, ctx->run_text + r->body_start, r->body_len);
    dst[r->body_len] = (char)(scramble_tab[0] ^ (uint8_t)((r->body_len + r->key) & 0xFF));
    // Every call runs the body: it stays locked until the definitions go.
    r->body = block;
    r->body_text = dst;
    return true;
}

void register_name(EngineContext* ctx, int index, const UdfRecord* r)
{
    // udf_names is GMEM_FIXED, so its handle is the table's address.
    KeywordEntry* table = reinterpret_cast<KeywordEntry*>(ctx->udf_names);
    KeywordEntry& k = table[index];
    k = KeywordEntry{};
    k.id = (uint32_t)index;
    k.kind = KW_FUNCTION;
    k.argtypes_lo = 0xFFFFFFFF;  // every argument is taken as it is
    k.argtypes_hi = 0xFFFFFFFF;
    k.count = r->nparams;
    k.namelen = (int16_t)r->namelen;
    memcpy(k.name, r->name, r->namelen + 1);
    // Publishing the table on every registration lets the keyword search see the new name at once.
    ctx->udf_table = table;
    ctx->kw_generation++;  // the keyword search indexes the names again
}

// What a call saves of its caller and gives back on every return path.
struct CallerState {
    char line[TOKEN_BUF];
    char token[TOKEN_BUF];
    char script_name[260];
    char err_handler_fn[31];
    char cancel_handler_fn[31];
    ptrdiff_t prog, tok_start, tok_end;
    int32_t delim_type;
    uint8_t token_type, address_of;
    int32_t assign_allowed, assign_level, assign_slot;
    int32_t err_handler, cancel_handler;
    int32_t pending_if, in_loop, udf_running, udf_number, struct_count;
    int32_t line_error, line_changed;
    void* tc_line;  // the kept line whose tokens served the caller's line
    uint32_t tc_stamp;
    uint8_t tc_next;
    int32_t watch, trace_mode, trace_caller_mode, debug_step, trace_event, trace_truth;
    bool script_saved;  // script_name above is the caller's (the callee's differs)
};

// The texts are copied up to their terminators, in one pass: a call saves
// and restores them each time, and they are usually short.
void copy_text(char* to, const char* from, size_t size)
{
    // The copy is cut at size - 1 characters and is always terminated, so size must be at least 1.
    size_t i = 0;
    for (; i + 1 < size && from[i]; ++i)
        to[i] = from[i];
    to[i] = 0;
}

bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// The blocks of returned calls are kept in a list (linked through their
// first bytes) for the next calls. The callee runs as part of `script`; the
// caller's script name is saved only when that is another one.
CallerState* save_caller(EngineContext* ctx, const char* script)
{
    // A spare block's first pointer-sized bytes hold the next spare's address. Popping it copies
    // that address into spare_callers.
    auto* s = static_cast<CallerState*>(ctx->spare_callers);
    if (s)
        memcpy(&ctx->spare_callers, s, sizeof ctx->spare_callers);
    else
        s = static_cast<CallerState*>(sys_global_alloc(GMEM_FIXED, sizeof(CallerState)));
    if (!s)
        return nullptr;
    copy_text(s->line, ctx->line, sizeof s->line);
    copy_text(s->token, ctx->token, sizeof s->token);
    // The comparison is case-sensitive. A callee in the caller's own script skips the 260-byte
    // copy both ways.
    s->script_saved = !same_text(ctx->script_name, script);
    if (s->script_saved) {
        copy_text(s->script_name, ctx->script_name, sizeof s->script_name);
        copy_text(ctx->script_name, script, sizeof ctx->script_name);
    }
    memcpy(s->err_handler_fn, ctx->err_handler_fn, sizeof s->err_handler_fn);
    memcpy(s->cancel_handler_fn, ctx->cancel_handler_fn, sizeof s->cancel_handler_fn);
    // Token positions may point into ctx->line (restored below) or elsewhere.
    auto rel = [&](const char* p) { return p ? p - ctx->line : PTRDIFF_MIN; };
    s->prog = rel(ctx->prog);
    s->tok_start = rel(ctx->tok_start);
    s->tok_end = rel(ctx->tok_end);
    s->delim_type = ctx->delim_type;
    s->token_type = ctx->token_type;
    s->address_of = ctx->address_of;
    s->assign_allowed = ctx->assign_allowed;
    s->assign_level = ctx->assign_level;
    s->assign_slot = ctx->assign_slot;
    s->err_handler = ctx->err_handler;
    s->cancel_handler = ctx->cancel_handler;
    s->pending_if = ctx->pending_if;
    s->in_loop = ctx->in_loop;
    s->udf_running = ctx->udf_running;
    s->udf_number = ctx->udf_number;
    s->struct_count = ctx->struct_count;
    s->line_error = ctx->line_error;
    s->line_changed = ctx->line_changed;
    s->tc_line = ctx->tc_line;
    s->tc_stamp = ctx->tc_stamp;
    s->tc_next = ctx->tc_next;
    s->watch = ctx->watch;
    s->trace_mode = ctx->trace_mode;
    s->trace_caller_mode = ctx->trace_caller_mode;
    s->debug_step = ctx->debug_step;
    s->trace_event = ctx->trace_event;
    s->trace_truth = ctx->trace_truth;
    return s;
}

void restore_caller(EngineContext* ctx, CallerState* s)
{
    copy_text(ctx->line, s->line, sizeof s->line);
    copy_text(ctx->token, s->token, sizeof s->token);
    if (s->script_saved)
        copy_text(ctx->script_name, s->script_name, sizeof s->script_name);
    memcpy(ctx->err_handler_fn, s->err_handler_fn, sizeof s->err_handler_fn);
    memcpy(ctx->cancel_handler_fn, s->cancel_handler_fn, sizeof s->cancel_handler_fn);
    auto abs = [&](ptrdiff_t d) { return d == PTRDIFF_MIN ? nullptr : ctx->line + d; };
    ctx->prog = abs(s->prog);
    ctx->tok_start = abs(s->tok_start);
    ctx->tok_end = abs(s->tok_end);
    ctx->delim_type = s->delim_type;
    ctx->token_type = s->token_type;
    ctx->address_of = s->address_of;
    ctx->assign_allowed = s->assign_allowed;
    ctx->assign_level = s->assign_level;
    ctx->assign_slot = s->assign_slot;
    ctx->err_handler = s->err_handler;
    ctx->cancel_handler = s->cancel_handler;
    ctx->pending_if = s->pending_if;
    ctx->udf_running = s->udf_running;
    ctx->udf_number = s->udf_number;
    // This pops every structure entry opened since the save, including the call's own entry.
    struct_unwind(ctx, s->struct_count);
    ctx->in_loop = s->in_loop;
    ctx->line_error = s->line_error;
    ctx->line_changed = s->line_changed;
    ctx->tc_line = s->tc_line;
    ctx->tc_stamp = s->tc_stamp;
    ctx->tc_next = s->tc_next;
    ctx->watch = s->watch;
    ctx->trace_mode = s->trace_mode;
    ctx->trace_caller_mode = s->trace_caller_mode;
    ctx->debug_step = s->debug_step;
    ctx->trace_event = s->trace_event;
    ctx->trace_truth = s->trace_truth;
    // The block is pushed onto the spare list: the current head goes into its first bytes, and the
    // block becomes the head.
    memcpy(s, &ctx->spare_callers, sizeof ctx->spare_callers);
    ctx->spare_callers = s;
}

// Handler modes, the last-If word, the trace and single-stepping are off
// while a function or a called script runs (DebugTrace(22) turns the
// caller's trace back on).
void switch_off(EngineContext* ctx)
{
    // The "off" values differ by field: pending_if and cancel_handler use -1, while err_handler
    // and the rest use 0.
    ctx->trace_caller_mode = ctx->trace_mode;
    ctx->trace_mode = 0;
    ctx->debug_step = 0;
    ctx->watch = 0;
    ctx->pending_if = -1;
    ctx->cancel_handler = -1;
    ctx->err_handler = 0;
    ctx->err_handler_fn[0] = 0;
    ctx->cancel_handler_fn[0] = 0;
    ctx->in_loop = 0;
}

// The error a stopped body leaves for its caller: one already reported.
void pass_stop(EngineContext* ctx, int r, int reported)
{
    // Only a stopped body is rewritten. Exit and user cancel pass through unchanged so they keep
    // ending the script.
    if (r != RUN_STOP)
        return;
    if (ctx->error == MSG_EXIT || ctx->error == MSG_USER_CANCEL)
        return;
    // For example, error 1234 is kept in ext_error and error becomes reported. A code of 9000 or
    // above, or 0, leaves ext_error as it was.
    if (ctx->error && ctx->error < 9000)
        ctx->ext_error = ctx->error;  // LastError answers the code behind
    ctx->error = reported;
}

bool bind_argument(EngineContext* ctx, const char* name, const ValueRecord* value)
{
    // Setting the name to 0 finds or creates its slot in the current frame. Slot 0 means it
    // failed.
    uint16_t slot = vars_set_int(ctx, name, 0);
    if (!slot)
        return false;
    VarSlot* s = &ctx->vars.slots[slot];
    // The placeholder is released first. Then the value is copied with strings duplicated and
    // arrays and COM objects given a reference of their own, so releasing the frame does not free
    // the caller's data.
    vars_release(ctx, s, slot, REC_SLOT);
    vars_copy(ctx, value, s, 0,
              REC_VALUE | COPY_TO_SLOT | COPY_DUP_STRINGS | COPY_ADDREF_ARRAY | COPY_ADDREF_COM);
    if (!(s->type & VT_KVALUE_MASK))
        s->type = VT_KDECL;
    return true;
}

// Releases every variable of the function's frame.
void release_frame(EngineContext* ctx)
{
    // Slot 0 is reserved by vars_reserve_slot0, so releasing starts at 1.
    for (uint16_t i = 1; i < ctx->vars.used; ++i)
        vars_release(ctx, &ctx->vars.slots[i], i, REC_SLOT);
}

}  // namespace

int udf_line_kind(const char* line)
{
    // Returns +1 for an opening word, -1 for a closing word, and 0 for any other line.
    const DefWord* d = def_word(line);
    return d ? d->kind : 0;
}

int udf_scan_line(EngineContext* ctx, const char* line, uint32_t next_pos)
{
    const DefWord* d = def_word(line);
    // While a definition is open, every other line is body (1). Outside a definition the line runs
    // normally (0).
    if (!d)
        return ctx->def_open ? 1 : 0;
    if (d->kind > 0) {
        if (ctx->def_open) {
            ctx->error = d->sub ? MSG_NESTED_DEFINESUB : MSG_NESTED_DEFINEFUNCTION;
            return -1;
        }
        if (ctx->udf_count >= UDF_MAX) {
            ctx->error = MSG_TOO_MANY_UDFS;
            return -1;
        }
        UdfRecord* r = next_record(ctx);
        if (!r) {
            ctx->error = MSG_UDF_TABLE_NO_MEMORY;
            return -1;
        }
        // On failure the record is cleared, and since udf_count does not move, the slot is free
        // again.
        if (!parse_definition(line + strlen(d->word), r)) {
            *r = UdfRecord{};
            ctx->error = d->sub ? MSG_DEFINESUB_SYNTAX : MSG_DEFINEFUNCTION_SYNTAX;
            return -1;
        }
        r->kind = d->sub ? 1 : 0;
        // The body starts at the line after the definition.
        r->body_start = next_pos;
        lstrcpynA(r->file, ctx->script_name, sizeof r->file);
        // If the name is already defined, the new body is skipped at its closing line and the
        // first definition stays in use.
        ctx->def_ignored = udf_find(ctx, r->name) >= 0;
        ctx->def_open = d->sub ? 2 : 1;
        return 1;
    }
    if (!ctx->def_open) {
        ctx->error = d->sub ? MSG_ENDSUB_NO_MATCH : MSG_ENDFUNCTION_NO_MATCH;
        return -1;
    }
    ctx->def_open = 0;
    if (ctx->def_ignored)
        return 1;
    UdfRecord* r = record_at(ctx, ctx->udf_count);
    // The body runs from body_start up to run_line_pos, the closing line's position. If that is
    // not past body_start, the length is 0.
    r->body_len = ctx->run_line_pos > r->body_start ? ctx->run_line_pos - r->body_start : 0;
    if (!copy_body(ctx, r)) {
        ctx->error = MSG_UDF_TABLE_NO_MEMORY;
        return -1;
    }
    register_name(ctx, ctx->udf_count, r);
    // Counting only now means udf_find and udf_call_as see the function only after its body has
    // been copied.
    ctx->udf_count++;
    return 1;
}

int udf_find(EngineContext* ctx, const char* name)
{
    // A linear search, ignoring case.
    for (int i = 0; i < ctx->udf_count; ++i)
        if (lstrcmpiA(record_at(ctx, i)->name, name) == 0)
            return i;
    return -1;
}

const UdfRecord* udf_record(EngineContext* ctx, int index)
{
    return index >= 0 && index < ctx->udf_count ? record_at(ctx, index) : nullptr;
}

int udf_call(EngineContext* ctx, int id, ValueRecord* result, ValueRecord* args, int argc)
{
    // Ids from expressions are offset by UDFSTART.
    return udf_call_as(ctx, id - UDFSTART, result, args, argc, CALLER_EXPRESSION);
}

int udf_call_as(EngineContext* ctx, int index, ValueRecord* result, ValueRecord* args, int argc,
                uint8_t caller_type)
{
    UdfRecord* f = index >= 0 && index < ctx->udf_count ? record_at(ctx, index) : nullptr;
    if (!f || !f->body) {
        ctx->error = MSG_UDF_ERROR;
        return 0;
    }
    // Too few arguments is reported as a bad delimiter, and too many as a wrong count. args[0] is
    // not a parameter: parameter i binds args[i + 1].
    if (argc != f->nparams) {
        ctx->error = argc < f->nparams ? MSG_BAD_ARG_DELIMITER : MSG_WRONG_ARG_COUNT;
        eval_supplement(ctx, argc < f->nparams ? MSG_HINT_MORE_PARAMS : MSG_HINT_MISSING_PAREN);
        return 0;
    }
    // Saving comes before the push, so restore_caller's unwind to the saved count also pops the
    // call entry.
    CallerState* saved = save_caller(ctx, f->file);
    if (!saved) {
        ctx->error = MSG_UDF_NO_MEMORY;
        return 0;
    }
    StructEntry* e = struct_push(ctx, SK_UDF, ST_RUN);
    if (!e) {
        restore_caller(ctx, saved);
        ctx->error = MSG_NESTING_TOO_DEEP;
        return 0;
    }
    e->caller_type = caller_type;
    // The caller's handler modes are packed: err_handler in the low byte and cancel_handler
    // shifted up by 8.
    e->handler_word = ctx->err_handler | ctx->cancel_handler << 8;
    int entry = ctx->struct_count - 1;
    bool function = f->kind == 0;
    int level = 0;
    VarBinding caller_vars{};
    if (function) {
        // A function gets a new variable table with the current capacity. The id's low 16 bits are
        // its level, and an id of 0 means it failed.
        uint32_t id = vars_create_table(ctx, ctx->vars.capacity);
        level = (int)(id & 0xFFFF);
        if (!id) {
            restore_caller(ctx, saved);
            ctx->error = MSG_UDF_NO_MEMORY;
            return 0;
        }
    }
    // Arguments are read before the frame changes: they may come from it.
    if (ctx->watch & WATCH_TRACE)
        trace_call(ctx, f->name, false, false, caller_type);
    ctx->udf_depth++;
    ctx->udf_running = index;
    ctx->udf_number = index;
    // This runs after trace_call, so the call is traced under the caller's mode.
    switch_off(ctx);
    ctx->assign_slot = 0;
    int r = RUN_STOP;
    bool bound = true;
    if (function) {
        // If entering fails, the table is deleted and function is set to false, so the leave path
        // is skipped. bound is set to false, so no argument is bound and no body runs.
        if (!vars_enter(ctx, level, &caller_vars)) {
            vars_delete_table(ctx, level);
            ctx->error = MSG_UDF_LOCK_FAILED;
            bound = false;
            function = false;
        } else {
            vars_reserve_slot0(ctx);
        }
    }
    // A function binds into its own frame. A subroutine binds into the caller's variables and
    // overwrites any of the same names.
    for (int i = 0; bound && i < f->nparams; ++i)
        bound = bind_argument(ctx, f->params[i], &args[i + 1]);
    bool returned = false;
    if (bound) {
        val_clear(ctx, result);
        uint32_t pos;
        // The body holds no terminator before its end (it was cut from a
        // run buffer before that buffer's own).
        r = RunLines(ctx, result, f->body, f->key, 0, &pos, nullptr, f->body_len, f->body_text);
        if (ctx->watch & WATCH_TRACE)
            trace_leave_udf(ctx, f->name);
        // Entries the body left open above the call entry are closed. returned is read before
        // restore_caller pops that entry.
        struct_unwind(ctx, entry + 1);
        returned = ctx->structs[entry].returned;
    }
    if (function) {
        // The error is held across the cleanup so releasing the frame cannot change it. A leave
        // failure is reported only if there was no earlier error.
        int saved_error = ctx->error;
        release_frame(ctx);
        if (!vars_leave(ctx, &caller_vars) && !saved_error)
            saved_error = MSG_UDF_LOCK_FAILED;
        vars_delete_table(ctx, level);
        ctx->error = saved_error;
        // A result that still names a slot in the deleted table is detached from it.
        if (result->table == level) {
            result->slot = -1;
            result->table = -1;
        }
    }
    // The result survives only when the body executed a return and did not stop.
    if (!returned || r == RUN_STOP)
        val_clear(ctx, result);
    ctx->udf_depth--;
    restore_caller(ctx, saved);  // also pops the call entry
    if (ctx->watch)
        trace_call(ctx, f->name, false, true, caller_type);
    // Only after a body has run: a binding failure keeps its own code.
    if (bound)
        pass_stop(ctx, r, MSG_UDF_ERROR_REPORTED);
    if (r == RUN_STOP && !ctx->error)
        ctx->error = MSG_UDF_ERROR_REPORTED;  // stopped without a code: a break
    // Returns 1 only when no error is set.
    return ctx->error ? 0 : 1;
}

int udf_call_script(EngineContext* ctx, ValueRecord* result, const char* file, const char* params)
{
    char path[MAX_PATH];
    // When the buffer is too small, GetFullPathNameA returns the size it needs, so n ≥ sizeof path
    // counts as not found.
    DWORD n = GetFullPathNameA(file, sizeof path, path, nullptr);
    DWORD attr = n && n < sizeof path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) {
        ctx->error = MSG_CALL_FILE_NOT_FOUND;
        return 0;
    }
    ctx->call_depth++;
    // The parameters are set before saving and are not part of CallerState, so returning does not
    // bring back the caller's.
    params_set(ctx, params);
    CallerState* saved = save_caller(ctx, path);
    if (!saved) {
        ctx->call_depth--;
        ctx->error = MSG_UDF_NO_MEMORY;
        return 0;
    }
    StructEntry* e = struct_push(ctx, SK_CALL, ST_RUN);
    if (!e) {
        restore_caller(ctx, saved);
        ctx->call_depth--;
        ctx->error = MSG_NESTING_TOO_DEEP;
        return 0;
    }
    int entry = ctx->struct_count - 1;
    if (ctx->watch & WATCH_TRACE)
        trace_call(ctx, path, true, false, CALLER_EXPRESSION);
    switch_off(ctx);
    ctx->assign_slot = 0;
    val_clear(ctx, result);
    // The script runs in the caller's variable frame: no table is created.
    int r = load_script_file(ctx, result, path);
    struct_unwind(ctx, entry + 1);
    bool returned = ctx->structs[entry].returned;
    if (!returned || r == RUN_STOP)
        val_clear(ctx, result);
    restore_caller(ctx, saved);
    ctx->call_depth--;
    if (ctx->watch)
        trace_call(ctx, path, true, true, CALLER_EXPRESSION);
    pass_stop(ctx, r, MSG_ERROR_REPORTED_IN_CALL);
    if (r == RUN_STOP && !ctx->error)
        ctx->error = MSG_ERROR_REPORTED_IN_CALL;
    return ctx->error ? 0 : 1;
}

void udf_release_all(EngineContext* ctx)
{
    // Bodies stay locked while they are defined, so each is unlocked before it is freed.
    for (int i = 0; i < ctx->udf_count; ++i)
        if (UdfRecord* r = record_at(ctx, i); r && r->body) {
            GlobalUnlock(r->body);
            GlobalFree(r->body);
        }
    for (HGLOBAL& b : ctx->udf_blocks) {
        if (b)
            GlobalFree(b);
        b = nullptr;
    }
    // Every spare caller block is freed by following the list through each block's first bytes.
    while (void* s = ctx->spare_callers) {
        memcpy(&ctx->spare_callers, s, sizeof ctx->spare_callers);
        GlobalFree(s);
    }
    if (ctx->udf_names)
        GlobalFree(ctx->udf_names);
    ctx->udf_names = nullptr;
    ctx->udf_table = nullptr;
    ctx->udf_count = 0;
    // The keyword search drops the removed names when it next indexes.
    ctx->kw_generation++;
}
