// The folder search. A search keeps one listing open at a time; with
// subfolders it queues their paths and lists them breadth-first.
#include "search.h"
#include "msgids.h"
#include <shlwapi.h>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace {

// Option bits of fnxOpen's third argument. FNX_FLAGS_END is one past the highest bit, so
// CFolderSearch::Open accepts only 0..127.
enum : uint32_t {
    FNX_HIDDEN = 1,
    FNX_SYSTEM = 2,
    FNX_WITH_FOLDERS = 4,
    FNX_FOLDERS_ONLY = 8,
    FNX_RECURSE = 16,
    FNX_NAME_ONLY = 32,
    FNX_KEEP_REDIRECTION = 64,
    FNX_FLAGS_END = 128,
};

const wchar_t LONG_PREFIX[] = L"\\\\?\\";

// True only for "." and "..", the entries a listing reports for the folder itself and its parent.
// They are never results and are never descended into.
bool is_dots(const wchar_t* name)
{
    return name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]));
}

// folder + pattern as the system takes it: a path of MAX_PATH characters or
// more gets the long-path prefix (the folder is absolute by then).
wchar_t* system_path(const wchar_t* folder, const wchar_t* pattern)
{
    // The prefix is added only when folder plus pattern reach MAX_PATH and the folder lacks it
    // already. A 258-character folder with "*.*" gives 261, so it is prefixed. A UNC folder
    // "\\srv\share\..." becomes "\\?\UNC\srv\share\..." by dropping its first backslash. The 16
    // spare characters hold the prefix and the terminator.
    size_t a = wcslen(folder), b = wcslen(pattern);
    bool prefix = a + b >= MAX_PATH && wcsncmp(folder, LONG_PREFIX, 4) != 0;
    bool unc = prefix && folder[0] == L'\\' && folder[1] == L'\\';
    wchar_t* p = static_cast<wchar_t*>(malloc((a + b + 16) * sizeof(wchar_t)));
    if (!p)
        return nullptr;
    p[0] = 0;
    if (unc) {
        wcscpy(p, L"\\\\?\\UNC");
        wcscat(p, folder + 1);  // \\server\share -> \\?\UNC\server\share
    } else {
        if (prefix)
            wcscpy(p, LONG_PREFIX);
        wcscat(p, folder);
    }
    wcscat(p, pattern);
    return p;
}

// Copies s into a buffer with room for `extra` more characters. Returns null when allocation
// fails; the caller frees the copy.
wchar_t* copy_text(const wchar_t* s, size_t extra)
{
    size_t n = wcslen(s);
    wchar_t* p = static_cast<wchar_t*>(malloc((n + extra + 1) * sizeof(wchar_t)));
    if (p)
        wcscpy(p, s);
    return p;
}

bool is_wow64()
{
    // The function is looked up by name, so when kernel32 lacks it the answer is false instead of
    // a load failure.
    typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, BOOL*);
    auto fn = reinterpret_cast<IsWow64Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow = FALSE;
    return fn && fn(GetCurrentProcess(), &wow) && wow;
}

// The size of kernel32.dll in the system folder, as the process sees it.
int64_t kernel_size()
{
    wchar_t path[MAX_PATH];
    // The buffer keeps 16 characters free for "\kernel32.dll" (13) and its terminator. The result
    // is -1 when the folder is unavailable or too long, or when the file cannot be examined.
    UINT n = GetSystemDirectoryW(path, MAX_PATH - 16);
    if (!n || n >= MAX_PATH - 16)
        return -1;
    wcscat(path, L"\\kernel32.dll");
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a))
        return -1;
    return ((int64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
}

}  // namespace

// ---------------------------------------------------------------- CWowReDir

CWowReDir::CWowReDir(bool active)
{
    // When inactive, both pointers stay null, so Disable and Restore do nothing.
    if (!active)
        return;
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    disable_ = reinterpret_cast<DisableFn>(
        reinterpret_cast<void*>(GetProcAddress(k, "Wow64DisableWow64FsRedirection")));
    revert_ = reinterpret_cast<RevertFn>(
        reinterpret_cast<void*>(GetProcAddress(k, "Wow64RevertWow64FsRedirection")));
    // Both functions are needed. If only one is found, disable_ is cleared so redirection is never
    // switched off without a way to restore it.
    if (!disable_ || !revert_)
        disable_ = nullptr;
}

