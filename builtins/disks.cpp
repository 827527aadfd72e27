// Disks: DiskExist, DiskFree, DiskSize, DiskInfo, DiskScan, DiskVolInfo,
// LogDisk. Sizes are 64-bit counts of bytes; docs/disks.md describes the
// functions.
#include "widetext.h"
#include "quiet.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

constexpr size_t ROOT_MAX = MAX_PATH + 2;

bool is_letter(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z'); }

// The root "X:\" (or "\\server\share\") of a drive named as "X", "X:",
// "X:\" or a UNC root; false for anything else.
bool root_of(const wchar_t* s, size_t n, wchar_t root[ROOT_MAX])
{
    if (n >= 1 && n <= 3 && is_letter(s[0]) && (n < 2 || s[1] == L':') && (n < 3 || s[2] == L'\\')) {
        root[0] = s[0] >= L'a' ? (wchar_t)(s[0] - 32) : s[0];
        wcscpy(root + 1, L":\\");
        return true;
    }
    if (n > 2 && s[0] == L'\\' && s[1] == L'\\' && n < ROOT_MAX - 1) {
        wmemcpy(root, s, n);
        root[n] = 0;
        if (root[n - 1] != L'\\')
            wcscat(root, L"\\");
        return true;
    }
    return false;
}

bool drive_exists(const wchar_t* root)
{
    UINT type = GetDriveTypeW(root);
    return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

// The drive named by argument i as a root; 3026 for a name that is no
// drive, 1959 for a drive that is missing or not ready (when `ready`).
bool drive_arg(CallDesc* c, int i, wchar_t root[ROOT_MAX])
{
    WideArg name(c, i);
    if (!name.ok())
        return false;
    if (!root_of(name.get(), name.size(), root)) {
        c->ctx->error = MSG_BAD_DRIVE;
        return false;
    }
    return true;
}

// Answers a byte count: format 0 a float, 1 a decimal string.
void ret_bytes(CallDesc* c, uint64_t bytes, int32_t format)
{
    if (format == 1) {
        char text[32];
        snprintf(text, sizeof text, "%llu", (unsigned long long)bytes);
        return ret_text(c, text);
    }
    if (format != 0) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    ret_float(c, (double)bytes);
}

// DiskFree and DiskSize: the sum over a list of drives separated by blanks,
// tabs or commas.
void disk_total(CallDesc* c, bool free_space)
{
    WideArg list(c, 1);
    if (!list.ok())
        return;
    QuietErrors quiet;
    uint64_t total = 0;
    const wchar_t* p = list.get();
    int drives = 0;
    for (;;) {
        while (*p == L' ' || *p == L'\t' || *p == L',')
            ++p;
        if (!*p)
            break;
        const wchar_t* start = p;
        while (*p && *p != L' ' && *p != L'\t' && *p != L',')
            ++p;
        wchar_t root[ROOT_MAX];
        if (!root_of(start, (size_t)(p - start), root)) {
            c->ctx->error = MSG_BAD_DRIVE;
            return;
        }
        ULARGE_INTEGER avail, size, free;
        if (!drive_exists(root) || !GetDiskFreeSpaceExW(root, &avail, &size, &free)) {
            c->ctx->error = MSG_DISK_NOT_FOUND;
            return;
        }
        total += free_space ? avail.QuadPart : size.QuadPart;
        ++drives;
    }
    if (!drives) {
        c->ctx->error = MSG_BAD_DRIVE;
        return;
    }
    ret_bytes(c, total, arg_given(c, 2) ? arg_int(c, 2) : 0);
}

void fn_diskfree(CallDesc* c) { disk_total(c, true); }
void fn_disksize(CallDesc* c) { disk_total(c, false); }

// DiskExist(drive): 1 when the drive is there.
void fn_diskexist(CallDesc* c)
{
    WideArg name(c, 1);
    wchar_t root[ROOT_MAX];
    if (name.ok())
        ret_int(c, root_of(name.get(), name.size(), root) && drive_exists(root) ? 1 : 0);
}

constexpr const char* drive_types[] = {"UNKNOWN", "NONE", "REMOVABLE", "FIXED",
                                       "REMOTE", "CDROM", "RAMDISK"};

// DiskInfo(drive, request): 1 sectors per cluster, 2 bytes per sector,
// 3 free clusters, 4 clusters, 5 the kind of drive.
void fn_diskinfo(CallDesc* c)
{
    wchar_t root[ROOT_MAX];
    if (!drive_arg(c, 1, root))
        return;
    int32_t request = arg_int(c, 2);
    if (request < 1 || request > 5) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    QuietErrors quiet;
    if (!drive_exists(root)) {
        c->ctx->error = MSG_DISK_NOT_FOUND;
        return;
    }
    if (request == 5)
        return ret_text(c, drive_types[GetDriveTypeW(root) % std::size(drive_types)]);
    DWORD v[4];
    if (!GetDiskFreeSpaceW(root, &v[0], &v[1], &v[2], &v[3])) {
        c->ctx->error = MSG_DISK_NOT_FOUND;
        return;
    }
    ret_float(c, (double)v[request - 1]);
    if (v[request - 1] <= 0x7FFFFFFF)
        ret_int(c, (int32_t)v[request - 1]);
}

// DiskScan(kinds): the drives of the kinds asked for, tab-delimited: 1
// removable, 2 fixed, 4 network, 8 CD-ROM, 16 RAM disk.
void fn_diskscan(CallDesc* c)
{
    const int32_t kinds = arg_int(c, 1);
    static constexpr UINT bit_of[] = {0, 0, 1, 2, 4, 8, 16};  // by drive type
    char list[26 * 3 + 1];
    size_t n = 0;
    DWORD drives = GetLogicalDrives();
    for (int d = 0; d < 26; ++d) {
        if (!(drives & (1u << d)))
            continue;
        wchar_t root[4] = {(wchar_t)(L'A' + d), L':', L'\\', 0};
        UINT type = GetDriveTypeW(root);
        if (type >= std::size(bit_of) || !(bit_of[type] & (UINT)kinds))
            continue;
        if (n)
            list[n++] = '\t';
        list[n++] = (char)('A' + d);
        list[n++] = ':';
    }
    ret_text(c, list, n);
}

// DiskVolInfo(root, request): 1 label, 2 file system, 3 serial number,
// 4 longest name, 5 names case-sensitive, 6 case kept, 7 Unicode names,
// 8 compression, 9 every flag as a number.
void fn_diskvolinfo(CallDesc* c)
{
    wchar_t root[ROOT_MAX];
    if (!drive_arg(c, 1, root))
        return;
    int32_t request = arg_int(c, 2);
    if (request < 1 || request > 9) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    QuietErrors quiet;
    wchar_t label[MAX_PATH + 1] = L"", fs[MAX_PATH + 1] = L"";
    DWORD serial = 0, longest = 0, flags = 0;
    if (!drive_exists(root) ||
        !GetVolumeInformationW(root, label, MAX_PATH + 1, &serial, &longest, &flags, fs,
                               MAX_PATH + 1)) {
        c->ctx->error = MSG_DISK_NOT_FOUND;
        return;
    }
    static constexpr DWORD flag_of[] = {FILE_CASE_SENSITIVE_SEARCH, FILE_CASE_PRESERVED_NAMES,
                                        FILE_UNICODE_ON_DISK, FILE_FILE_COMPRESSION};
    switch (request) {
    case 1: return ret_wide_as_call(c, label, wcslen(label), true);
    case 2: return ret_wide_as_call(c, fs, wcslen(fs), true);
    case 3: return ret_int(c, (int32_t)serial);
    case 4: return ret_int(c, (int32_t)longest);
    case 9: return ret_int(c, (int32_t)flags);
    default: return ret_int(c, (flags & flag_of[request - 5]) ? 1 : 0);
    }
}

// LogDisk(drive): makes the drive the current one, in the folder that was
// current on it.
void fn_logdisk(CallDesc* c)
{
    wchar_t root[ROOT_MAX];
    if (!drive_arg(c, 1, root))
        return;
    if (root[1] != L':') {
        c->ctx->error = MSG_BAD_DRIVE;
        return;
    }
    QuietErrors quiet;
    if (!drive_exists(root)) {
        c->ctx->error = MSG_DRIVE_NOT_ONLINE;
        return;
    }
    // The folder last current on that drive is kept in the variable "=X:".
    wchar_t var[4] = {L'=', root[0], L':', 0}, dir[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(var, dir, MAX_PATH + 1);
    const wchar_t* target = n && n <= MAX_PATH && GetFileAttributesW(dir) != INVALID_FILE_ATTRIBUTES
                                ? dir
                                : root;
    if (!SetCurrentDirectoryW(target)) {
        c->ctx->error = MSG_DRIVE_NOT_ONLINE;
        return;
    }
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"diskexist", fn_diskexist},   {"diskfree", fn_diskfree},       {"diskinfo", fn_diskinfo},
    {"diskscan", fn_diskscan},     {"disksize", fn_disksize},       {"diskvolinfo", fn_diskvolinfo},
    {"logdisk", fn_logdisk},
};

}  // namespace

extern const BuiltinFamily family_disks = {"disks", entries, std::size(entries)};
