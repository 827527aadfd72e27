// Registry values: the query family (a value read as text by its type), the
// set family (text converted to a value type), the generic RegQueryEx and
// RegSetEx, RegEntryType, RegExistValue, RegDelValue and RegOpenFlags.
//
// Every value is read and written through the system's UTF-16 calls; the
// ANSI twin of a function differs only in the form of its result.
#include "regkeys.h"
#include "msgids.h"
#include "syserr.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

constexpr DWORD FIRST_BUFFER = 2562;  // bytes; larger values get their own

// The data of one value, read whole.
struct RegData {
    DWORD type = 0;
    DWORD size = 0;
    Scratch buf;
    const BYTE* bytes() const { return buf.as<BYTE>(); }
};

// Reads the value named in call->item; 1233 (or 1455) on failure.
bool read_value(EngineContext* ctx, RegCall* call, RegData* d)
{
    DWORD room = FIRST_BUFFER;
    for (int tries = 0; tries < 8; tries++) {
        if (!d->buf.reset(room + sizeof(wchar_t) * 2)) {
            ctx->error = MSG_REG_NO_MEMORY;
            return false;
        }
        d->size = room;
        LONG r = RegQueryValueExW(call->key.get(), call->item.name, nullptr, &d->type,
                                  d->buf.as<BYTE>(), &d->size);
        if (r == ERROR_SUCCESS) {
            // Two terminators, whether the stored text had them or not.
            memset(d->buf.as<BYTE>() + d->size, 0, sizeof(wchar_t) * 2);
            return true;
        }
        if (r != ERROR_MORE_DATA) {
            ctx->error = MSG_REGQUERYVALUE_FAILED;
            err_append_system(ctx, "RegQueryValueEx", (DWORD)r);
            return false;
        }
        room = d->size;  // the value may still grow between the calls
    }
    ctx->error = MSG_REGQUERYVALUE_FAILED;
    return false;
}

// Texts of the value types, built in a scratch buffer of UTF-16 units.
class WideOut {
public:
    bool reserve(uint64_t units) { return buf_.reset((units + 1) * sizeof(wchar_t)); }
    wchar_t* data() const { return buf_.as<wchar_t>(); }
    size_t len = 0;
    void put(wchar_t ch) { data()[len++] = ch; }

private:
    Scratch buf_;
};

bool text_of_string(const RegData& d, bool expand, WideOut* out)
{
    const wchar_t* s = reinterpret_cast<const wchar_t*>(d.bytes());
    size_t n = wcsnlen(s, d.size / sizeof(wchar_t));
    if (!expand) {
        if (!out->reserve(n))
            return false;
        wmemcpy(out->data(), s, n);
        out->len = n;
        return true;
    }
    DWORD need = ExpandEnvironmentStringsW(s, nullptr, 0);
    if (!need || !out->reserve(need))
        return false;
    ExpandEnvironmentStringsW(s, out->data(), need);
    out->len = wcslen(out->data());
    return true;
}

bool text_of_dword(const RegData& d, bool hex, WideOut* out)
{
    const BYTE* b = d.bytes();
    DWORD v = 0;
    if (d.size >= 4)
        v = d.type == REG_DWORD_BIG_ENDIAN ? (DWORD)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]
                                           : (DWORD)b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0];
    if (!out->reserve(16))
        return false;
    out->len = (size_t)swprintf(out->data(), 16, hex ? L"%lX" : L"%lu", (unsigned long)v);
    return true;
}

// "01 AB FF": two upper-case digits a byte, in stored order.
bool text_of_bytes(const RegData& d, WideOut* out)
{
    static const wchar_t digits[] = L"0123456789ABCDEF";
    if (!out->reserve((uint64_t)d.size * 3))
        return false;
    for (DWORD i = 0; i < d.size; i++) {
        if (i)
            out->put(L' ');
        out->put(digits[d.bytes()[i] >> 4]);
        out->put(digits[d.bytes()[i] & 15]);
    }
    return true;
}

