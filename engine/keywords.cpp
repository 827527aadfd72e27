// Keyword search over the built-in table (through the first-character
// QuickLook index), the user-defined functions, the extender functions and
// the host's own table.
#include "keywords.h"
#include "sysmem.h"
#include "charclass.h"
#include "vars.h"
#include <cctype>
#include <cstring>
#include <iterator>

KeywordEntry ext_function_table[EXT_TABLE_ROWS];

// Two copies: searches use the second; the first only serves to detect
// damage.
static uint32_t quicklook_check[128];
static uint32_t quicklook[128];
static volatile LONG quicklook_built;
static uint8_t lower[256];  // the system's lower-case mapping, byte by byte
// Character classes of names, filled first thing by kw_build_index:
// identifier characters (letters, digits, `_`) and word characters (those
// and `@`).
enum : uint8_t { WC_IDENT = 1, WC_WORD = 2 };
static uint8_t word_class[256];

// In identifier position a name made of word characters matches only as
// the whole word at the text, found through a hash of the names instead of
// trying every name with the same first letter. The few other names (the
// reserved record) are tried one by one.
static bool word_names;
static bool safe[256];  // no byte that lower-cases to this one ends a word
constexpr unsigned NAME_HASH_SIZE = 2048;     // a power of two, over twice the names
static uint16_t name_hash[NAME_HASH_SIZE];    // record index + 1; 0 empty
static uint16_t odd_names[16];
static int odd_count;
static bool vars_holds_array(EngineContext* ctx, const char* name);

static bool is_word_char(unsigned char c);

// The hash of a lower-cased name, for the built-in names and the indexes
// of the other tables alike.
static unsigned name_hash_of(const char* name, int len)
{
    unsigned h = 2166136261u;
    for (int i = 0; i < len; i++)
        h = (h ^ (unsigned char)name[i]) * 16777619u;
    return h;
}

// A hash of a table's names by open addressing: a slot holds a record's
// index + 1, or 0. Of equal names only the first is entered.
static void hash_insert(uint16_t* slots, const KeywordEntry* table, int i, unsigned h)
{
    const KeywordEntry& k = table[i];
    for (h &= NAME_HASH_SIZE - 1;; h = (h + 1) & (NAME_HASH_SIZE - 1)) {
        uint16_t e = slots[h];
        if (!e) {
            slots[h] = (uint16_t)(i + 1);
            return;
        }
        if (table[e - 1].namelen == k.namelen && memcmp(table[e - 1].name, k.name, k.namelen) == 0)
            return;
    }
}

// The record whose name is the n characters of `word` (hash h), or -1.
static int hash_find(const uint16_t* slots, const KeywordEntry* table, const char* word, int n,
                     unsigned h)
{
    for (h &= NAME_HASH_SIZE - 1;; h = (h + 1) & (NAME_HASH_SIZE - 1)) {
        uint16_t e = slots[h];
        if (!e)
            return -1;
        const KeywordEntry& k = table[e - 1];
        if (k.namelen == n && memcmp(k.name, word, n) == 0)
            return e - 1;
    }
}

static void complain(const char* name, const char* caption)
{
    MessageBoxA(GetFocus(), name, caption, MB_OK);
}

void kw_build_index()
{
    if (quicklook_built)
        return;
    for (int c = 1; c < 256; c++) {
        bool ident = cc_alnum((char)c) || c == '_';
        word_class[c] = (uint8_t)((ident ? WC_IDENT : 0) | (ident || c == '@' ? WC_WORD : 0));
    }
    for (int c = 0; c < 256; c++)
        lower[c] = (uint8_t)c;
    CharLowerBuffA((LPSTR)lower + 1, 255);
    unsigned prev = 0;
    for (int i = 0; i < NKEYTOKENS; i++) {
        const KeywordEntry& k = kw_table[i];
        unsigned c = (unsigned char)k.name[0];
        if (c == prev)
            continue;
        if (c < prev)
            complain(k.name, "FSOP782");  // the table is not sorted
        if (k.id != (uint32_t)i)
            complain(k.name, "FNP983");
        if (c < 128) {
            for (unsigned e = prev + 1; e <= c; e++)
                quicklook_check[e] = quicklook[e] = i;
        }
        prev = c;
    }
    for (unsigned e = prev + 1; e < 128; e++)
        quicklook_check[e] = quicklook[e] = NKEYTOKENS;
    // A name character is safe when every byte that lower-cases to it is a
    // word character.
    for (int c = 0; c < 256; c++)
        safe[c] = true;
    for (int c = 1; c < 256; c++)
        if (!is_word_char((unsigned char)c))
            safe[lower[c]] = false;
    bool all = true;
    odd_count = 0;
    for (int i = 0; i < NKEYTOKENS && all; i++) {
        const KeywordEntry& k = kw_table[i];
        unsigned char first = (unsigned char)k.name[0];
        if (!cc_alpha((char)first) && first != '@' && first != '_')
            continue;  // never searched in identifier position
        bool word = true;
        for (int j = 0; j < k.namelen; j++)
            if (!is_word_char((unsigned char)k.name[j]))
                word = false;
        if (!word) {
            if (odd_count == (int)std::size(odd_names))
                all = false;
            else
                odd_names[odd_count++] = (uint16_t)i;
            continue;
        }
        for (int j = 0; j < k.namelen; j++)
            if (!safe[(unsigned char)k.name[j]])
                all = false;
    }
    bool fits = NKEYTOKENS * 2 <= (int)NAME_HASH_SIZE;
    for (int i = 0; fits && i < NKEYTOKENS; i++)
        hash_insert(name_hash, kw_table, i, name_hash_of(kw_table[i].name, kw_table[i].namelen));
    word_names = all && fits;
    quicklook_built = 1;
}

