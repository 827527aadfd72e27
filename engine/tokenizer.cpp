// The token routines over the current statement text. Nothing is allocated:
// the token is copied into ctx->token and keywords are found through the
// keyword search.
#include "tokenizer.h"
#include "charclass.h"
#include "keywords.h"
#include "linecache.h"
#include "msgids.h"
#include "vars.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr int OLEOBJECT_ID = 26;         // the object-member keyword
constexpr int TOKEN_MAX = TOKEN_BUF - 1; // characters a token may hold

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return cc_alpha(c); }
bool is_alnum(char c) { return cc_alnum(c); }

const char* skip_blanks(const char* p)
{
    while (is_blank(*p))
        ++p;
    return p;
}

// CharLowerBuffA, without the trip through the code page for plain ASCII.
void lower_name(char* s, int len)
{
    for (int i = 0; i < len; ++i)
        if ((unsigned char)s[i] >= 0x80) {
            CharLowerBuffA(s, len);
            return;
        }
    for (int i = 0; i < len; ++i)
        if (s[i] >= 'A' && s[i] <= 'Z')
            s[i] = (char)(s[i] + 32);
}

bool fail(EngineContext* ctx, const char* at, int code)
{
    ctx->prog = at;
    ctx->error = code;
    ctx->token_type = TOK_NONE;
    return false;
}

// Tokens are short: a loop beats a call into the C library here.
void set_token(EngineContext* ctx, const char* from, int len)
{
    char* to = ctx->token;
    int i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        __builtin_memcpy(&w, from + i, 4);
        __builtin_memcpy(to + i, &w, 4);
    }
    for (; i < len; ++i)
        to[i] = from[i];
    to[len] = 0;
}

// A number: digits, at most one point, at most one exponent with an optional
// sign. The type stays integer until a point or an exponent makes it float.
bool read_number(EngineContext* ctx, const char* p)
{
    const char* start = p;
    bool dot = false, exponent = false, digits = false;
    for (;;) {
        char c = *p;
        if (is_digit(c)) {
            digits = true;
            ++p;
        } else if (c == '.') {
            if (dot)
                return fail(ctx, p, MSG_TOO_MANY_DOTS);
            if (!digits && !is_digit(p[1]))
                return fail(ctx, p, MSG_UNRECOGNIZED_ITEM);
            dot = true;
            ++p;
        } else if (c == 'e' || c == 'E') {
            if (exponent)
                return fail(ctx, p, MSG_TOO_MANY_EXPONENTS);
            int sign = p[1] == '+' || p[1] == '-';
            if (!is_digit(p[1 + sign]))
                return fail(ctx, p, MSG_UNRECOGNIZED_ITEM);
            exponent = true;
            p += 1 + sign;
        } else {
            break;
        }
        if (p - start > TOKEN_MAX)
            return fail(ctx, p, MSG_STRING_TOO_LONG);
    }
    set_token(ctx, start, (int)(p - start));
    ctx->token_type = dot || exponent ? TOK_FLOAT : TOK_INTEGER;
    ctx->prog = p;
    return true;
}

// A keyword found by the search: its characters as written; the object-member
// token takes the whole dotted name instead.
bool read_keyword(EngineContext* ctx, const char* p)
{
    int len;
    if (ctx->delim_type == OLEOBJECT_ID) {
        len = 0;
        while (is_alnum(p[len]) || p[len] == '_' || p[len] == '.' || (len == 0 && p[len] == '@'))
            if (++len > TOKEN_MAX)
                return fail(ctx, p + len, MSG_STRING_TOO_LONG);
    } else {
        const int id = ctx->delim_type;
        len = id >= 0 && id < NKEYTOKENS ? kw_table[id].namelen : kw_namelen(ctx, id);
    }
    set_token(ctx, p, len);
    ctx->token_type = TOK_KEYWORD;
    ctx->prog = p + len;
    return true;
}