bool text_of_multi(const RegData& d, wchar_t delimiter, WideOut* out)
{
    const wchar_t* s = reinterpret_cast<const wchar_t*>(d.bytes());
    size_t n = d.size / sizeof(wchar_t);
    if (!out->reserve(n))
        return false;
    for (size_t i = 0; i < n && s[i];) {
        if (out->len)
            out->put(delimiter);
        for (; i < n && s[i]; i++)
            out->put(s[i]);
        ++i;
    }
    return true;
}

// The query functions' type checks: 0 when the value's type fits, else the
// error.
int only(DWORD type, DWORD want, int error) { return type == want ? 0 : error; }

int accepts_value(DWORD t)
{
    switch (t) {
    case REG_SZ: case REG_DWORD: case REG_DWORD_BIG_ENDIAN: return 0;
    case REG_EXPAND_SZ: return MSG_REG_VALUE_IS_EXPAND_SZ;
    case REG_BINARY: return MSG_REG_VALUE_IS_BINARY;
    case REG_MULTI_SZ: return MSG_REG_VALUE_IS_MULTI_SZ;
    case REG_QWORD: return MSG_REG_VALUE_IS_QWORD;
    }
    return MSG_REG_NOT_CONVERTIBLE;
}
int accepts_str(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ ? 0 : MSG_REG_NOT_SZ; }
int accepts_expsz(DWORD t) { return only(t, REG_EXPAND_SZ, MSG_REG_NOT_EXPAND_SZ); }
int accepts_mulsz(DWORD t) { return only(t, REG_MULTI_SZ, MSG_REG_NOT_MULTI_SZ); }
int accepts_bin(DWORD t) { return only(t, REG_BINARY, MSG_REG_NOT_BINARY); }
int accepts_qword(DWORD t) { return only(t, REG_QWORD, MSG_REG_NOT_QWORD); }
int accepts_dword(DWORD t)
{
    return t == REG_DWORD || t == REG_DWORD_BIG_ENDIAN ? 0 : MSG_REG_NOT_DWORD;
}

// The delimiter argument: exactly one character (1487).
bool one_char(CallDesc* c, int i, wchar_t* out)
{
    const wchar_t* d = warg(c, i);
    if (!d)
        return false;
    if (wcslen(d) != 1) {
        c->ctx->error = MSG_REG_BAD_DELIMITER;
        return false;
    }
    *out = d[0];
    return true;
}

// Converts a read value to its text by its type and returns it.
void answer(CallDesc* c, const RegData& d, bool expand, bool hex, wchar_t delimiter)
{
    WideOut out;
    bool ok;
    switch (d.type) {
    case REG_SZ: ok = text_of_string(d, false, &out); break;
    case REG_EXPAND_SZ: ok = text_of_string(d, expand, &out); break;
    case REG_DWORD: case REG_DWORD_BIG_ENDIAN: ok = text_of_dword(d, hex, &out); break;
    case REG_MULTI_SZ: ok = text_of_multi(d, delimiter, &out); break;
    default: ok = text_of_bytes(d, &out); break;
    }
    if (!ok) {
        c->ctx->error = MSG_REG_NO_MEMORY;
        return;
    }
    ret_wide_as_call(c, out.data(), out.len);
}

// args: key, item, [delimiter,] view-or-flags.
void query(CallDesc* c, int (*accepts)(DWORD), bool expand, bool multi, bool dword)
{
    int flags_arg = multi ? 4 : 3;
    int32_t flags = reg_view_arg(c, flags_arg);
    bool hex = dword && (flags & 1);
    if (dword)
        flags &= ~1;
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), false, flags, KEY_QUERY_VALUE, false))
        return;
    RegData d;
    if (!read_value(c->ctx, &call, &d))
        return;
    if (int e = accepts(d.type)) {
        c->ctx->error = e;
        return;
    }
    wchar_t delimiter = 0;
    if (multi && !one_char(c, 3, &delimiter))
        return;
    answer(c, d, expand, hex, delimiter);
}

void fn_regqueryvalue(CallDesc* c) { query(c, accepts_value, false, false, false); }
void fn_regquerystr(CallDesc* c) { query(c, accepts_str, true, false, false); }
void fn_regqueryexpsz(CallDesc* c) { query(c, accepts_expsz, false, false, false); }
void fn_regquerymulsz(CallDesc* c) { query(c, accepts_mulsz, false, true, false); }
void fn_regquerybin(CallDesc* c) { query(c, accepts_bin, false, false, false); }
void fn_regqueryqword(CallDesc* c) { query(c, accepts_qword, false, false, false); }
void fn_regquerydword(CallDesc* c) { query(c, accepts_dword, false, false, true); }