uint32_t kw_quicklook(int c)
{
    kw_build_index();
    return quicklook[c & 127];
}

bool kw_quicklook_intact()
{
    return quicklook_built &&
           memcmp(quicklook, quicklook_check, sizeof quicklook) == 0;
}

int kw_quicklook_state()
{
    if (!quicklook_built)
        return 0;
    return kw_quicklook_intact() ? 1 : 2;
}

static void (*search_hook)(EngineContext* ctx);

void kw_set_search_hook(void (*hook)(EngineContext* ctx)) { search_hook = hook; }

static bool is_ident_char(unsigned char c)
{
    return word_class[c] & WC_IDENT;
}

static bool is_word_char(unsigned char c)
{
    return word_class[c] & WC_WORD;
}

// The lower-cased word of n characters at p (n < KEYWORD_NAME_BYTES) and
// its hash.
static unsigned lower_word(const char* p, int n, char* word)
{
    for (int i = 0; i < n; i++)
        word[i] = (char)lower[(unsigned char)p[i]];
    return name_hash_of(word, n);
}

// The built-in name that is the lower-cased word of n characters with the
// hash h; its index or -1. Equal names: the first.
static int word_match(const char* word, int n, unsigned h)
{
    return hash_find(name_hash, kw_table, word, n, h);
}

// Does the record's name stand at p? In identifier position the name must
// also end at a word boundary.
static bool name_matches(const KeywordEntry& k, const char* p, bool ident)
{
    int n = k.namelen;
    if (n <= 0)
        return false;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)p[i];
        if (c == 0 || lower[c] != (unsigned char)k.name[i])
            return false;
    }
    if (ident) {
        unsigned char after = (unsigned char)p[n];
        if (is_ident_char(after) || after == '@')
            return false;
    }
    return true;
}

// Length of the run of word characters at p.
static int word_length(const char* p)
{
    int n = 0;
    while (is_word_char((unsigned char)p[n]))
        n++;
    return n;
}

// Longest match among `count` records; returns its index or -1. In
// identifier position (`word` the length of the word at p, else -1) a name
// that matches ends where the word ends or later (a name ending inside the
// word fails the boundary rule), so shorter names are passed over without
// comparing.
static int longest_match(const KeywordEntry* table, int from, int to,
                         const char* p, int word)
{
    const bool ident = word >= 0;
    int best = -1;
    for (int i = from; i < to; i++)
        if (table[i].namelen >= word && name_matches(table[i], p, ident) &&
            (best < 0 || table[i].namelen > table[best].namelen))
            best = i;
    return best;
}

// Identifier followed by `.`, or by a bracketed subscript and `.` on an array:
// the object-member token.
static bool member_token(EngineContext* ctx, const char* p)
{
    int n = 0;
    while (n < 31 && (is_ident_char((unsigned char)p[n]) || (n == 0 && p[n] == '@')))
        n++;
    if (n == 0)
        return false;
    if (p[n] == '.')
        return true;
    if (p[n] != '[')
        return false;
    // Find the matching bracket, skipping quoted text.
    int depth = 0;
    const char* q = p + n;
    char quote = 0;
    for (; *q; q++) {
        if (quote) {
            if (*q == quote)
                quote = 0;
        } else if (*q == '"' || *q == '\'' || *q == '`') {
            quote = *q;
        } else if (*q == '[') {
            depth++;
        } else if (*q == ']' && --depth == 0) {
            break;
        }
    }
    if (*q != ']' || q[1] != '.')
        return false;
    char name[32];
    memcpy(name, p, n);
    name[n] = 0;
    return vars_holds_array(ctx, name);
}

