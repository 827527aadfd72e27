// The item-list functions: a list is a string of items separated by a
// one-character delimiter (the tab when the delimiter argument is empty);
// items are numbered from 1 and -1 names the last one. The CSV pair reads
// lines in which an item may be quoted. Every worker is a template over the
// character type and serves the multibyte and the UTF-16 form alike.
#include "dispatch.h"
#include "textkit.h"
#include <algorithm>
#include <iterator>

namespace {

template <typename Ch>
struct Delim {
    Ch ch[2];
    size_t n;  // units: 1, or 2 for a double-byte character
};

// Reads the delimiter argument; `bad` is the code for one that is not a
// single character.
template <typename Ch>
bool read_delim(CallDesc* c, const Glyphs<Ch>& g, int arg, int bad, Delim<Ch>* d)
{
    const Ch* s = arg_str<Ch>(c, arg);
    size_t n = text_len(s);
    if (n == 0) {
        d->ch[0] = '\t';
        d->n = 1;
        return true;
    }
    if (g.width(s, s + n) != n) {
        c->ctx->error = bad;
        return false;
    }
    d->ch[0] = s[0];
    d->ch[1] = n > 1 ? s[1] : 0;
    d->n = n;
    return true;
}

template <typename Ch>
struct ItemList {
    const Glyphs<Ch>& g;
    const Ch* s = nullptr;
    const Ch* end = nullptr;
    Delim<Ch> d = {};

    bool delim_at(const Ch* p, size_t w) const
    {
        return w == d.n && p[0] == d.ch[0] && (w == 1 || p[1] == d.ch[1]);
    }
    // The end of the item that starts at p: its delimiter, or the list's end.
    const Ch* item_end(const Ch* p) const
    {
        while (p < end) {
            size_t w = g.width(p, end);
            if (delim_at(p, w))
                return p;
            p += w;
        }
        return end;
    }
    // The number (from 1) of the first item [b, e) for which match(k, b, e)
    // holds, or 0. The list must not be empty.
    template <typename Match>
    int32_t first_item(Match match) const
    {
        int32_t k = 1;
        for (const Ch* p = s;; ++k) {
            const Ch* q = item_end(p);
            if (match(k, p, q))
                return k;
            if (q == end)
                return 0;
            p = q + d.n;
        }
    }
    size_t count() const
    {
        if (s == end)
            return 0;
        size_t n = 1;
        for (const Ch* p = item_end(s); p < end; p = item_end(p + d.n))
            ++n;
        return n;
    }
    // Item k (1..count, -1 the last): its text [*b, *e); false when absent.
    bool find(int64_t k, const Ch** b, const Ch** e) const
    {
        if (k == -1)
            k = (int64_t)count();
        if (k < 1 || s == end)
            return false;
        const Ch* p = s;
        for (int64_t i = 1;; ++i) {
            const Ch* q = item_end(p);
            if (i == k) {
                *b = p;
                *e = q;
                return true;
            }
            if (q == end)
                return false;
            p = q + d.n;
        }
    }
};

// Opens the list argument `list_arg` with the delimiter argument `delim_arg`.
template <typename Ch>
bool open_list(CallDesc* c, const Glyphs<Ch>& g, int list_arg, int delim_arg, ItemList<Ch>* l)
{
    l->s = arg_str<Ch>(c, list_arg);
    l->end = l->s + text_len(l->s);
    return read_delim(c, g, delim_arg, MSG_BAD_DELIMITER, &l->d);
}

// Answers the concatenation of up to three pieces in one allocation.
template <typename Ch>
void ret_pieces(CallDesc* c, std::initializer_list<std::pair<const Ch*, size_t>> pieces)
{
    uint64_t n = 0;
    for (auto& p : pieces)
        n += p.second;
    uint32_t off;
    Ch* out = new_result<Ch>(c, n, &off);
    if (!out)
        return;
    for (auto& p : pieces) {
        memcpy(out, p.first, p.second * sizeof(Ch));
        out += p.second;
    }
    give_result<Ch>(c, off);
}

template <typename Ch>
void item_count(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (open_list(c, g, 1, 2, &l))
        ret_int(c, (int32_t)l.count());
}

template <typename Ch>
void item_extract(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 2, 3, &l))
        return;
    const Ch *b = l.s, *e = l.s;
    l.find(arg_int(c, 1), &b, &e);
    ret_str(c, b, e - b);
}

