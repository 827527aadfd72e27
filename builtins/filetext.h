// Whole files as text, for the functions that take a file in one piece
// (FileGet, FileGetW, ArrayFileGet, ArrayFileGetCsv): reading to the end,
// and the byte-order marks each caller recognises.
#pragma once
#include "scratch.h"
#include <cstddef>

// Reads from `h` to the end of the file in blocks of `block` bytes (a
// device or pipe has no size to ask). The data is followed by at least four
// zero bytes. False with ctx->error set (MSG_NO_MEMORY, or
// MSG_FILE_READ_ERROR with the system's reason).
bool file_read_all(EngineContext* ctx, HANDLE h, size_t block, Scratch& data, size_t* size);

// UTF-16 big-endian made little-endian (and back), in place.
void swap_bytes(wchar_t* s, size_t n);

// The byte-order marks a caller takes as the text's form.
enum : unsigned {
    MARK_UTF16LE = 1,  // FF FE
    MARK_UTF16BE = 2,  // FE FF: the text is swapped to little-endian in place
    MARK_UTF8 = 4,     // EF BB BF: the text is converted to UTF-16
};

// A file's text after its mark: UTF-16 (`wide`) when it starts with a mark
// of `marks`, else the bytes as multibyte text (`narrow`); `len` characters.
struct FileText {
    const char* narrow = nullptr;
    const wchar_t* wide = nullptr;
    size_t len = 0;
    Scratch converted;
};

// Decodes `size` bytes of `data` (which it may change) into `t`; false
// when memory is short or the UTF-8 is damaged.
bool file_text(uint8_t* data, size_t size, unsigned marks, FileText* t);
