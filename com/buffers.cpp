// Binary buffers as COM arguments, by the type BinaryOleType set on them:
// the hundreds digit is the direction (1 in, 2 out, 3 both), the rest the
// data type of this table. A buffer passed out (2 or 3) goes by reference,
// and what the object leaves there is copied back into the buffer.
#include "com.h"
#include "binary.h"
#include "msgids.h"
#include "scratch.h"
#include <cstring>

namespace {

struct OleBufferType {
    VARTYPE vt;   // VT_BSTR, or the element type of a one-dimensional array
    bool ansi;    // a BSTR made from the bytes as text in the engine's code page
};

// Data types 1 to 11; VT_EMPTY marks one that is not supported.
constexpr OleBufferType ole_buffer_types[12] = {
    {VT_EMPTY, false},  // 0: none
    {VT_UI1, false},    // 1: array of bytes
    {VT_BSTR, true},    // 2: string, the bytes as ANSI text
    {VT_BSTR, false},   // 3: string, the bytes as UTF-16 text
    {VT_I2, false},     // 4: array of 16-bit integers
    {VT_I4, false},     // 5: array of 32-bit integers
    {VT_R4, false},     // 6: array of single-precision floats
    {VT_R8, false},     // 7: array of double-precision floats
    {VT_UI2, false},    // 8: array of unsigned 16-bit integers
    {VT_UI4, false},    // 9: array of unsigned 32-bit integers
    {VT_I1, false},     // 10: array of signed bytes
    {VT_EMPTY, false},  // 11: array of variants: not supported
};

}  // namespace

bool com_binary_to_variant(EngineContext* ctx, int32_t handle, VARIANT* out)
{
    VariantInit(out);
    BinBuf* b = binary_get(ctx, handle);
    if (!b)
        return false;
    if (!b->ole_type) {
        ctx->error = MSG_BINOLETYPE_NOT_SET;
        return false;
    }
    const OleBufferType& t = ole_buffer_types[b->ole_type < 12 ? b->ole_type : 0];
    if (t.vt == VT_EMPTY) {
        ctx->error = MSG_BINOLETYPE_UNSUPPORTED;
        return false;
    }
    if (t.vt == VT_BSTR) {
        BSTR s;
        if (t.ansi) {
            const UINT cp = engine_code_page(ctx);
            int n = b->eod ? MultiByteToWideChar(cp, 0, (const char*)b->data, (int)b->eod, nullptr, 0) : 0;
            s = SysAllocStringLen(nullptr, (UINT)n);
            if (s && n)
                MultiByteToWideChar(cp, 0, (const char*)b->data, (int)b->eod, s, n);
        } else {
            s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(b->data), b->eod / 2);
        }
        if (!s) {
            ctx->error = MSG_COM_OUT_OF_MEMORY;
            return false;
        }
        out->vt = VT_BSTR;
        out->bstrVal = s;
        return true;
    }
    UINT width = 0;
    switch (t.vt) {
    case VT_UI1: case VT_I1: width = 1; break;
    case VT_I2: case VT_UI2: width = 2; break;
    case VT_I4: case VT_UI4: case VT_R4: width = 4; break;
    default: width = 8; break;
    }
    SAFEARRAY* sa = SafeArrayCreateVector(t.vt, 0, b->eod / width);
    if (!sa) {
        ctx->error = MSG_COM_OUT_OF_MEMORY;
        return false;
    }
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(sa, &data))) {
        memcpy(data, b->data, (b->eod / width) * width);
        SafeArrayUnaccessData(sa);
    }
    out->vt = VT_ARRAY | t.vt;
    out->parray = sa;
    return true;
}

bool com_binary_passed_out(EngineContext* ctx, int32_t handle)
{
    BinBuf* b = binary_find(ctx, handle);
    return b && b->ole_type && (b->ole_dir & 2);
}

void com_binary_copy_back(EngineContext* ctx, int32_t handle, const VARIANT* v)
{
    BinBuf* b = binary_find(ctx, handle);
    if (!b)
        return;
    Variant d;
    if (FAILED(VariantCopyInd(&d.v, const_cast<VARIANT*>(v))))
        return;
    if (d.v.vt == VT_BSTR) {
        const BSTR s = d.v.bstrVal;
        const UINT len = s ? SysStringLen(s) : 0;
        const OleBufferType& t = ole_buffer_types[b->ole_type < 12 ? b->ole_type : 0];
        if (t.ansi) {
            int n = len ? WideCharToMultiByte(engine_code_page(ctx), 0, s, (int)len, (char*)b->data,
                                              (int)b->size, nullptr, nullptr)
                        : 0;
            b->eod = (uint32_t)n;
        } else {
            uint32_t bytes = len * 2 < b->size ? len * 2 : b->size & ~1u;
            memcpy(b->data, s, bytes);
            b->eod = bytes;
        }
        return;
    }
    if (!(d.v.vt & VT_ARRAY) || !d.v.parray)
        return;
    SAFEARRAY* sa = d.v.parray;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, 1, &lo);
    SafeArrayGetUBound(sa, 1, &hi);
    uint64_t bytes = (uint64_t)(hi - lo + 1) * SafeArrayGetElemsize(sa);
    if (bytes > b->size)
        bytes = b->size;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(sa, &data))) {
        memcpy(b->data, data, (size_t)bytes);
        SafeArrayUnaccessData(sa);
        b->eod = (uint32_t)bytes;
    }
}