template <typename Ch>
void item_insert(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 3, 4, &l))
        return;
    const Ch* item = arg_str<Ch>(c, 1);
    const size_t ni = text_len(item), n = l.end - l.s;
    const int64_t index = arg_int(c, 2);
    const int64_t count = (int64_t)l.count();
    const Ch* d = l.d.ch;
    const size_t dn = l.d.n;
    const Ch *b, *e;
    if (index >= 0 && index < count && l.find(index + 1, &b, &e)) {
        // Before item index + 1 (which is the trailing empty item when the
        // list ends in a delimiter, so that it stays last).
        ret_pieces<Ch>(c, {{l.s, (size_t)(b - l.s)}, {item, ni}, {d, dn}, {b, (size_t)(l.end - b)}});
    } else if (n == 0) {
        ret_str(c, item, ni);
    } else if (count >= 1 && l.find(count, &b, &e) && b == e) {
        ret_pieces<Ch>(c, {{l.s, n}, {item, ni}, {d, dn}});
    } else {
        ret_pieces<Ch>(c, {{l.s, n}, {d, dn}, {item, ni}});
    }
}

template <typename Ch>
void item_remove(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 2, 3, &l))
        return;
    const Ch *b, *e;
    const size_t n = l.end - l.s;
    if (!l.find(arg_int(c, 1), &b, &e)) {
        ret_str(c, l.s, n);
        return;
    }
    if (e < l.end)
        e += l.d.n;  // with its following delimiter
    else if (b > l.s)
        b -= l.d.n;  // the last item takes the delimiter before it
    ret_pieces<Ch>(c, {{l.s, (size_t)(b - l.s)}, {e, (size_t)(l.end - e)}});
}

template <typename Ch>
void item_replace(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 3, 4, &l))
        return;
    const Ch* item = arg_str<Ch>(c, 1);
    const Ch *b, *e;
    if (!l.find(arg_int(c, 2), &b, &e)) {
        ret_str(c, l.s, l.end - l.s);
        return;
    }
    ret_pieces<Ch>(c, {{l.s, (size_t)(b - l.s)}, {item, text_len(item)}, {e, (size_t)(l.end - e)}});
}

template <typename Ch>
void item_locate(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 2, 3, &l))
        return;
    const Ch* item = arg_str<Ch>(c, 1);
    const size_t ni = text_len(item);
    if (l.s == l.end) {
        ret_int(c, 0);
        return;
    }
    ret_int(c, l.first_item([&](int32_t, const Ch* p, const Ch* q) {
        return (size_t)(q - p) == ni && memcmp(p, item, ni * sizeof(Ch)) == 0;
    }));
}

template <typename Ch>
void item_locate_wild(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 2, 3, &l))
        return;
    const int64_t start = arg_int(c, 4);
    if (start <= 0 || l.s == l.end) {
        ret_int(c, 0);
        return;
    }
    const Ch* pattern = arg_str<Ch>(c, 1);
    const size_t np = text_len(pattern), n = l.end - l.s;
    bool all = true;  // "", "*", "**"...: every item matches, empty ones too
    for (size_t i = 0; i < np; ++i)
        all = all && pattern[i] == '*';
    Scratch fl, fp;
    const Ch *key = nullptr, *pat = nullptr;
    if (!all) {
        fl.reset((uint64_t)(n + 1) * sizeof(Ch));
        fp.reset((uint64_t)(np + 1) * sizeof(Ch));
        key = folded_copy(c, fl, l.s, n);
        pat = key ? folded_copy(c, fp, pattern, np) : nullptr;
        if (!pat)
            return;
    }
    ret_int(c, l.first_item([&](int32_t k, const Ch* p, const Ch* q) {
        if (k < start)
            return false;
        const Ch* t = key + (p - l.s);
        const size_t len = q - p;
        return all || (len && wild_match(g, t, t + len, pat, pat + np) == len);
    }));
}

// --- ItemSort, ItemSortNc

