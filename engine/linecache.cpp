// The kept lines and their tokens (linecache.h).
#include "linecache.h"
#include "linereader.h"
#include "prepare.h"
#include "sysmem.h"
#include <cstring>

namespace {

// Keeps up to 256 read lines per context in a table keyed by buffer address and read position, so
// that a line run again is copied instead of decoded. lc_line_read serves a line from its slot
// when the bytes still match, or reads it with line_read and refills the slot, leaving the record
// in ctx->tc_pending. lc_line_ready must follow to arm tc_line and tc_stamp. lc_keep_token then
// adds the line's tokens, and lc_release frees the table.
constexpr unsigned LC_BITS = 8;

struct LineCache {
    uint32_t serial;
    LcLine lines[1u << LC_BITS];
};

LineCache* cache_of(EngineContext* ctx)
{
    // Made on first use; without it every line is simply read and scanned.
    if (!ctx->line_cache)
        ctx->line_cache = sys_global_alloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(LineCache));
    return static_cast<LineCache*>(ctx->line_cache);
}

LcLine* slot_for(LineCache* c, const char* buffer, uint32_t pos)
{
    // Mixes the buffer address into the position, multiplies, and keeps the top LC_BITS bits,
    // giving an index from 0 to 255. Two lines that land in one slot simply replace each other.
    uint32_t h = (pos + (uint32_t)((uintptr_t)buffer >> 4)) * 2654435761u;
    return &c->lines[h >> (32 - LC_BITS)];
}

}  // namespace

int lc_line_read(EngineContext* ctx, const char* buffer, uint32_t* start, uint32_t* pos,
                 uint32_t* length, bool* percent)
{
    ctx->tc_line = nullptr;
    const uint32_t from = *pos;
    LineCache* c = cache_of(ctx);
    // When the allocation failed, c is null and every line is read plainly.
    LcLine* l = c ? slot_for(c, buffer, from) : nullptr;
    // The same bytes at the same place under the same key read as the same
    // line; the buffer's length is known after its first line.
    if (l && l->raw_len && l->buffer == buffer && l->pos == from && l->key == ctx->key_byte &&
        *length && from + l->raw_len <= *length &&
        memcmp(l->raw, buffer + from, l->raw_len) == 0) {
        memcpy(ctx->line, l->line, l->line_len + 1u);
        *start = from + l->start_off;
        *pos = from + l->raw_len;
        if (percent)
            *percent = l->percent;
        ctx->tc_pending = l;
        return 1;
    }
    ctx->tc_pending = nullptr;
    bool pct = false;
    int r = line_read(ctx, ctx->line, TOKEN_BUF, buffer, start, pos, length, &pct);
    if (percent)
        *percent = pct;
    // Kept: whole lines that end with their line feed, short, read without
    // complaint.
    const uint32_t raw = *pos - from;
    // A failed read, a line error, an empty read, a line longer than LC_RAW or one not ended by a
    // line feed leaves the slot as it was.
    if (!r || !l || ctx->line_error || raw == 0 || raw > (uint32_t)LC_RAW ||
        prep_unscramble(buffer, *pos - 1, ctx->key_byte) != '\n')
        return r;
    const size_t n = strlen(ctx->line);
    if (n > (size_t)LC_RAW)
        return r;
    l->buffer = buffer;
    l->pos = from;
    // A new stamp makes lc_serving and lc_current refuse a context still holding the old record's
    // stamp.
    l->stamp = ++c->serial;
    l->raw_len = (uint16_t)raw;
    l->start_off = (uint16_t)(*start - from);
    l->line_len = (uint16_t)n;
    l->key = ctx->key_byte;
    l->percent = pct;
    // Tokens start empty; lc_keep_token fills them as the line is scanned.
    l->ntok = 0;
    l->kw_generation = ctx->kw_generation;
    l->udf_count = ctx->udf_count;
    l->ext_count = ctx->nNextExtEntry;
    l->host = ctx->host_keywords;
    memcpy(l->raw, buffer + from, raw);
    memcpy(l->line, ctx->line, n + 1);
    ctx->tc_pending = l;
    return r;
}

void lc_line_ready(EngineContext* ctx, bool as_read)
{
    auto* l = static_cast<LcLine*>(ctx->tc_pending);
    ctx->tc_pending = nullptr;
    ctx->tc_line = as_read ? l : nullptr;
    ctx->tc_stamp = l ? l->stamp : 0;
    ctx->tc_next = 0;
}

void lc_release(EngineContext* ctx)
{
    if (ctx->line_cache)
        GlobalFree(ctx->line_cache);
    ctx->line_cache = nullptr;
    ctx->tc_line = nullptr;
    ctx->tc_pending = nullptr;
}

void lc_keep_token(EngineContext* ctx, LcLine* l, const LcToken& t)
{
    // Tokens scanned under other keyword tables are dropped before the new one is kept.
    if (!lc_tables_match(ctx, l)) {
        l->ntok = 0;
        l->kw_generation = ctx->kw_generation;
        l->udf_count = ctx->udf_count;
        l->ext_count = ctx->nNextExtEntry;
        l->host = ctx->host_keywords;
    }
    if (l->ntok >= LC_TOKENS)
        return;
    // A token at an offset already kept is not stored twice.
    for (unsigned i = 0; i < l->ntok; ++i)
        if (l->tok[i].at == t.at)
            return;
    l->cur_index = l->ntok;
    l->cur_serial = ctx->token_serial;
    l->tok[l->ntok++] = t;
    ctx->tc_next = l->ntok;
}
