// Binary buffers and the world outside: files (BinaryRead, BinaryWrite and
// their ranged forms), the clipboard (BinaryClipGet, BinaryClipPut), zlib
// compression (BinaryComp, BinaryUncomp) and checksums (BinaryChecksum).
//
// Data that arrives from outside lands in a work block first and is copied
// into the buffer only once it is complete, so a failed read or a damaged
// compressed block leaves the buffer as it was.
#include "binary.h"
#include "sysmem.h"
#include "quiet.h"
#include "fileio.h"
#include "msgids.h"
#include "syserr.h"
#include "textkit.h"
#include <wincrypt.h>
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// --- files

struct File {
    HANDLE h;
    explicit File(HANDLE handle) : h(handle) {}
    ~File()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens the file named by argument i (UTF-16 on the NT family); 1077 with
// the system's reason on failure.
HANDLE open_arg(CallDesc* c, int i, DWORD access, DWORD share, DWORD disposition)
{
    HANDLE h;
    DWORD error;
    {
        QuietErrors quiet;
        h = (c->args[i].type & VT_KWSTR)
                ? CreateFileW(arg_wtext(c, i), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr)
                : CreateFileA(arg_text(c, i), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
    }
    if (h == INVALID_HANDLE_VALUE) {
        c->ctx->error = MSG_FILEOPEN_FAILED;
        err_append_system(c->ctx, "CreateFile", error);
    }
    return h;
}

int64_t size_of(HANDLE h)
{
    LARGE_INTEGER size;
    return GetFileSizeEx(h, &size) ? size.QuadPart : -1;
}

bool read_all(HANDLE h, uint8_t* to, uint32_t n, uint32_t* got)
{
    *got = 0;
    while (*got < n) {
        DWORD step = 0;
        if (!ReadFile(h, to + *got, n - *got, &step, nullptr))
            return false;
        if (!step)
            break;  // the file shrank
        *got += step;
    }
    return true;
}

bool write_all(HANDLE h, const uint8_t* from, uint32_t n)
{
    for (uint32_t done = 0; done < n;) {
        DWORD step = 0;
        if (!WriteFile(h, from + done, n - done, &step, nullptr) || !step)
            return false;
        done += step;
    }
    return true;
}

// Reads `n` bytes of the file into the buffer at `off` (through a work
// block); answers the bytes read, or -1 with `code` set.
int64_t read_into(CallDesc* c, HANDLE h, BinBuf* b, uint32_t off, uint32_t n, int code)
{
    Scratch work(n);
    if (!work) {
        c->ctx->error = MSG_NO_MEMORY;
        return -1;
    }
    uint32_t got;
    if (!read_all(h, work.as<uint8_t>(), n, &got)) {
        c->ctx->error = code;
        err_append_system(c->ctx, "ReadFile", GetLastError());
        return -1;
    }
    memcpy(b->data + off, work.as<uint8_t>(), got);
    return got;
}

// The whole file to offset 0; the EOD becomes its size.
void bin_read(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    File f(open_arg(c, 2, GENERIC_READ, fileio_read_share(c->ctx), OPEN_EXISTING));
    if (!f.ok())
        return;
    int64_t size = size_of(f.h);
    if (size < 0) {
        c->ctx->error = MSG_BINREAD_ERROR;
        err_append_system(c->ctx, "GetFileSizeEx", GetLastError());
        return;
    }
    if (size > b->size) {
        c->ctx->error = MSG_BINARYREAD_TOO_LARGE;
        return;
    }
    int64_t got = read_into(c, f.h, b, 0, (uint32_t)size, MSG_BINREAD_ERROR);
    if (got < 0)
        return;
    b->eod = (uint32_t)got;
    ret_int(c, (int32_t)got);
}

// The bytes up to the EOD, into a new or emptied file.
void bin_write(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    File f(open_arg(c, 2, GENERIC_WRITE, fileio_write_share(c->ctx), CREATE_ALWAYS));
    if (!f.ok())
        return;
    if (!write_all(f.h, b->data, b->eod)) {
        c->ctx->error = MSG_BINWRITE_ERROR;
        err_append_system(c->ctx, "WriteFile", GetLastError());
        return;
    }
    ret_int(c, (int32_t)b->eod);
}

bool seek(CallDesc* c, HANDLE h, int64_t off)
{
    LARGE_INTEGER to;
    to.QuadPart = off;
    if (SetFilePointerEx(h, to, nullptr, FILE_BEGIN))
        return true;
    c->ctx->error = MSG_BIN_SEEK_ERROR;
    err_append_system(c->ctx, "SetFilePointerEx", GetLastError());
    return false;
}

// BinaryReadEx(h, buffer off, file, file off, count): count -1 reads the
// rest of the file. A range past the end of the file reads what is there.
void bin_read_ex(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t off = arg_int(c, 2), file_off = arg_int(c, 4), count = arg_int(c, 5);
    if (off < 0 || file_off < 0)
        ctx->error = MSG_BIN_BAD_OFFSET;
    else if (count < -1)
        ctx->error = MSG_BIN_BAD_COUNT;
    else if ((uint32_t)off >= b->size)
        ctx->error = MSG_BIN_OFFSET_PAST_END;
    if (ctx->error)
        return;
    File f(open_arg(c, 3, GENERIC_READ, fileio_read_share(ctx), OPEN_EXISTING));
    if (!f.ok())
        return;
    int64_t size = size_of(f.h);
    if (size < 0 || file_off > size) {
        ctx->error = MSG_BIN_OFFSET_PAST_EOF;
        return;
    }
    int64_t want = count == -1 ? size - file_off : count;
    if (want > 0x7FFFFFFF) {
        ctx->error = MSG_BINREADEX_TOO_LARGE;
        return;
    }
    if (off + want > b->size) {
        ctx->error = MSG_BIN_COUNT_PAST_END;
        return;
    }
    if (!seek(c, f.h, file_off))
        return;
    uint32_t n = (uint32_t)(want < size - file_off ? want : size - file_off);
    int64_t got = read_into(c, f.h, b, (uint32_t)off, n, MSG_BINREAD_ERROR);
    if (got < 0)
        return;
    binary_raise_eod(b, (uint64_t)off + (uint64_t)got);
    ret_int(c, (int32_t)got);
}

// BinaryWriteEx(h, buffer off, file, file off, count): `count` bytes of the
// data (-1: up to the EOD) into the file at `file off` (-1: at its end); the
// file is made when missing and never truncated.
void bin_write_ex(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    int32_t off = arg_int(c, 2), file_off = arg_int(c, 4), count = arg_int(c, 5);
    if (file_off < -1) {
        ctx->error = MSG_BIN_BAD_OFFSET;
        return;
    }
    if (count == -1 && off >= 0)
        count = b->eod > (uint32_t)off ? (int32_t)(b->eod - off) : 0;
    if (!binary_check_ranges(ctx, {{b, off, true}}, count))
        return;
    File f(open_arg(c, 3, GENERIC_WRITE, fileio_write_share(ctx), OPEN_ALWAYS));
    if (!f.ok())
        return;
    int64_t size = size_of(f.h);
    if (size < 0 || file_off > size) {
        ctx->error = MSG_BIN_OFFSET_PAST_EOF;
        return;
    }
    if (!seek(c, f.h, file_off == -1 ? size : file_off))
        return;
    if (!write_all(f.h, b->data + off, (uint32_t)count)) {
        ctx->error = MSG_BINWRITE_ERROR;
        err_append_system(ctx, "WriteFile", GetLastError());
        return;
    }
    ret_int(c, count);
}

// --- the clipboard

// Formats whose clipboard data is a block of global memory.
bool memory_format(int32_t f)
{
    switch (f) {
    case CF_BITMAP: case CF_METAFILEPICT: case CF_PALETTE: case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY: case CF_DSPBITMAP: case CF_DSPMETAFILEPICT: case CF_DSPENHMETAFILE:
        return false;
    default:
        return f > 0 && f <= 0xFFFF && !(f >= CF_PRIVATEFIRST && f <= CF_GDIOBJLAST);
    }
}

// Text formats end in a terminator that is not part of the data.
size_t terminator_of(int32_t f)
{
    return f == CF_UNICODETEXT ? 2 : (f == CF_TEXT || f == CF_OEMTEXT) ? 1 : 0;
}

// The clipboard, open for the life of the guard. Another program may hold
// it for a moment: ten tries 50 ms apart.
struct Clipboard {
    bool open = false;
    HWND temp = nullptr;
    explicit Clipboard(HWND owner)
    {
        // Data can only be put with an owner window.
        if (!owner)
            owner = temp = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         nullptr, nullptr);
        for (int i = 0; i < 10 && !(open = OpenClipboard(owner)); i++)
            Sleep(50);
    }
    ~Clipboard()
    {
        if (open)
            CloseClipboard();
        if (temp)
            DestroyWindow(temp);
    }
};

HWND owner_of(EngineContext* ctx) { return ctx->host_window ? ctx->host_window : ctx->main_window; }

// The buffer and format arguments of both clipboard functions.
BinBuf* clip_args(CallDesc* c, int32_t* format)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return nullptr;
    *format = arg_int(c, 2);
    if (!memory_format(*format)) {
        c->ctx->error = MSG_BINCLIP_BAD_FORMAT;
        return nullptr;
    }
    return b;
}

