// DLLServices requests on script variables and binary buffers, and the
// zlib service UncompressBuffer (request 33).
#include "svcrequests.h"
#include "sysmem.h"
#include "binary.h"
#include "eval.h"
#include "extenders.h"
#include "heap.h"
#include "msgids.h"
#include "msgtext.h"
#include "report.h"
#include "scratch.h"
#include "pump.h"
#include <cstring>
#include <zlib.h>

namespace {

// The text of a variable's value (numbers written out, a UTF-16 string
// converted) for the requests that copy it out. `kind` says why there is
// none.
class VarText {
public:
    // TEXT means offset_ holds the text; the other kinds say why there is none. The order indexes
    // the placeholder table in text().
    enum Kind { TEXT, NONE, ARRAY, COM, UNKNOWN, NO_MEMORY };

    // string_ is set from the string bits before the array and COM tests, so it is true for those
    // values too when the slot carries a string bit.
    VarText(EngineContext* ctx, const char* name) : ctx_(ctx)
    {
        uint16_t slot = ext_find_variable(ctx, name);
        // A slot with no value bit counts as no variable at all.
        if (slot == VAR_NONE || !(ctx->vars.slots[slot].type & VT_KVALUE_MASK)) {
            kind_ = NONE;
            return;
        }
        const VarSlot& s = ctx->vars.slots[slot];
        string_ = s.type & (VT_KSTR | VT_KWSTR);
        if (s.type & VT_KARRAY) {
            kind_ = ARRAY;
            return;
        }
        if (s.type & VT_KCOM) {
            kind_ = COM;
            return;
        }
        if (!(s.type & (VT_KINT | VT_KFLOAT | VT_KSTR | VT_KWSTR))) {
            kind_ = UNKNOWN;
            return;
        }
        // A view of the value's fields; a text made for it is ours to free.
        ValueRecord v;
        vars_init_value(&v);
        v.type = s.type & (VT_KINT | VT_KFLOAT | VT_KSTR | VT_KWSTR);
        v.integer = s.integer;
        v.real = s.real;
        v.text = (s.type & VT_KSTR) ? s.text : 0;
        v.wtext = (s.type & VT_KWSTR) ? s.wtext : 0;
        // An existing ANSI text is used in place and never freed. Otherwise val_make_text writes
        // out a number or converts the wide text, and that new text is freed by the destructor.
        if (v.text) {
            offset_ = v.text;
        } else if (val_make_text(ctx, &v)) {
            offset_ = v.text;
            owned_ = true;
        } else {
            kind_ = NO_MEMORY;
            return;
        }
        kind_ = TEXT;
    }
    // Frees only a text made here; the variable's own text stays.
    ~VarText()
    {
        if (owned_)
            VFree(ctx_, offset_);
    }
    // Copying is refused because two copies would free the same owned offset twice.
    VarText(const VarText&) = delete;
    VarText& operator=(const VarText&) = delete;