// Finds the variable whose key is `key` in the current table, creating it in
// the last free slot passed, or else at the used count, when it is new.
// Answers its slot, or 0.
uint16_t find_or_create(EngineContext* ctx, const char* key, bool address_of)
{
    VarBinding& v = ctx->vars;
    if (!v.slots) {
        ctx->error = MSG_OUT_OF_VARIABLE_MEMORY;
        return 0;
    }
    if (uint16_t hinted = vars_hinted_slot(ctx, key))
        return hinted;
    uint16_t end = v.used < v.capacity ? v.used : v.capacity;
    uint16_t slot = 0;
    for (uint16_t i = 1; i < end; ++i) {
        if (v.slots[i].type == 0)
            slot = i;
        else if (vars_same_key(v.slots[i].key, key)) {
            vars_note_slot(ctx, key, i);
            return i;
        }
    }
    if (!slot) {
        // Taking a slot may never make the used count reach the capacity.
        if ((uint32_t)v.used + 1 >= v.capacity) {
            ctx->error = MSG_OUT_OF_VARIABLE_MEMORY;
            return 0;
        }
        slot = v.used++;
    }
    vars_note_slot(ctx, key, slot);
    VarSlot& s = v.slots[slot];
    s.variant.vt = VT_EMPTY;  // VariantInit
    s.real = 0;
    s.integer = -1;
    s.type = address_of ? VT_KINT : VT_KDECL;
    s.text = 0;
    s.wtext = 0;
    memcpy(s.key, key, VARKEYSIZE);
    return slot;
}

// A variable name: lower-cased, made per-function under name mangling, and
// either parked in slot 0 (no-create) or found or created.
bool read_variable(EngineContext* ctx, const char* p)
{
    const int limit = ctx->name_mangle ? TOK_MANGLED_NAME_MAX : TOK_NAME_MAX;
    const uint8_t* classes = cc_table().bits;
    int len = 0;
    bool ascii = true;
    for (;; ++len) {
        const unsigned char c = (unsigned char)p[len];
        if (!(classes[c] & CC_ALNUM) && c != '.' && c != '@' && c != '_')
            break;
        if (len == limit)
            return fail(ctx, p + len, MSG_NAME_TOO_LONG);
        ascii &= c < 0x80;
    }
    ctx->prog = p + len;
    ctx->token_type = TOK_VARIABLE;
    char key[VARKEYSIZE];
    if (ctx->name_mangle) {
        char name[TOK_NAME_MAX + 1];
        memcpy(name, p, len);
        name[len] = 0;
        lower_name(name, len);
        len = snprintf(ctx->token, TOKEN_BUF, "?%02x__%s", (unsigned)ctx->udf_number, name);
        vars_make_key(ctx->token, len, key);
    } else if (ascii) {
        // The usual name: its key is the token itself (at most 30 plain
        // characters, lower-cased), zero-filled; both are made in one pass.
        memset(key, 0, VARKEYSIZE);
        for (int i = 0; i < len; ++i) {
            char c = p[i];
            c = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ctx->token[i] = key[i] = c;
        }
        ctx->token[len] = 0;
    } else {
        set_token(ctx, p, len);
        lower_name(ctx->token, len);
        vars_make_key(ctx->token, len, key);
    }

    if (ctx->no_create) {
        if (ctx->vars.slots) {
            key[0] = (char)((unsigned char)key[0] | 0x80);
            memcpy(ctx->vars.slots[0].key, key, VARKEYSIZE);
        }
        return true;
    }
    uint16_t slot = find_or_create(ctx, key, ctx->address_of);
    if (!slot) {
        ctx->token_type = TOK_NONE;
        return false;
    }
    ctx->var_slot = slot;
    ctx->var_serial = ctx->token_serial;
    ctx->var_level = ctx->vars.level;
    return true;
}

// A quoted string: the same quote written twice stands for one; the end of
// the text also ends it. Double-byte characters are taken as pairs so that a
// trail byte never closes the string.
bool read_string(EngineContext* ctx, const char* p)
{
    const char quote = *p++;
    int len = 0;
    for (;;) {
        char c = *p;
        if (!c)
            break;
        int take = 1;
        if (c == quote) {
            if (p[1] != quote) {
                ++p;
                break;
            }
            ++p;  // the doubled quote stands for one
        } else if (tok_lead_byte(ctx, (unsigned char)c) && p[1]) {
            take = 2;
        }
        // A string longer than the token buffer is refused rather than cut,
        // so that its tail is never read as statement text.
        if (len + take > TOKEN_MAX)
            return fail(ctx, p, MSG_STRING_TOO_LONG);
        memcpy(ctx->token + len, p, take);
        len += take;
        p += take;
    }
    ctx->token[len] = 0;
    ctx->token_type = TOK_STRING;
    ctx->prog = p;
    return true;
}

