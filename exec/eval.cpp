// The expression evaluator. Precedence levels, loosest first:
//   1 && ||   2 & ^ |   3 comparisons   4 :   5 << >>   6 + -   7 * / mod
//   8 **      9 unary ! ~ - + & *       10 primaries
// Every two-operand level is left-associative (also **) and evaluates both
// operands: && and || do not short-circuit. Each level keeps one temporary
// on the stack; strings are allocated only for string results.
#include "eval.h"
#include "errors.h"
#include "arrays.h"
#include "dispatch.h"
#include "heap.h"
#include "hooks.h"
#include "msgtext.h"
#include "settings.h"
#include "keywords.h"
#include "msgids.h"
#include "numconv.h"
#include "tokenizer.h"
#include "vars.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <math.h>

namespace {

// ---------------------------------------------------------------------------
// The pending math error: one word for the whole process, set by the C
// library's error callback while a math routine runs and picked up when the
// operation finishes.

volatile LONG pending_math_error;
volatile LONG math_hook_installed;

int __cdecl math_error_hook(struct _exception* e)
{
    int code = MSG_MATH_ERROR;
    double substitute = 1.0;
    switch (e->type) {
    case _DOMAIN: code = MSG_MATH_DOMAIN; break;
    case _SING: code = MSG_MATH_SINGULARITY; break;
    case _OVERFLOW: code = MSG_MATH_OVERFLOW; break;
    case _TLOSS: code = MSG_MATH_TOTAL_LOSS; break;
    case _PLOSS: code = MSG_MATH_PARTIAL_LOSS; break;
    case _UNDERFLOW:
        code = 0;
        substitute = 0.0;
        break;
    }
    if (code)
        InterlockedExchange(&pending_math_error, code);
    e->retval = substitute;
    return 1;
}

// ---------------------------------------------------------------------------
// Small helpers over records and tokens.

void val_init(ValueRecord* v)
{
    vars_init_value(v);
}

void set_int(EngineContext* ctx, ValueRecord* v, int32_t n)
{
    val_clear(ctx, v);
    v->integer = n;
}

void set_float(EngineContext* ctx, ValueRecord* v, double d)
{
    val_clear(ctx, v);
    v->type = VT_KFLOAT;
    v->real = d;
}

bool fail(EngineContext* ctx, int code)
{
    if (!ctx->error)
        ctx->error = code;
    return false;
}

bool fail_hint(EngineContext* ctx, int code, int hint)
{
    if (!ctx->error) {
        ctx->error = code;
        eval_supplement(ctx, hint);
    }
    return false;
}

bool at_op(const EngineContext* ctx, int id)
{
    return ctx->token_type == TOK_KEYWORD && ctx->delim_type == id;
}

bool next_token(EngineContext* ctx)
{
    get_token(ctx);
    return ctx->error == 0;
}

UINT code_page(const EngineContext* ctx)
{
    return ctx->code_page ? ctx->code_page : CP_ACP;
}

bool has_text(const ValueRecord* v)
{
    return (v->type & VT_KSTR) && v->text && !(v->type & VT_KARRAY);
}

bool has_wtext(const ValueRecord* v)
{
    return (v->type & VT_KWSTR) && v->wtext;
}

bool variant_is_string(const VARIANT* v)
{
    return v->vt == VT_BSTR || v->vt == (VT_BSTR | VT_BYREF);
}

// Guards one level of recursion: a depth count and the native stack itself.
struct Nesting {
    EngineContext* ctx;
    bool ok;
    explicit Nesting(EngineContext* c) : ctx(c)
    {
        char here = 0;
        uintptr_t sp = (uintptr_t)&here;
        // The floor is measured again whenever the evaluation runs on another
        // stack (another thread or fiber); asking for it on every statement
        // would cost a trip into the virtual memory manager each time.
        uintptr_t base = (uintptr_t)reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase;
        if (!ctx->stack_floor || (ctx->eval_depth == 0 && base != ctx->stack_base)) {
            MEMORY_BASIC_INFORMATION mbi{};
            VirtualQuery(&here, &mbi, sizeof mbi);
            // Room for the built-ins and system calls below the evaluator.
            ctx->stack_floor = (uintptr_t)mbi.AllocationBase + 192 * 1024;
            ctx->stack_base = base;
        }
        ++ctx->eval_depth;
        ok = ctx->eval_depth <= EVAL_MAX_DEPTH && sp > ctx->stack_floor;
        if (!ok)
            fail(ctx, MSG_NESTING_TOO_DEEP);
    }
    ~Nesting() { --ctx->eval_depth; }
};

// Switches to the variable table of another frame level and back.
struct FrameSwitch {
    EngineContext* ctx;
    VarBinding save{};
    bool switched = false;
    explicit FrameSwitch(EngineContext* c) : ctx(c) {}
    bool enter(int level)
    {
        if (level == ctx->vars.level)
            return true;
        if (!vars_enter(ctx, level, &save))
            return fail(ctx, MSG_POINTER_ACCESS_FAILED);
        switched = true;
        return true;
    }
    bool leave()
    {
        if (!switched)
            return true;
        switched = false;
        if (!vars_leave(ctx, &save))
            return fail(ctx, MSG_VARTABLE_ACCESS_FAILED);
        return true;
    }
    ~FrameSwitch()
    {
        if (switched)
            vars_leave(ctx, &save);
    }
};

// A variable name as a token holds it (at most 30 characters; the buffers
// stay small because the grammar recurses through them).
constexpr int NAME_BUF = VARNAMESIZE + 2;

// Copies at most size - 1 characters and a terminator (snprintf's "%s"
// without its formatting machinery: this runs for every name read).
void copy_cut(char* out, size_t size, const char* text)
{
    size_t n = 0;
    for (; n + 1 < size && text[n]; ++n)
        out[n] = text[n];
    out[n] = 0;
}

void copy_name(char* out, const char* name)
{
    copy_cut(out, NAME_BUF, name);
}

// ---------------------------------------------------------------------------
// Numbers of operands.

struct Num {
    bool is_float;
    int32_t i;
    double d;
    double as_float() const { return is_float ? d : (double)i; }
};

template <typename Ch>
bool text_number(EngineContext* ctx, const Ch* s, Num* n)
{
    if (eval_int_valued(s, &n->i)) {
        n->is_float = false;
        return true;
    }
    if (text_to_float(ctx, s, &n->d)) {
        n->is_float = true;
        return true;
    }
    return false;
}

// An operand's number: integer as is, float as is, variant and text tried
// as integer and then as float. 3057 for anything else (1342 stands for a
// text out of the double range).
bool to_num(EngineContext* ctx, const ValueRecord* v, Num* n)
{
    n->is_float = false;
    if (v->type & VT_KARRAY)
        return fail(ctx, MSG_NOT_A_NUMBER);
    if (v->type & VT_KINT) {
        n->i = v->integer;
        return true;
    }
    if (v->type & VT_KFLOAT) {
        n->is_float = true;
        n->d = v->real;
        return true;
    }
    if (v->type & VT_KCOM) {
        if (com_value_to_int(ctx, &v->variant, &n->i))
            return true;
        if (com_value_to_float(ctx, &v->variant, &n->d))
            return n->is_float = true;
        return fail(ctx, MSG_NOT_A_NUMBER);
    }
    if (has_text(v) && text_number(ctx, heap_text(ctx, v->text), n))
        return true;
    if (!has_text(v) && has_wtext(v) && text_number(ctx, heap_wtext(ctx, v->wtext), n))
        return true;
    return fail(ctx, MSG_NOT_A_NUMBER);
}

int32_t wrap_pow(int32_t base, int32_t exponent)
{
    uint32_t result = 1, b = (uint32_t)base;
    for (uint32_t e = (uint32_t)exponent; e; e >>= 1) {
        if (e & 1)
            result *= b;
        b *= b;
    }
    return (int32_t)result;
}

bool int_op(EngineContext* ctx, int op, int32_t a, int32_t b, int32_t* out)
{
    uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    switch (op) {
    case OP_PLUS: *out = (int32_t)(ua + ub); return true;
    case OP_MINUS: *out = (int32_t)(ua - ub); return true;
    case OP_MUL: *out = (int32_t)(ua * ub); return true;
    case OP_DIV:
        if (!b)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        *out = b == -1 ? (int32_t)(0u - ua) : a / b;  // INT_MIN / -1 wraps
        return true;
    case OP_MOD:
        if (!b)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        *out = b == -1 ? 0 : a % b;
        return true;
    case OP_POW:
        if (b < 0)
            return fail(ctx, MSG_MATH_BAD_POWER_ARG);
        *out = wrap_pow(a, b);
        return true;
    case OP_SHL: *out = (int32_t)(ua << (ub & 31)); return true;
    case OP_SHR: *out = a >> (ub & 31); return true;
    case OP_BAND: *out = a & b; return true;
    case OP_BOR: *out = a | b; return true;
    case OP_XOR: *out = a ^ b; return true;
    case OP_LAND: *out = a && b; return true;
    case OP_LOR: *out = a || b; return true;
    }
    return fail(ctx, MSG_ILLEGAL_SYNTAX);
}

// Float mode; && and || give an integer (is_int).
bool float_op(EngineContext* ctx, int op, double a, double b, double* out, bool* is_int)
{
    *is_int = false;
    switch (op) {
    case OP_PLUS: *out = a + b; return true;
    case OP_MINUS: *out = a - b; return true;
    case OP_MUL: *out = a * b; return true;
    case OP_DIV:
        if (b == 0.0)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        *out = a / b;
        return true;
    case OP_MOD: {
        if (b == 0.0)
            return fail(ctx, MSG_DIVIDE_BY_ZERO);
        double q = a / b;
        q = q > 0 ? std::floor(q) : std::ceil(q);
        *out = a - b * q;
        return true;
    }
    case OP_POW:
        *out = pow(a, b);
        // Not every path of the library reports through the hook.
        if (std::isnan(*out) && !std::isnan(a) && !std::isnan(b))
            eval_set_math_error(MSG_MATH_DOMAIN);
        return true;
    case OP_LAND: *is_int = true; *out = (a != 0.0) && (b != 0.0); return true;
    case OP_LOR: *is_int = true; *out = (a != 0.0) || (b != 0.0); return true;
    case OP_SHL: case OP_SHR: case OP_BAND: case OP_BOR: case OP_XOR:
        return fail(ctx, MSG_BAD_BINARY_OPERAND);
    }
    return fail(ctx, MSG_ILLEGAL_SYNTAX);
}

// ---------------------------------------------------------------------------
// Text forms.

template <typename Ch>
struct Form;
template <>
struct Form<char> {
    static constexpr uint32_t bit = VT_KSTR;
    static uint32_t& field(ValueRecord* v) { return v->text; }
    static bool has(const ValueRecord* v) { return has_text(v); }
    static const char* text(EngineContext* ctx, uint32_t off) { return heap_text(ctx, off); }
    static uint32_t from_variant(EngineContext* ctx, const VARIANT* v) { return com_value_to_text(ctx, v); }
    // The other form of the text, converted by the context's code page.
    static uint32_t from_other(EngineContext* ctx, const ValueRecord* v)
    {
        if (!has_wtext(v))
            return 0;
        const wchar_t* w = heap_wtext(ctx, v->wtext);
        int n = WideCharToMultiByte(code_page(ctx), 0, w, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 0)
            return 0;
        uint32_t off = VMalloc(ctx, (uint32_t)n);
        if (!off)
            return fail(ctx, MSG_OUT_OF_STRING_MEMORY), 0;
        WideCharToMultiByte(code_page(ctx), 0, w, -1, heap_text(ctx, off), n, nullptr, nullptr);
        return off;
    }
};
template <>
struct Form<wchar_t> {
    static constexpr uint32_t bit = VT_KWSTR;
    static uint32_t& field(ValueRecord* v) { return v->wtext; }
    static bool has(const ValueRecord* v) { return has_wtext(v); }
    static const wchar_t* text(EngineContext* ctx, uint32_t off) { return heap_wtext(ctx, off); }
    static uint32_t from_variant(EngineContext* ctx, const VARIANT* v) { return com_value_to_wtext(ctx, v); }
    static uint32_t from_other(EngineContext* ctx, const ValueRecord* v)
    {
        if (!has_text(v))
            return 0;
        const char* s = heap_text(ctx, v->text);
        int n = MultiByteToWideChar(code_page(ctx), 0, s, -1, nullptr, 0);
        if (n <= 0)
            return 0;
        uint32_t off = VMalloc(ctx, (uint32_t)n * sizeof(wchar_t));
        if (!off)
            return fail(ctx, MSG_OUT_OF_STRING_MEMORY), 0;
        MultiByteToWideChar(code_page(ctx), 0, s, -1, heap_wtext(ctx, off), n);
        return off;
    }
};

template <typename Ch>
bool make_form(EngineContext* ctx, ValueRecord* v)
{
    using F = Form<Ch>;
    if (v->type & VT_KARRAY)
        return false;
    if (F::has(v))
        return true;
    uint32_t off = 0;
    if (v->type & VT_KCOM) {
        off = F::from_variant(ctx, &v->variant);
    } else if ((off = F::from_other(ctx, v)) != 0 || ctx->error) {
    } else if (v->type & VT_KINT) {
        Ch digits[INT_TEXT_SIZE];
        int n = int_to_text(v->integer, digits);
        off = heap_copy(ctx, digits, (size_t)n);
    } else if (v->type & VT_KFLOAT) {
        char text[FLOAT_TEXT_SIZE];
        int n = float_to_text(ctx, v->real, text, sizeof text);
        if (!n)
            return false;
        Ch wide[FLOAT_TEXT_SIZE];
        for (int i = 0; i <= n; ++i)
            wide[i] = (Ch)(unsigned char)text[i];
        off = heap_copy(ctx, wide, (size_t)n);
    }
    if (!off)
        return false;
    F::field(v) = off;
    v->type |= F::bit;
    return true;
}

bool is_wide_operand(const ValueRecord* v)
{
    return has_wtext(v) || (v->type & VT_KCOM);
}

template <typename Ch>
void concat_as(EngineContext* ctx, ValueRecord* left, ValueRecord* right)
{
    using F = Form<Ch>;
    if (!make_form<Ch>(ctx, left) || !make_form<Ch>(ctx, right)) {
        fail(ctx, MSG_NOT_A_STRING);
        return;
    }
    const Ch* a = F::text(ctx, F::field(left));
    const Ch* b = F::text(ctx, F::field(right));
    size_t la = 0, lb = 0;
    while (a[la])
        ++la;
    while (b[lb])
        ++lb;
    uint32_t off = VMalloc(ctx, (uint32_t)((la + lb + 1) * sizeof(Ch)));
    if (!off) {
        fail(ctx, MSG_OUT_OF_STRING_MEMORY);
        return;
    }
    Ch* out = (Ch*)F::text(ctx, off);
    memcpy(out, a, la * sizeof(Ch));
    memcpy(out + la, b, lb * sizeof(Ch));
    out[la + lb] = 0;
    val_clear(ctx, left);
    left->type = F::bit;
    F::field(left) = off;
}

void concatenate(EngineContext* ctx, ValueRecord* left, ValueRecord* right)
{
    if (is_wide_operand(left) || is_wide_operand(right))
        concat_as<wchar_t>(ctx, left, right);
    else
        concat_as<char>(ctx, left, right);
}

// ---------------------------------------------------------------------------
// Comparison: the modes themselves are the array layer's arr_compare (the
// same rules order array elements); here variants become native values and
// the sign becomes the operator's answer.

struct Native {
    ValueCell cell{};
    uint32_t owned = 0;  // heap text made from a variant
};

bool to_native(EngineContext* ctx, const ValueRecord* v, Native* n)
{
    memcpy(&n->cell, v, offsetof(ValueCell, unused));
    n->cell.unused = 0;
    if (!(v->type & VT_KCOM))
        return true;
    ValueCell& c = n->cell;
    VariantInit(&c.variant);
    c.text = c.wtext = 0;
    if (variant_is_string(&v->variant)) {
        n->owned = com_value_to_wtext(ctx, &v->variant);
        c.type = VT_KWSTR;
        c.wtext = n->owned;
        return n->owned != 0 || fail(ctx, MSG_NOT_A_NUMBER);
    }
    if (com_value_to_int(ctx, &v->variant, &c.integer)) {
        c.type = VT_KINT;
        return true;
    }
    if (com_value_to_float(ctx, &v->variant, &c.real)) {
        c.type = VT_KFLOAT;
        return true;
    }
    return fail(ctx, MSG_NOT_A_NUMBER);
}

// ---------------------------------------------------------------------------
// Variable pointers: "#VAR$PTR#", the frame level (4 hex digits), the
// frame's table handle, serial and creation tick (8 hex digits each), then
// the name.

constexpr char PTR_TAG[] = "#VAR$PTR#";
constexpr int PTR_PREFIX = 37;
constexpr int PTR_MAX = PTR_PREFIX + VARNAMESIZE;

bool make_pointer(EngineContext* ctx, int level, const char* name, ValueRecord* out)
{
    const FrameEntry& f = ctx->frames[level];
    char text[PTR_MAX + 8];
    int n = snprintf(text, sizeof text, "%s%04X%08lX%08lX%08lX%.30s", PTR_TAG, (unsigned)level,
                     (unsigned long)(uintptr_t)f.handle, (unsigned long)f.serial,
                     (unsigned long)f.tick, name);
    uint32_t off = heap_copy(ctx, text, (size_t)n);
    if (!off)
        return false;
    val_clear(ctx, out);
    out->type = VT_KSTR;
    out->text = off;
    return true;
}

bool hex_field(const char* p, int digits, uint32_t* out)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        char c = p[i];
        int d = c >= '0' && c <= '9' ? c - '0'
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
              : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        v = v << 4 | (uint32_t)d;
    }
    *out = v;
    return true;
}