    Kind kind() const { return kind_; }
    bool string() const { return string_; }
    // The text, or for an array, COM or unknown value its placeholder.
    const char* text()
    {
        // Indexed by Kind. The zero entries, for TEXT, NONE and NO_MEMORY, give an empty string.
        static const int placeholder[] = {0, 0, MSG_SVC_ARRAY_TEXT, MSG_SVC_COM_TEXT,
                                          MSG_SVC_UNKNOWN_TEXT, 0};
        if (kind_ == TEXT)
            return heap_text(ctx_, offset_);
        if (!placeholder[kind_])
            return "";
        // The placeholder lives in shown_, so the pointer stays valid for the object's life and is
        // cut to 64 bytes.
        msg_load(ctx_, placeholder[kind_], shown_, sizeof shown_);
        return shown_;
    }

private:
    EngineContext* ctx_;
    Kind kind_ = NONE;
    bool string_ = false;
    uint32_t offset_ = 0;
    bool owned_ = false;
    char shown_[64] = "";
};

// The buffer of a variable holding a binary-buffer handle, or null.
BinBuf* variable_buffer(EngineContext* ctx, const char* name)
{
    uint16_t slot = ext_find_variable(ctx, name);
    if (slot == VAR_NONE)
        return nullptr;
    const VarSlot& s = ctx->vars.slots[slot];
    // Only a slot with both the integer and the binary-buffer bit counts; binary_find then decides
    // whether the handle still names a buffer.
    return (s.type & VT_KINT) && (s.type & VT_KBINBUF) ? binary_find(ctx, s.integer) : nullptr;
}

// Requests 1 and 28: `count` bytes from `data` become the buffer's contents
// (1 all copied, 0 cut to the buffer's size, -1 no data).
uintptr_t fill(BinBuf* b, const char* data, uintptr_t count)
{
    // A count that is negative as a signed number is refused like missing data. For example, a
    // size of 100 with a count of 150 copies 100 bytes, sets eod to 100 and answers 0.
    if (!data || (intptr_t)count < 0)
        return (uintptr_t)-1;
    const uint32_t n = count > b->size ? b->size : (uint32_t)count;
    memmove(b->data, data, n);
    b->eod = n;
    return n == count ? 1 : 0;
}

// Requests 43 and 44: the buffer of the variable text1, or, when text1 is
// empty, the buffer whose handle is the value of text2.
BinBuf* named_buffer(EngineContext* ctx, const SvcArgs& a)
{
    if (a.text1[0])
        return variable_buffer(ctx, a.text1);
    // With an empty name, text2 carries the handle number itself rather than a text.
    return binary_find(ctx, (int32_t)(intptr_t)a.text2);
}

// A message box of this service (a report on standard error in batch runs);
// nothing waits for an answer.
void service_box(EngineContext* ctx, int text_id)
{
    char title[128], text[256];
    msg_load(ctx, MSG_SVC_BOX_TITLE, title, sizeof title);
    msg_load(ctx, text_id, text, sizeof text);
    // Pending output is flushed first, so the box or report follows it.
    pump_flush_output(ctx);
    if (ctx->report_stderr) {
        report_to_stderr(title, nullptr, text);
        return;
    }
    // quiet suppresses the box, but not the standard-error report.
    if (!ctx->quiet)
        MessageBoxA(ext_window(ctx), text, title, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

// Sets a variable to a string (requests 1 and 46), refusing to overwrite
// an array or a COM value with a box (46) or silently (1).
uintptr_t set_text(EngineContext* ctx, const char* name, const char* text, bool box)
{
    uint16_t slot = ext_find_variable(ctx, name);
    if (slot != VAR_NONE) {
        const uint32_t t = ctx->vars.slots[slot].type;
        if (t & (VT_KARRAY | VT_KCOM)) {
            if (box)
                service_box(ctx, t & VT_KARRAY ? MSG_SVC_NO_ARRAY_REASSIGN
                                               : MSG_SVC_NO_VARIANT_REASSIGN);
            return 0;
        }
    }
    // The array and COM check runs before this length check, so the box can appear for a name that
    // is then refused.
    if (!name[0] || strlen(name) > VARNAMESIZE)
        return 0;
    ValueRecord v;
    vars_init_value(&v);
    v.text = heap_copy(ctx, text);
    if (!v.text)
        return 0;
    v.type = VT_KSTR;
    char lowered[VARNAMESIZE + 1];
    lstrcpynA(lowered, name, sizeof lowered);
    CharLowerA(lowered);
    bool stored = eval_store_variable(ctx, lowered, &v);
    // The temporary record is released whether or not the store succeeded.
    vars_release(ctx, &v, 0, REC_VALUE);
    return stored ? 1 : 0;
}

// The answers of request 50. The order of its checks decides which code is returned when several
// apply.
enum : uintptr_t {
    COPY_DONE = 0,
    COPY_EMPTY_NAME = 1,
    COPY_NO_VARIABLE = 2,
    COPY_NOT_STRING = 3,
    COPY_NO_BUFFER = 4,
    COPY_NOT_CONVERTIBLE = 5,
    COPY_BAD_FORM = 6,
};
enum : uintptr_t { FORM_STRING = 1, FORM_TEXT = 2 };

}  // namespace

// Decompresses into scratch memory of capacity bytes, then copies the result back, so data must
// have capacity bytes of room. Output larger than capacity makes uncompress fail, and the answer
// is -1.
int32_t svc_uncompress_in_place(uint8_t* data, int32_t length, int32_t capacity)
{
    if (!data || length <= 0 || capacity <= 0)
        return -1;
    Scratch work((size_t)capacity);
    if (!work)
        return -1;
    uLongf n = (uLongf)capacity;
    if (uncompress(work.as<uint8_t>(), &n, data, (uLong)length) != Z_OK)
        return -1;
    memcpy(data, work.as<uint8_t>(), n);
    return (int32_t)n;
}

uintptr_t svc_set_variable(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    if (!table.ok())
        return 0;
    // A variable holding a buffer handle takes the bytes and the count in number2; any other name
    // becomes a string, with a null text2 giving an empty one.
    if (BinBuf* b = variable_buffer(ctx, a.text1))
        return fill(b, a.text2, a.number2);
    return set_text(ctx, a.text1, a.text2 ? a.text2 : "", false);
}

uintptr_t svc_variable_text(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    // The request needs an out buffer and a nonzero room in number; the text is cut to that room.
    if (!table.ok() || !a.text2 || !a.number)
        return 0;
    VarText v(ctx, a.text1);
    if (v.kind() != VarText::TEXT)
        return 0;
    lstrcpynA(a.text2, v.text(), (int)a.number);
    return 1;
}

uintptr_t svc_fill_buffer(EngineContext* ctx, const SvcArgs& a)
{
    // The handle is in number2 and the count in number, and an unknown handle answers -1, the same
    // as missing data.
    BinBuf* b = binary_find(ctx, (int32_t)a.number2);
    return b ? fill(b, a.text2, a.number) : (uintptr_t)-1;
}

uintptr_t svc_uncompress(EngineContext*, const SvcArgs& a)
{
    return (uintptr_t)svc_uncompress_in_place(
        reinterpret_cast<uint8_t*>(const_cast<char*>(a.text1)), (int32_t)a.number,
        (int32_t)a.number2);
}

uintptr_t svc_buffer_fact(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    BinBuf* b = table.ok() ? named_buffer(ctx, a) : nullptr;
    if (!b)
        return 0;
    // 1 gives the block, 2 the size and 3 the end of data. Other selectors answer 0, which is also
    // the failure answer.
    switch (a.number) {
    case 1: return (uintptr_t)b->block;
    case 2: return b->size;
    case 3: return b->eod;
    default: return 0;
    }
}

uintptr_t svc_buffer_store(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    BinBuf* b = table.ok() ? named_buffer(ctx, a) : nullptr;
    if (!b)
        return 0;
    // A number of -1 sets eod to number2, which may equal the size. Otherwise number is a byte
    // stored at offset number2. For example, with a size of 10, offset 9 is written and offset 10
    // is refused. Each path answers the current eod.
    if ((intptr_t)a.number == -1) {
        if (a.number2 <= b->size)
            b->eod = (uint32_t)a.number2;
    } else if (a.number2 < b->size) {
        // A byte beyond the size is refused, as BinaryPoke refuses it.
        b->data[a.number2] = (uint8_t)a.number;
        binary_raise_eod(b, (uint64_t)a.number2 + 1);
    }
    return b->eod;
}

uintptr_t svc_variable_text_to(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    if (!table.ok())
        return 0;
    VarText v(ctx, a.text1);
    // Arrays, COM and unknown values are copied as their placeholder text.
    if (v.kind() == VarText::NONE || v.kind() == VarText::NO_MEMORY)
        return 0;
    const char* text = v.text();
    if (char* out = reinterpret_cast<char*>(a.number2); out && a.number)
        lstrcpynA(out, text, (int)a.number);
    // Answers the needed size, terminator included, even when the copy was cut or skipped, so a
    // caller can call first with no room and size its buffer from the answer.
    return strlen(text) + 1;
}

uintptr_t svc_set_variable_to(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    const char* text = reinterpret_cast<const char*>(a.number2);
    // The text's address comes in number2, and a refused array or COM overwrite shows a box.
    return table.ok() ? set_text(ctx, a.text1, text ? text : "", true) : 0;
}

uintptr_t svc_copy_variable(EngineContext* ctx, const SvcArgs& a)
{
    // The empty name is checked before the lock is taken, and a lock failure is reported as no
    // variable.
    if (!a.text1[0])
        return COPY_EMPTY_NAME;
    TableLock table(ctx);
    if (!table.ok())
        return COPY_NO_VARIABLE;
    VarText v(ctx, a.text1);
    if (v.kind() == VarText::NONE)
        return COPY_NO_VARIABLE;
    // The form is checked only after the variable is known to exist.
    if (a.number != FORM_STRING && a.number != FORM_TEXT)
        return COPY_BAD_FORM;
    if (a.number == FORM_STRING && !v.string())
        return COPY_NOT_STRING;
    if (!a.text2 || !a.number2)
        return COPY_NO_BUFFER;
    if (v.kind() != VarText::TEXT)
        return COPY_NOT_CONVERTIBLE;
    lstrcpynA(a.text2, v.text(), (int)a.number2);
    return COPY_DONE;
}

uintptr_t svc_value_block(EngineContext* ctx, const SvcArgs& a)
{
    TableLock table(ctx);
    if (!table.ok())
        return 0;
    VarText v(ctx, a.text1);
    if (v.kind() != VarText::TEXT)
        return 0;
    const char* text = v.text();
    const size_t n = strlen(text) + 1;
    // The caller receives the movable block holding the text and its terminator; the block is
    // freed here only when it cannot be locked.
    HGLOBAL block = sys_global_alloc(GMEM_MOVEABLE, n);
    if (!block)
        return 0;
    if (void* p = GlobalLock(block)) {
        memcpy(p, text, n);
        GlobalUnlock(block);
        return (uintptr_t)block;
    }
    GlobalFree(block);
    return 0;
}

// The context only has to be lockable; the decompression itself does not use it.
extern "C" int32_t WINAPI UncompressBuffer(HGLOBAL context, void* data, int32_t length,
                                           int32_t capacity)
{
    ContextLock lock(context);
    return lock.ctx() ? svc_uncompress_in_place(static_cast<uint8_t*>(data), length, capacity)
                      : -1;
}
