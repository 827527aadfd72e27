// Lines kept between passes: a loop runs the same lines again and again,
// and each pass would unscramble each line and scan its tokens anew. A kept
// line is found by its place in the buffer being run and used only when the
// buffer still holds the very same bytes there (so a buffer that changed,
// moved or was replaced is simply read again). Its tokens are replayed only
// while the line runs as it was read (no %substitution%, no run-time
// #include rewriting, not inside Execute) and under the keyword tables they
// were scanned with; a variable's slot is always found again, in the
// current table.
#pragma once
#include "context.h"

constexpr int LC_RAW = 160;     // longest line kept (bytes in the buffer)
constexpr int LC_TOKENS = 20;   // tokens kept per line

struct LcToken {
    uint16_t at;       // where the token begins in the line (blanks skipped)
    uint16_t end;      // where the scan goes on after it
    uint16_t from;     // the token's text: a string's inside, else [at, end)
    uint16_t len;
    int32_t delim;     // a keyword's id
    uint8_t type;
    uint8_t keyed;     // a plain variable name: its key below is the token
    uint16_t slot;     // where the key was last found (checked before use)
    char key[VARKEYSIZE];
    // A number literal's value once the evaluator has read it (1 integer,
    // 2 float; 0 not yet).
    uint8_t num_kind;
    int32_t num_int;
    double num_real;
};

struct LcLine {
    const char* buffer;  // the buffer text and read position it was read at
    uint32_t pos;
    uint32_t stamp;      // changes whenever the record is filled again
    uint16_t raw_len;    // buffer bytes from pos up to and with the line end
    uint16_t start_off;  // leading blanks skipped
    uint16_t line_len;
    uint8_t key;
    uint8_t percent;
    // The keyword tables the tokens were scanned with.
    uint32_t kw_generation;
    int32_t udf_count, ext_count;
    const KeywordEntry* host;
    uint8_t ntok;
    uint8_t cur_index;    // the kept token that is the current token,
    uint32_t cur_serial;  // while the token count is still this
    LcToken tok[LC_TOKENS];
    char raw[LC_RAW];
    char line[LC_RAW + 1];
};

// line_read (linereader.h) for the line loop of the runner, into ctx->line,
// through the kept lines. Afterwards no kept line serves the tokens until
// lc_line_ready says so.
int lc_line_read(EngineContext* ctx, const char* buffer, uint32_t* start, uint32_t* pos,
                 uint32_t* length, bool* percent);

// After the line's substitution pass: `as_read` tells that ctx->line still
// holds the text as read (no `%` in it, no #include rewriting); only then
// do the kept tokens serve it.
void lc_line_ready(EngineContext* ctx, bool as_read);

// Frees the kept lines (context release).
void lc_release(EngineContext* ctx);

// The kept line whose tokens may serve the token at p in ctx->line, or null.
inline LcLine* lc_serving(EngineContext* ctx, const char* p)
{
    auto* l = static_cast<LcLine*>(ctx->tc_line);
    if (!l || l->stamp != ctx->tc_stamp || ctx->in_execute || ctx->lookup_diag ||
        (ctx->watch & EngineContext::WATCH_KEYWORDS))
        return nullptr;
    if (p < ctx->line || p >= ctx->line + l->line_len)
        return nullptr;
    return l;
}

// Are the tokens of `l` scanned under the current keyword tables?
inline bool lc_tables_match(const EngineContext* ctx, const LcLine* l)
{
    return l->kw_generation == ctx->kw_generation && l->udf_count == ctx->udf_count &&
           l->ext_count == ctx->nNextExtEntry && l->host == ctx->host_keywords;
}

// The kept token that is ctx's current token (just replayed or kept), or
// null.
inline LcToken* lc_current(EngineContext* ctx)
{
    auto* l = static_cast<LcLine*>(ctx->tc_line);
    if (!l || l->stamp != ctx->tc_stamp || l->cur_serial != ctx->token_serial ||
        l->cur_index >= l->ntok)
        return nullptr;
    return &l->tok[l->cur_index];
}

// The kept token at offset `at` of the line, or null; it becomes the
// current one.
inline LcToken* lc_token_at(EngineContext* ctx, LcLine* l, int at)
{
    // Tokens are usually asked for in the order they were kept.
    unsigned i = ctx->tc_next;
    if (i >= l->ntok || l->tok[i].at != at) {
        for (i = 0; i < l->ntok && l->tok[i].at != at; ++i) {
        }
        if (i == l->ntok)
            return nullptr;
    }
    ctx->tc_next = (uint8_t)(i + 1);
    l->cur_index = (uint8_t)i;
    l->cur_serial = ctx->token_serial;
    return &l->tok[i];
}

// Keeps a token just scanned at offset `at` (when there is room); tokens
// kept under other tables are dropped first.
void lc_keep_token(EngineContext* ctx, LcLine* l, const LcToken& t);