// Reads a pointer text (its first 67 characters): the owning level and the
// lower-cased name. 3813 for a text that is no pointer, 3814 for one whose
// frame no longer exists in the same identity.
bool parse_pointer(EngineContext* ctx, const char* text, int* level, char name[VARNAMESIZE + 1])
{
    size_t len = strnlen(text, PTR_MAX + 1);
    if (len > PTR_MAX)
        len = PTR_MAX;
    uint32_t lv, handle, serial, tick;
    if (len <= PTR_PREFIX || memcmp(text, PTR_TAG, sizeof PTR_TAG - 1) != 0 ||
        !hex_field(text + 9, 4, &lv) || !hex_field(text + 13, 8, &handle) ||
        !hex_field(text + 21, 8, &serial) || !hex_field(text + 29, 8, &tick))
        return fail(ctx, MSG_NOT_A_POINTER);
    if (lv > MAX_FRAME_LEVEL)
        return fail(ctx, MSG_INVALID_POINTER);
    const FrameEntry& f = ctx->frames[lv];
    if (!f.handle || (uint32_t)(uintptr_t)f.handle != handle || f.serial != serial || f.tick != tick)
        return fail(ctx, MSG_INVALID_POINTER);
    size_t n = len - PTR_PREFIX;
    memcpy(name, text + PTR_PREFIX, n);
    name[n] = 0;
    CharLowerBuffA(name, (DWORD)n);
    *level = (int)lv;
    return true;
}