// Does an `&` at p stand for address-of? Only after a keyword that can't end
// an operand: not `)` and not a constant.
bool address_of_here(EngineContext* ctx, const char* p, uint8_t previous)
{
    if (p[0] != '&' || p[1] == '&' || previous != TOK_KEYWORD)
        return false;
    if ((kw_kind(ctx, ctx->delim_type) & 0xFF) == KW_CONSTANT)
        return false;
    const char* name = kw_name(ctx, ctx->delim_type);
    return !(name[0] == ')' && name[1] == 0);
}

// A plain variable name kept with its key: read_variable without the scan,
// the slot where the key was last found tried first (a table holds a key at
// most once, so a slot in use with the key is the variable).
void replay_variable(EngineContext* ctx, LcToken* t)
{
    memcpy(ctx->token, t->key, VARKEYSIZE);
    ctx->prog = ctx->line + t->end;
    ctx->token_type = TOK_VARIABLE;
    VarBinding& v = ctx->vars;
    if (ctx->no_create) {
        if (v.slots) {
            memcpy(v.slots[0].key, t->key, VARKEYSIZE);
            v.slots[0].key[0] = (char)((unsigned char)t->key[0] | 0x80);
        }
        return;
    }
    uint16_t slot = t->slot;
    if (!(slot && slot < v.used && slot < v.capacity && v.slots && v.slots[slot].type != 0 &&
          vars_same_key(v.slots[slot].key, t->key))) {
        slot = find_or_create(ctx, t->key, ctx->address_of);
        if (!slot) {
            ctx->token_type = TOK_NONE;
            return;
        }
        t->slot = slot;
    }
    ctx->var_slot = slot;
    ctx->var_serial = ctx->token_serial;
    ctx->var_level = v.level;
}

// A kept token of the line at p: the same text under the same tables
// scans the same way, so its kind and extent are taken as they were. A
// variable's name is read again, so that its slot is found (or made) in the
// table of this moment and by the rules of this moment (no-create, the
// address-of mark, per-function names).
bool replay(EngineContext* ctx, LcLine* l, const char* p)
{
    if (!lc_tables_match(ctx, l))
        return false;
    const LcToken* t = lc_token_at(ctx, l, (int)(p - ctx->line));
    if (!t)
        return false;
    if (t->type == TOK_VARIABLE) {
        if (t->keyed && !ctx->name_mangle)
            replay_variable(ctx, const_cast<LcToken*>(t));
        else
            read_variable(ctx, p);
        return true;
    }
    if (t->type == TOK_KEYWORD)
        ctx->delim_type = t->delim;
    set_token(ctx, ctx->line + t->from, t->len);
    ctx->token_type = t->type;
    ctx->prog = ctx->line + t->end;
    return true;
}

// Keeps the token just scanned at p when scanning it again would surely give
// the same: plain characters only (no code page involved), no member token
// (that depends on what a variable holds), a string without doubled quotes
// (its text is then a piece of the line).
void keep(EngineContext* ctx, LcLine* l, const char* p)
{
    const uint8_t type = ctx->token_type;
    const char* end = ctx->prog;
    if (type == TOK_NONE || end <= p || end > ctx->line + l->line_len)
        return;
    for (const char* q = p; q < end; ++q)
        if ((unsigned char)*q >= 0x80)
            return;
    LcToken t{};
    t.at = (uint16_t)(p - ctx->line);
    t.end = (uint16_t)(end - ctx->line);
    t.from = t.at;
    t.len = (uint16_t)(end - p);
    t.type = type;
    if (type == TOK_KEYWORD || type == TOK_VARIABLE) {
        if (type == TOK_KEYWORD && ctx->delim_type == OLEOBJECT_ID)
            return;
        if (is_letter(*p) || *p == '@' || *p == '_') {
            // A word right before `.`, or before `[` when `].` follows
            // somewhere, may be a member token another time.
            const char* w = p;
            while (is_alnum(*w) || *w == '_' || *w == '@' || *w == '.')
                ++w;
            for (const char* q = p; q <= w; ++q)
                if (*q == '.')
                    return;
            if (*w == '[' && strstr(w, "]."))
                return;
        }
        t.delim = ctx->delim_type;
        // The usual name: the token is its key (see read_variable).
        const size_t n = strlen(ctx->token);
        if (type == TOK_VARIABLE && !ctx->name_mangle && n == t.len && n <= (size_t)TOK_NAME_MAX) {
            memset(t.key, 0, VARKEYSIZE);
            memcpy(t.key, ctx->token, n);
            t.keyed = 1;
            t.slot = ctx->no_create ? 0 : ctx->var_slot;
        }
    } else if (type == TOK_STRING) {
        const size_t n = strlen(ctx->token);
        const size_t span = (size_t)(end - p);
        if ((span != n + 1 && span != n + 2) || memcmp(ctx->token, p + 1, n) != 0)
            return;
        t.from = (uint16_t)(t.at + 1);
        t.len = (uint16_t)n;
    } else if (memcmp(ctx->token, p, t.len) != 0 || ctx->token[t.len]) {
        return;
    }
    lc_keep_token(ctx, l, t);
}

}  // namespace