// BinaryClipGet(h, format): the clipboard's data of the format into the
// buffer at 0 (a text without its terminator); answers its size, the new EOD.
void bin_clip_get(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t format;
    BinBuf* b = clip_args(c, &format);
    if (!b)
        return;
    Clipboard clip(owner_of(ctx));
    if (!clip.open) {
        ctx->error = MSG_BINCLIP_OPEN_FAILED;
        return;
    }
    if (!IsClipboardFormatAvailable((UINT)format)) {
        ctx->error = MSG_BINCLIPGET_NO_FORMAT;
        return;
    }
    HANDLE data = GetClipboardData((UINT)format);
    const uint8_t* p = data ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
    if (!p) {
        ctx->error = MSG_BINCLIPGET_READ_FAILED;
        return;
    }
    size_t n = GlobalSize(data);
    if (size_t unit = terminator_of(format)) {
        size_t len = 0;
        while (len + unit <= n && (p[len] | (unit == 2 ? p[len + 1] : 0)))
            len += unit;
        n = len;
    }
    if (n > b->size)
        ctx->error = MSG_BINCLIPGET_TOO_LARGE;
    else {
        memcpy(b->data, p, n);
        b->eod = (uint32_t)n;
        ret_int(c, (int32_t)n);
    }
    GlobalUnlock(data);
}