// The pointer text of a value: a string (a wide one narrowed), else 3813.
bool pointer_of(EngineContext* ctx, ValueRecord* v, int* level, char name[VARNAMESIZE + 1])
{
    if (!has_text(v) && !(has_wtext(v) && make_form<char>(ctx, v)))
        return fail(ctx, MSG_NOT_A_POINTER);
    return parse_pointer(ctx, heap_text(ctx, v->text), level, name);
}

// ---------------------------------------------------------------------------
// Forward declarations of the grammar.

void level_expr(EngineContext* ctx, ValueRecord* r, int level);
void unary(EngineContext* ctx, ValueRecord* r);
void primary(EngineContext* ctx, ValueRecord* r);

// Copies a variable's value into a record that remembers where it came from
// (strings duplicated, an array shared with one more reference).
bool copy_from_slot(EngineContext* ctx, uint16_t slot, ValueRecord* r)
{
    val_clear(ctx, r);
    const VarSlot& s = ctx->vars.slots[slot];
    vars_copy(ctx, &s, r, (uint32_t)ctx->vars.level << 16 | slot,
              REC_SLOT | COPY_TO_VALUE | COPY_LEVEL_FROM_ID | COPY_DUP_STRINGS | COPY_ADDREF_ARRAY);
    r->type &= ~VT_KDECL;
    if (ctx->error) {
        val_clear(ctx, r);
        return false;
    }
    return true;
}

// The element named by `[subscripts]` (current token the `[`) of the array
// `handle`; afterwards the current token follows the `]`. The caller holds a
// reference to the array for as long as it uses the element.
ValueCell* element_at(EngineContext* ctx, uint32_t handle)
{
    int32_t subs[ARR_MAX_DIMS];
    int n = 0;
    for (;;) {
        if (!next_token(ctx))
            return nullptr;
        ValueRecord t;
        val_init(&t);
        ProcessSubExpression(ctx, &t, 0, 0, nullptr);
        if (ctx->error)
            return nullptr;
        bool ok = val_make_int(ctx, &t);
        int32_t value = t.integer;
        val_clear(ctx, &t);
        if (!ok)
            return fail(ctx, MSG_ARR_SUBSCRIPT_NOT_NUMERIC), nullptr;
        if (n == ARR_MAX_DIMS)
            return fail(ctx, MSG_ARR_SYNTAX), nullptr;
        subs[n++] = value;
        if (at_op(ctx, OP_RBRACKET))
            break;
        if (!at_op(ctx, OP_COMMA))
            return fail(ctx, MSG_ARR_SYNTAX), nullptr;
    }
    ArrayHeader* a = arr_header(handle);
    if (!a)
        return fail(ctx, MSG_ARR_ACCESS_ERROR), nullptr;
    ValueCell* cell = arr_element(ctx, a, subs, n);
    if (!cell || !next_token(ctx))
        return nullptr;
    return cell;
}

// Reads an element of the array `handle` into r.
void read_element(EngineContext* ctx, uint32_t handle, ValueRecord* r)
{
    arr_addref(ctx, handle);
    ValueCell* cell = element_at(ctx, handle);
    if (cell && !(cell->type & VT_KVALUE_MASK))
        fail(ctx, MSG_ARR_UNINIT_ELEMENT);
    else if (cell) {
        val_clear(ctx, r);
        vars_copy(ctx, cell, r, 0, REC_OTHER | COPY_TO_VALUE | COPY_DUP_STRINGS | COPY_ADDREF_COM);
        r->slot = -2;
        r->table = -1;
    }
    arr_release(ctx, handle);
}

// ---------------------------------------------------------------------------
// Primaries.

void constant(EngineContext* ctx, uint32_t word, ValueRecord* r)
{
    val_clear(ctx, r);
    if ((word & CONST_TAG_MASK) == CONST_FLOAT_TAG) {
        uint32_t i = word & 0xFF;
        r->type = VT_KFLOAT;
        r->real = i < 20 ? kw_float_constant(i) : 0.0;
    } else if ((word & CONST_TAG_MASK) == CONST_STRING_TAG) {
        uint32_t i = word & 0xFF;
        uint32_t off = heap_copy(ctx, i < 4 ? kw_string_constant(i) : "");
        if (!off)
            return;
        r->type = VT_KSTR;
        r->text = off;
    } else {
        r->integer = (int32_t)word;
    }
}

