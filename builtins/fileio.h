// Line-oriented file access through handles (FileOpen, FileRead, FileWrite,
// FileClose) and whole-file reads and writes (FileGet, FilePut and their
// Unicode forms).
//
// A context holds 128 handles: ctx->files[i] is the system handle of entry
// i (0 when free) and also the number the script receives; ctx->file_state[i]
// holds the rest of the entry.
#pragma once
#include "context.h"
#include <cstdint>

// Mode flags of a handle.
enum : uint8_t {
    FILE_READ = 1,
    FILE_AT_END = 2,     // the reader met the end of the file
    FILE_WRITE = 4,
    FILE_PAST_END = 8,   // "*EOF*" was answered
    FILE_WRITTEN = 16,   // something was written
};

// File encodings.
enum : uint8_t {
    FILE_ANSI = 0,
    FILE_UTF16LE = 1,
    FILE_UTF16BE = 2,
};

// Closes every open handle of the context and frees its buffer (at context
// release).
void fileio_close_all(EngineContext* ctx);

// The settings. Each setter stores a new value and answers the previous one;
// the value that only asks is given with each.
//
// Share modes (FILE_SHARE_* bits) used to open files for reading (default
// FILE_SHARE_READ) and for writing (default 0, exclusive); negative asks.
int32_t fileio_set_read_share(EngineContext* ctx, int32_t mode);
int32_t fileio_set_write_share(EngineContext* ctx, int32_t mode);
// Read buffer size in characters for files opened afterwards; any value
// below 1 means the size of the file (default -2); -1 asks.
int32_t fileio_set_buffer_size(EngineContext* ctx, int32_t size);
// Line terminator that FileWrite writes: 0 nothing, 1 CR LF (default), 2 LF,
// 3 CR, 4 tab; negative asks, a value above 4 is ignored.
int32_t fileio_set_terminator(EngineContext* ctx, int32_t code);

uint32_t fileio_read_share(const EngineContext* ctx);
uint32_t fileio_write_share(const EngineContext* ctx);
int32_t fileio_buffer_size(const EngineContext* ctx);
int32_t fileio_terminator(const EngineContext* ctx);