template <typename Ch>
struct Span {
    const Ch* b;
    size_t n;
};

template <typename Ch, bool NoCase>
void item_sort(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_list(c, g, 1, 2, &l))
        return;
    const size_t count = l.count(), n = l.end - l.s;
    Scratch buf((uint64_t)count * sizeof(Span<Ch>));
    if (!buf) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    Span<Ch>* items = buf.as<Span<Ch>>();
    size_t full = 0;
    for (const Ch* p = l.s; count;) {
        const Ch* q = l.item_end(p);
        if (q > p)
            items[full++] = {p, (size_t)(q - p)};
        if (q == l.end)
            break;
        p = q + l.d.n;
    }
    if (full == 0) {
        ret_str(c, l.s, n);  // nothing but empty items: nothing moves
        return;
    }
    // Stable, so the earliest of equal items comes first.
    std::stable_sort(items, items + full, [](const Span<Ch>& a, const Span<Ch>& b) {
        int r = locale_compare(a.b, a.n, b.b, b.n, NoCase ? NORM_IGNORECASE : 0);
        if (NoCase && r == CSTR_EQUAL)
            r = locale_compare(a.b, a.n, b.b, b.n, 0);
        return r == CSTR_LESS_THAN;
    });
    // The empty items lead; the result is as long as the list.
    uint32_t off;
    Ch* out = new_result<Ch>(c, n, &off);
    if (!out)
        return;
    for (size_t i = full; i < count; ++i, out += l.d.n)
        memcpy(out, l.d.ch, l.d.n * sizeof(Ch));
    for (size_t i = 0; i < full; ++i) {
        if (i) {
            memcpy(out, l.d.ch, l.d.n * sizeof(Ch));
            out += l.d.n;
        }
        memcpy(out, items[i].b, items[i].n * sizeof(Ch));
        out += items[i].n;
    }
    give_result<Ch>(c, off);
}

// --- ItemCountCsv, ItemExtractCsv

template <typename Ch>
struct CsvItem {
    const Ch* b;  // the item's text: between the quotes when quoted
    const Ch* e;
    bool quoted;
};

// Reads the CSV item that starts at p. Answers false for an invalid line;
// otherwise *next is the start of the following item, or null after the last.
template <typename Ch>
bool csv_item(const ItemList<Ch>& l, const Ch* p, CsvItem<Ch>* item, const Ch** next)
{
    const bool tab_delim = l.d.n == 1 && l.d.ch[0] == '\t';
    auto blank = [tab_delim](Ch ch) { return ch == ' ' || (ch == '\t' && !tab_delim); };
    const Ch* end = l.end;
    const Ch* q = p;
    while (q < end && blank(*q))
        ++q;
    item->quoted = q < end && *q == '"';
    if (!item->quoted) {
        item->b = p;
        for (; q < end; q += l.g.width(q, end)) {
            size_t w = l.g.width(q, end);
            if (l.delim_at(q, w))
                break;
            if (w == 1 && *q == '"')
                return false;  // a quote after other text of the item
        }
        item->e = q;
    } else {
        item->b = ++q;
        for (;;) {
            if (q >= end)
                return false;  // still open at the end of the line
            size_t w = l.g.width(q, end);
            if (w == 1 && *q == '"') {
                if (q + 1 < end && q[1] == '"') {
                    q += 2;
                    continue;
                }
                break;
            }
            q += w;
        }
        item->e = q++;
        while (q < end && blank(*q))
            ++q;
        if (q < end && !l.delim_at(q, l.g.width(q, end)))
            return false;  // text after the closing quote
    }
    *next = q < end ? q + l.d.n : nullptr;
    return true;
}

// Opens a CSV call: the line in argument `line_arg`, the delimiter (comma
// when absent) in `delim_arg`.
template <typename Ch>
bool open_csv(CallDesc* c, const Glyphs<Ch>& g, int line_arg, int delim_arg, int bad, ItemList<Ch>* l)
{
    l->s = arg_str<Ch>(c, line_arg);
    l->end = l->s + text_len(l->s);
    if (!arg_given(c, delim_arg)) {
        l->d = {{',', 0}, 1};
        return true;
    }
    if (!read_delim(c, g, delim_arg, bad, &l->d))
        return false;
    Ch d = l->d.ch[0];
    if (l->d.n == 1 && (d == ' ' || d == '"' || d == '\r' || d == '\n')) {
        c->ctx->error = bad;
        return false;
    }
    return true;
}

