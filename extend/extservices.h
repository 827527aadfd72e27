// What the extender services share: the context lock that keeps the
// context's error code as it was, and the conversions between ExtValues and
// the engine's value records.
#pragma once
#include "korext.h"
#include "lock.h"
#include "vars.h"

// The context behind a handle an extender passes: locked only when the block
// is large enough for a context and records this very handle as its own, so
// that a foreign block, or a handle of a context already released, is
// refused instead of read as a context.
class ContextLock {
public:
    explicit ContextLock(HGLOBAL h)
        : ctx_(h && GlobalSize(h) >= sizeof(EngineContext) ? h : nullptr)
    {
        if (ctx_ && ctx_->self != h)
            ctx_.release();
    }
    EngineContext* ctx() const { return ctx_; }

private:
    Locked<EngineContext> ctx_;
};

// Locks the context (and, on request, its current variable table) for one
// service call; the context's error code is cleared for the call and put
// back as it was found when the lock ends.
class ServiceLock {
public:
    explicit ServiceLock(HGLOBAL context) : lock_(context), ctx_(lock_.ctx())
    {
        if (ctx_) {
            saved_ = ctx_->error;
            ctx_->error = 0;
        }
    }
    ~ServiceLock()
    {
        if (table_)
            vars_unlock(ctx_);
        if (ctx_)
            ctx_->error = saved_;
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;
    EngineContext* ctx() const { return ctx_; }
    // A table that is locked already (as during a run) stays locked.
    bool lock_table()
    {
        if (ctx_->vars.slots)
            return true;
        table_ = vars_lock(ctx_) != 0;
        return table_;
    }

private:
    ContextLock lock_;
    EngineContext* ctx_;
    int32_t saved_ = 0;
    bool table_ = false;
};

// Which text form an ExtValue of a record receives.
enum ExtForm { EXT_FORM_ANSI, EXT_FORM_WIDE, EXT_FORM_STORED };

// A record (ValueRecord, or a VarSlot / array cell with the same first 40
// bytes) as an ExtValue; its strings point into the heap.
void ext_from_record(EngineContext* ctx, const ValueRecord* v, ExtValue* e, ExtForm form);

// An ExtValue made into a fresh ValueRecord owning copies of its strings
// (the array value gains a reference). 0, or one of:
enum : int32_t { EXT_NO_MEMORY = 1, EXT_BAD_TYPE = 2 };
int32_t ext_to_record(EngineContext* ctx, const ExtValue* e, ValueRecord* v);

// Whether the ExtValue's string points into the context's string heap.
bool ext_text_in_heap(const EngineContext* ctx, const ExtValue* e);
