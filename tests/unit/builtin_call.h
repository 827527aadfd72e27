// Calling a family's worker the way the dispatcher does, with arguments
// already in the form their type codes promise:
//
//   BuiltinCall call(ctx, family_time, "timeadd");
//   call.text("2024:01:31").text("00:01:00");
//   call.run();
//   EXPECT_EQ(call.result_text(), "2024:02:29:00:00:00");
//
// and, on top of it, tables of cases run in the ANSI and the UTF-16 form
// (BuiltinTest::check_twins):
//
//   Outcome r = call("strsub", {S("abc"), I(2), I(1)});        // ANSI form
//   Outcome w = call("strsub", {S("abc"), I(2), I(1)}, true);  // UTF-16 form
//
// With the UTF-16 form every text argument is handed over as UTF-16 and the
// call runs with the wide flag, as for a Unicode argument of a code 6 or 8
// function. Wide results are narrowed into Outcome::text for comparison.
#pragma once
#include "dispatch.h"
#include "fixture.h"
#include "heap.h"
#include "platform.h"
#include "vars.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

inline BuiltinFn find_builtin(const char* name)
{
    for (const BuiltinFamily* f : dispatch_families())
        for (size_t i = 0; f && i < f->count; ++i)
            if (strcmp(f->entries[i].name, name) == 0)
                return f->entries[i].fn;
    return nullptr;
}

class BuiltinCall {
public:
    BuiltinCall(EngineContext* ctx, const BuiltinFamily& family, const char* name) : ctx_(ctx)
    {
        for (size_t i = 0; i < family.count; i++)
            if (strcmp(family.entries[i].name, name) == 0)
                fn_ = family.entries[i].fn;
        EXPECT_NE(fn_, nullptr) << name << " is not in family " << family.title;
        name_ = name;
    }
    // The worker of that name in whichever family has it.
    BuiltinCall(EngineContext* ctx, const char* name) : ctx_(ctx), fn_(find_builtin(name)), name_(name)
    {
        EXPECT_NE(fn_, nullptr) << name << " is in no family";
    }
    BuiltinCall(const BuiltinCall&) = delete;
    BuiltinCall& operator=(const BuiltinCall&) = delete;
    // The texts of the arguments and the result go back to the heap.
    ~BuiltinCall()
    {
        for (int i = 1; i <= argc_; i++)
            vars_release(ctx_, &block_.arg[i], 0, REC_VALUE);
        vars_release(ctx_, &result_, 0, REC_VALUE);
    }

    BuiltinCall& integer(int32_t v)
    {
        ValueRecord& r = next();
        r.type = VT_KINT;
        r.integer = v;
        return *this;
    }
    // An integer with the binary-buffer mark, as BinaryAlloc answers it.
    BuiltinCall& handle(int32_t v)
    {
        integer(v);
        block_.arg[argc_].type |= VT_KBINBUF;
        return *this;
    }
    BuiltinCall& real(double v)
    {
        ValueRecord& r = next();
        r.type = VT_KFLOAT;
        r.real = v;
        return *this;
    }
    BuiltinCall& text(const char* s, size_t n)
    {
        ValueRecord& r = next();
        r.type = VT_KSTR;
        r.text = heap_copy(ctx_, s, n);
        return *this;
    }
    BuiltinCall& text(const std::string& s) { return text(s.data(), s.size()); }
    BuiltinCall& text(const char* s) { return text(s, strlen(s)); }
    BuiltinCall& wtext(const std::wstring& s)
    {
        ValueRecord& r = next();
        r.type = VT_KWSTR;
        r.wtext = heap_copy(ctx_, s.data(), s.size());
        wide_ = true;
        return *this;
    }

    // The call runs with the wide flag even when no argument is UTF-16.
    BuiltinCall& wide()
    {
        wide_ = true;
        return *this;
    }

    // Runs the worker; answers the error code it left (0 for none).
    int run()
    {
        ctx_->error = 0;
        dispatch_init_result(ctx_, &result_);
        CallDesc c{ctx_, 0, argc_, &result_, block_.arg, wide_, 0, name_};
        if (fn_)
            fn_(&c);
        return ctx_->error;
    }

    const ValueRecord& result() const { return result_; }
    int32_t result_int() const { return result_.integer; }
    std::string result_text() const
    {
        EXPECT_TRUE(result_.type & VT_KSTR) << "type " << result_.type;
        return result_.type & VT_KSTR ? heap_text(ctx_, result_.text) : "";
    }
    std::wstring result_wtext() const
    {
        EXPECT_TRUE(result_.type & VT_KWSTR) << "type " << result_.type;
        return result_.type & VT_KWSTR ? heap_wtext(ctx_, result_.wtext) : L"";
    }

private:
    ValueRecord& next()
    {
        ValueRecord& r = block_.arg[++argc_];
        r.slot = -1;
        r.table = -1;
        return r;
    }

    EngineContext* ctx_;
    BuiltinFn fn_ = nullptr;
    const char* name_ = "";
    ArgumentBlock block_{};
    ValueRecord result_{};
    int argc_ = 0;
    bool wide_ = false;
};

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
        // As the dispatcher does for code 6 arguments: one UTF-16 argument
        // makes the call wide and every text argument UTF-16.
        bool wide = wide_form;
        for (const Arg& a : args)
            wide = wide || a.kind == Arg::Wide;
        BuiltinCall c(ctx, name);
        for (const Arg& a : args) {
            if (a.kind == Arg::Int)
                c.integer(a.i);
            else if (a.kind == Arg::Float)
                c.real(a.f);
            else if (a.kind == Arg::Text && !wide)
                c.text(a.s);
            else
                c.wtext(a.kind == Arg::Wide ? std::wstring(a.w) : widen(a.s));
        }
        if (wide)
            c.wide();
        Outcome out;
        out.error = c.run();
        const ValueRecord& result = c.result();
        out.type = result.type;
        out.integer = result.integer;
        if ((result.type & VT_KWSTR) && result.wtext) {
            out.wtext = heap_wtext(ctx, result.wtext);
            out.text = narrow(out.wtext.c_str());
        } else if ((result.type & VT_KSTR) && result.text) {
            out.text = heap_text(ctx, result.text);
        }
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