template <typename Ch>
bool csv_count(CallDesc* c, const ItemList<Ch>& l, int bad, size_t* count)
{
    *count = 0;
    if (l.s == l.end)
        return true;
    CsvItem<Ch> item;
    for (const Ch* p = l.s; p;) {
        if (!csv_item(l, p, &item, &p)) {
            c->ctx->error = bad;
            return false;
        }
        ++*count;
    }
    return true;
}

template <typename Ch>
void item_count_csv(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    size_t count;
    if (open_csv(c, g, 1, 3, MSG_CSVCOUNT_BAD_DELIMITER, &l) &&
        csv_count(c, l, MSG_CSVCOUNT_BAD_LINE, &count))
        ret_int(c, (int32_t)count);
}

template <typename Ch>
void item_extract_csv(CallDesc* c)
{
    Glyphs<Ch> g(c->ctx);
    ItemList<Ch> l{g};
    if (!open_csv(c, g, 2, 4, MSG_CSVEXTRACT_BAD_DELIMITER, &l))
        return;
    int64_t k = arg_int(c, 1);
    const bool keep_blanks = arg_int(c, 3) & 1;
    if (k == -1) {
        size_t count;
        if (!csv_count(c, l, MSG_CSVCOUNT_BAD_LINE, &count))
            return;
        k = (int64_t)count;
    }
    CsvItem<Ch> item{l.s, l.s, false};
    bool found = false;
    for (const Ch* p = l.s == l.end ? nullptr : l.s; p && k >= 1; --k) {
        if (!csv_item(l, p, &item, &p)) {
            c->ctx->error = MSG_CSVEXTRACT_BAD_LINE;
            return;
        }
        found = k == 1;
    }
    if (!found) {
        ret_str(c, l.s, 0);
        return;
    }
    const Ch *b = item.b, *e = item.e;
    if (!keep_blanks) {
        const bool tab_delim = l.d.n == 1 && l.d.ch[0] == '\t';
        auto blank = [tab_delim](Ch ch) { return ch == ' ' || (ch == '\t' && !tab_delim); };
        while (b < e && blank(*b))
            ++b;
        while (e > b && blank(e[-1]))
            --e;
    }
    if (!item.quoted) {
        ret_str(c, b, e - b);
        return;
    }
    size_t doubled = 0;
    for (const Ch* p = b; p + 1 < e; ++p)
        if (p[0] == '"' && p[1] == '"')
            ++doubled, ++p;
    uint32_t off;
    Ch* out = new_result<Ch>(c, (size_t)(e - b) - doubled, &off);
    if (!out)
        return;
    for (const Ch* p = b; p < e; ++p) {
        *out++ = *p;
        if (p[0] == '"' && p + 1 < e && p[1] == '"')
            ++p;
    }
    give_result<Ch>(c, off);
}

const BuiltinEntry item_entries[] = {
    {"itemcount", twin<item_count<char>, item_count<wchar_t>>},
    {"itemcountcsv", twin<item_count_csv<char>, item_count_csv<wchar_t>>},
    {"itemextract", twin<item_extract<char>, item_extract<wchar_t>>},
    {"itemextractcsv", twin<item_extract_csv<char>, item_extract_csv<wchar_t>>},
    {"iteminsert", twin<item_insert<char>, item_insert<wchar_t>>},
    {"itemlocate", twin<item_locate<char>, item_locate<wchar_t>>},
    {"itemlocatewild", twin<item_locate_wild<char>, item_locate_wild<wchar_t>>},
    {"itemremove", twin<item_remove<char>, item_remove<wchar_t>>},
    {"itemreplace", twin<item_replace<char>, item_replace<wchar_t>>},
    {"itemsort", twin<item_sort<char, false>, item_sort<wchar_t, false>>},
    {"itemsortnc", item_sort<char, true>},
};

}  // namespace

extern const BuiltinFamily family_items = {"items", item_entries, std::size(item_entries)};