void variable(EngineContext* ctx, ValueRecord* r)
{
    char name[NAME_BUF];
    copy_name(name, ctx->token);
    uint16_t slot = vars_token_slot(ctx, name);
    if (slot == VAR_NONE) {
        fail(ctx, MSG_UNDEFINED_VARIABLE);
        return;
    }
    if (!(ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
        char head[128] = "";
        msg_load(ctx, MSG_UNINIT_VARIABLE_DETAIL, head, sizeof head);
        snprintf(ctx->supplement, sizeof ctx->supplement, "%s\n\n    %s", head, name);
        if (!vars_report_suppressed(ctx))
            settings_write("Error Reporting", "3052", name);
        fail(ctx, MSG_UNINITIALIZED_VARIABLE);
        return;
    }
    if (!next_token(ctx))
        return;
    const VarSlot& s = ctx->vars.slots[slot];
    if ((s.type & VT_KARRAY) && at_op(ctx, OP_LBRACKET)) {
        read_element(ctx, s.text, r);
    } else if ((s.type & VT_KCOM) && at_op(ctx, OP_LBRACKET)) {
        ValueRecord object;
        val_init(&object);
        vars_copy(ctx, &s, &object, slot, REC_SLOT | COPY_TO_VALUE);
        com_read_element(ctx, &object, r);
    } else {
        copy_from_slot(ctx, slot, r);
    }
}

void literal(EngineContext* ctx, ValueRecord* r)
{
    val_clear(ctx, r);
    switch (ctx->token_type) {
    case TOK_INTEGER: {
        uint32_t v = 0;
        for (const char* p = ctx->token; *p; ++p)
            v = v * 10 + (uint32_t)(*p - '0');
        r->integer = (int32_t)v;
        break;
    }
    case TOK_FLOAT:
        if (!text_to_float(ctx, ctx->token, &r->real)) {
            fail(ctx, MSG_ILLEGAL_SYNTAX);
            return;
        }
        r->type = VT_KFLOAT;
        break;
    case TOK_STRING:
        r->text = heap_copy(ctx, ctx->token);
        if (!r->text)
            return;
        r->type = VT_KSTR;
        r->integer = -7777;  // never the literal's value: markers only
        r->real = 77.77;
        break;
    }
    next_token(ctx);
}

void call_function(EngineContext* ctx, ValueRecord* r);
void name_function(EngineContext* ctx, ValueRecord* r);

void primary(EngineContext* ctx, ValueRecord* r)
{
    switch (ctx->token_type) {
    case TOK_KEYWORD: {
        const int id = ctx->delim_type;
        const uint32_t kind = kw_kind(ctx, id);
        if (id == OP_LPAREN) {
            if (!next_token(ctx) || !ProcessSubExpression(ctx, r, 0, 0, nullptr))
                return;
            if (!at_op(ctx, OP_RPAREN)) {
                fail(ctx, MSG_UNBALANCED_PARENS);
                return;
            }
            next_token(ctx);
            return;
        }
        switch (kind & 0xFF) {
        case KW_CONSTANT:
            constant(ctx, kw_count(ctx, id), r);
            if (!ctx->error)
                next_token(ctx);
            return;
        case KW_FUNCTION:
        case KW_COMMAND:
            call_function(ctx, r);
            return;
        case KW_NAMEFUNC:
            name_function(ctx, r);
            return;
        }
        fail(ctx, MSG_ILLEGAL_SYNTAX);
        return;
    }
    case TOK_VARIABLE:
        variable(ctx, r);
        return;
    case TOK_INTEGER:
    case TOK_FLOAT:
    case TOK_STRING:
        literal(ctx, r);
        return;
    }
    fail(ctx, MSG_ILLEGAL_SYNTAX);
}

// ---------------------------------------------------------------------------
// Unary operators.

void address_of(EngineContext* ctx, ValueRecord* r)
{
    if (r->slot == -1 || (uint16_t)r->slot > 0xFFFD || r->table < 0 ||
        r->table > MAX_FRAME_LEVEL) {
        fail(ctx, MSG_BAD_ADDRESS_OF);
        return;
    }
    const int level = r->table;
    const uint16_t slot = (uint16_t)r->slot;
    FrameSwitch fs(ctx);
    if (!fs.enter(level))
        return;
    char name[VARKEYSIZE];
    memcpy(name, ctx->vars.slots[slot].key, VARKEYSIZE);
    name[VARNAMESIZE] = 0;
    if (!fs.leave())
        return;
    make_pointer(ctx, level, name, r);
}

// `*pointer`: the pointed-to value, or with `[` an element of the
// pointed-to array (the subscripts are read in the current frame).
void dereference(EngineContext* ctx, ValueRecord* r)
{
    if (!has_text(r) && !has_wtext(r)) {
        fail(ctx, MSG_BAD_UNARY_OPERAND);
        return;
    }
    const bool element = at_op(ctx, OP_LBRACKET);
    int level;
    char name[VARNAMESIZE + 1];
    if (!pointer_of(ctx, r, &level, name))
        return;
    FrameSwitch fs(ctx);
    if (!fs.enter(level))
        return;
    uint16_t slot = vars_search(ctx, name);
    if (element) {
        if (slot == VAR_NONE) {
            fail(ctx, MSG_NOT_A_POINTER);
            return;
        }
        const VarSlot& s = ctx->vars.slots[slot];
        ValueRecord held;
        val_init(&held);
        vars_copy(ctx, &s, &held, slot, REC_SLOT | COPY_TO_VALUE | COPY_ADDREF_ARRAY);
        if (!fs.leave()) {
            val_clear(ctx, &held);
            return;
        }
        if (held.type & VT_KARRAY)
            read_element(ctx, held.text, r);
        else if (held.type & VT_KCOM)
            com_read_element(ctx, &held, r);
        else
            fail(ctx, MSG_NOT_AN_ARRAY);
        held.slot = 0;  // a shared object is the variable's, not ours
        val_clear(ctx, &held);
        return;
    }
    if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
        fail(ctx, MSG_POINTER_UNINITIALIZED);
        return;
    }
    if (copy_from_slot(ctx, slot, r))
        fs.leave();
}

void numeric_unary(EngineContext* ctx, int op, ValueRecord* r)
{
    Num n;
    if (!to_num(ctx, r, &n))
        return;
    if (n.is_float) {
        switch (op) {
        case OP_NOT: set_int(ctx, r, n.d == 0.0); break;
        case OP_MINUS: set_float(ctx, r, -n.d); break;
        case OP_PLUS: set_float(ctx, r, n.d); break;
        default: fail(ctx, MSG_BAD_UNARY_OPERAND); return;
        }
    } else {
        switch (op) {
        case OP_NOT: set_int(ctx, r, n.i == 0); break;
        case OP_COMPL: set_int(ctx, r, ~n.i); break;
        case OP_MINUS: set_int(ctx, r, (int32_t)(0u - (uint32_t)n.i)); break;
        default: set_int(ctx, r, n.i); break;
        }
    }
    eval_math_check(ctx);
}

bool unary_op(const EngineContext* ctx, int* op)
{
    if (ctx->token_type != TOK_KEYWORD)
        return false;
    switch (ctx->delim_type) {
    case OP_NOT: case OP_COMPL: case OP_MINUS: case OP_PLUS: case OP_BAND: case OP_MUL:
        *op = ctx->delim_type;
        return true;
    }
    return false;
}

void unary(EngineContext* ctx, ValueRecord* r)
{
    int op;
    if (!unary_op(ctx, &op)) {
        primary(ctx, r);
        return;
    }
    Nesting guard(ctx);
    if (!guard.ok || !next_token(ctx))
        return;
    unary(ctx, r);
    if (ctx->error)
        return;
    if (op == OP_BAND)
        address_of(ctx, r);
    else if (op == OP_MUL)
        dereference(ctx, r);
    else
        numeric_unary(ctx, op, r);
}

// ---------------------------------------------------------------------------
// The two-operand levels: 1 binds loosest, 8 tightest, all left-associative.

