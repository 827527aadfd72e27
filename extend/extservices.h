// What the extender services share: the context lock that keeps the
// context's error code as it was, and the conversions between ExtValues and
// the engine's value records.
#pragma once
#include "korext.h"
#include "lock.h"
#include "vars.h"
#include <optional>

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

// The context's current variable table, locked for the guard's life unless
// it is locked already (as during a run, when it must stay locked).
class TableLock {
public:
    explicit TableLock(EngineContext* ctx)
        : ctx_(ctx), ok_(ctx->vars.slots != nullptr)
    {
        if (!ok_)
            ok_ = locked_ = vars_lock(ctx) != 0;
    }
    ~TableLock()
    {
        if (locked_)
            vars_unlock(ctx_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;
    bool ok() const { return ok_; }

private:
    EngineContext* ctx_;
    bool ok_;
    bool locked_ = false;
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
        table_.reset();
        if (ctx_)
            ctx_->error = saved_;
    }
    ServiceLock(const ServiceLock&) = delete;
    ServiceLock& operator=(const ServiceLock&) = delete;
    EngineContext* ctx() const { return ctx_; }
    bool lock_table()
    {
        if (!table_)
            table_.emplace(ctx_);
        return table_->ok();
    }

private:
    ContextLock lock_;
    EngineContext* ctx_;
    int32_t saved_ = 0;
    std::optional<TableLock> table_;
};

// The slot of the variable `name` (any case) in the current table, or
// VAR_NONE; the table must be locked.
uint16_t ext_find_variable(EngineContext* ctx, const char* name);

// Which text form an ExtValue of a record receives.
enum ExtForm { EXT_FORM_ANSI, EXT_FORM_WIDE, EXT_FORM_STORED };

// The requests of DllVarHandler and DllArrHandler.
enum : int32_t {
    EXT_GET_ANSI = 1,
    EXT_SET = 2,
    EXT_DROP = 3,
    EXT_GET_WIDE = 4,
    EXT_GET_STORED = 5,
};

// Gives a stored string (a variable's slot or an array element: records
// whose first fields are a ValueRecord's) the form asked for besides the one
// it has, so the conversion is made once; false when string memory is full.
bool ext_add_form(EngineContext* ctx, ValueRecord* stored, ExtForm form);

// A get request (EXT_GET_*) on a stored record: the form added when asked
// for, then the record as an ExtValue; false when string memory is full.
bool ext_get(EngineContext* ctx, ValueRecord* stored, ExtValue* out, int32_t request);

// A record (ValueRecord, or a VarSlot / array cell with the same first 40
// bytes) as an ExtValue; its strings point into the heap.
void ext_from_record(EngineContext* ctx, const ValueRecord* v, ExtValue* e, ExtForm form);

// An ExtValue made into a fresh ValueRecord owning copies of its strings
// (the array value gains a reference). 0, or one of:
enum : int32_t { EXT_NO_MEMORY = 1, EXT_BAD_TYPE = 2 };
int32_t ext_to_record(EngineContext* ctx, const ExtValue* e, ValueRecord* v);

// Whether the ExtValue's string points into the context's string heap.
bool ext_text_in_heap(const EngineContext* ctx, const ExtValue* e);