// BinaryClipPut(h, format): the data up to the EOD replaces the clipboard's
// contents (a text format gets its terminator); answers the bytes put.
void bin_clip_put(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t format;
    BinBuf* b = clip_args(c, &format);
    if (!b)
        return;
    size_t term = terminator_of(format);
    HGLOBAL block = sys_global_alloc(GMEM_MOVEABLE | GMEM_ZEROINIT, b->eod + term + (b->eod ? 0 : 1));
    uint8_t* p = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!p) {
        if (block)
            GlobalFree(block);
        ctx->error = MSG_BINCLIPPUT_NO_MEMORY;
        return;
    }
    memcpy(p, b->data, b->eod);
    GlobalUnlock(block);
    Clipboard clip(owner_of(ctx));
    if (!clip.open) {
        GlobalFree(block);
        ctx->error = MSG_BINCLIP_OPEN_FAILED;
        return;
    }
    if (!EmptyClipboard() || !SetClipboardData((UINT)format, block)) {
        DWORD error = GetLastError();
        GlobalFree(block);  // still ours: the clipboard took nothing
        ctx->error = MSG_BINCLIPPUT_FAILED;
        err_append_system(ctx, "SetClipboardData", error);
        return;
    }
    ret_int(c, (int32_t)b->eod);
}

// --- compression: one zlib stream of the source's data, to the start of
// the target

