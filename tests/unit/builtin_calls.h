// Calls of built-in workers for white-box tests of the string, item-list and
// character families: a call descriptor is built by hand, as the dispatcher
// would after converting the arguments, and the worker is found by name in
// its family table.
//
//   Outcome r = call("strsub", {S("abc"), I(2), I(1)});        // ANSI form
//   Outcome w = call("strsub", {S("abc"), I(2), I(1)}, true);  // UTF-16 form
//
// With `widen`, every text argument is handed over as UTF-16 and the call
// runs with the wide flag, as for a Unicode argument of a code 6 or 8
// function. Wide results are narrowed into Outcome::text for comparison.
#pragma once
#include "dispatch.h"
#include "fixture.h"
#include "platform.h"
#include <string>
#include <vector>

extern const BuiltinFamily family_strings;
extern const BuiltinFamily family_items;
extern const BuiltinFamily family_chars;

struct Arg {
    enum Kind { Int, Text, Wide, Float } kind;
    int32_t i = 0;
    const char* s = nullptr;
    const wchar_t* w = nullptr;
    double f = 0;
};
inline Arg I(int32_t v) { return {Arg::Int, v}; }
inline Arg S(const char* v) { return {Arg::Text, 0, v}; }
inline Arg W(const wchar_t* v) { return {Arg::Wide, 0, nullptr, v}; }
inline Arg F(double v) { return {Arg::Float, 0, nullptr, nullptr, v}; }

struct Outcome {
    int32_t error = 0;
    uint32_t type = 0;
    int32_t integer = 0;
    std::string text;    // the text result (a wide one narrowed)
    std::wstring wtext;  // the wide result as it was
};

// What a case expects: an integer, a text, or an error code.
struct Want {
    enum Kind { Int, Text, Error } kind;
    int32_t i = 0;
    const char* s = nullptr;
};
inline Want N(int32_t v) { return {Want::Int, v}; }
inline Want T(const char* v) { return {Want::Text, 0, v}; }
inline Want E(int32_t code) { return {Want::Error, code}; }

struct Case {
    const char* fn;
    std::vector<Arg> args;
    Want want;
};

inline BuiltinFn find_builtin(const char* name)
{
    for (const BuiltinFamily* f : dispatch_families())
        for (size_t i = 0; f && i < f->count; ++i)
            if (strcmp(f->entries[i].name, name) == 0)
                return f->entries[i].fn;
    return nullptr;
}

inline std::wstring widen(const char* s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n - 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    return w;
}

inline std::string narrow(const wchar_t* w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n - 1, '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

class BuiltinTest : public EngineTest {
protected:
    void SetUp() override { platform_init(); }

    Outcome call(const char* name, const std::vector<Arg>& args, bool wide_form = false)
    {
        BuiltinFn fn = find_builtin(name);
        EXPECT_NE(fn, nullptr) << name;
        Outcome out;
        if (!fn)
            return out;
        ArgumentBlock block;
        for (auto& a : block.arg)
            vars_init_record(ctx, &a, REC_VALUE, 0);
        // As the dispatcher does for code 6 arguments: one UTF-16 argument
        // makes the call wide and every text argument UTF-16.
        bool wide = wide_form;
        for (const Arg& a : args)
            wide = wide || a.kind == Arg::Wide;
        for (size_t i = 0; i < args.size(); ++i) {
            ValueRecord& r = block.arg[i + 1];
            const Arg& a = args[i];
            if (a.kind == Arg::Int) {
                r.integer = a.i;
            } else if (a.kind == Arg::Float) {
                r.real = a.f;
                r.type = VT_KFLOAT;
            } else if (a.kind == Arg::Text && !wide) {
                r.text = heap_copy(ctx, a.s);
                r.type = VT_KSTR;
            } else {
                std::wstring w = a.kind == Arg::Wide ? std::wstring(a.w) : widen(a.s);
                r.wtext = heap_copy(ctx, w.c_str());
                r.type = VT_KWSTR;
            }
        }
        // Absent arguments are cleared records.
        for (size_t i = args.size() + 1; i <= MAX_ARGS; ++i)
            block.arg[i].type = 0;
        ValueRecord result;
        vars_init_record(ctx, &result, REC_VALUE, 0);
        CallDesc c{ctx, 0, (int)args.size(), &result, block.arg, wide, 0, name};
        ctx->error = 0;
        fn(&c);
        out.error = ctx->error;
        out.type = result.type;
        out.integer = result.integer;
        if ((result.type & VT_KWSTR) && result.wtext) {
            out.wtext = heap_wtext(ctx, result.wtext);
            out.text = narrow(out.wtext.c_str());
        } else if ((result.type & VT_KSTR) && result.text) {
            out.text = heap_text(ctx, result.text);
        }
        vars_release(ctx, &result, 0, REC_VALUE);
        for (auto& a : block.arg)
            vars_release(ctx, &a, 0, REC_VALUE);
        ctx->error = 0;
        return out;
    }

    // Runs a case in the form asked and checks its outcome; a text result
    // must come back in the form of the call.
    void check(const Case& k, bool wide_form)
    {
        Outcome r = call(k.fn, k.args, wide_form);
        testing::Message what;
        what << k.fn << (wide_form ? " (UTF-16)" : " (ANSI)") << "(";
        for (const Arg& a : k.args) {
            if (a.kind == Arg::Int)
                what << a.i << " ";
            else if (a.kind == Arg::Text)
                what << '"' << a.s << "\" ";
            else if (a.kind == Arg::Wide)
                what << '"' << narrow(a.w) << "\" ";
            else
                what << a.f << " ";
        }
        SCOPED_TRACE(what << ")");
        switch (k.want.kind) {
        case Want::Error:
            EXPECT_EQ(r.error, k.want.i);
            break;
        case Want::Int:
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.type, (uint32_t)VT_KINT);
            EXPECT_EQ(r.integer, k.want.i);
            break;
        case Want::Text:
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.type, wide_form ? (uint32_t)VT_KWSTR : (uint32_t)VT_KSTR);
            EXPECT_EQ(r.text, k.want.s);
            break;
        }
    }

    // Runs a table in both forms.
    void check_twins(const std::vector<Case>& cases)
    {
        for (const Case& k : cases) {
            check(k, false);
            check(k, true);
        }
    }
};