// Does the variable hold an array, or a COM value holding a safe array?
static bool vars_holds_array(EngineContext* ctx, const char* name)
{
    if (!ctx->vars.slots)
        return false;
    uint16_t i = vars_search(ctx, name);
    if (i == VAR_NONE)
        return false;
    const VarSlot& s = ctx->vars.slots[i];
    return (s.type & VT_KARRAY) || ((s.type & VT_KCOM) && (s.variant.vt & VT_ARRAY));
}

// The host's table ends at its first nameless record; it is counted once
// per run (and whenever another table is given).
static int host_count(EngineContext* ctx)
{
    if (!ctx->host_keywords)
        return 0;
    if (ctx->host_keywords_counted != ctx->host_keywords) {
        int n = 0;
        while (n < PARENTSTART - 1 && ctx->host_keywords[n].namelen != 0)
            n++;
        ctx->host_keyword_count = n;
        ctx->host_keywords_counted = ctx->host_keywords;
    }
    return ctx->host_keyword_count;
}

// A hash of the names of one of the other tables, made again whenever the
// table changes. A script may define hundreds of functions and a host
// register hundreds of keywords; every variable name is looked for in those
// tables too. When each name is a plain word of safe characters, a name
// matches in identifier position exactly when it is the whole word, so the
// hash answers; a table with other names is searched name by name.
struct NameIndex {
    const KeywordEntry* table;
    int32_t count;
    uint32_t generation;
    bool plain;
    uint32_t seen[32];           // first character and length of some name
    uint16_t slot[NAME_HASH_SIZE];
};

// Most words looked for in these tables are variable names, which no name
// there has: the first character and the length of every name, one bit
// each, turn most of them away at once.
static unsigned seen_bit(unsigned char first, int len)
{
    return (first * 31u + (unsigned)len) & 1023u;
}
// The answers of recent searches in identifier position, one per place in
// the script (a loop reads the same words at the same places again and
// again). An answer is used only for the very same word, and only when
// the word alone decided it (no name of another shape could have matched
// the text after it), under the same tables.
struct MemoEntry {
    int16_t id;       // -1: no keyword
    uint8_t len;      // 0: empty
    char text[29];
};
constexpr unsigned MEMO_BITS = 9;
struct NameIndexes {
    NameIndex udf, ext, host;
    uint32_t memo_generation;
    int32_t memo_udf_count, memo_ext_count;
    const KeywordEntry* memo_host;
    MemoEntry memo[1u << MEMO_BITS];
};

static bool plain_word(const KeywordEntry& k)
{
    for (int j = 0; j < k.namelen; j++) {
        unsigned char ch = (unsigned char)k.name[j];
        if (!is_word_char(ch) || !safe[ch])
            return false;
    }
    return k.namelen > 0 && k.namelen < KEYWORD_NAME_BYTES;
}

static void index_table(NameIndex& ix, const KeywordEntry* table, int count, uint32_t generation)
{
    ix.table = table;
    ix.count = count;
    ix.generation = generation;
    ix.plain = count * 2 <= (int)NAME_HASH_SIZE;
    memset(ix.slot, 0, sizeof ix.slot);
    memset(ix.seen, 0, sizeof ix.seen);
    for (int i = 0; i < count && ix.plain; i++) {
        const KeywordEntry& k = table[i];
        ix.plain = plain_word(k);
        const unsigned bit = seen_bit((unsigned char)k.name[0], k.namelen);
        ix.seen[bit / 32] |= 1u << (bit % 32);
        char word[KEYWORD_NAME_BYTES];
        if (ix.plain)
            hash_insert(ix.slot, table, i, lower_word(k.name, k.namelen, word));
    }
}

// The record of `table` named by the lower-cased word (hash h) in
// identifier position, or -1; -2 when the table must be searched name by
// name (it has a name that is no plain word, or so few that a walk over
// them is as quick as the hash).
static int indexed_match(EngineContext* ctx, NameIndex& ix, const KeywordEntry* table, int count,
                         const char* word, int n, unsigned h)
{
    constexpr int SMALL_TABLE = 8;
    if (ix.table != table || ix.count != count || ix.generation != ctx->kw_generation)
        index_table(ix, table, count, ctx->kw_generation);
    if (!ix.plain)
        return -2;
    const unsigned bit = seen_bit((unsigned char)word[0], n);
    if (!(ix.seen[bit / 32] & (1u << (bit % 32))))
        return -1;
    if (count <= SMALL_TABLE)
        return -2;
    return hash_find(ix.slot, table, word, n, h);
}

