// Binary buffers: fixed-size blocks of bytes that scripts allocate by
// handle, fill, search, convert and write back.
//
// A context holds BINARY_BUFFERS entries (ctx->binary). The script sees
// entry i as the handle BINARY_HANDLE_BASE + i, an integer whose value
// carries the binary-buffer mark (VT_KINT | VT_KBINBUF). Each entry's block
// is zero-filled when allocated and stays locked until it is freed; its end
// of data (EOD) counts the meaningful bytes, from 0 up to the size.
//
// The family is split by concern: binary.cpp (the table, peek and poke,
// copies and bitwise operations, strings and hex), binary_search.cpp (the
// index functions, counting, replacing), binary_tags.cpp (the tag
// structure), binary_io.cpp (files, clipboard, compression, checksums),
// binary_records.cpp (hashed and sorted records, translation, conversion,
// arrays).
#pragma once
#include "context.h"
#include "dispatch.h"
#include <cstddef>
#include <cstdint>
#include <initializer_list>

using BinBuf = EngineContext::BinaryBuffer;

constexpr int32_t BINARY_HANDLE_BASE = 987659;

// The entry a handle names, or null when the handle is out of range or its
// entry is free (no error is set).
BinBuf* binary_find(EngineContext* ctx, int32_t handle);
// The same, failing with 3023.
BinBuf* binary_get(EngineContext* ctx, int32_t handle);
int32_t binary_handle(const EngineContext* ctx, const BinBuf* b);
// Allocates a zero-filled buffer of `size` bytes in the first free entry;
// answers its handle, or 0 with 3024 (no free entry) or 1126.
int32_t binary_alloc(EngineContext* ctx, int64_t size);
// Frees the buffer of a handle; false when there is none.
bool binary_free(EngineContext* ctx, int32_t handle);
// Frees every buffer of the context (at the end of a run and at release).
void binary_free_all(EngineContext* ctx);

// Raises the EOD to `end` (at most the size) when it lies below.
inline void binary_raise_eod(BinBuf* b, uint64_t end)
{
    if (end > b->eod)
        b->eod = end < b->size ? (uint32_t)end : b->size;
}

// One byte range of a range check: `count` bytes at `off` of `b`, which must
// lie within the EOD too when `data` is set (bytes that are read).
struct BinRange {
    const BinBuf* b;
    int32_t off;
    bool data;
};
// The shared checks of the range functions, in this order over all ranges:
// a negative offset 1548, a negative count 1549, an offset at or beyond the
// size 1543, an end beyond the size 1544, an offset at or beyond the EOD
// 1550, an end beyond the EOD 1551. False with the code set.
bool binary_check_ranges(EngineContext* ctx, std::initializer_list<BinRange> ranges,
                         int32_t count);

// Worker helpers: argument i as a buffer handle (3023 when it names none),
// and a handle result with the buffer mark.
BinBuf* binary_arg(CallDesc* c, int i);
void ret_binary_handle(CallDesc* c, int32_t handle);

// The system's upper-casing of every byte value (for the comparisons that
// ignore case).
struct ByteFold {
    ByteFold();
    uint8_t up[256];
};

// Searching the data for the `m` bytes of `needle`, matches ending by `end`:
// forward answers the first match starting at or after `from`, backward the
// last match whose last byte lies at or before `from` (scanning down to 0);
// -1 when there is none. With `fold`, bytes are compared through it. An
// empty needle finds the next (previous) byte other than 0.
int64_t binary_search_fwd(const uint8_t* data, uint32_t from, uint32_t end, const uint8_t* needle,
                          size_t m, const ByteFold* fold);
int64_t binary_search_back(const uint8_t* data, uint32_t from, uint32_t end,
                           const uint8_t* needle, size_t m, const ByteFold* fold);

// Digits of a hex text: its byte count, or -1 when its length is odd or it
// holds a character that is no hex digit.
int64_t binary_hex_bytes(const char* hex, size_t len);
// Writes the bytes of a checked hex text to `out`.
void binary_hex_decode(const char* hex, size_t len, uint8_t* out);