// --- text to value data

struct ValueData {
    DWORD type;
    DWORD size = 0;
    Scratch buf;
};

// Room for `units` UTF-16 units of a value of `type`; 1455 when there is none.
wchar_t* text_room(EngineContext* ctx, size_t units, DWORD type, ValueData* v)
{
    v->type = type;
    v->size = (DWORD)(units * sizeof(wchar_t));
    if (units > 0x3FFFFFF || !v->buf.reset(v->size)) {
        ctx->error = MSG_REG_NO_MEMORY;
        return nullptr;
    }
    return v->buf.as<wchar_t>();
}

bool from_string(EngineContext* ctx, const wchar_t* s, DWORD type, ValueData* v)
{
    size_t n = wcslen(s);
    wchar_t* p = text_room(ctx, n + 1, type, v);
    if (p)
        wmemcpy(p, s, n + 1);
    return p != nullptr;
}

bool from_multi(EngineContext* ctx, const wchar_t* s, wchar_t delimiter, ValueData* v)
{
    size_t n = wcslen(s);
    wchar_t* p = text_room(ctx, n + 2, REG_MULTI_SZ, v);
    if (!p)
        return false;
    for (size_t i = 0; i < n; i++)
        p[i] = s[i] == delimiter ? 0 : s[i];
    p[n] = p[n + 1] = 0;
    return true;
}

bool blank(wchar_t ch) { return ch == ' ' || ch == '\t'; }

// "01 AB FF": groups of exactly two hex digits between blanks or tabs.
// `bytes_wanted` 0 takes any count; a QWORD needs exactly 8.
bool from_hex_groups(EngineContext* ctx, const wchar_t* s, DWORD type, DWORD bytes_wanted, int bad,
                     ValueData* v)
{
    size_t n = wcslen(s);
    v->type = type;
    if (n > 0x3FFFFFF || !v->buf.reset((n + 1) / 3 + 1)) {
        ctx->error = MSG_REG_NO_MEMORY;
        return false;
    }
    BYTE* out = v->buf.as<BYTE>();
    DWORD count = 0;
    for (const wchar_t* p = s;;) {
        while (blank(*p))
            ++p;
        if (!*p)
            break;
        int hi = hex_value(p[0]);
        int lo = hi < 0 ? -1 : hex_value(p[1]);
        if (lo < 0 || (p[2] && !blank(p[2]))) {
            ctx->error = bad;
            return false;
        }
        out[count++] = (BYTE)(hi << 4 | lo);
        p += 2;
    }
    if (bytes_wanted && count != bytes_wanted) {
        ctx->error = bad;
        return false;
    }
    v->size = count;
    return true;
}

// A decimal number (-2147483648 to 4294967295), or up to 8 hex digits;
// blanks around it are allowed.
bool from_dword_text(EngineContext* ctx, const wchar_t* s, bool hex, DWORD type, ValueData* v)
{
    while (blank(*s))
        ++s;
    size_t n = wcslen(s);
    while (n && blank(s[n - 1]))
        --n;
    int64_t value = 0;
    bool ok = n > 0;
    if (hex) {
        ok = ok && n <= 8;
        for (size_t i = 0; ok && i < n; i++) {
            int d = hex_value(s[i]);
            ok = d >= 0;
            value = value * 16 + d;
        }
    } else {
        size_t i = 0;
        bool negative = n && (s[0] == '-' || s[0] == '+');
        if (negative)
            negative = s[i++] == '-';
        ok = ok && i < n && n - i <= 10;
        for (; ok && i < n; i++) {
            ok = s[i] >= '0' && s[i] <= '9';
            value = value * 10 + (s[i] - '0');
        }
        if (negative)
            value = -value;
        ok = ok && value >= INT32_MIN && value <= (int64_t)UINT32_MAX;
    }
    if (!ok) {
        ctx->error = MSG_REG_BAD_DWORD;
        return false;
    }
    v->type = type;
    v->size = 4;
    if (!v->buf.reset(4)) {
        ctx->error = MSG_REG_NO_MEMORY;
        return false;
    }
    DWORD d = (DWORD)value;
    BYTE* b = v->buf.as<BYTE>();
    for (int i = 0; i < 4; i++)
        b[type == REG_DWORD_BIG_ENDIAN ? 3 - i : i] = (BYTE)(d >> (8 * i));
    return true;
}

