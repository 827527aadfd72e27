// Tagged sections of a binary buffer: BinaryTagInit, BinaryTagFind,
// BinaryTagIndex, BinaryTagLen, BinaryTagExtr and BinaryTagRepl.
//
// The script holds the state of a walk in a text, the tag structure:
// its total length, the buffer's table index, the offset of the current
// section's start tag, the state, both tag lengths and the length of the
// text between the tags, in hex, then the two tags each followed by a blank.
#include "binary.h"
#include "msgids.h"
#include "textkit.h"
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t STATE_INIT = 0x49;   // no section yet: search from `off`
constexpr uint32_t STATE_FOUND = 0x46;  // `off` is the current section's start tag
constexpr size_t HEAD = 36;             // the hex fields
constexpr size_t FRAME = HEAD + 2;      // and the two blanks

struct Tag {
    BinBuf* b;
    uint32_t index;
    uint32_t off;
    uint32_t state;
    uint32_t start_len, end_len, text_len;
    const char* start;  // the tags, within the structure's text
    const char* end;

    uint64_t section_len() const { return (uint64_t)start_len + text_len + end_len; }
};

bool hex_field(const char* s, size_t n, uint32_t* out)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        int d = hex_value(s[i]);
        if (d < 0)
            return false;
        v = v * 16 + (uint32_t)d;
    }
    *out = v;
    return true;
}

// Reads a structure; 1581 when it does not parse or describes a section
// beyond the buffer's data, 3023 when its buffer has been freed.
bool parse(CallDesc* c, const char* s, Tag* t)
{
    size_t n = text_len(s);
    uint32_t total = 0;
    static constexpr size_t widths[] = {4, 4, 8, 4, 4, 4, 8};
    uint32_t* fields[] = {&total, &t->index, &t->off, &t->state,
                          &t->start_len, &t->end_len, &t->text_len};
    bool ok = n >= FRAME;
    for (size_t i = 0, at = 0; ok && i < std::size(widths); at += widths[i++])
        ok = hex_field(s + at, widths[i], fields[i]);
    ok = ok && total == n && t->start_len && t->end_len &&
         (uint64_t)t->start_len + t->end_len + FRAME == n &&
         (t->state == STATE_INIT || t->state == STATE_FOUND) && t->index < BINARY_BUFFERS &&
         s[HEAD + t->start_len] == ' ' && s[n - 1] == ' ';
    if (!ok) {
        c->ctx->error = MSG_BINTAG_BAD_STRUCT;
        return false;
    }
    t->b = binary_get(c->ctx, BINARY_HANDLE_BASE + (int32_t)t->index);
    if (!t->b)
        return false;
    if (t->state == STATE_FOUND ? (uint64_t)t->off + t->section_len() > t->b->eod
                                : t->off > t->b->eod) {
        c->ctx->error = MSG_BINTAG_BAD_STRUCT;  // the data changed under the walk
        return false;
    }
    t->start = s + HEAD;
    t->end = s + HEAD + t->start_len + 1;
    return true;
}

void ret_tag(CallDesc* c, const Tag& t)
{
    size_t n = FRAME + t.start_len + t.end_len;
    uint32_t heap;
    char* out = new_result<char>(c, n, &heap);
    if (!out)
        return;
    snprintf(out, n + 1, "%04lX%04lX%08lX%04lX%04lX%04lX%08lX", (unsigned long)n,
             (unsigned long)t.index, (unsigned long)t.off, (unsigned long)t.state,
             (unsigned long)t.start_len, (unsigned long)t.end_len, (unsigned long)t.text_len);
    memcpy(out + HEAD, t.start, t.start_len);
    out[HEAD + t.start_len] = ' ';
    memcpy(out + HEAD + t.start_len + 1, t.end, t.end_len);
    out[n - 1] = ' ';
    give_result<char>(c, heap);
}

void bin_tag_init(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    Tag t{};
    t.b = b;
    t.index = (uint32_t)(b - c->ctx->binary);
    t.state = STATE_INIT;
    t.start = arg_text(c, 2);
    t.end = arg_text(c, 3);
    t.start_len = (uint32_t)text_len(t.start);
    t.end_len = (uint32_t)text_len(t.end);
    if (!t.start_len || !t.end_len) {
        c->ctx->error = MSG_BINTAG_BLANK_TAG;
        return;
    }
    if (FRAME + t.start_len + t.end_len > 0xFFFF) {  // the length field has four digits
        c->ctx->error = MSG_BINTAG_BAD_STRUCT;
        return;
    }
    ret_tag(c, t);
}