uint8_t WINAPI get_token(EngineContext* ctx)
{
    const uint8_t previous = ctx->token_type;
    ctx->token_type = TOK_NONE;
    ctx->token_serial++;
    const char* p = skip_blanks(ctx->prog);
    ctx->prog = p;
    const bool next_address_of = address_of_here(ctx, p, previous);
    ctx->token[0] = 0;
    ctx->tok_start = p;

    const char c = *p;
    LcLine* kept = c == 0 || c == ';' ? nullptr : lc_serving(ctx, p);
    if (c == 0 || c == ';') {
        // End of statement; the rest after `;` is a comment.
    } else if (kept && replay(ctx, kept, p)) {
        kept = nullptr;
    } else if (is_digit(c) || c == '.') {
        read_number(ctx, p);
    } else if (is_letter(c) || c == '@' || c == '_') {
        if (kw_search(ctx, true))
            read_keyword(ctx, p);
        else
            read_variable(ctx, p);
    } else if (kw_search(ctx, false)) {
        read_keyword(ctx, p);
    } else if (c == '"' || c == '\'' || c == '`') {
        read_string(ctx, p);
    } else {
        fail(ctx, p, MSG_UNRECOGNIZED_ITEM);
    }
    if (kept && !ctx->error)
        keep(ctx, kept, p);

    ctx->tok_end = ctx->prog;
    ctx->address_of = next_address_of;
    ctx->no_create = 0;
    return ctx->token_type;
}

uint8_t WINAPI get_string_token(EngineContext* ctx)
{
    ctx->token_type = TOK_NONE;
    ctx->token[0] = 0;
    const char* p = skip_blanks(ctx->prog);
    ctx->prog = p;
    ctx->tok_start = p;
    ctx->tok_end = p;
    if (*p == 0 || *p == ';')
        return TOK_NONE;
    if (!is_alnum(*p) && *p != '@' && *p != '_') {
        fail(ctx, p, MSG_UNRECOGNIZED_ITEM);
        return TOK_NONE;
    }
    int len = 0;
    for (;;) {
        int take;
        if (tok_lead_byte(ctx, (unsigned char)*p) && p[1])
            take = 2;
        else if (is_alnum(*p) || *p == '@' || *p == '_')
            take = 1;
        else
            break;
        if (len + take > TOKEN_MAX) {
            ctx->token[len] = 0;
            fail(ctx, p, MSG_STRING_TOO_LONG);
            return TOK_NONE;
        }
        memcpy(ctx->token + len, p, take);
        len += take;
        p += take;
    }
    ctx->token[len] = 0;
    ctx->prog = p;
    ctx->tok_end = p;
    ctx->token_type = TOK_STRING;
    ctx->delim_type = -1;
    return TOK_STRING;
}

void WINAPI putback(EngineContext* ctx)
{
    if (ctx->token_type == TOK_NONE)
        return;
    // Straight after the token was read we know exactly what it took from
    // the text (quotes and doubled quotes of a string included).
    if (ctx->prog == ctx->tok_end && ctx->tok_start && ctx->tok_start <= ctx->prog) {
        ctx->prog = ctx->tok_start;
        return;
    }
    // The token state was saved and restored around other reading: go back
    // by the token text, whose length is what the token took for every type
    // but strings. A per-function name took its name only, not the "?xx__"
    // prefix.
    const char* text = ctx->token;
    if (ctx->token_type == TOK_VARIABLE && text[0] == '?') {
        const char* name = strstr(text, "__");
        if (name)
            text = name + 2;
    }
    ctx->prog -= strlen(text);
}
