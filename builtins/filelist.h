// File lists, names and masks shared by the file-management functions.
//
// A file list is a string of specifications separated by the file-list
// delimiter (tab unless a script chose another), a tab or `|`; separators at
// the ends and in runs are skipped. An entry is at most 279
// characters and may hold `*` and `?` in its last component. Every function
// works on full UTF-16 paths: a multibyte argument is widened once at entry.
#pragma once
#include "dispatch.h"
#include <cstdint>
#include <type_traits>

constexpr int ENTRY_MAX = 279;      // characters of one entry
constexpr int PATH_UNITS = 1024;   // room for a full path and its mapping

struct WPath {
    wchar_t s[PATH_UNITS];
};

// What the directory (or the attribute query) said about one file.
struct FileFacts {
    bool exists;
    DWORD attrs;
    uint64_t size;
    FILETIME created, accessed, written;
};

// Expansion flags.
enum : unsigned {
    LIST_MISSING_OK = 1,  // a missing file or an empty match is skipped, no error
    LIST_NO_WILD = 2,     // wildcards refused (3322)
    LIST_DIRS = 4,        // wildcards select directories instead of files
};

// One file of the expansion: false (with ctx->error set, or a cancel) ends
// the walk.
using FileStep = bool (*)(void* self, const wchar_t* path, const FileFacts& facts);

// Hands every file of `list` to `step`, in order. An entry without
// wildcards is handed over as its full path, existing or not (unless
// LIST_MISSING_OK skips it); a wildcard one as every matching entry, the
// matches all taken before the first is handed over, so that files the step
// creates are never matched by the same call. An empty match fails with 1002
// unless LIST_MISSING_OK. Answers false when a step or the expansion failed.
bool files_walk(EngineContext* ctx, const wchar_t* list, unsigned flags, FileStep step,
                void* self);

template <typename F>
bool files_each(EngineContext* ctx, const wchar_t* list, unsigned flags, F&& f)
{
    using Fn = std::remove_reference_t<F>;
    return files_walk(
        ctx, list, flags,
        [](void* self, const wchar_t* path, const FileFacts& facts) {
            return (*static_cast<Fn*>(self))(path, facts);
        },
        &f);
}

// The facts of one path (exists false when the system does not know it).
FileFacts files_facts(const wchar_t* path);

// Whether the last component of `s` holds `*` or `?`.
bool files_has_wild(const wchar_t* s);

// The full path of `name` into out (3054 when too long, 1323 when the
// system can't expand it).
bool files_full_path(EngineContext* ctx, const wchar_t* name, WPath* out);

// Maps the source full path through the destination mask (1324 when it
// can't be mapped).
bool files_map_name(EngineContext* ctx, const wchar_t* source, const wchar_t* mask, WPath* out);

// Whether a long name matches a wildcard pattern by the context's re-check
// mode (0: the engine's matcher, 1: trust the system, 2: PathMatchSpecW).
bool files_name_matches(EngineContext* ctx, const wchar_t* name, const wchar_t* pattern);

// Position just past the directory part of a path (after the last `\`, `/`
// or the drive colon).
const wchar_t* files_name_part(const wchar_t* path);

// The settings (IntControl): each setter answers the previous value; a
// negative value only asks.
wchar_t files_delimiter(const EngineContext* ctx);
int32_t files_set_delimiter(EngineContext* ctx, int32_t ch);
int32_t files_set_list_hidden(EngineContext* ctx, int32_t on);
int32_t files_set_recheck(EngineContext* ctx, int32_t mode);
int32_t files_set_background(EngineContext* ctx, int32_t on);

// Applies attribute letters (FileAttrSet's rules) to one file (fileattr.cpp).
bool files_apply_letters(const wchar_t* path, const char* letters);
// The "RASH" form of attribute bits, '-' for each clear one (5 bytes).
void files_attr_letters(DWORD attrs, char out[5]);
// A time stamp as local-time YmdHms text (at least 64 bytes; filetime.cpp).
int files_ymdhms(EngineContext* ctx, const FILETIME& t, char* out);

// Argument i as UTF-16 text: on NT the dispatcher already made it so; a
// multibyte argument is widened into the argument record. 3820 on failure.
const wchar_t* arg_wpath(CallDesc* c, int i);

// Answers a UTF-16 string result.
inline void ret_wpath(CallDesc* c, const wchar_t* s) { ret_wtext(c, s); }

// A growing block of the process heap (lists of names and results).
class Grow {
public:
    Grow() = default;
    ~Grow();
    Grow(const Grow&) = delete;
    Grow& operator=(const Grow&) = delete;
    // Appends n bytes; false when memory is short.
    bool add(const void* p, size_t n);
    char* data() const { return p_; }
    size_t size() const { return n_; }
    void shrink(size_t n) { n_ = n < n_ ? n : n_; }

private:
    char* p_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};
