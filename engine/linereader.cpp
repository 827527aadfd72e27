// The line reader over a prepared buffer and the %name% substitution pass.
#include "linereader.h"
#include "charclass.h"
#include "prepare.h"
#include "msgids.h"
#include "tokenizer.h"
#include "vars.h"
#include <cstring>

namespace {

constexpr char CTRL_Z = 0x1A;
constexpr int SUBST_MAX = TOKEN_BUF - 1;  // characters a substituted line may hold

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_char(char c) { return cc_alnum(c) || c == '@' || c == '_'; }

// What a %name% of no variable stands for.
struct NamedChars {
    const char* name;
    const char* text;
};
constexpr NamedChars named_chars[] = {
    {"@crlf", "\r\n"}, {"@tab", "\t"}, {"@cr", "\r"}, {"@lf", "\n"},
};

// The run-time #include: `#include name` becomes a call of the file with no
// parameters. Answers false when the line is no such statement.
bool rewrite_include(EngineContext* ctx, char* line)
{
    size_t len = strlen(line);
    if (len <= 9 || _strnicmp(line, "#include", 8) != 0 || !is_blank(line[8]))
        return false;
    const char* name = line + 9;
    while (is_blank(*name))
        ++name;
    const char* end = line + len;
    while (end > name && is_blank(end[-1]))
        --end;
    if (end > name && (*name == '"' || *name == '\'' || *name == '`')) {
        char quote = *name++;
        if (end > name && end[-1] == quote)
            --end;
    }
    size_t n = (size_t)(end - name);
    if (n > MAX_PATH)
        n = MAX_PATH;
    char file[MAX_PATH + 1];
    memcpy(file, name, n);
    file[n] = 0;

    // A relative name that exists beside the running script means that file.
    bool absolute = (IsCharAlphaA(file[0]) && file[1] == ':' && file[2] == '\\') ||
                    (file[0] == '\\' && file[1] == '\\');
    char full[MAX_PATH + 1];
    const char* slash = strrchr(ctx->script_name, '\\');
    const char* fslash = strrchr(ctx->script_name, '/');
    if (fslash > slash)
        slash = fslash;
    if (!absolute && n && slash) {
        size_t dir = (size_t)(slash - ctx->script_name) + 1;
        if (dir + n <= MAX_PATH) {
            memcpy(full, ctx->script_name, dir);
            memcpy(full + dir, file, n + 1);
            DWORD attr = GetFileAttributesA(full);
            if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY))
                memcpy(file, full, dir + n + 1);
        }
    }

    // A double quote in the name is doubled so that the name stays one
    // string argument whatever it holds.
    char* out = ctx->work;
    size_t o = 0;
    for (const char* s = "Call(\""; *s; ++s)
        out[o++] = *s;
    for (const char* s = file; *s; ++s) {
        if (*s == '"')
            out[o++] = '"';
        out[o++] = *s;
    }
    for (const char* s = "\", ``)"; *s; ++s)
        out[o++] = *s;
    out[o] = 0;
    memcpy(line, out, o + 1);
    return true;
}

}  // namespace