// The level of the binary operator at the current token, or 0.
int binary_level(const EngineContext* ctx)
{
    if (ctx->token_type != TOK_KEYWORD)
        return 0;
    switch (ctx->delim_type) {
    case OP_LAND: case OP_LOR:
        return 1;
    case OP_BAND: case OP_XOR: case OP_BOR:
        return 2;
    case OP_EQ: case OP_NE: case OP_NE2: case OP_LT: case OP_LE: case OP_GT: case OP_GE:
        return 3;
    case OP_CONCAT:
        return 4;
    case OP_SHL: case OP_SHR:
        return 5;
    case OP_PLUS: case OP_MINUS:
        return 6;
    case OP_MUL: case OP_DIV: case OP_MOD:
        return 7;
    case OP_POW:
        return 8;
    }
    return 0;
}
constexpr int COMPARE_LEVEL = 3;
constexpr int CONCAT_LEVEL = 4;

void combine(EngineContext* ctx, int level, int op, ValueRecord* left, ValueRecord* right)
{
    if (level == COMPARE_LEVEL)
        eval_compare(ctx, op, left, right, true, false);
    else if (level == CONCAT_LEVEL)
        concatenate(ctx, left, right);
    else
        eval_arith(ctx, op, left, right);
}

// An operand followed by operators of `level` or tighter: each right operand
// takes the operators that bind tighter than its own, so the result is that
// of one routine per level calling the next, without passing through every
// level for every operand.
void binary_ops(EngineContext* ctx, ValueRecord* r, int level);

void level_expr(EngineContext* ctx, ValueRecord* r, int level)
{
    unary(ctx, r);
    binary_ops(ctx, r, level);
}

// The operators of `level` or tighter after the operand r, and their right
// operands.
void binary_ops(EngineContext* ctx, ValueRecord* r, int level)
{
    while (!ctx->error) {
        const int op_level = binary_level(ctx);
        if (op_level < level)
            break;
        const int op = ctx->delim_type;
        if (!next_token(ctx))
            break;
        ValueRecord right;
        val_init(&right);
        level_expr(ctx, &right, op_level + 1);
        if (!ctx->error)
            combine(ctx, op_level, op, r, &right);
        val_clear(ctx, &right);
    }
    // `=` where a comparison may stand is the mistake of `=` for `==`.
    if (!ctx->error && level <= COMPARE_LEVEL && at_op(ctx, OP_ASSIGN))
        fail_hint(ctx, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ);
}

// ---------------------------------------------------------------------------
// Function calls.

void release_args(EngineContext* ctx, ArgumentBlock* args, int count)
{
    for (int i = 1; i <= count; ++i)
        val_clear(ctx, &args->arg[i]);
}

void call_function(EngineContext* ctx, ValueRecord* r)
{
    constexpr int OLEOBJECT = 26;
    const int id = ctx->delim_type;
    const uint32_t kind = kw_kind(ctx, id);
    if (kind & KW_UNAVAILABLE) {
        fail(ctx, MSG_FUNCTION_UNAVAILABLE);
        return;
    }
    const uint32_t count = kw_count(ctx, id);
    const int required = (int)(count & 0xFF);
    const int optional = (int)((count >> 8) & 0xFF);
    const bool raw = required == 255;
    const int most = raw ? 0 : required + optional;
    if (most > MAX_ARGS) {
        fail(ctx, MSG_TOO_MANY_ARGS_DEFINED);
        return;
    }
    // The member call needs its whole dotted name; others their keyword.
    uint32_t long_name = 0;
    char name[KEYWORD_NAME_BYTES + 2];
    copy_cut(name, sizeof name, ctx->token);
    if (id == OLEOBJECT && !(long_name = heap_copy(ctx, ctx->token)))
        return;
    const char* fname = long_name ? heap_text(ctx, long_name) : name;

    const char* after_name = ctx->prog;
    if (!next_token(ctx)) {
        if (long_name)
            VFree(ctx, long_name);
        return;
    }
    bool member_access = false;
    if (!at_op(ctx, OP_LPAREN)) {
        if (id != OLEOBJECT) {
            ctx->error = MSG_NO_OPEN_PAREN;
            eval_supplement_name(ctx, name, MSG_HINT_NO_OPEN_PAREN);
            return;
        }
        // A property read without parentheses: the object layer reads on
        // from the member token itself.
        putback(ctx);
        ctx->prog = after_name;
        member_access = true;
    }

    // A user-defined function reads its own parameters and no further; the
    // other functions get every record of the block made fresh.
    ArgumentBlock args;
    int argc = 0;
    const int records = id >= UDFSTART && id < UDFSTART + 999 && !raw ? most : MAX_ARGS;
    for (int i = 0; i <= records; ++i)
        val_init(&args.arg[i]);
    if (!raw && !member_access) {
        if (!next_token(ctx))
            goto done;
        for (int i = 1; i <= most; ++i) {
            if (i > 1) {
                if (!next_token(ctx))  // past the `,`
                    goto done;
            } else if (at_op(ctx, OP_RPAREN)) {
                if (required > 0)
                    fail_hint(ctx, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS);
                break;
            }
            ProcessSubExpression(ctx, &args.arg[i], 0, 0, nullptr);
            if (ctx->error)
                goto done;
            argc = i;
            if (at_op(ctx, OP_COMMA))
                continue;
            if (!at_op(ctx, OP_RPAREN) || i < required)
                fail_hint(ctx, MSG_BAD_ARG_DELIMITER, MSG_HINT_MORE_PARAMS);
            break;
        }
        if (!ctx->error && !at_op(ctx, OP_RPAREN))
            fail_hint(ctx, MSG_WRONG_ARG_COUNT, MSG_HINT_MISSING_PAREN);
        if (ctx->error)
            goto done;
    }
    dispatch_call(ctx, fname, id, r, &args, raw || member_access, argc, kw_argtypes(ctx, id));
    if (!ctx->error && !member_access)
        next_token(ctx);
done:
    release_args(ctx, &args, records);
    if (long_name)
        VFree(ctx, long_name);
}

// ---------------------------------------------------------------------------
// Functions whose arguments are variable names.

// Reads the operand of a name function: an identifier (without creating
// it), or `*` and a pointer variable, which switches `fs` to the pointed-to
// frame. Answers true with the name, false for a non-identifier operand
// (ctx->error set only for a failing pointer).
bool name_operand(EngineContext* ctx, FrameSwitch* fs, char name[NAME_BUF])
{
    ctx->no_create = 1;
    if (!next_token(ctx))
        return false;
    if (at_op(ctx, OP_MUL)) {
        if (!next_token(ctx))
            return false;
        ValueRecord p;
        val_init(&p);
        unary(ctx, &p);  // the pointer variable (or element)
        int level;
        char target[VARNAMESIZE + 1];
        bool ok = !ctx->error && pointer_of(ctx, &p, &level, target) && fs->enter(level);
        val_clear(ctx, &p);
        if (ok) {
            copy_name(name, target);
            putback(ctx);  // the caller reads the token after the operand
        }
        return ok;
    }
    if (ctx->token_type != TOK_VARIABLE)
        return false;
    copy_name(name, ctx->token);
    return true;
}

bool assignment_target(EngineContext* ctx, uint16_t slot)
{
    return ctx->assign_slot && ctx->assign_slot == slot && ctx->assign_level == ctx->vars.level;
}

bool close_list(EngineContext* ctx)
{
    if (!at_op(ctx, OP_RPAREN))
        return fail_hint(ctx, MSG_WRONG_ARG_COUNT, MSG_HINT_MISSING_PAREN);
    return true;
}

void fn_drop(EngineContext* ctx, int, ValueRecord* r)
{
    char name[NAME_BUF];
    for (;;) {
        FrameSwitch fs(ctx);
        if (!name_operand(ctx, &fs, name)) {
            fail(ctx, MSG_DROP_NOT_VARIABLE);
            return;
        }
        uint16_t slot = vars_search(ctx, name);
        if (slot != VAR_NONE && !assignment_target(ctx, slot))
            vars_drop_slot(ctx, slot);
        if (!fs.leave() || !next_token(ctx))
            return;
        if (at_op(ctx, OP_COMMA))
            continue;
        if (!close_list(ctx))
            return;
        break;
    }
    set_int(ctx, r, 1);
    next_token(ctx);
}

