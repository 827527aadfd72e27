// Calling a family's worker the way the dispatcher does, with arguments
// already in the form their type codes promise:
//
//   BuiltinCall call(ctx, family_time, "timeadd");
//   call.text("2024:01:31").text("00:01:00");
//   call.run();
//   EXPECT_EQ(call.result_text(), "2024:02:29:00:00:00");
#pragma once
#include "dispatch.h"
#include "heap.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>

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
    BuiltinCall& wtext(const std::wstring& s)
    {
        ValueRecord& r = next();
        r.type = VT_KWSTR;
        r.wtext = heap_copy(ctx_, s.data(), s.size());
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
