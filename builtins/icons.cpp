// Icons of programs and libraries: IconInfo, IconExtract (an icon saved as
// an .ico file) and IconReplace (a program's icon replaced by an .ico
// file's images). docs/icons.md describes them.
#include "syserr.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

#pragma pack(push, 2)
struct IconHeader {  // of an .ico file and of an icon group resource
    WORD reserved, type, count;
};
struct FileEntry {  // an image's entry in an .ico file
    BYTE width, height, colors, reserved;
    WORD planes, bpp;
    DWORD bytes, offset;
};
struct GroupEntry {  // an image's entry in an icon group resource
    BYTE width, height, colors, reserved;
    WORD planes, bpp;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

constexpr int MAX_GROUPS = 512;
constexpr DWORD ICO_MAX = 16 * 1024 * 1024;

// A resource name: a number or a text.
struct ResName {
    WORD id = 0;  // 0: the name is `text`
    wchar_t text[64] = L"";
    LPCWSTR get() const { return id ? MAKEINTRESOURCEW(id) : text; }
};

struct Groups {
    ResName names[MAX_GROUPS];
    int count = 0;
};

BOOL CALLBACK add_group(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    Groups* g = reinterpret_cast<Groups*>(param);
    if (g->count == MAX_GROUPS)
        return FALSE;
    ResName& r = g->names[g->count++];
    if (IS_INTRESOURCE(name))
        r.id = (WORD)(uintptr_t)name;
    else
        lstrcpynW(r.text, name, std::size(r.text));
    return TRUE;
}

// A program or library loaded for its resources only.
class ResourceFile {
public:
    explicit ResourceFile(const wchar_t* path)
        : m_(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
        if (m_)
            EnumResourceNamesW(m_, MAKEINTRESOURCEW(14), add_group, (LONG_PTR)&groups);
    }
    ~ResourceFile()
    {
        if (m_)
            FreeLibrary(m_);
    }
    explicit operator bool() const { return m_ != nullptr; }
    // The data of a resource, or null.
    const void* data(LPCWSTR type, LPCWSTR name, DWORD* size, WORD* lang = nullptr) const
    {
        HRSRC r = FindResourceW(m_, name, type);
        HGLOBAL h = r ? LoadResource(m_, r) : nullptr;
        *size = r ? SizeofResource(m_, r) : 0;
        if (lang)
            *lang = first_language(type, name);
        return h ? LockResource(h) : nullptr;
    }
    // The icon group number n (from 1): its header and entries.
    const IconHeader* group(int n, DWORD* size, WORD* lang = nullptr) const
    {
        if (n < 1 || n > groups.count)
            return nullptr;
        auto* h = static_cast<const IconHeader*>(
            data(MAKEINTRESOURCEW(14), groups.names[n - 1].get(), size, lang));
        if (!h || *size < sizeof *h || *size < sizeof *h + h->count * sizeof(GroupEntry))
            return nullptr;
        return h;
    }
    HMODULE module() const { return m_; }
    Groups groups;

private:
    static BOOL CALLBACK take_language(HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR param)
    {
        *reinterpret_cast<WORD*>(param) = lang;
        return FALSE;
    }
    WORD first_language(LPCWSTR type, LPCWSTR name) const
    {
        WORD lang = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
        EnumResourceLanguagesW(m_, type, name, take_language, (LONG_PTR)&lang);
        return lang;
    }
    HMODULE m_;
};

const GroupEntry* entries_of(const IconHeader* h)
{
    return reinterpret_cast<const GroupEntry*>(h + 1);
}

// IconInfo(file, request): 0 the number of icons of the program or
// library; n the images of its n-th icon as "WIDTHxHEIGHTxBITS" items,
// tab-delimited.
void fn_iconinfo(CallDesc* c)
{
    WideArg file(c, 1);
    const int32_t request = arg_int(c, 2);
    if (!file.ok())
        return;
    if (request < 0) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    ResourceFile res(file.get());
    if (!res) {
        c->ctx->error = MSG_ICON_READ_FAILED;
        err_append_system(c->ctx, "LoadLibraryEx", GetLastError());
        return;
    }
    if (request == 0)
        return ret_int(c, res.groups.count);
    DWORD size;
    const IconHeader* h = res.group(request, &size);
    if (!h) {
        c->ctx->error = MSG_ICON_NOT_FOUND;
        return;
    }
    char list[4096];
    size_t n = 0;
    for (WORD i = 0; i < h->count && n + 32 < sizeof list; ++i) {
        const GroupEntry& e = entries_of(h)[i];
        n += (size_t)snprintf(list + n, sizeof list - n, "%s%ux%ux%u", i ? "\t" : "",
                              e.width ? e.width : 256u, e.height ? e.height : 256u, e.bpp);
    }
    ret_text(c, list, n);
}

struct File {
    HANDLE h;
    ~File()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

bool write_all(HANDLE h, const void* p, DWORD n)
{
    DWORD done = 0;
    return WriteFile(h, p, n, &done, nullptr) && done == n;
}

// IconExtract(file, icofile, n): saves the n-th icon of the program or
// library, every image of it, as an .ico file (replacing one that is
// there). Answers the number of images.
void fn_iconextract(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    WideArg file(c, 1), ico(c, 2);
    if (!file.ok() || !ico.ok())
        return;
    ResourceFile res(file.get());
    if (!res) {
        ctx->error = MSG_ICON_READ_FAILED;
        err_append_system(ctx, "LoadLibraryEx", GetLastError());
        return;
    }
    DWORD size;
    const IconHeader* h = res.group(arg_int(c, 3), &size);
    if (!h || !h->count) {
        ctx->error = MSG_ICON_NOT_FOUND;
        return;
    }
    // The images first, so that a missing one fails before anything is written.
    const void* images[256];
    DWORD sizes[256];
    const WORD count = h->count < 256 ? h->count : 256;
    for (WORD i = 0; i < count; ++i) {
        images[i] = res.data(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(entries_of(h)[i].id), &sizes[i]);
        if (!images[i]) {
            ctx->error = MSG_ICON_NOT_FOUND;
            return;
        }
    }
    // Written under a temporary name beside the target, then put in its place.
    wchar_t temp[MAX_PATH + 8];
    if (ico.size() + 5 > MAX_PATH) {
        ctx->error = MSG_ICON_WRITE_FAILED;
        return;
    }
    swprintf(temp, std::size(temp), L"%ls.~tmp", ico.get());
    bool ok;
    {
        File out{CreateFileW(temp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
        IconHeader header = {0, 1, count};
        ok = out.h != INVALID_HANDLE_VALUE && write_all(out.h, &header, sizeof header);
        DWORD offset = sizeof header + count * sizeof(FileEntry);
        for (WORD i = 0; ok && i < count; ++i) {
            const GroupEntry& g = entries_of(h)[i];
            FileEntry e = {g.width, g.height, g.colors, 0, g.planes, g.bpp, sizes[i], offset};
            ok = write_all(out.h, &e, sizeof e);
            offset += sizes[i];
        }
        for (WORD i = 0; ok && i < count; ++i)
            ok = write_all(out.h, images[i], sizes[i]);
    }
    if (!ok || !MoveFileExW(temp, ico.get(), MOVEFILE_REPLACE_EXISTING)) {
        DWORD error = GetLastError();
        DeleteFileW(temp);
        ctx->error = MSG_ICON_WRITE_FAILED;
        err_append_system(ctx, "WriteFile", error);
        return;
    }
    ret_int(c, count);
}

// An .ico file read whole and checked: every entry inside the file.
class IcoFile {
public:
    bool read(const wchar_t* path)
    {
        File f{CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
        LARGE_INTEGER size;
        if (f.h == INVALID_HANDLE_VALUE || !GetFileSizeEx(f.h, &size) || size.QuadPart > ICO_MAX ||
            size.QuadPart < (LONGLONG)sizeof(IconHeader) || !data_.reset((size_t)size.QuadPart))
            return false;
        DWORD got = 0;
        size_ = (DWORD)size.QuadPart;
        if (!ReadFile(f.h, data_.as<void>(), size_, &got, nullptr) || got != size_)
            return false;
        const IconHeader* h = header();
        if (h->reserved != 0 || h->type != 1 || !h->count ||
            sizeof *h + h->count * sizeof(FileEntry) > size_)
            return false;
        for (WORD i = 0; i < h->count; ++i) {
            const FileEntry& e = entry(i);
            if (!e.bytes || e.offset > size_ || e.bytes > size_ - e.offset)
                return false;
        }
        return true;
    }
    const IconHeader* header() const { return data_.as<IconHeader>(); }
    const FileEntry& entry(WORD i) const
    {
        return reinterpret_cast<const FileEntry*>(header() + 1)[i];
    }
    const BYTE* image(WORD i) const { return data_.as<BYTE>() + entry(i).offset; }

private:
    Scratch data_;
    DWORD size_ = 0;
};

BOOL CALLBACK max_icon_id(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param)
{
    WORD* top = reinterpret_cast<WORD*>(param);
    if (IS_INTRESOURCE(name) && (WORD)(uintptr_t)name > *top)
        *top = (WORD)(uintptr_t)name;
    return TRUE;
}

// IconReplace(program, icofile [, n, flags]): the n-th icon of the program
// (the first by default) gets the images of the .ico file; the program
// file is rewritten as a whole, or left as it was. flags: 0. Answers the
// number of images.
void fn_iconreplace(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    WideArg file(c, 1), ico(c, 2);
    const int32_t n = arg_given(c, 3) ? arg_int(c, 3) : 1;
    if (!file.ok() || !ico.ok())
        return;
    if (arg_given(c, 4) && arg_int(c, 4) != 0) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    IcoFile icon;
    if (!icon.read(ico.get())) {
        ctx->error = MSG_ICON_BAD_FILE;
        return;
    }
    // What the program holds now: the group's name, language and images.
    ResName name;
    WORD lang = 0, top = 0, old_ids[256];
    WORD old_count = 0;
    {
        ResourceFile res(file.get());
        if (!res) {
            ctx->error = MSG_ICON_READ_FAILED;
            err_append_system(ctx, "LoadLibraryEx", GetLastError());
            return;
        }
        DWORD size;
        const IconHeader* h = res.group(n, &size, &lang);
        if (!h) {
            ctx->error = MSG_ICON_NOT_FOUND;
            return;
        }
        name = res.groups.names[n - 1];
        old_count = h->count < 256 ? h->count : 256;
        for (WORD i = 0; i < old_count; ++i)
            old_ids[i] = entries_of(h)[i].id;
        EnumResourceNamesW(res.module(), MAKEINTRESOURCEW(3), max_icon_id, (LONG_PTR)&top);
    }
    const WORD count = icon.header()->count;
    if ((unsigned)top + count > 0xFFFF) {
        ctx->error = MSG_ICON_UPDATE_FAILED;
        return;
    }
    Scratch group(sizeof(IconHeader) + count * sizeof(GroupEntry));
    if (!group) {
        ctx->error = MSG_NO_MEMORY;
        return;
    }
    IconHeader* gh = group.as<IconHeader>();
    *gh = {0, 1, count};
    GroupEntry* ge = reinterpret_cast<GroupEntry*>(gh + 1);
    HANDLE update = BeginUpdateResourceW(file.get(), FALSE);
    bool ok = update != nullptr;
    for (WORD i = 0; ok && i < old_count; ++i)
        ok = UpdateResourceW(update, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(old_ids[i]), lang,
                             nullptr, 0);
    for (WORD i = 0; ok && i < count; ++i) {
        const FileEntry& e = icon.entry(i);
        ge[i] = {e.width, e.height, e.colors, 0, e.planes, e.bpp, e.bytes, (WORD)(top + 1 + i)};
        ok = UpdateResourceW(update, MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(top + 1 + i), lang,
                             (void*)icon.image(i), e.bytes);
    }
    if (ok)
        ok = UpdateResourceW(update, MAKEINTRESOURCEW(14), name.get(), lang, gh,
                             (DWORD)(sizeof *gh + count * sizeof *ge));
    DWORD error = ok ? 0 : GetLastError();
    if (update && !EndUpdateResourceW(update, !ok) && ok) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        ctx->error = MSG_ICON_UPDATE_FAILED;
        err_append_system(ctx, "UpdateResource", error);
        return;
    }
    ret_int(c, count);
}

const BuiltinEntry entries[] = {
    {"iconextract", fn_iconextract},
    {"iconinfo", fn_iconinfo},
    {"iconreplace", fn_iconreplace},
};

}  // namespace

extern const BuiltinFamily family_icons = {"icons", entries, std::size(entries)};