static NameIndexes* name_indexes(EngineContext* ctx)
{
    if (!ctx->name_indexes)
        ctx->name_indexes = sys_global_alloc(GMEM_FIXED | GMEM_ZEROINIT, sizeof(NameIndexes));
    return static_cast<NameIndexes*>(ctx->name_indexes);
}

void kw_release(EngineContext* ctx)
{
    if (ctx->name_indexes)
        GlobalFree(ctx->name_indexes);
    ctx->name_indexes = nullptr;
}

// One of the other tables: through its index when the word (lower-cased,
// with its hash) is known and the index can serve, else name by name (and
// then the text after the word may have counted: *by_word is cleared).
static int table_match(EngineContext* ctx, NameIndex NameIndexes::*which,
                       const KeywordEntry* table, int count, const char* p, int word,
                       const char* lowered, unsigned h, bool* by_word)
{
    if (lowered) {
        NameIndexes* ixs = name_indexes(ctx);
        int i = ixs ? indexed_match(ctx, ixs->*which, table, count, lowered, word, h) : -2;
        if (i != -2)
            return i;
    }
    *by_word = false;
    return longest_match(table, 0, count, p, word);
}

// The tables after the built-in one, in their order: user-defined functions,
// extender functions, and in identifier position the host's keywords.
// `lowered`: the word at p lower-cased (with its hash), when known.
static int other_tables(EngineContext* ctx, const char* p, int word, const char* lowered,
                        unsigned h, bool* by_word)
{
    if (ctx->udf_table) {
        int i = table_match(ctx, &NameIndexes::udf, ctx->udf_table, ctx->udf_count, p, word,
                            lowered, h, by_word);
        if (i >= 0)
            return UDFSTART + i;
    }
    if (ctx->nNextExtEntry > 0) {
        int i = table_match(ctx, &NameIndexes::ext, ext_function_table, ctx->nNextExtEntry, p,
                            word, lowered, h, by_word);
        if (i >= 0)
            return ADDONSTART + i;
    }
    if (word >= 0 && ctx->host_keywords) {
        int i = table_match(ctx, &NameIndexes::host, ctx->host_keywords, host_count(ctx), p,
                            word, lowered, h, by_word);
        if (i >= 0)
            return PARENTSTART + i;
    }
    return -1;
}

// The memo entry for the word at p: by its place in the script while p is in
// the current line, else by its address. Entries made under other tables are
// dropped first.
static MemoEntry* memo_entry(EngineContext* ctx, NameIndexes* ixs, const char* p)
{
    if (ixs->memo_generation != ctx->kw_generation || ixs->memo_udf_count != ctx->udf_count ||
        ixs->memo_ext_count != ctx->nNextExtEntry || ixs->memo_host != ctx->host_keywords) {
        memset(ixs->memo, 0, sizeof ixs->memo);
        ixs->memo_generation = ctx->kw_generation;
        ixs->memo_udf_count = ctx->udf_count;
        ixs->memo_ext_count = ctx->nNextExtEntry;
        ixs->memo_host = ctx->host_keywords;
    }
    uintptr_t at = (uintptr_t)p;
    if (p >= ctx->line && p < ctx->line + sizeof ctx->line)
        at = ctx->run_line_pos + (uintptr_t)(p - ctx->line) + ((uintptr_t)ctx->run_text >> 4);
    return &ixs->memo[((uint32_t)at * 2654435761u) >> (32 - MEMO_BITS)];
}

