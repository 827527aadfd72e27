// The dotted member syntax: `obj.A.B.Count`, `obj.Method(args)`,
// `obj.Prop = value`, `obj.Item(k) = value`, the default member
// `obj[args]` (read and assigned) and paths after it (`coll[1].Name`),
// and `arr[i].Member` on an array element that holds an object.
#include "com.h"
#include "arrays.h"
#include "eval.h"
#include "msgids.h"
#include "scratch.h"
#include "tokenizer.h"
#include "vars.h"
#include <cstring>
#include <iterator>
#include <string>

namespace {

bool at(const EngineContext* ctx, int op)
{
    return ctx->token_type == TOK_KEYWORD && ctx->delim_type == op;
}

std::wstring widen(EngineContext* ctx, const char* s, size_t len)
{
    const UINT cp = engine_code_page(ctx);
    int n = len ? MultiByteToWideChar(cp, 0, s, (int)len, nullptr, 0) : 0;
    std::wstring w((size_t)n, L'\0');
    if (n)
        MultiByteToWideChar(cp, 0, s, (int)len, w.data(), n);
    return w;
}

// An assignment to the member may stand here: a plain statement, and not
// the right side of another assignment.
bool assignment_here(const EngineContext* ctx)
{
    return ctx->assign_allowed && ctx->assign_slot == 0;
}

// The `= value` of a member assignment (current token the `=`), to the end
// of the statement.
bool read_put_value(EngineContext* ctx, ValueRecord* value)
{
    get_token(ctx);
    if (ctx->error || !ProcessSubExpression(ctx, value, 0, 0, nullptr))
        return false;
    if (ctx->token_type != TOK_NONE) {
        ctx->error = MSG_EXTRA_AFTER_END;
        eval_supplement(ctx, MSG_HINT_PAST_END);
        return false;
    }
    return true;
}

void walk(EngineContext* ctx, IDispatch* obj, const char* path, size_t len, bool advance,
          ValueRecord* result);
std::string path_after_bracket(EngineContext* ctx);

// The member at the end of a path, with its arguments and an assignment
// read from the statement. On entry the current token follows the member's
// name. `advance`: when done, the current token is the one after the
// expression; else it is the expression's last token (the evaluator reads
// on from there).
void last_member(EngineContext* ctx, IDispatch* obj, const std::wstring& name, bool advance,
                 ValueRecord* result)
{
    const wchar_t* member = name.empty() ? nullptr : name.c_str();
    ComCall call;
    bool put = false;
    const bool parens = at(ctx, OP_LPAREN);
    if (parens) {
        if (!com_read_args(ctx, &call, OP_RPAREN)) {
            com_clear_args(ctx, &call);
            return;
        }
        if (*ctx->prog == '.') {
            // `obj.Method(args).Path`: the path goes on from the result.
            ValueRecord step;
            vars_init_value(&step);
            IDispatch* next = nullptr;
            bool ok = com_invoke(ctx, obj, member, &call, nullptr, &step) &&
                      com_object_of(ctx, &step, &next);
            com_clear_args(ctx, &call);
            val_clear(ctx, &step);
            if (!ok)
                return;
            std::string path = path_after_bracket(ctx);
            get_token(ctx);
            if (!ctx->error)
                walk(ctx, next, path.data(), path.size(), advance, result);
            next->Release();
            return;
        }
        // `obj.Item(k) = value`: the `=` is looked at in the text, so that
        // the `)` stays the current token of a read.
        const char* p = ctx->prog;
        while (*p == ' ' || *p == '\t')
            ++p;
        put = p[0] == '=' && p[1] != '=' && assignment_here(ctx);
        if (put || advance)
            get_token(ctx);
    } else {
        put = at(ctx, OP_ASSIGN) && assignment_here(ctx);
    }
    if (!ctx->error) {
        if (put) {
            ValueRecord value;
            vars_init_value(&value);
            if (read_put_value(ctx, &value))
                com_invoke(ctx, obj, member, &call, &value, result);
            val_clear(ctx, &value);
        } else {
            com_invoke(ctx, obj, member, &call, nullptr, result);
            // The token after the name was read already: read again next.
            if (!parens && !advance)
                putback(ctx);
        }
    }
    com_clear_args(ctx, &call);
}

// Follows `path` ("A.B.Count") from `obj`: every member but the last is
// read without arguments and must give an object.
void walk(EngineContext* ctx, IDispatch* obj, const char* path, size_t len, bool advance,
          ValueRecord* result)
{
    ComRef<IDispatch> held;
    obj->AddRef();
    held.reset(obj);
    for (;;) {
        const char* dot = static_cast<const char*>(memchr(path, '.', len));
        if (!dot) {
            last_member(ctx, held.p, widen(ctx, path, len), advance, result);
            return;
        }
        std::wstring name = widen(ctx, path, (size_t)(dot - path));
        ComCall none;
        ValueRecord step;
        vars_init_value(&step);
        bool ok = com_invoke(ctx, held.p, name.c_str(), &none, nullptr, &step);
        IDispatch* next = nullptr;
        if (ok)
            ok = com_object_of(ctx, &step, &next);
        val_clear(ctx, &step);
        if (!ok)
            return;
        held.reset(next);
        len -= (size_t)(dot - path) + 1;
        path = dot + 1;
    }
}

// The path that follows a `]` directly (`coll[1].Name`), read from the
// text; afterwards the current token follows it. Empty when none follows.
std::string path_after_bracket(EngineContext* ctx)
{
    std::string path;
    const char* p = ctx->prog;
    if (*p != '.')
        return path;
    ++p;
    while (IsCharAlphaNumericA(*p) || *p == '_' || *p == '.')
        path += *p++;
    ctx->prog = p;
    return path;
}

// `[args]` (current token the `[`) of an object: its default member, or
// the path after the `]`.
void element_of_object(EngineContext* ctx, IDispatch* obj, bool advance, ValueRecord* result)
{
    ComCall call;
    if (!com_read_args(ctx, &call, OP_RBRACKET)) {
        com_clear_args(ctx, &call);
        return;
    }
    std::string path = path_after_bracket(ctx);
    if (path.empty()) {
        if (advance)
            get_token(ctx);
        if (!ctx->error)
            com_invoke(ctx, obj, nullptr, &call, nullptr, result);
        com_clear_args(ctx, &call);
        return;
    }
    ValueRecord item;
    vars_init_value(&item);
    IDispatch* inner = nullptr;
    bool ok = com_invoke(ctx, obj, nullptr, &call, nullptr, &item) && com_object_of(ctx, &item, &inner);
    com_clear_args(ctx, &call);
    val_clear(ctx, &item);
    if (!ok)
        return;
    get_token(ctx);
    if (!ctx->error)
        walk(ctx, inner, path.data(), path.size(), advance, result);
    inner->Release();
}

// `arr[subscripts].path` with arr a script array (current token the `[`).
void element_of_array(EngineContext* ctx, uint32_t handle, ValueRecord* result)
{
    ComCall call;
    bool ok = com_read_args(ctx, &call, OP_RBRACKET);
    int32_t subs[ARR_MAX_DIMS];
    size_t n = call.args.size();
    for (size_t i = 0; ok && i < n; ++i) {
        ok = i < ARR_MAX_DIMS && val_make_int(ctx, &call.args[i]);
        if (ok)
            subs[i] = call.args[i].integer;
        else if (!ctx->error)
            ctx->error = MSG_ARR_SUBSCRIPT_NOT_NUMERIC;
    }
    com_clear_args(ctx, &call);
    if (!ok)
        return;
    std::string path = path_after_bracket(ctx);
    ArrayHeader* a = arr_header(handle);
    ValueCell* cell = a ? arr_element(ctx, a, subs, (int)n) : nullptr;
    if (!cell) {
        if (!ctx->error)
            ctx->error = MSG_ARR_ACCESS_ERROR;
        return;
    }
    ValueRecord view;
    vars_init_value(&view);
    view.type = cell->type;
    view.variant = cell->variant;
    IDispatch* obj = nullptr;
    if (path.empty()) {
        ctx->error = MSG_OLE_NOT_OBJECT;
        return;
    }
    if (!com_object_of(ctx, &view, &obj))
        return;
    get_token(ctx);
    if (!ctx->error)
        walk(ctx, obj, path.data(), path.size(), true, result);
    obj->Release();
}

// `?oleobject`: the member call of the evaluator. c->name is the dotted
// name as written; the current token is the `(` after it, or else the
// token after it (its text still to be read again).
void fn_member(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    // Called with the `(`, the evaluator reads on after the `)`; else it
    // reads on from the token after the expression.
    const bool called = at(ctx, OP_LPAREN);
    if (!called) {
        get_token(ctx);
        if (ctx->error)
            return;
    }
    const char* name = c->name;
    const char* dot = strchr(name, '.');
    char base[VARNAMESIZE + 1];
    size_t len = dot ? (size_t)(dot - name) : strlen(name);
    if (len > VARNAMESIZE)
        len = VARNAMESIZE;
    memcpy(base, name, len);
    base[len] = 0;
    uint16_t slot = vars_search(ctx, base);
    if (slot == VAR_NONE) {
        ctx->error = MSG_UNDEFINED_VARIABLE;
        return;
    }
    const VarSlot& s = ctx->vars.slots[slot];
    if (!(s.type & VT_KVALUE_MASK)) {
        ctx->error = MSG_UNINITIALIZED_VARIABLE;
        return;
    }
    if (!dot) {
        // `arr[...].Member`: the tokenizer stopped at the `[`.
        if ((s.type & VT_KARRAY) && at(ctx, OP_LBRACKET)) {
            uint32_t handle = s.text;
            arr_addref(ctx, handle);
            element_of_array(ctx, handle, c->result);
            arr_release(ctx, handle);
            return;
        }
        ctx->error = MSG_OLE_NOT_OBJECT;
        return;
    }
    ValueRecord view;
    vars_init_value(&view);
    view.type = s.type;
    view.variant = s.variant;
    IDispatch* obj = nullptr;
    if (!com_object_of(ctx, &view, &obj))
        return;
    walk(ctx, obj, dot + 1, strlen(dot + 1), !called, c->result);
    obj->Release();
}

const BuiltinEntry entries[] = {
    {"?oleobject", fn_member},
};

}  // namespace

void com_member_read_element(EngineContext* ctx, const ValueRecord* object, ValueRecord* result)
{
    IDispatch* obj = nullptr;
    if (!com_object_of(ctx, object, &obj))
        return;
    element_of_object(ctx, obj, true, result);
    obj->Release();
}

void com_member_assign_element(EngineContext* ctx, const ValueRecord* object)
{
    IDispatch* obj = nullptr;
    if (!com_object_of(ctx, object, &obj))
        return;
    ComCall call;
    ValueRecord value, result;
    vars_init_value(&value);
    vars_init_value(&result);
    if (com_read_args(ctx, &call, OP_RBRACKET)) {
        get_token(ctx);
        if (!ctx->error && !at(ctx, OP_ASSIGN))
            ctx->error = MSG_ILLEGAL_SYNTAX;
        if (!ctx->error && read_put_value(ctx, &value))
            com_invoke(ctx, obj, nullptr, &call, &value, &result);
    }
    com_clear_args(ctx, &call);
    val_clear(ctx, &value);
    val_clear(ctx, &result);
    obj->Release();
}

extern const BuiltinFamily family_com_member = {"com member calls", entries, std::size(entries)};