void bin_comp(CallDesc* c)
{
    BinBuf* from = binary_arg(c, 1);
    BinBuf* to = from ? binary_arg(c, 2) : nullptr;
    if (!to)
        return;
    int level = arg_int(c, 3);
    uLong bound = compressBound(from->eod);
    // Straight into the target when nothing can fail after the first byte
    // is written: a target of its own, large enough for any outcome.
    bool direct = to != from && to->size >= bound;
    Scratch work;
    if (!direct && !work.reset(to->size < bound ? to->size : bound)) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    uint8_t* out = direct ? to->data : work.as<uint8_t>();
    uLongf len = direct ? to->size : (to->size < bound ? to->size : bound);
    if (compress2(out, &len, from->data, from->eod, level) != Z_OK) {
        c->ctx->error = MSG_BINCOMP_FAILED;
        return;
    }
    if (!direct)
        memcpy(to->data, out, len);
    to->eod = (uint32_t)len;
    ret_int(c, (int32_t)len);
}

void bin_uncomp(CallDesc* c)
{
    BinBuf* from = binary_arg(c, 1);
    BinBuf* to = from ? binary_arg(c, 2) : nullptr;
    if (!to)
        return;
    Scratch work(to->size);
    if (!work) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    uLongf len = to->size;
    if (uncompress(work.as<uint8_t>(), &len, from->data, from->eod) != Z_OK) {
        c->ctx->error = MSG_BINUNCOMP_FAILED;
        return;
    }
    memcpy(to->data, work.as<uint8_t>(), len);
    to->eod = (uint32_t)len;
    ret_int(c, (int32_t)len);
}

// --- checksums over the data

// MD5 through the system's cryptographic provider.
bool md5(const uint8_t* data, uint32_t n, uint8_t digest[16])
{
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return false;
    HCRYPTHASH hash = 0;
    DWORD len = 16;
    bool ok = CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
              CryptHashData(hash, data, n, 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &len, 0) && len == 16;
    if (hash)
        CryptDestroyHash(hash);
    CryptReleaseContext(prov, 0);
    return ok;
}

// CRC-16 with the reflected polynomial A001, starting from 0.
uint16_t crc16(const uint8_t* p, uint32_t n)
{
    static const struct Table {
        uint16_t t[256];
        constexpr Table() : t()
        {
            for (int i = 0; i < 256; i++) {
                uint16_t v = (uint16_t)i;
                for (int k = 0; k < 8; k++)
                    v = (v & 1) ? (uint16_t)((v >> 1) ^ 0xA001) : (uint16_t)(v >> 1);
                t[i] = v;
            }
        }
    } table;
    uint16_t crc = 0;
    for (uint32_t i = 0; i < n; i++)
        crc = (uint16_t)((crc >> 8) ^ table.t[(crc ^ p[i]) & 0xFF]);
    return crc;
}

// Type 0 MD5 as four groups of eight hex digits joined by '-', 1 CRC-16 as
// four hex digits, 2 CRC-32 (the standard one) as eight; lower case.
void bin_checksum(CallDesc* c)
{
    BinBuf* b = binary_arg(c, 1);
    if (!b)
        return;
    char text[40];
    switch (arg_int(c, 2)) {
    case 0: {
        uint8_t d[16];
        if (!md5(b->data, b->eod, d)) {
            c->ctx->error = MSG_NO_MEMORY;
            err_append_system(c->ctx, "CryptCreateHash", GetLastError());
            return;
        }
        char* o = text;
        for (int i = 0; i < 16; i++) {
            if (i && i % 4 == 0)
                *o++ = '-';
            o += snprintf(o, 3, "%02x", d[i]);
        }
        break;
    }
    case 1:
        snprintf(text, sizeof text, "%04x", crc16(b->data, b->eod));
        break;
    case 2:
        snprintf(text, sizeof text, "%08lx", crc32(0L, b->data, b->eod));
        break;
    default:
        c->ctx->error = MSG_BINCHECKSUM_BAD_REQUEST;
        return;
    }
    ret_text(c, text);
}

const BuiltinEntry entries[] = {
    {"binarychecksum", bin_checksum},
    {"binaryclipget", bin_clip_get},
    {"binaryclipput", bin_clip_put},
    {"binarycomp", bin_comp},
    {"binaryread", bin_read},
    {"binaryreadex", bin_read_ex},
    {"binaryuncomp", bin_uncomp},
    {"binarywrite", bin_write},
    {"binarywriteex", bin_write_ex},
};

}  // namespace

extern const BuiltinFamily family_binary_io = {"binary io", entries, std::size(entries)};