// Writes the prepared value (args 1 and 2 name it); answers 1.
void store(CallDesc* c, ValueData* v, int32_t view)
{
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), false, view, KEY_SET_VALUE, true))
        return;
    LONG r = RegSetValueExW(call.key.get(), call.item.name, 0, v->type, v->buf.as<BYTE>(), v->size);
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REGSETVALUE_FAILED;
        err_append_system(c->ctx, "RegSetValueEx", (DWORD)r);
        reg_undo_create(&call);
        return;
    }
    ret_int(c, 1);
}

void fn_regsetvalue(CallDesc* c)
{
    ValueData v;
    const wchar_t* s = warg(c, 3);
    if (s && from_string(c->ctx, s, REG_SZ, &v))
        store(c, &v, reg_view_arg(c, 4));
}

void fn_regsetexpsz(CallDesc* c)
{
    ValueData v;
    const wchar_t* s = warg(c, 3);
    if (s && from_string(c->ctx, s, REG_EXPAND_SZ, &v))
        store(c, &v, reg_view_arg(c, 4));
}

void fn_regsetmulsz(CallDesc* c)
{
    ValueData v;
    wchar_t delimiter;
    const wchar_t* s = warg(c, 3);
    if (s && one_char(c, 4, &delimiter) && from_multi(c->ctx, s, delimiter, &v))
        store(c, &v, reg_view_arg(c, 5));
}

void fn_regsetbin(CallDesc* c)
{
    ValueData v;
    const wchar_t* s = warg(c, 3);
    if (s && from_hex_groups(c->ctx, s, REG_BINARY, 0, MSG_REG_BAD_BINARY_STRING, &v))
        store(c, &v, reg_view_arg(c, 4));
}

void fn_regsetqword(CallDesc* c)
{
    ValueData v;
    const wchar_t* s = warg(c, 3);
    if (s && from_hex_groups(c->ctx, s, REG_QWORD, 8, MSG_REG_BAD_QWORD, &v))
        store(c, &v, reg_view_arg(c, 4));
}

void fn_regsetdword(CallDesc* c)
{
    ValueData v;
    int32_t flags = reg_view_arg(c, 4);
    const wchar_t* s = warg(c, 3);
    if (s && from_dword_text(c->ctx, s, flags & 1, REG_DWORD, &v))
        store(c, &v, flags & ~1);
}

// --- the generic forms

// RegQueryEx(key, item, delimiter, type, view): the value as text by its own
// type; `type` -1 takes any type, else the value must have that type (1492).
void fn_regqueryex(CallDesc* c)
{
    int32_t want = arg_int(c, 4);
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), false, reg_view_arg(c, 5), KEY_QUERY_VALUE, false))
        return;
    RegData d;
    if (!read_value(c->ctx, &call, &d))
        return;
    if (want != -1 && (DWORD)want != d.type) {
        c->ctx->error = MSG_REGQUERYEX_TYPE;
        return;
    }
    wchar_t delimiter = 0;
    if (d.type == REG_MULTI_SZ && !one_char(c, 3, &delimiter))
        return;
    answer(c, d, false, false, delimiter);
}