void CWowReDir::Disable()
{
    // A second Disable while redirection is already off does nothing, so the state saved first is
    // the one Restore returns to.
    if (disable_ && !off_)
        off_ = disable_(&saved_) != FALSE;
}

void CWowReDir::Restore()
{
    // The destructor also calls Restore, so every exit from a method that disabled redirection
    // puts it back. Clearing off_ makes a repeated call do nothing.
    if (off_)
        revert_(saved_);
    off_ = false;
}

// ---------------------------------------------------------------- CFindFile

bool CFindFile::Open(const wchar_t* folder, const wchar_t* pattern, DWORD* error)
{
    // Close ends any earlier listing first, so reopening the same object never leaves a find
    // handle open.
    Close();
    folder_ = copy_text(folder, 0);
    wchar_t* path = folder_ ? system_path(folder, pattern) : nullptr;
    // A failure of either allocation is reported as ERROR_NOT_ENOUGH_MEMORY, which Start and
    // CFindContext::Next treat as an out-of-memory failure.
    if (!path) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    // FindFirstFileW already puts the first entry into data_, so after a successful Open, entry()
    // is a candidate before any Next.
    handle_ = FindFirstFileW(path, &data_);
    *error = open() ? 0 : GetLastError();
    free(path);
    return open();
}

// When the listing ends or fails, the handle is closed. Afterwards open() tells whether entries
// may remain, which CFindContext::Next uses to set more_.
bool CFindFile::Next()
{
    if (open() && FindNextFileW(handle_, &data_))
        return true;
    Close();
    return false;
}

