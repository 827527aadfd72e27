/*
 * Reads a file whole and decodes it as text. file_read_all reads the handle to its end into a
 * buffer that doubles as it fills, and ends the data with four zero bytes. file_text then reads
 * the leading byte-order mark, counting only the marks the caller allows. UTF-16LE is used where
 * it lies, UTF-16BE is swapped in place, UTF-8 is converted into the FileText's own buffer, and
 * anything else is kept as narrow bytes. The pointers in FileText can point into the read data, so
 * that data must outlive them.
 */
#include "filetext.h"
#include "msgids.h"
#include "syserr.h"
#include <cstring>

bool file_read_all(EngineContext* ctx, HANDLE h, size_t block, Scratch& data, size_t* size)
{
    // Into a buffer that doubles as the blocks come.
    size_t n = 0, room = 0;
    for (;;) {
        // There must be room for a whole block plus the four zero bytes. With block 4096, the
        // first buffer is 8196 bytes; after two full reads only 4 bytes are left, so it grows to
        // 16392.
        if (room - n < block + 4) {
            size_t want = room ? room * 2 : block * 2 + 4;
            Scratch grown(want);
            // A size above 0x7FFFFFFF is refused in the same way as a failed allocation.
            if (!grown || want > 0x7FFFFFFF) {
                ctx->error = MSG_NO_MEMORY;
                return false;
            }
            if (n)
                memcpy(grown.get(), data.get(), n);
            // The grown buffer takes the place of the old one, after the bytes read so far have
            // been copied into it.
            data.take(grown);
            room = want;
        }
        DWORD got = 0;
        if (!ReadFile(h, data.as<char>() + n, (DWORD)block, &got, nullptr)) {
            ctx->error = MSG_FILE_READ_ERROR;
            err_append_system(ctx, "ReadFile", GetLastError());
            return false;
        }
        // ReadFile answering zero bytes marks the end of the file.
        if (got == 0)
            break;
        n += got;
    }
    // The four zero bytes end the text both as narrow text and as UTF-16.
    memset(data.as<char>() + n, 0, 4);
    *size = n;
    return true;
}

void swap_bytes(wchar_t* s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        s[i] = (wchar_t)((s[i] << 8) | ((s[i] >> 8) & 0xFF));
}

bool file_text(uint8_t* p, size_t size, unsigned marks, FileText* t)
{
    if ((marks & MARK_UTF16LE) && size >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        t->wide = reinterpret_cast<const wchar_t*>(p + 2);
        // The integer division drops an odd trailing byte.
        t->len = (size - 2) / 2;
        return true;
    }
    if ((marks & MARK_UTF16BE) && size >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        wchar_t* w = reinterpret_cast<wchar_t*>(p + 2);
        t->len = (size - 2) / 2;
        swap_bytes(w, t->len);
        t->wide = w;
        return true;
    }
    if ((marks & MARK_UTF8) && size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        const char* u = reinterpret_cast<const char*>(p + 3);
        // This first call only counts the UTF-16 units needed; text that is empty after the mark
        // gives 0.
        int n = size > 3 ? MultiByteToWideChar(CP_UTF8, 0, u, (int)(size - 3), nullptr, 0) : 0;
        // One more unit is kept for the terminator. A failed count for non-empty text answers
        // false.
        if ((size > 3 && n <= 0) || !t->converted.reset(((size_t)n + 1) * sizeof(wchar_t)))
            return false;
        wchar_t* w = t->converted.as<wchar_t>();
        if (n)
            MultiByteToWideChar(CP_UTF8, 0, u, (int)(size - 3), w, n);
        w[n] = 0;
        t->wide = w;
        t->len = (size_t)n;
        return true;
    }
    // When no allowed mark is found, the bytes are used as they are, including any mark the caller
    // did not allow.
    t->narrow = reinterpret_cast<const char*>(p);
    t->len = size;
    return true;
}