enum : int { NAME_ISDEFINED, NAME_VARTYPE, NAME_OBJECTTYPE };

void fn_inspect(EngineContext* ctx, int which, ValueRecord* r)
{
    char name[NAME_BUF];
    int32_t raw = -1;
    const VARIANT* object = nullptr;
    ValueRecord held;
    val_init(&held);
    {
        FrameSwitch fs(ctx);
        if (name_operand(ctx, &fs, name)) {
            uint16_t slot = vars_search(ctx, name);
            raw = 0;
            if (slot != VAR_NONE && (ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
                vars_copy(ctx, &ctx->vars.slots[slot], &held, slot,
                          REC_SLOT | COPY_TO_VALUE | COPY_ADDREF_ARRAY);
                held.slot = 0;  // a shared object stays the variable's
                raw = (int32_t)held.type;
            }
            if (!fs.leave())
                goto done;
        } else if (ctx->error) {
            goto done;
        }
        if (!next_token(ctx))
            goto done;
        if (raw > 0 && at_op(ctx, OP_LBRACKET)) {
            if (held.type & VT_KARRAY) {
                arr_addref(ctx, held.text);
                ValueCell* cell = element_at(ctx, held.text);
                if (cell) {
                    raw = (int32_t)(cell->type & VT_KVALUE_MASK ? cell->type : 0);
                    if (cell->type & VT_KCOM)
                        object = &cell->variant;
                }
                arr_release(ctx, held.text);
            } else {
                ValueRecord element;
                val_init(&element);
                com_read_element(ctx, &held, &element);
                raw = (int32_t)element.type;
                val_clear(ctx, &element);
            }
        } else if (held.type & VT_KCOM) {
            object = &held.variant;
        }
        if (ctx->error || !close_list(ctx))
            goto done;
    }
    switch (which) {
    case NAME_ISDEFINED:
        set_int(ctx, r, raw < 0 ? -1 : raw != 0);
        break;
    case NAME_VARTYPE:
        set_int(ctx, r, raw < 0 ? raw : raw & 0xFFFF);
        break;
    default: {
        uint32_t off = heap_copy(ctx, object ? com_type_name(ctx, object) : "");
        if (off) {
            val_clear(ctx, r);
            r->type = VT_KSTR;
            r->text = off;
        }
    }
    }
    if (!ctx->error)
        next_token(ctx);
done:
    val_clear(ctx, &held);
}

enum : int { PTR_MAKE, PTR_DEFINE, PTR_GLOBAL, PTR_TEST, PTR_PERSISTENT };

// Stores `value` into the variable `name` of the current table, creating it.
bool store_named(EngineContext* ctx, const char* name, const ValueRecord* value);

void fn_pointer(EngineContext* ctx, int which, ValueRecord* r)
{
    if (which == PTR_DEFINE && ctx->vars.level != 0) {
        fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_PTRGLOBALDEFINE_MAIN);
        return;
    }
    FrameSwitch fs(ctx);
    if (which != PTR_MAKE && !fs.enter(0))
        return;
    const uint8_t mangle = ctx->name_mangle;
    if (which == PTR_PERSISTENT)
        ctx->name_mangle = 1;
    ctx->no_create = which != PTR_DEFINE;
    get_token(ctx);
    ctx->name_mangle = mangle;
    if (ctx->error == MSG_NAME_TOO_LONG && which == PTR_PERSISTENT) {
        ctx->error = 0;
        fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_PERSISTENT_NAME);
        return;
    }
    if (ctx->error)
        return;
    if (ctx->token_type != TOK_VARIABLE) {
        if (which == PTR_MAKE)
            fail(ctx, MSG_MAKEPOINTER_NOT_NAME);
        else
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NOT_VARIABLE_NAME);
        return;
    }
    char name[NAME_BUF];
    copy_name(name, ctx->token);
    uint16_t slot = vars_search(ctx, name);
    const bool has_value = slot != VAR_NONE && (ctx->vars.slots[slot].type & VT_KVALUE_MASK);
    const bool global = slot != VAR_NONE && (ctx->vars.slots[slot].unused & VARSLOT_GLOBAL);
    int32_t test = 0;
    switch (which) {
    case PTR_DEFINE:
        if (slot == VAR_NONE) {
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NO_POINTER_VARIABLE);
            return;
        }
        ctx->vars.slots[slot].unused |= VARSLOT_GLOBAL;
        break;
    case PTR_GLOBAL:
        if (!has_value) {
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_VARIABLE_NOT_FOUND);
            return;
        }
        if (!global) {
            fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NOT_GLOBAL);
            return;
        }
        break;
    case PTR_TEST:
        test = has_value && global;
        break;
    }
    const int level = ctx->vars.level;
    ValueRecord pointer;
    val_init(&pointer);
    if ((which != PTR_TEST && !make_pointer(ctx, level, name, &pointer)) || !fs.leave() ||
        !next_token(ctx)) {
        val_clear(ctx, &pointer);
        return;
    }
    if (which == PTR_PERSISTENT) {
        ValueRecord initial;
        val_init(&initial);
        if (!at_op(ctx, OP_COMMA)) {
            fail(ctx, MSG_WRONG_ARG_COUNT);
        } else if (next_token(ctx) && ProcessSubExpression(ctx, &initial, 0, 0, nullptr) &&
                   !has_value) {
            FrameSwitch store(ctx);
            if (store.enter(0)) {
                if (store_named(ctx, name, &initial)) {
                    store.leave();
                } else {
                    ctx->error = 0;
                    fail_hint(ctx, MSG_POINTER_ERROR, MSG_HINT_NO_POINTER_VARIABLE);
                }
            }
        }
        val_clear(ctx, &initial);
    }
    if (ctx->error || !close_list(ctx)) {
        val_clear(ctx, &pointer);
        return;
    }
    val_clear(ctx, r);
    if (which == PTR_TEST)
        r->integer = test;
    else
        *r = pointer;
    next_token(ctx);
}

struct NameFunction {
    const char* name;
    void (*fn)(EngineContext*, int, ValueRecord*);
    int which;
};

constexpr NameFunction name_functions[] = {
    {"drop", fn_drop, 0},
    {"isdefined", fn_inspect, NAME_ISDEFINED},
    {"vartype", fn_inspect, NAME_VARTYPE},
    {"objecttypeget", fn_inspect, NAME_OBJECTTYPE},
    {"?makepointer", fn_pointer, PTR_MAKE},
    {"ptrglobaldefine", fn_pointer, PTR_DEFINE},
    {"ptrglobal", fn_pointer, PTR_GLOBAL},
    {"ptrglobaltest", fn_pointer, PTR_TEST},
    {"ptrpersistent", fn_pointer, PTR_PERSISTENT},
};

void name_function(EngineContext* ctx, ValueRecord* r)
{
    const char* kname = kw_name(ctx, ctx->delim_type);
    char written[KEYWORD_NAME_BYTES + 2];
    snprintf(written, sizeof written, "%s", ctx->token);
    if (!next_token(ctx))
        return;
    if (!at_op(ctx, OP_LPAREN)) {
        ctx->error = MSG_NO_OPEN_PAREN;
        eval_supplement_name(ctx, written, MSG_HINT_NO_OPEN_PAREN);
        return;
    }
    for (const NameFunction& f : name_functions)
        if (strcmp(f.name, kname) == 0) {
            f.fn(ctx, f.which, r);
            return;
        }
    fail(ctx, MSG_FUNCTION_NOT_DEFINED);
}

// ---------------------------------------------------------------------------
// Assignment.

// Is the rest of the statement `[ ... ]` followed by `=` (not `==`)?
bool element_assignment_ahead(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != '[')
        return false;
    int depth = 0;
    char quote = 0;
    for (; *p; ++p) {
        if (quote) {
            if (*p == quote)
                quote = 0;
        } else if (*p == '"' || *p == '\'' || *p == '`') {
            quote = *p;
        } else if (*p == '[') {
            ++depth;
        } else if (*p == ']' && --depth == 0) {
            break;
        }
    }
    if (*p != ']')
        return false;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return p[0] == '=' && p[1] != '=';
}

