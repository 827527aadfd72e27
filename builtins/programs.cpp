// Program files: ExeTypeInfo (what kind of program a file is) and
// InstallFile (a file put in place through the system's version-aware
// installer). docs/programs.md describes them.
#include "syserr.h"
#include "vars.h"
#include "widetext.h"
#include <cstdio>
#include <cwchar>
#include <iterator>

namespace {

struct File {
    HANDLE h;
    ~File()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

// Reads `n` bytes at `offset`; false when the file is shorter.
bool read_at(HANDLE h, DWORD offset, void* to, DWORD n)
{
    DWORD got = 0;
    return SetFilePointer(h, (LONG)offset, nullptr, FILE_BEGIN) == offset &&
           ReadFile(h, to, n, &got, nullptr) && got == n;
}

enum ExeType {
    NOT_PROGRAM = 0, DOS = 1, WIN16 = 2, WIN32_GUI = 3, WIN32_CONSOLE = 4,
    WIN64_GUI = 5, WIN64_CONSOLE = 6, OTHER = 7,
};

// ExeTypeInfo(file): 0 no program, 1 DOS, 2 16-bit Windows, 3 32-bit
// Windows, 4 32-bit console, 5 64-bit Windows, 6 64-bit console, 7 another
// kind (OS/2, a driver).
void fn_exetypeinfo(CallDesc* c)
{
    WideArg name(c, 1);
    if (!name.ok())
        return;
    File f{CreateFileW(name.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        c->ctx->error = MSG_EXETYPE_READ_FAILED;
        err_append_system(c->ctx, "CreateFile", GetLastError());
        return;
    }
    IMAGE_DOS_HEADER dos;
    if (!read_at(f.h, 0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE)
        return ret_int(c, NOT_PROGRAM);
    // The new header, when there is one, names the kind.
    uint8_t sig[4] = {};
    if (dos.e_lfanew <= 0 || !read_at(f.h, (DWORD)dos.e_lfanew, sig, 4))
        return ret_int(c, DOS);
    if (sig[0] == 'N' && sig[1] == 'E')
        return ret_int(c, WIN16);
    if ((sig[0] == 'L' && (sig[1] == 'E' || sig[1] == 'X')))
        return ret_int(c, OTHER);
    if (memcmp(sig, "PE\0\0", 4) != 0)
        return ret_int(c, DOS);
    // Optional header: its magic, and the subsystem 68 bytes into it.
    const DWORD optional = (DWORD)dos.e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER);
    WORD magic = 0, subsystem = 0;
    if (!read_at(f.h, optional, &magic, 2) || !read_at(f.h, optional + 68, &subsystem, 2))
        return ret_int(c, OTHER);
    const bool wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI)
        return ret_int(c, wide ? WIN64_GUI : WIN32_GUI);
    if (subsystem == IMAGE_SUBSYSTEM_WINDOWS_CUI)
        return ret_int(c, wide ? WIN64_CONSOLE : WIN32_CONSOLE);
    ret_int(c, OTHER);
}

// Splits a path into its folder (without the last backslash) and name.
bool split(const wchar_t* path, wchar_t dir[MAX_PATH + 1], wchar_t name[MAX_PATH + 1])
{
    wchar_t full[MAX_PATH + 1];
    wchar_t* file = nullptr;
    DWORD n = GetFullPathNameW(path, MAX_PATH + 1, full, &file);
    if (!n || n > MAX_PATH || !file || !*file)
        return false;
    wcscpy(name, file);
    file[file > full && file[-1] == L'\\' ? -1 : 0] = 0;
    if (full[1] == L':' && !full[2])
        wcscat(full, L"\\");  // "C:" alone would mean the current folder of C
    wcscpy(dir, full);
    return true;
}

// InstallFile(source, target, current, delete, flags): installs the source
// file (plain or compressed by the system's compressor) as the target,
// unless the copy already there is newer or of another language (flags bit
// 0 installs anyway). `current` names the folder of the copy in use when
// it is not the target's; "" for the target's. With `delete` the source is
// deleted after a successful install. Answers 1 when installed, 0 when
// the copy in place was kept.
void fn_installfile(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    WideArg source(c, 1), target(c, 2), current(c, 3);
    const bool remove_source = arg_int(c, 4) != 0;
    const int32_t flags = arg_int(c, 5);
    if (!source.ok() || !target.ok() || !current.ok())
        return;
    if (flags & ~1) {
        ctx->error = MSG_BAD_REQUEST;
        return;
    }
    wchar_t src_dir[MAX_PATH + 1], src_name[MAX_PATH + 1], dst_dir[MAX_PATH + 1],
        dst_name[MAX_PATH + 1];
    if (!split(source.get(), src_dir, src_name) ||
        GetFileAttributesW(source.get()) == INVALID_FILE_ATTRIBUTES) {
        ctx->error = MSG_INSTALL_NO_SOURCE;
        return;
    }
    if (!split(target.get(), dst_dir, dst_name)) {
        ctx->error = MSG_INSTALL_FAILED;
        return;
    }
    wchar_t cur_dir[MAX_PATH + 1];
    lstrcpynW(cur_dir, current.size() ? current.get() : dst_dir, MAX_PATH + 1);
    wchar_t temp[MAX_PATH + 1] = L"";
    UINT temp_len = MAX_PATH + 1;
    DWORD result = VerInstallFileW(flags & 1 ? VIFF_FORCEINSTALL : 0, src_name, dst_name, src_dir,
                                   dst_dir, cur_dir, temp, &temp_len);
    // A refused install leaves its temporary copy behind: nothing half-done
    // stays in the target folder.
    if ((result & VIF_TEMPFILE) && temp[0]) {
        wchar_t path[2 * MAX_PATH + 2];
        swprintf(path, std::size(path), L"%ls\\%ls", dst_dir, temp);
        DeleteFileW(path);
    }
    const DWORD kept = VIF_SRCOLD | VIF_DIFFLANG | VIF_DIFFCODEPG | VIF_DIFFTYPE;
    if (result & VIF_CANNOTREADSRC) {
        ctx->error = MSG_INSTALL_NO_SOURCE;
        return;
    }
    if (result & ~(kept | VIF_TEMPFILE | VIF_MISMATCH)) {
        ctx->error = MSG_INSTALL_FAILED;
        char text[64];
        snprintf(text, sizeof text, "VerInstallFile: result 0x%08lX", (unsigned long)result);
        err_append_info(ctx, text);
        return;
    }
    if (result & kept)
        return ret_int(c, 0);
    if (remove_source)
        DeleteFileW(source.get());
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"exetypeinfo", fn_exetypeinfo},
    {"installfile", fn_installfile},
};

}  // namespace

extern const BuiltinFamily family_programs = {"programs", entries, std::size(entries)};