int kw_search(EngineContext* ctx, bool ident)
{
    static constexpr int OLEOBJECT = 26;
    if ((ctx->watch & EngineContext::WATCH_KEYWORDS) && search_hook) [[unlikely]]
        search_hook(ctx);
    const char* p = ctx->prog;
    kw_build_index();
    const int word = ident ? word_length(p) : -1;
    // A member token has a `.` or `[` right after its word (a word cut
    // short by `@` or by its length has another word character there).
    if (ident && (p[word] == '.' || p[word] == '[') && member_token(ctx, p)) {
        ctx->delim_type = OLEOBJECT;
        return 1;
    }
    // The same word at the same place was searched before: its answer.
    MemoEntry* memo = nullptr;
    if (ident && word_names && word < (int)sizeof memo->text && !ctx->lookup_diag) {
        NameIndexes* ixs = name_indexes(ctx);
        memo = ixs ? memo_entry(ctx, ixs, p) : nullptr;
        if (memo && memo->len == word && memcmp(memo->text, p, word) == 0) {
            if (memo->id < 0)
                return 0;
            ctx->delim_type = memo->id;
            return 1;
        }
    }
    // In identifier position the word is lower-cased and hashed once for
    // the built-in names and the indexes of the other tables.
    char lowered[KEYWORD_NAME_BYTES];
    const char* known = nullptr;
    unsigned h = 0;
    if (ident && word_names && word < KEYWORD_NAME_BYTES) {
        h = lower_word(p, word, lowered);
        known = lowered;
    }
    bool by_word = known != nullptr;  // the answer depends on the word alone
    int id = -1;
    unsigned c = lower[(unsigned char)p[0]];
    if (c < 128) {
        int end = c < 127 ? quicklook[c + 1] : NKEYTOKENS;
        if (ctx->lookup_diag == 12) {
            // Lookup diagnostics: the candidate range, then the rest of the line.
            char num[16];
            wsprintfA(num, "%d", (int)quicklook[c]);
            MessageBoxA(ctx->host_window, num, "X'n'Y are:", MB_OK);
            wsprintfA(num, "%d", end);
            MessageBoxA(ctx->host_window, num, p, MB_OK);
        }
        if (ident && word_names) {
            // The longest match wins, the first of equal ones.
            int i = known ? word_match(lowered, word, h) : -1;
            for (int j = 0; j < odd_count; j++) {
                int o = odd_names[j];
                if (o < (int)quicklook[c] || o >= end)
                    continue;
                by_word = false;  // a name with other characters may reach past the word
                if (!name_matches(kw_table[o], p, true))
                    continue;
                if (i < 0 || kw_table[o].namelen > kw_table[i].namelen ||
                    (kw_table[o].namelen == kw_table[i].namelen && o < i))
                    i = o;
            }
            id = i;
        } else {
            id = longest_match(kw_table, quicklook[c], end, p, word);
        }
    }
    if (id < 0)
        id = other_tables(ctx, p, word, known, h, &by_word);
    if (memo && by_word) {
        memo->id = (int16_t)id;
        memo->len = (uint8_t)word;
        memcpy(memo->text, p, word);
    }
    if (id < 0)
        return 0;
    ctx->delim_type = id;
    return 1;
}

const KeywordEntry* kw_entry(EngineContext* ctx, int id)
{
    if (id >= 0 && id < NKEYTOKENS)
        return &kw_table[id];
    if (id >= PARENTSTART && id < PARENTSTART + 999 && ctx->host_keywords)
        return &ctx->host_keywords[id - PARENTSTART];
    if (id >= UDFSTART && id < UDFSTART + 999 && ctx->udf_table &&
        id - UDFSTART < ctx->udf_count)
        return &ctx->udf_table[id - UDFSTART];
    if (id >= ADDONSTART && id - ADDONSTART < ctx->nNextExtEntry)
        return &ext_function_table[id - ADDONSTART];
    return nullptr;
}

uint32_t kw_kind(EngineContext* ctx, int id)
{
    const KeywordEntry* k = kw_entry(ctx, id);
    if (!k)
        return 0;
    // A built-in keyword's availability may be changed for this context
    // (DLLServices request 24); the table itself is shared and constant.
    if (id >= 0 && id < (int)sizeof ctx->svc.kw_marks && ctx->svc.kw_marks[id])
        return ctx->svc.kw_marks[id] == 1 ? k->kind | KW_UNAVAILABLE : k->kind & ~KW_UNAVAILABLE;
    return k->kind;
}

uint64_t kw_argtypes(EngineContext* ctx, int id)
{
    const KeywordEntry* k = kw_entry(ctx, id);
    return k ? ((uint64_t)k->argtypes_hi << 32) | k->argtypes_lo : 0;
}

uint32_t kw_count(EngineContext* ctx, int id)
{
    const KeywordEntry* k = kw_entry(ctx, id);
    return k ? k->count : 0;
}

int kw_namelen(EngineContext* ctx, int id)
{
    const KeywordEntry* k = kw_entry(ctx, id);
    return k ? k->namelen : 0;
}

const char* kw_name(EngineContext* ctx, int id)
{
    const KeywordEntry* k = kw_entry(ctx, id);
    return k ? k->name : "";
}