// Copies `value` into a slot-shaped temporary first, so that a failure
// leaves the target's old value in place.
bool store_slot(EngineContext* ctx, uint16_t slot, const ValueRecord* value)
{
    VarSlot& s = ctx->vars.slots[slot];
    if ((value->type & VT_KARRAY) && (s.type & VT_KARRAY) && s.text == value->text)
        return true;  // the very array it holds
    VarSlot fresh{};
    vars_copy(ctx, value, &fresh, 0,
              REC_VALUE | COPY_TO_SLOT | COPY_DUP_STRINGS | COPY_ADDREF_COM | COPY_ADDREF_ARRAY);
    if (ctx->error) {
        vars_release(ctx, &fresh, 0, REC_SLOT);
        return false;
    }
    vars_release(ctx, &s, slot, REC_SLOT);
    fresh.unused = s.unused;  // the variable's global mark stays until Drop
    memcpy(&s, &fresh, offsetof(VarSlot, key));
    s.type &= ~VT_KDECL;
    return true;
}

bool store_named(EngineContext* ctx, const char* name, const ValueRecord* value)
{
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE) {
        slot = vars_set_int(ctx, name, 0);
        if (!slot)
            return false;
    }
    return store_slot(ctx, slot, value);
}

struct Target {
    int level = 0;
    uint16_t slot = 0;
    uint32_t array = 0;        // held reference while an element is the target
    ValueCell* cell = nullptr;
};

// The variable named by the pointer that the variable `name` (or its
// element) holds: its level and slot. Current token: the token after `name`.
bool pointer_target(EngineContext* ctx, const char* name, Target* t)
{
    uint16_t slot = vars_search(ctx, name);
    if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KVALUE_MASK))
        return fail(ctx, MSG_NOT_A_POINTER);
    ValueRecord p;
    val_init(&p);
    const VarSlot& s = ctx->vars.slots[slot];
    if ((s.type & VT_KARRAY) && at_op(ctx, OP_LBRACKET))
        read_element(ctx, s.text, &p);
    else
        copy_from_slot(ctx, slot, &p);
    int level;
    char target[VARNAMESIZE + 1];
    bool ok = !ctx->error && pointer_of(ctx, &p, &level, target);
    val_clear(ctx, &p);
    if (!ok)
        return false;
    FrameSwitch fs(ctx);
    if (!fs.enter(level))
        return false;
    uint16_t found = vars_search(ctx, target);
    if (found == VAR_NONE)
        return fail(ctx, MSG_NOT_A_POINTER);
    t->level = level;
    t->slot = found;
    return fs.leave();
}