void CFindFile::Close()
{
    if (open())
        FindClose(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

// ---------------------------------------------------------------- CFindContext

CFindContext::CFindContext(uint32_t flags, bool wow64) : flags_(flags), wow64_(wow64)
{
    // Each option removes one attribute from result_exclude_. For flags 17 (FNX_HIDDEN |
    // FNX_RECURSE), results exclude SYSTEM|DIRECTORY and descent excludes SYSTEM. Hidden folders
    // are then searched, system folders are skipped, and folders are not reported.
    if (flags & FNX_SYSTEM)
        result_exclude_ &= ~FILE_ATTRIBUTE_SYSTEM;
    if (flags & FNX_HIDDEN)
        result_exclude_ &= ~FILE_ATTRIBUTE_HIDDEN;
    if (flags & (FNX_WITH_FOLDERS | FNX_FOLDERS_ONLY))
        result_exclude_ &= ~FILE_ATTRIBUTE_DIRECTORY;
    // Descent ignores the directory bit, because every subfolder has it. Whether folders are
    // reported therefore does not decide whether they are searched.
    descent_exclude_ = result_exclude_ & ~FILE_ATTRIBUTE_DIRECTORY;
    // With FNX_FOLDERS_ONLY, Passes rejects every entry that lacks the directory attribute.
    if (flags & FNX_FOLDERS_ONLY)
        required_ = FILE_ATTRIBUTE_DIRECTORY;
}

CFindContext::~CFindContext()
{
    // Only the entries from head_ to head_ + count_ are still owned by the queue. Popped paths
    // were freed by Next.
    for (size_t i = 0; i < count_; ++i)
        free(queue_[head_ + i]);
    free(queue_);
}

// The name mask may not name a drive or folder; "*.*" when empty.
bool CFindContext::SetMask(const wchar_t* mask, int* error)
{
    // Separators and the colon are rejected with 203 even before an empty mask is accepted.
    if (wcschr(mask, L'\\') || wcschr(mask, L'/') || wcschr(mask, L':')) {
        *error = FNX_MASK_HAS_PATH;
        return false;
    }
    // An empty mask keeps the default "*.*".
    if (!*mask)
        return true;
    // mask_ holds MAX_PATH characters, so a 259-character mask fits with its terminator and a
    // 260-character one is refused with 201.
    if (wcslen(mask) >= MAX_PATH) {
        *error = FNX_BAD_PATH;
        return false;
    }
    wcscpy(mask_, mask);
    return true;
}

bool CFindContext::Push(const wchar_t* folder, size_t len)
{
    // Live entries occupy queue_[head_ .. head_+count_), and work is needed only when they reach
    // the array's end. With capacity 10, head 3 and count 7, the entries slide to 0..6 and nothing
    // grows. With head 0 and count 10, the array grows to 20.
    if (head_ + count_ == capacity_) {
        if (head_ > 0) {  // slide the live entries down before growing
            memmove(queue_, queue_ + head_, count_ * sizeof *queue_);
            head_ = 0;
        }
        if (count_ == capacity_) {
            size_t grown = capacity_ + 10;
            void* p = realloc(queue_, grown * sizeof *queue_);
            // If realloc fails, the old array and its entries stay valid and the caller reports
            // out of memory.
            if (!p)
                return false;
            queue_ = static_cast<wchar_t**>(p);
            capacity_ = grown;
        }
    }
    // len + 2 leaves room for the terminator and a backslash added when missing. Every queued path
    // therefore ends in one, which the concatenations in Take and Next rely on.
    wchar_t* copy = static_cast<wchar_t*>(malloc((len + 2) * sizeof(wchar_t)));
    if (!copy)
        return false;
    wmemcpy(copy, folder, len);
    copy[len] = 0;
    if (len == 0 || copy[len - 1] != L'\\')
        wcscat(copy, L"\\");
    queue_[head_ + count_++] = copy;
    return true;
}

wchar_t* CFindContext::Pop()
{
    // Returns null when the queue is empty. The returned string belongs to the caller, and the
    // slot before head_ is reclaimed by Push's slide.
    if (!count_)
        return nullptr;
    --count_;
    return queue_[head_++];
}

bool CFindContext::Start(const wchar_t* folder, int* error)
{
    // Redirection is off only for this call; the destructor restores it when redirect leaves
    // scope.
    CWowReDir redirect(wow64_ && !(flags_ & FNX_KEEP_REDIRECTION));
    redirect.Disable();
    size_t n = wcslen(folder);
    // The extra character is room for the backslash appended below.
    wchar_t* start = copy_text(folder, 1);
    if (!start) {
        *error = FNX_NO_MEMORY;
        return false;
    }
    if (n && start[n - 1] != L'\\' && start[n - 1] != L'/')
        wcscat(start, L"\\");
    CFindFile probe;
    DWORD sys = 0;
    // The probe only tests whether the folder can be listed. For any failure other than out of
    // memory, Start succeeds with nothing queued, so the first Next reports the search exhausted.
    bool listed = probe.Open(start, L"*.*", &sys);
    probe.Close();
    bool ok = true;
    if (listed) {
        // The first call returns the size needed including the terminator, and the second returns
        // the length without it. got > need means the path no longer fit, which is treated like a
        // failed call.
        DWORD need = GetFullPathNameW(start, 0, nullptr, nullptr);
        wchar_t* full = need ? static_cast<wchar_t*>(malloc((need + 2) * sizeof(wchar_t)))
                             : nullptr;
        DWORD got = full ? GetFullPathNameW(start, need + 1, full, nullptr) : 0;
        if (!got || got > need) {
            *error = need && !full ? FNX_NO_MEMORY : FNX_BAD_PATH;
            ok = false;
        } else if (!Push(full, got)) {
            *error = FNX_NO_MEMORY;
            ok = false;
        }
        free(full);
    } else if (sys == ERROR_NOT_ENOUGH_MEMORY) {
        *error = FNX_NO_MEMORY;
        ok = false;
    }
    free(start);
    return ok;
}

bool CFindContext::Matches(const WIN32_FIND_DATAW& e) const
{
    // The mask is matched against the bare name. When searching subfolders the listing uses "*.*",
    // so this is where the mask applies.
    return PathMatchSpecW(e.cFileName, mask_) != FALSE;
}

bool CFindContext::Passes(const WIN32_FIND_DATAW& e) const
{
    // An entry passes when it has no excluded attribute, is not a dot entry, and has all required
    // bits.
    return !(e.dwFileAttributes & result_exclude_) && !is_dots(e.cFileName) &&
           (e.dwFileAttributes & required_) == required_;
}

// Takes the listing's current entry: when subfolders are searched, one
// listing of a folder serves both its results and its subfolders, so a
// subfolder that may be searched goes to the end of the queue here (the
// queue's order is the one a separate listing would give: the folder's
// results are all read before the next folder is taken). Answers whether
// the entry is a result; *error is set when the queue cannot grow.
bool CFindContext::Take(const WIN32_FIND_DATAW& e, int* error)
{
    // A subfolder is queued whether or not its own name matches the mask; only descent_exclude_
    // keeps it out.
    if ((flags_ & FNX_RECURSE) && (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !is_dots(e.cFileName) && !(e.dwFileAttributes & descent_exclude_)) {
        const wchar_t* folder = listing_.folder();
        // The listing's folder already ends in a backslash, and Push adds the one after the
        // subfolder's name.
        size_t base = wcslen(folder), len = base + wcslen(e.cFileName);
        wchar_t* path = static_cast<wchar_t*>(malloc((len + 1) * sizeof(wchar_t)));
        // Push keeps its own copy, so the temporary path is freed either way.
        bool pushed = path && (wcscpy(path, folder), wcscat(path, e.cFileName), Push(path, len));
        free(path);
        if (!pushed) {
            *error = FNX_NO_MEMORY;
            return false;
        }
    }
    return Matches(e) && Passes(e);
}

// Reads the current listing up to the next entry that matches and passes;
// false when the listing ended (or with *error set).
bool CFindContext::ReadListing(int* error)
{
    while (listing_.Next()) {
        if (Take(listing_.entry(), error))
            return true;
        // A false Take without an error is just a skipped entry; with an error, reading stops.
        if (*error)
            return false;
    }
    return false;
}

// Next first continues the open listing, then lists queued folders until one yields a result. It
// returns true with a null result once nothing is left. On a false return, more_ is cleared, so a
// later call starts from the next queued folder.
bool CFindContext::Next(wchar_t** result, int* error)
{
    *result = nullptr;
    CWowReDir redirect(wow64_ && !(flags_ & FNX_KEEP_REDIRECTION));
    redirect.Disable();
    *error = 0;
    // more_ is false until a listing has been opened (Start only queues), so the first call goes
    // straight to popping the start folder.
    bool found = more_ && ReadListing(error);
    if (*error) {
        more_ = false;
        return false;
    }
    // Each pass lists one popped folder. Folders with no result are passed over within the same
    // call, and the popped path is freed after its listing is opened.
    while (!found) {
        wchar_t* folder = Pop();
        if (!folder) {
            more_ = false;
            return true;  // exhausted
        }
        // Searching subfolders, the folder is listed whole (its subfolders
        // are queued from the same listing); else only its matches are.
        const wchar_t* pattern = flags_ & FNX_RECURSE ? L"*.*" : mask_;
        bool ok = true;
        DWORD sys = 0;
        if (listing_.Open(folder, pattern, &sys)) {
            // The first entry is already in entry(), so it is taken before ReadListing moves on
            // with FindNextFileW.
            found = Take(listing_.entry(), error) || (!*error && ReadListing(error));
            ok = !*error;
        } else if (sys == ERROR_INVALID_NAME || sys == ERROR_BAD_PATHNAME ||
                   sys == ERROR_FILENAME_EXCED_RANGE) {
            *error = FNX_BAD_PATH;
            ok = false;
        }
        // Other listing failures (no match, a folder that vanished or denies
        // access) leave that folder without results.
        free(folder);
        if (!ok) {
            more_ = false;
            return false;
        }
    }
    // CFindFile::Next closes a listing that ran out, so a listing that is still open may hold
    // entries for the next call.
    more_ = listing_.open();
    const WIN32_FIND_DATAW& e = listing_.entry();
    bool dir = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const wchar_t* folder = flags_ & FNX_NAME_ONLY ? L"" : listing_.folder();
    // The +2 covers a folder's trailing backslash and the terminator. For folder "C:\data\" and a
    // subfolder entry "logs", the result is "C:\data\logs\". With FNX_NAME_ONLY it is "logs\".
    size_t len = wcslen(folder) + wcslen(e.cFileName) + 2;
    *result = static_cast<wchar_t*>(malloc(len * sizeof(wchar_t)));
    if (!*result) {
        *error = FNX_NO_MEMORY;
        return false;
    }
    wcscpy(*result, folder);
    wcscat(*result, e.cFileName);
    if (dir)
        wcscat(*result, L"\\");
    return true;
}

// ---------------------------------------------------------------- CFolderSearch

namespace {

// The method type of the engine's function table; each CFolderSearch method is cast to it. The
// table ends at the entry with -1 and a null method.
typedef int32_t (CKorExtender::*Method)(const ExtValue*, int32_t);

// Argument codes: 5 a Unicode string, 1 an ANSI string, 0 an integer.
const ExtFunctionEntry functions[] = {
    {0, KW_FUNCTION, 0x0, 0, 0x001, L"fnxGetInfo", static_cast<Method>(&CFolderSearch::GetInfo)},
    {0, KW_FUNCTION, 0x55, 0, 0x102, L"fnxOpen", static_cast<Method>(&CFolderSearch::Open)},
    {0, KW_FUNCTION, 0x0, 0, 0x001, L"fnxFind", static_cast<Method>(&CFolderSearch::Find)},
    {0, KW_FUNCTION, 0x1, 0, 0x001, L"fnxClose", static_cast<Method>(&CFolderSearch::Close)},
    {-1, 0, 0, 0, 0, L"", nullptr},
};

}  // namespace

CFolderSearch::CFolderSearch(HMODULE module) : CKorExtender(module) {}

CFolderSearch::~CFolderSearch()
{
    // Closed searches leave null slots, and deleting null does nothing.
    for (int32_t i = 0; i < used_; ++i)
        delete contexts_[i];
    free(contexts_);
}

const ExtFunctionEntry* CFolderSearch::Functions() const { return functions; }

int32_t CFolderSearch::Initialise(HWND window, HINSTANCE host, wchar_t* error, int32_t size)
{
    OSVERSIONINFOW os{};
    os.dwOSVersionInfoSize = sizeof os;
    GetVersionExW(&os);
    // Platforms other than NT, and major versions below 5, are refused with string 1008 copied
    // into error.
    if (os.dwPlatformId != VER_PLATFORM_WIN32_NT || os.dwMajorVersion < 5) {
        LoadMessage(FNX_NEEDS_WIN2000, error, size);
        return -1;
    }
    // base_ is the low byte of this object's address with bit 0 set, so it is odd and 1..255.
    // Handles are therefore never 0; Lookup subtracts base_ again.
    base_ = (int32_t)(((uintptr_t)this & 0xFF) | 1);
    // Read once here; every search created later is given this value.
    wow64_ = is_wow64();
    return CKorExtender::Initialise(window, host, error, size);
}

int32_t CFolderSearch::OpenCount() const
{
    // used_ also counts closed slots, so only non-null ones are open searches.
    int32_t n = 0;
    for (int32_t i = 0; i < used_; ++i)
        n += contexts_[i] != nullptr;
    return n;
}

// Redirection matters when the system folder shows another kernel32.dll
// with it switched off.
bool CFolderSearch::RedirectionMatters() const
{
    // Only a Wow64 process can see a difference. kernel32.dll's size is read with redirection on
    // and then off, and different sizes mean the system folder shows different files.
    if (!wow64_)
        return false;
    int64_t on = kernel_size();
    CWowReDir redirect(true);
    redirect.Disable();
    int64_t off = kernel_size();
    redirect.Restore();
    return on != off;
}

int32_t CFolderSearch::GetInfo(const ExtValue* args, int32_t count)
{
    CExtParam request(args, count, 1);
    if (!request.need_value(FNX_ARG_MISSING) || !request.need_number(FNX_ARG_NOT_NUMBER))
        return AnswerError(-1, request.error());
    // Selectors 0..4 answer numbers. Any other number answers the text of that string-table entry,
    // so the numbers of msgids.h give their messages.
    switch (request.number()) {
    case 0: return AnswerInt(version_);
    case 1: return AnswerInt(FunctionCount(KW_FUNCTION));
    case 2: return AnswerInt(FunctionCount(KW_CONSTANT));
    case 3: return AnswerInt(RedirectionMatters());
    case 4: return AnswerInt(OpenCount());
    default: {
        wchar_t text[512];
        LoadMessage(request.number(), text, 512);
        return AnswerText(text);
    }
    }
}

int32_t CFolderSearch::Open(const ExtValue* args, int32_t count)
{
    CExtParam folder(args, count, 1), mask(args, count, 2), flags(args, count, 3);
    int error = 0;
    // The folder is checked first, then the mask, then the flags, and the first failure's code is
    // answered. The flags may be omitted, which means 0.
    if (!folder.need_text(FNX_ARG_NOT_STRING) || !folder.need_no_wildcard(FNX_ARG_WILDCARD))
        error = folder.error();
    else if (!mask.need_value(FNX_ARG_MISSING) || !mask.need_text(FNX_ARG_NOT_STRING))
        error = mask.error();
    else if (flags.given() && (!flags.need_number(FNX_ARG_NOT_NUMBER) ||
                               !flags.need_range(FNX_ARG_RANGE, 0, FNX_FLAGS_END - 1)))
        error = flags.error();
    if (error)
        return AnswerError(-1, error);
    // nothrow turns a failed allocation into an answer instead of an exception.
    CFindContext* search = new (std::nothrow) CFindContext(flags.given() ? flags.number() : 0,
                                                           wow64_);
    if (!search)
        return AnswerSystemError(E_OUTOFMEMORY);
    if (!search->SetMask(mask.text(), &error) || !search->Start(folder.text(), &error)) {
        delete search;
        // Error 1006 is answered as a system out-of-memory error; other codes are answered as
        // numbered messages.
        return error == FNX_NO_MEMORY ? AnswerSystemError(E_OUTOFMEMORY)
                                      : AnswerError(-1, error);
    }
    int32_t index = 0;
    // The first slot freed by Close is reused before the array is extended.
    while (index < used_ && contexts_[index])
        ++index;
    if (index == used_) {
        if (used_ == capacity_) {
            int32_t grown = capacity_ + 16;
            // The array grows by 16 only while the largest handle, index + base_, still fits in
            // int32.
            void* p = grown + base_ <= 0x7FFFFFFF
                          ? realloc(contexts_, grown * sizeof *contexts_)
                          : nullptr;
            // When growing fails, the new search is deleted and 202 answered; existing searches
            // are untouched.
            if (!p) {
                delete search;
                return AnswerError(-1, FNX_NO_CONTEXT_ROOM);
            }
            contexts_ = static_cast<CFindContext**>(p);
            capacity_ = grown;
        }
        ++used_;
    }
    contexts_[index] = search;
    // For base_ 0x35 and slot 2, the handle is 0x37.
    return AnswerHandle(index + base_);
}

CFindContext* CFolderSearch::Lookup(const ExtValue* args, int32_t count, int32_t* index)
{
    CExtParam handle(args, count, 1);
    // A non-number, a value below base_ or past used_, or a closed slot gives null. Find answers
    // 204 for it and Close answers 0.
    if (!handle.is_number())
        return nullptr;
    // Done in 64 bits, so subtracting base_ from any 32-bit handle cannot overflow.
    int64_t i = (int64_t)handle.number() - base_;
    if (i < 0 || i >= used_ || !contexts_[i])
        return nullptr;
    *index = (int32_t)i;
    return contexts_[i];
}

int32_t CFolderSearch::Find(const ExtValue* args, int32_t count)
{
    int32_t index = 0;
    CFindContext* search = Lookup(args, count, &index);
    if (!search)
        return AnswerError(-1, FNX_BAD_HANDLE);
    wchar_t* result = nullptr;
    int error = 0;
    if (!search->Next(&result, &error))
        return error == FNX_NO_MEMORY ? AnswerSystemError(E_OUTOFMEMORY)
                                      : AnswerError(-1, error);
    // A null result means the search is exhausted and is answered as empty text.
    int32_t status = AnswerText(result ? result : L"");
    free(result);
    return status;
}

int32_t CFolderSearch::Close(const ExtValue* args, int32_t count)
{
    int32_t index = 0;
    CFindContext* search = Lookup(args, count, &index);
    if (!search)
        return AnswerInt(0);
    // The slot is nulled and left in place so the other handles keep their indexes; a later Open
    // may reuse it.
    contexts_[index] = nullptr;
    delete search;
    return AnswerInt(1);
}