// The next section behind the current one (or from the structure's offset
// before the first): the start tag, then the end tag behind it, both
// without regard to case and within the EOD. The empty string when either
// is missing.
void bin_tag_find(CallDesc* c)
{
    Tag t;
    if (!parse(c, arg_text(c, 1), &t))
        return;
    uint64_t from = t.state == STATE_FOUND ? t.off + t.section_len() : t.off;
    ByteFold fold;
    const uint8_t* data = t.b->data;
    int64_t at = binary_search_fwd(data, (uint32_t)from, t.b->eod,
                                   reinterpret_cast<const uint8_t*>(t.start), t.start_len, &fold);
    int64_t close = at < 0 ? -1
                           : binary_search_fwd(data, (uint32_t)(at + t.start_len), t.b->eod,
                                               reinterpret_cast<const uint8_t*>(t.end),
                                               t.end_len, &fold);
    if (close < 0)
        return ret_text(c, "", 0);
    t.off = (uint32_t)at;
    t.state = STATE_FOUND;
    t.text_len = (uint32_t)(close - at - t.start_len);
    ret_tag(c, t);
}

// Mode 0: the text between the tags; 1: the section with both tags. A
// structure without a current section answers 0 (and the empty text).
bool section(CallDesc* c, Tag* t, uint32_t* off, uint32_t* len)
{
    if (!parse(c, arg_text(c, 1), t))
        return false;
    int32_t mode = arg_int(c, 2);
    if (mode != 0 && mode != 1) {
        c->ctx->error = MSG_BINTAG_BAD_MODE;
        return false;
    }
    if (t->state != STATE_FOUND)
        *off = *len = 0;
    else if (mode == 0)
        *off = t->off + t->start_len, *len = t->text_len;
    else
        *off = t->off, *len = (uint32_t)t->section_len();
    return true;
}

void bin_tag_index(CallDesc* c)
{
    Tag t;
    uint32_t off, len;
    if (section(c, &t, &off, &len))
        ret_int(c, (int32_t)off);
}

void bin_tag_len(CallDesc* c)
{
    Tag t;
    uint32_t off, len;
    if (section(c, &t, &off, &len))
        ret_int(c, (int32_t)len);
}

void bin_tag_extr(CallDesc* c)
{
    Tag t;
    uint32_t off, len;
    if (section(c, &t, &off, &len))
        ret_text(c, reinterpret_cast<const char*>(t.b->data + off), len);
}

// Replaces the current section, tags included, by the new text; the
// structure answered goes on behind the inserted text.
void bin_tag_repl(CallDesc* c)
{
    Tag t;
    if (!parse(c, arg_text(c, 1), &t))
        return;
    if (t.state != STATE_FOUND) {
        c->ctx->error = MSG_BINTAG_BAD_STRUCT;
        return;
    }
    const char* with = arg_text(c, 2);
    size_t r = text_len(with);
    uint64_t old = t.section_len();
    uint64_t length = t.b->eod - old + r;
    if (length > t.b->size) {
        c->ctx->error = MSG_BINTAGREPL_NO_SPACE;
        return;
    }
    // The structure is answered first, so that a full string heap leaves the
    // data as it was.
    Tag next = t;
    next.state = STATE_INIT;
    next.off = t.off + (uint32_t)r;
    next.text_len = 0;
    ret_tag(c, next);
    if (c->ctx->error)
        return;
    uint8_t* at = t.b->data + t.off;
    memmove(at + r, at + old, t.b->eod - t.off - (size_t)old);
    memcpy(at, with, r);
    if (length < t.b->eod)
        memset(t.b->data + length, 0, t.b->eod - (size_t)length);
    t.b->eod = (uint32_t)length;
}

const BuiltinEntry entries[] = {
    {"binarytagextr", bin_tag_extr},
    {"binarytagfind", bin_tag_find},
    {"binarytagindex", bin_tag_index},
    {"binarytaginit", bin_tag_init},
    {"binarytaglen", bin_tag_len},
    {"binarytagrepl", bin_tag_repl},
};

}  // namespace

extern const BuiltinFamily family_binary_tags = {"binary tags", entries, std::size(entries)};