void statement(EngineContext* ctx, ValueRecord* result, int32_t allow_assign, int32_t via_pointer,
               void* handler_info)
{
    const char* ident_start = ctx->tok_start;
    const char* ident_end = ctx->tok_end;
    const int32_t name_delim = ctx->delim_type;
    const uint8_t name_address_of = ctx->address_of;
    char name[NAME_BUF];
    if (ctx->token_type == TOK_VARIABLE) {
        copy_name(name, ctx->token);
    } else {
        memcpy(name, ctx->vars.slots[0].key, VARKEYSIZE);
        name[0] = (char)((unsigned char)name[0] & 0x7F);
        name[VARNAMESIZE] = 0;
    }
    Target t;
    t.level = ctx->vars.level;
    if (via_pointer) {
        if (!next_token(ctx) || !pointer_target(ctx, name, &t))
            return;
    } else {
        t.slot = ctx->token_type == TOK_VARIABLE ? vars_token_slot(ctx, name) : vars_search(ctx, name);
        if (t.slot == VAR_NONE) {
            fail(ctx, MSG_UNDEFINED_VARIABLE);
            return;
        }
    }

    // An element of the array (or object) that the target holds?
    {
        FrameSwitch fs(ctx);
        if (!fs.enter(t.level))
            return;
        const VarSlot& s = ctx->vars.slots[t.slot];
        if ((s.type & (VT_KARRAY | VT_KCOM)) && element_assignment_ahead(via_pointer ? ctx->tok_start : ctx->prog)) {
            if (!(s.type & VT_KARRAY)) {
                fail(ctx, MSG_FUNCTION_UNAVAILABLE);  // object property: the object layer
                return;
            }
            t.array = s.text;
            arr_addref(ctx, t.array);
        }
        if (!fs.leave())
            return;
    }
    if (t.array) {
        if (!via_pointer && !next_token(ctx))
            goto done;
        if (!at_op(ctx, OP_LBRACKET)) {
            fail(ctx, MSG_ARR_NEEDS_SUBSCRIPT);
            goto done;
        }
        t.cell = element_at(ctx, t.array);
        if (!t.cell)
            goto done;
    } else if (!via_pointer && !next_token(ctx)) {
        return;
    }

    if (!at_op(ctx, OP_ASSIGN) && !via_pointer && !t.array) {
        // Not an assignment: the whole statement is an expression, whose
        // first operand is the variable just read. A plain value is taken
        // as it stands, the token after it being the one at hand already.
        const VarSlot& s = ctx->vars.slots[t.slot];
        if ((s.type & VT_KVALUE_MASK) && !(s.type & (VT_KARRAY | VT_KCOM))) {
            if (copy_from_slot(ctx, t.slot, result))
                binary_ops(ctx, result, 1);
            goto done;
        }
        // Otherwise it is made the current token again as it was read
        // (reading it again would find the same variable, and only a
        // subscript could differ).
        copy_cut(ctx->token, TOKEN_BUF, name);
        ctx->token_type = TOK_VARIABLE;
        ctx->delim_type = name_delim;
        ctx->address_of = name_address_of;
        ctx->tok_start = ident_start;
        ctx->tok_end = ident_end;
        ctx->prog = ident_end;
        level_expr(ctx, result, 1);
        goto done;
    }
    if (!at_op(ctx, OP_ASSIGN)) {
        // The same for a target read through a pointer or with subscripts,
        // read again from its start.
        const char* from = ident_start;
        if (via_pointer) {
            while (from > ctx->line && (from[-1] == ' ' || from[-1] == '\t'))
                --from;
            if (from > ctx->line && from[-1] == '*')
                --from;
        }
        ctx->prog = from;
        ctx->token_type = TOK_NONE;
        if (next_token(ctx))
            level_expr(ctx, result, 1);
        goto done;
    }
    if (!allow_assign) {
        fail_hint(ctx, MSG_ASSIGNMENT_NOT_LEGAL, MSG_HINT_USE_EQ_EQ);
        goto done;
    }
    ctx->assign_level = t.level;
    ctx->assign_slot = t.slot;
    if (!next_token(ctx))
        goto done;
    level_expr(ctx, result, 1);
    // An armed handler function may take the error over and supply the
    // value the target receives; the code is then 9998 ("handled").
    bool handled;  // no initialiser: the gotos above may pass it
    handled = false;
    if (ctx->error) {
        if (!err_assignment_failed(ctx, handler_info, result))
            goto done;
        handled = true;
        ctx->error = 0;
    } else if (ctx->token_type != TOK_NONE) {
        fail_hint(ctx, MSG_EXTRA_AFTER_END, MSG_HINT_PAST_END);
        goto done;
    }
    if (t.cell) {
        arr_store(ctx, t.cell, result);
    } else {
        FrameSwitch fs(ctx);
        if (fs.enter(t.level) && store_slot(ctx, t.slot, result))
            fs.leave();
    }
    if (handled && !ctx->error)
        ctx->error = MSG_HANDLED_IN_ASSIGNMENT;
done:
    if (t.array)
        arr_release(ctx, t.array);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public surface.

// Both run for every expression or operation: the locked exchange is only
// paid when there is something to do.
void eval_math_hook_install()
{
    if (!math_hook_installed && InterlockedExchange(&math_hook_installed, 1) == 0)
        __mingw_setusermatherr(math_error_hook);
}

void eval_set_math_error(int32_t code)
{
    InterlockedExchange(&pending_math_error, code);
}

bool eval_math_check(EngineContext* ctx)
{
    if (!pending_math_error)
        return false;
    LONG code = InterlockedExchange(&pending_math_error, 0);
    if (!code)
        return false;
    ctx->error = code;
    return true;
}

bool eval_float_result(EngineContext* ctx, double* value)
{
    if (eval_math_check(ctx))
        return false;
    double m = std::fabs(*value);
    if (m > 1e300 && !std::isnan(m))
        return fail(ctx, MSG_MATH_OVERFLOW);
    if (m < 1e-300 || std::isnan(m))
        *value = 0.0;
    return true;
}

bool val_make_text(EngineContext* ctx, ValueRecord* v)
{
    return make_form<char>(ctx, v);
}

bool val_make_wtext(EngineContext* ctx, ValueRecord* v)
{
    return make_form<wchar_t>(ctx, v);
}

bool val_make_float(EngineContext* ctx, ValueRecord* v)
{
    if (v->type & VT_KARRAY)
        return false;
    if (v->type & VT_KFLOAT)
        return true;
    double d;
    if (v->type & VT_KINT) {
        d = v->integer;
    } else if ((v->type & VT_KCOM) && !variant_is_string(&v->variant)) {
        if (!com_value_to_float(ctx, &v->variant, &d))
            return false;
    } else {
        if ((v->type & VT_KCOM) && !make_form<char>(ctx, v))
            return false;
        if (has_text(v)) {
            if (!text_to_float(ctx, heap_text(ctx, v->text), &d))
                return false;
        } else if (!has_wtext(v) || !text_to_float(ctx, heap_wtext(ctx, v->wtext), &d)) {
            return false;
        }
    }
    v->real = d;
    v->type |= VT_KFLOAT;
    return true;
}

bool val_make_int(EngineContext* ctx, ValueRecord* v)
{
    if (v->type & VT_KARRAY)
        return false;
    if (v->type & VT_KINT)
        return true;
    int32_t n;
    if ((v->type & VT_KCOM) && !variant_is_string(&v->variant)) {
        if (!com_value_to_int(ctx, &v->variant, &n))
            return false;
        v->integer = n;
        v->type |= VT_KINT;
        return true;
    }
    if ((v->type & VT_KCOM) && !make_form<char>(ctx, v))
        return false;
    bool qualifies = has_text(v)    ? eval_int_valued(heap_text(ctx, v->text), &n)
                     : has_wtext(v) ? eval_int_valued(heap_wtext(ctx, v->wtext), &n)
                                    : false;
    if (!qualifies) {
        if (!val_make_float(ctx, v) || eval_math_check(ctx))
            return false;
        // The rounded value (x moved half away from zero, then truncated)
        // must lie within -2147483645..2147483645, both ends included.
        double x = std::trunc(v->real < 0 ? v->real - 0.5 : v->real + 0.5);
        if (!(x >= -2147483645.0 && x <= 2147483645.0))
            return false;
        n = (int32_t)x;
        v->type &= ~VT_KFLOAT;
    }
    v->integer = n;
    v->type |= VT_KINT;
    return true;
}

void eval_supplement(EngineContext* ctx, int msg)
{
    ctx->supplement[0] = 0;
    msg_load(ctx, (UINT)msg, ctx->supplement, sizeof ctx->supplement);
}

void eval_supplement_name(EngineContext* ctx, const char* name, int msg)
{
    char text[sizeof ctx->supplement] = "";
    msg_load(ctx, (UINT)msg, text, sizeof text);
    snprintf(ctx->supplement, sizeof ctx->supplement, "%s %s", name, text);
}

void eval_arith(EngineContext* ctx, int op, ValueRecord* left, ValueRecord* right)
{
    Num a, b;
    if (!to_num(ctx, left, &a) || !to_num(ctx, right, &b)) {
        val_clear(ctx, left);
        return;
    }
    if (a.is_float || b.is_float) {
        double out;
        bool is_int;
        if (!float_op(ctx, op, a.as_float(), b.as_float(), &out, &is_int)) {
            val_clear(ctx, left);
            return;
        }
        if (is_int) {
            set_int(ctx, left, (int32_t)out);
        } else if (eval_float_result(ctx, &out)) {
            set_float(ctx, left, out);
            return;
        } else {
            val_clear(ctx, left);
            return;
        }
    } else {
        int32_t out;
        if (!int_op(ctx, op, a.i, b.i, &out)) {
            val_clear(ctx, left);
            return;
        }
        set_int(ctx, left, out);
    }
    eval_math_check(ctx);
}

void eval_concat(EngineContext* ctx, ValueRecord* left, ValueRecord* right)
{
    concatenate(ctx, left, right);
    if (ctx->error)
        val_clear(ctx, left);
}

namespace {

// The truth of `op` for a comparison whose outcome has the sign `sign`.
int verdict(EngineContext* ctx, int op, int sign)
{
    switch (op) {
    case OP_EQ: return sign == 0;
    case OP_NE: case OP_NE2: return sign != 0;
    case OP_LT: return sign < 0;
    case OP_LE: return sign <= 0;
    case OP_GT: return sign > 0;
    case OP_GE: return sign >= 0;
    }
    fail(ctx, MSG_ILLEGAL_SYNTAX);
    return 0;
}

}  // namespace

int eval_compare(EngineContext* ctx, int op, ValueRecord* left, ValueRecord* right, bool release,
                 bool ignore_case)
{
    int result = 0;
    if (left->type == VT_KINT && right->type == VT_KINT) {
        // Two plain integers, the usual case, compare as they are.
        const int32_t x = left->integer, y = right->integer;
        result = verdict(ctx, op, (x > y) - (x < y));
    } else {
        const bool equality = op == OP_EQ || op == OP_NE || op == OP_NE2;
        Native a, b;
        if (to_native(ctx, left, &a) && to_native(ctx, right, &b)) {
            int sign = arr_compare(ctx, &a.cell, &b.cell, equality, ignore_case);
            if (!ctx->error)
                result = verdict(ctx, op, sign);
        }
        if (a.owned)
            VFree(ctx, a.owned);
        if (b.owned)
            VFree(ctx, b.owned);
        if (ctx->error)
            result = 0;
    }
    if (release) {
        set_int(ctx, left, result);
        val_clear(ctx, right);
    }
    return result;
}

RawArg eval_raw_arg(EngineContext* ctx, ValueRecord* out)
{
    val_clear(ctx, out);
    if (at_op(ctx, OP_RPAREN))
        return RAW_END;
    const bool first = at_op(ctx, OP_LPAREN);
    if (!first && !at_op(ctx, OP_COMMA))
        return RAW_BAD_DELIM;
    if (!next_token(ctx))
        return RAW_FAIL;
    if (first && at_op(ctx, OP_RPAREN))
        return RAW_END;
    if (!ProcessSubExpression(ctx, out, 0, 0, nullptr))
        return RAW_FAIL;
    if (!at_op(ctx, OP_COMMA) && !at_op(ctx, OP_RPAREN)) {
        val_clear(ctx, out);
        return RAW_BAD_DELIM;
    }
    return RAW_ARG;
}

extern "C" int32_t WINAPI ProcessSubExpression(EngineContext* ctx, ValueRecord* result,
                                               int32_t allow_assign, int32_t via_pointer,
                                               void* handler_info)
{
    eval_math_hook_install();
    val_init(result);
    Nesting guard(ctx);
    if (!guard.ok)
        return 0;
    const int32_t saved_allowed = ctx->assign_allowed;
    ctx->assign_allowed = allow_assign;
    if (via_pointer || ctx->token_type == TOK_VARIABLE)
        statement(ctx, result, allow_assign, via_pointer, handler_info);
    else
        level_expr(ctx, result, 1);
    ctx->assign_allowed = saved_allowed;
    if (ctx->error) {
        val_clear(ctx, result);
        return 0;
    }
    return 1;
}