int line_read(EngineContext* ctx, char* line, int size, const char* buffer,
              uint32_t* start, uint32_t* pos, uint32_t* length, bool* percent)
{
    const uint8_t key = ctx->key_byte;
    uint32_t len = *length;
    if (!len) {
        while (prep_unscramble(buffer, len, key))
            ++len;
        *length = len;
    }
    auto at = [&](uint32_t i) { return i < len ? prep_unscramble(buffer, i, key) : '\0'; };

    uint32_t i = *pos;
    if (size > 0)
        line[0] = 0;
    if (percent)
        *percent = false;
    if (at(i) == 0) {
        *start = i;
        return 0;
    }
    while (is_blank(at(i)))
        ++i;
    *start = i;

    // Every character of every line run passes here: one table lookup gives
    // the character and tells the few that end a line or mark a
    // substitution from all the others.
    const uint8_t* src = reinterpret_cast<const uint8_t*>(buffer);
    const int limit = size < 1 ? 0 : size - 1 < MAX_LINE ? size - 1 : MAX_LINE;
    const uint32_t stop = len - i < (uint32_t)limit ? len : i + (uint32_t)limit;
    const uint8_t* s = src + i;
    const uint8_t* const end = src + stop;
    uint8_t at_pos = (uint8_t)(i + key);
    char* out = line;
    uint16_t seen = 0;
    char c = 0;
    // Four at a time while none of them ends the line (the loads don't
    // depend on each other), then one by one.
    while (end - s >= 4) {
        const uint16_t d0 = line_decode_tab[(uint8_t)(s[0] ^ at_pos)];
        const uint16_t d1 = line_decode_tab[(uint8_t)(s[1] ^ (uint8_t)(at_pos + 1))];
        const uint16_t d2 = line_decode_tab[(uint8_t)(s[2] ^ (uint8_t)(at_pos + 2))];
        const uint16_t d3 = line_decode_tab[(uint8_t)(s[3] ^ (uint8_t)(at_pos + 3))];
        const uint16_t all = d0 | d1 | d2 | d3;
        if (all & DECODE_END)
            break;
        seen |= all;
        out[0] = (char)d0;
        out[1] = (char)d1;
        out[2] = (char)d2;
        out[3] = (char)d3;
        out += 4;
        s += 4;
        at_pos = (uint8_t)(at_pos + 4);
    }
    for (; s < end; ++s, ++at_pos) {
        uint16_t d = line_decode_tab[(uint8_t)(*s ^ at_pos)];
        if (d & DECODE_END) {
            c = (char)d;
            break;
        }
        seen |= d;
        *out++ = (char)d;
    }
    i = (uint32_t)(s - src);
    const int n = (int)(out - line);
    const bool pct = seen & DECODE_PERCENT;
    if (i == stop) {
        c = at(i);
        if (c != 0 && c != '\n' && c != CTRL_Z) {
            // One character too many: harmless when it is the blank that a
            // CR LF end left before the LF.
            if (c == ' ' && at(i + 1) == '\n') {
                i += 2;
            } else {
                ctx->line_error = MSG_LINE_TOO_LONG;
                for (c = at(i); c && c != '\n' && c != CTRL_Z; c = at(i))
                    ++i;
                if (c)
                    ++i;
            }
            c = 0;
        }
    }
    if (c == '\n' || c == CTRL_Z)
        ++i;  // the terminator (NUL) stays for the next call to see
    if (size > 0)
        line[n] = 0;
    if (percent)
        *percent = pct;
    *pos = i;
    return 1;
}

int line_subst(EngineContext* ctx, char* line, bool percent)
{
    int result = SUBST_NONE;
    if (percent && strchr(line, '%')) {
        char* out = ctx->work;
        int o = 0;
        // Appends n characters, failing when the line would grow too long.
        auto append = [&](const char* s, size_t n) {
            if (o + n > (size_t)SUBST_MAX) {
                ctx->error = MSG_SUBST_TOO_LONG;
                return false;
            }
            memcpy(out + o, s, n);
            o += (int)n;
            return true;
        };
        const char* p = line;
        while (*p) {
            if (*p != '%') {
                size_t take = tok_lead_byte(ctx, (unsigned char)*p) && p[1] ? 2 : 1;
                if (!append(p, take))
                    return SUBST_FAILED;
                p += take;
                continue;
            }
            if (p[1] == '%') {
                if (!append("%", 1))
                    return SUBST_FAILED;
                p += 2;
                continue;
            }
            const char* name = p + 1;
            int n = 0;
            for (;;) {
                int take;
                if (tok_lead_byte(ctx, (unsigned char)name[n]) && name[n + 1])
                    take = 2;
                else if (is_name_char(name[n]))
                    take = 1;
                else
                    break;
                if (n + take > VARNAMESIZE) {
                    ctx->error = MSG_SUBST_NAME_TOO_LONG;
                    return SUBST_FAILED;
                }
                n += take;
            }
            if (name[n] != '%') {
                ctx->error = MSG_SUBST_NO_CLOSING;
                return SUBST_FAILED;
            }
            char var[VARNAMESIZE + 1];
            memcpy(var, name, n);
            var[n] = 0;
            // One character more than a line may hold tells an overflow
            // apart from a value that just fits.
            char value[SUBST_MAX + 2];
            const char* text = "";
            if (vars_to_text(ctx, var, value, sizeof value)) {
                text = value;
            } else if (ctx->error) {
                return SUBST_FAILED;
            } else {
                for (const NamedChars& c : named_chars)
                    if (_stricmp(var, c.name) == 0)
                        text = c.text;
            }
            if (!append(text, strlen(text)))
                return SUBST_FAILED;
            result = SUBST_DONE;
            p = name + n + 1;
        }
        out[o] = 0;
        memcpy(line, out, o + 1);
    }
    if ((ctx->include_mode & 2) && line[0] == '#')
        rewrite_include(ctx, line);
    return result;
}
