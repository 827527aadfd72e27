// Texts built from pieces: StrCat, which reads its own argument list, and the
// fixers and fillers (StrFix and its forms, StrFill, StrInsert, StrOverlay),
// which size and write their result themselves.
#include "dispatch.h"
#include "eval.h"
#include "platform.h"
#include "textkit.h"
#include <iterator>

namespace {

// StrCat reads its own list: up to 1024 values of any type joined; Unicode
// as soon as one of them is.

constexpr int STRCAT_MAX = 1024;

void fn_strcat(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    ValueRecord* r = c->result;
    ValueRecord piece;
    vars_init_value(&piece);
    if (!(r->text = heap_copy(ctx, "")))
        return;
    r->type = VT_KSTR;
    for (int n = 0;; ++n) {
        RawArg got = eval_raw_arg(ctx, &piece);
        if (got == RAW_END)
            break;
        if (got == RAW_BAD_DELIM || (got == RAW_ARG && n == STRCAT_MAX))
            ctx->error = MSG_STRCAT_SYNTAX;
        if (got == RAW_ARG && !ctx->error)
            eval_concat(ctx, r, &piece);
        val_clear(ctx, &piece);
        if (ctx->error)
            return;
    }
}

// --- StrFix family, StrFill, StrInsert and StrOverlay

// Builds a text out of whole characters of its sources, measured by weight:
// one per character, or bytes of the multibyte form for the byte forms. A
// character that would cross the target weight is replaced by blanks. Run
// once without an output to size the result, then again to write it.
template <typename Ch>
struct Fixer {
    const Glyphs<Ch>& g;
    bool bytes;
    UINT cp;
    Ch* out = nullptr;
    uint64_t units = 0;  // sized before anything is allocated: may exceed 32 bits

