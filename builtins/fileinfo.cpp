// FileInfoToArray and DirInfoToArray: what the folders know about the files
// (folders) of a list, one row each, in a two-dimensional array.
#include "arrays.h"
#include "filelist.h"
#include "hooks.h"
#include "heap.h"
#include "msgids.h"
#include <cwchar>
#include <iterator>

namespace {

enum Column { C_NAME, C_SIZE, C_WRITTEN, C_ACCESSED, C_CREATED, C_LETTERS, C_BITS, COLUMNS };

struct Row {
    FileFacts facts;
    size_t name;  // byte offset in the name pool
};

bool put(EngineContext* ctx, ArrayHeader* a, uint32_t row, int col, const ValueRecord& v)
{
    // Storage is row-major with COLUMNS (7) cells per row, so row 2, column C_SIZE (1) is cell 2 *
    // 7 + 1 = 15.
    return arr_store(ctx, &a->storage[row * COLUMNS + col], &v);
}

bool put_int(EngineContext* ctx, ArrayHeader* a, uint32_t row, int col, int32_t n)
{
    ValueRecord v;
    vars_init_value(&v);
    v.integer = n;
    return put(ctx, a, row, col, v);
}

// A size as FileSize answers it: an integer while it fits, else a float.
bool put_size(EngineContext* ctx, ArrayHeader* a, uint32_t row, int col, uint64_t n)
{
    // Sizes up to this bound are stored as a 32-bit integer; larger ones, such as 3,000,000,000,
    // are stored as a float.
    if (n <= 2147483645u)
        return put_int(ctx, a, row, col, (int32_t)n);
    ValueRecord v;
    vars_init_value(&v);
    v.type = VT_KFLOAT;
    v.real = (double)n;
    return put(ctx, a, row, col, v);
}

template <typename Ch>
bool put_text(EngineContext* ctx, ArrayHeader* a, uint32_t row, int col, const Ch* s)
{
    // Counts characters up to the terminating zero, which the copy below includes (n + 1
    // characters).
    size_t n = 0;
    while (s[n])
        n++;
    uint32_t off = VMalloc(ctx, (uint32_t)((n + 1) * sizeof(Ch)));
    if (!off) {
        ctx->error = MSG_OUT_OF_STRING_MEMORY;
        return false;
    }
    memcpy(ctx->heap_base + off, s, (n + 1) * sizeof(Ch));
    ValueRecord v;
    vars_init_value(&v);
    if constexpr (sizeof(Ch) == 1) {
        v.type = VT_KSTR;
        v.text = off;
    } else {
        v.type = VT_KWSTR;
        v.wtext = off;
    }
    bool ok = put(ctx, a, row, col, v);
    // The heap block is released whether or not the store succeeded.
    VFree(ctx, off);
    return ok;
}

// Columns: 0 the full name (flag 1: the name alone), 1 the size, 2 last
// write, 3 last access, 4 creation (YmdHms), 5 the "RASH" letters, 6 the
// attribute bits. Row 0 holds the number of rows that follow and their
// total size.
void info_to_array(CallDesc* c, bool dirs)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* list = arg_wpath(c, 1);
    if (!list)
        return;
    // The name-only form is chosen only when argument 2 is given and its lowest bit is set, so 3
    // gives names alone and 2 gives full paths.
    bool bare = arg_given(c, 2) && (arg_int(c, 2) & 1);
    Grow rows, names;
    uint64_t total = 0;
    unsigned flags = LIST_MISSING_OK | (dirs ? (unsigned)LIST_DIRS : 0u);
    bool ok = files_each(ctx, list, flags, [&](const wchar_t* path, const FileFacts& f) {
        // Returning true skips the entry and goes on. An entry is skipped when its directory bit
        // does not match the mode, so FileInfoToArray keeps only files and DirInfoToArray only
        // folders.
        if (((f.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) != dirs)
            return true;
        const wchar_t* name = bare ? files_name_part(path) : path;
        // The offset is taken before the name is added, so it marks where this name will start in
        // the pool.
        Row r{f, names.size()};
        if (!names.add(name, (wcslen(name) + 1) * sizeof(wchar_t)) || !rows.add(&r, sizeof r)) {
            ctx->error = MSG_NO_MEMORY;
            // Returning false stops files_each, and the function then leaves without setting a
            // result.
            return false;
        }
        // Folders add nothing to the total, and their size column below is 0.
        total += dirs ? 0 : f.size;
        return true;
    });
    if (!ok)
        return;
    uint32_t count = (uint32_t)(rows.size() / sizeof(Row));
    ValueRecord made{};
    // One extra row is made for the header row. A negative answer means creation failed, and the
    // function returns with no result.
    if (CreateMyArray(ctx, &made, (int32_t)count + 1, COLUMNS, 0, 0, 0, 0, 2) < 0)
        return;
    ArrayHeader* a = arr_header(made.text);
    ok = put_int(ctx, a, 0, C_NAME, (int32_t)count) && put_size(ctx, a, 0, C_SIZE, total);
    // The loop stops at the first failed store.
    for (uint32_t i = 0; ok && i < count; i++) {
        const Row& r = reinterpret_cast<const Row*>(rows.data())[i];
        const FileFacts& f = r.facts;
        char written[64], accessed[64], created[64], letters[5];
        files_ymdhms(ctx, f.written, written);
        files_ymdhms(ctx, f.accessed, accessed);
        files_ymdhms(ctx, f.created, created);
        files_attr_letters(f.attrs, letters);
        // Data rows start at 1 because row 0 holds the count and the total.
        uint32_t row = i + 1;
        ok = put_text(ctx, a, row, C_NAME, reinterpret_cast<const wchar_t*>(names.data() + r.name)) &&
             put_size(ctx, a, row, C_SIZE, dirs ? 0 : f.size) &&
             put_text(ctx, a, row, C_WRITTEN, written) && put_text(ctx, a, row, C_ACCESSED, accessed) &&
             put_text(ctx, a, row, C_CREATED, created) && put_text(ctx, a, row, C_LETTERS, letters) &&
             put_int(ctx, a, row, C_BITS, (int32_t)f.attrs);
    }
    // On any failure the partly filled array is released, so the script never receives a
    // half-built array.
    if (!ok) {
        arr_release(ctx, made.text);
        return;
    }
    c->result->text = made.text;
    c->result->type = VT_KARRAY;
}

void fn_fileinfotoarray(CallDesc* c) { info_to_array(c, false); }
void fn_dirinfotoarray(CallDesc* c) { info_to_array(c, true); }

const BuiltinEntry entries[] = {
    {"dirinfotoarray", fn_dirinfotoarray},
    {"fileinfotoarray", fn_fileinfotoarray},
};

}  // namespace

extern const BuiltinFamily family_fileinfo = {"fileinfo", entries, std::size(entries)};