// RegSetEx(key, item, value, delimiter, type, view): the text converted as
// the set function of that type converts it.
void fn_regsetex(CallDesc* c)
{
    int32_t type = arg_int(c, 5);
    const wchar_t* s = warg(c, 3);
    if (!s)
        return;
    ValueData v;
    wchar_t delimiter;
    EngineContext* ctx = c->ctx;
    bool ok;
    switch (type) {
    case REG_SZ: case REG_EXPAND_SZ: ok = from_string(ctx, s, (DWORD)type, &v); break;
    case REG_DWORD: case REG_DWORD_BIG_ENDIAN: ok = from_dword_text(ctx, s, false, (DWORD)type, &v); break;
    case REG_MULTI_SZ: ok = one_char(c, 4, &delimiter) && from_multi(ctx, s, delimiter, &v); break;
    case REG_QWORD: ok = from_hex_groups(ctx, s, REG_QWORD, 8, MSG_REG_BAD_QWORD, &v); break;
    case REG_NONE: case REG_BINARY:
        ok = from_hex_groups(ctx, s, (DWORD)type, 0, MSG_REG_BAD_BINARY_STRING, &v);
        break;
    default:
        ctx->error = MSG_REGSETEX_TYPE;
        return;
    }
    if (ok)
        store(c, &v, reg_view_arg(c, 6));
}

// RegEntryType(key, item, view): the value's type number (1494 when the
// value can't be read).
void fn_regentrytype(CallDesc* c)
{
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), false, reg_view_arg(c, 3), KEY_QUERY_VALUE, false))
        return;
    DWORD type = 0;
    LONG r = RegQueryValueExW(call.key.get(), call.item.name, nullptr, &type, nullptr, nullptr);
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REGENTRYTYPE_FAILED;
        err_append_system(c->ctx, "RegQueryValueEx", (DWORD)r);
        return;
    }
    ret_int(c, (int32_t)type);
}

// RegExistValue(key, item, view): 1 when the value exists, 0 when it or its
// subkey does not.
void fn_regexistvalue(CallDesc* c)
{
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), false, reg_view_arg(c, 3), KEY_QUERY_VALUE, false)) {
        if (c->ctx->error == MSG_REG_OPEN_SUBKEY_FAILED) {
            c->ctx->error = 0;
            err_clear_info(c->ctx);
        }
        return;
    }
    ret_int(c, RegQueryValueExW(call.key.get(), call.item.name, nullptr, nullptr, nullptr,
                                nullptr) == ERROR_SUCCESS);
}

// RegDelValue(key, item, view): 1; a value that is not there is 1233.
void fn_regdelvalue(CallDesc* c)
{
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), false, reg_view_arg(c, 3), KEY_SET_VALUE, false))
        return;
    LONG r = RegDeleteValueW(call.key.get(), call.item.name);
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REGQUERYVALUE_FAILED;
        err_append_system(c->ctx, "RegDeleteValue", (DWORD)r);
        return;
    }
    ret_int(c, 1);
}

// RegOpenFlags(flag): sets the default view and answers the previous one
// (32 or 64).
void fn_regopenflags(CallDesc* c)
{
    int32_t flag = arg_int(c, 1);
    int32_t old = c->ctx->reg_view32 ? 32 : 64;
    switch (flag) {
    case 1: case 32: c->ctx->reg_view32 = 1; break;
    case 0: case 2: case 64: c->ctx->reg_view32 = 0; break;
    default: c->ctx->error = MSG_BAD_FLAGS; return;
    }
    ret_int(c, old);
}

const BuiltinEntry entries[] = {
    {"regdelvalue", fn_regdelvalue},
    {"regentrytype", fn_regentrytype},
    {"regexistvalue", fn_regexistvalue},
    {"regopenflags", fn_regopenflags},
    {"regquerybin", fn_regquerybin},
    {"regquerydword", fn_regquerydword},
    {"regqueryex", fn_regqueryex},
    {"regqueryexpsz", fn_regqueryexpsz},
    {"regquerymulsz", fn_regquerymulsz},
    {"regqueryqword", fn_regqueryqword},
    {"regquerystr", fn_regquerystr},
    {"regqueryvalue", fn_regqueryvalue},
    {"regsetbin", fn_regsetbin},
    {"regsetdword", fn_regsetdword},
    {"regsetex", fn_regsetex},
    {"regsetexpsz", fn_regsetexpsz},
    {"regsetmulsz", fn_regsetmulsz},
    {"regsetqword", fn_regsetqword},
    {"regsetvalue", fn_regsetvalue},
};

}  // namespace

extern const BuiltinFamily family_regvalues = {"registry values", entries, std::size(entries)};