    size_t weight(const Ch* p, size_t w) const
    {
        if (!bytes)
            return 1;
        if constexpr (sizeof(Ch) == 2) {
            int n = WideCharToMultiByte(cp, 0, p, (int)w, nullptr, 0, nullptr, nullptr);
            return n > 0 ? (size_t)n : 1;
        }
        return w;
    }
    size_t total(const Ch* s, const Ch* e) const
    {
        size_t sum = 0;
        for (; s < e;) {
            size_t w = g.width(s, e);
            sum += weight(s, w);
            s += w;
        }
        return sum;
    }
    void put(const Ch* p, size_t n)
    {
        if (out)
            memcpy(out + units, p, n * sizeof(Ch));
        units += n;
    }
    void blanks(size_t n)
    {
        if (out)
            for (size_t i = 0; i < n; ++i)
                out[units + i] = ' ';
        units += n;
    }
    // Runs `build` (which emits through this fixer) once to size the
    // result and again to write it, and gives the result to the call.
    template <typename Build>
    void result(CallDesc* c, Build build)
    {
        build();
        uint32_t off;
        Ch* text = new_result<Ch>(c, units, &off);
        if (!text)
            return;
        out = text;
        units = 0;
        build();
        give_result<Ch>(c, off);
    }
    // Emits the part of [s, e) that lies from weight `skip` to `skip + room`;
    // answers the weight emitted.
    size_t take(const Ch* s, const Ch* e, size_t skip, size_t room)
    {
        size_t pos = 0, done = 0;
        const size_t stop = skip + room;
        while (s < e && pos < stop) {
            size_t w = g.width(s, e);
            size_t wt = weight(s, w);
            size_t from = pos, to = pos + wt;
            pos = to;
            if (to > skip) {
                size_t a = from > skip ? from : skip;
                size_t b = to < stop ? to : stop;
                if (a == from && b == to)
                    put(s, w);
                else
                    blanks(b - a);
                done += b - a;
            }
            s += w;
        }
        return done;
    }
    // Emits `room` weight of the pad repeated from its beginning.
    void fill(const Ch* pad, const Ch* pe, size_t room)
    {
        const size_t whole = total(pad, pe);
        const size_t reps = room / whole, rest = room % whole;
        if (out)
            for (size_t i = 0; i < reps; ++i)
                put(pad, pe - pad);
        else
            units += (uint64_t)reps * (uint64_t)(pe - pad);
        if (rest)
            take(pad, pe, 0, rest);
    }
};

enum FixSide { FixRight, FixLeft };

template <typename Ch, FixSide Side, bool Bytes>
void str_fix(CallDesc* c)
{
    const Ch* base = arg_str<Ch>(c, 1);
    const Ch* pad = arg_str<Ch>(c, 2);
    int32_t length = arg_int(c, 3);
    if (length < 0) {
        c->ctx->error = MSG_STRFIX_BAD_LENGTH;
        return;
    }
    static const Ch blank[] = {' ', 0};
    if (!*pad)
        pad = blank;
    const Ch* be = base + text_len(base);
    const Ch* pe = pad + text_len(pad);
    Glyphs<Ch> g(c->ctx);
    Fixer<Ch> fx{g, Bytes, engine_code_page(c->ctx)};
    const size_t target = (size_t)length;
    const size_t have = fx.total(base, be);
    auto build = [&] {
        if (Side == FixRight) {
            size_t got = fx.take(base, be, 0, target);
            if (got < target)
                fx.fill(pad, pe, target - got);
        } else if (have >= target) {
            fx.take(base, be, have - target, target);
        } else {
            fx.fill(pad, pe, target - have);
            fx.take(base, be, 0, have);
        }
    };
    fx.result(c, build);
}

template <typename Ch>
void str_fill(CallDesc* c)
{
    const Ch* filler = arg_str<Ch>(c, 1);
    int32_t length = arg_int(c, 2);
    static const Ch blank[] = {' ', 0};
    if (length <= 0) {
        ret_str(c, filler, 0);
        return;
    }
    if (!*filler)
        filler = blank;
    const Ch* fe = filler + text_len(filler);
    Glyphs<Ch> g(c->ctx);
    Fixer<Ch> fx{g, false, 0};
    fx.result(c, [&] { fx.fill(filler, fe, (size_t)length); });
}

// StrInsert and StrOverlay exist only in the UTF-16 form.
template <bool Overlay>
void str_insert(CallDesc* c)
{
    if (!platform.nt) {
        c->ctx->error = MSG_NOT_SUPPORTED_ON_WINDOWS;
        return;
    }
    const wchar_t* base = arg_wtext(c, 1);
    const wchar_t* add = arg_wtext(c, 2);
    const wchar_t* fill = arg_given(c, 3) ? arg_wtext(c, 3) : L"";
    if (!*fill)
        fill = L" ";
    size_t nb = text_len(base), na = text_len(add), nf = text_len(fill);
    int64_t start = arg_given(c, 4) ? arg_int(c, 4) : -1;
    int64_t length = arg_given(c, 5) ? arg_int(c, 5) : (int64_t)na;
    if (start == -1)
        start = (int64_t)nb + 1;
    if (start <= 0) {
        c->ctx->error = MSG_BAD_START;
        return;
    }
    if (length < 0) {
        c->ctx->error = MSG_BAD_LENGTH;
        return;
    }
    Glyphs<wchar_t> g(c->ctx);
    Fixer<wchar_t> fx{g, false, 0};
    const size_t head = (size_t)start - 1, len = (size_t)length;
    auto build = [&] {
        size_t got = fx.take(base, base + nb, 0, head);
        if (got < head)
            fx.fill(fill, fill + nf, head - got);
        got = fx.take(add, add + na, 0, len);
        if (got < len)
            fx.fill(fill, fill + nf, len - got);
        size_t from = Overlay ? head + len : head;
        if (from < nb)
            fx.put(base + from, nb - from);
    };
    fx.result(c, build);
}

template <FixSide Side, bool Bytes>
constexpr BuiltinFn fix_fn = twin<str_fix<char, Side, Bytes>, str_fix<wchar_t, Side, Bytes>>;

const BuiltinEntry strbuild_entries[] = {
    {"strcat", fn_strcat},
    {"strfill", twin<str_fill<char>, str_fill<wchar_t>>},
    {"strfix", fix_fn<FixRight, false>},
    {"strfixbytes", fix_fn<FixRight, true>},
    {"strfixbytesl", fix_fn<FixLeft, true>},
    {"strfixchars", fix_fn<FixRight, false>},
    {"strfixcharsl", fix_fn<FixLeft, false>},
    {"strfixleft", fix_fn<FixLeft, false>},
    {"strinsert", str_insert<false>},
    {"stroverlay", str_insert<true>},
};

}  // namespace

extern const BuiltinFamily family_strbuild = {"strbuild", strbuild_entries,
                                              std::size(strbuild_entries)};
