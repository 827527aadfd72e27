// Registry keys: opening, creating, closing and deleting keys, their lists of
// subkeys and values, their last-write time, App Paths entries (RegApp),
// remote registries (RegConnect) and hives (RegLoadHive, RegUnloadHive).
// docs/registry.md describes each function.
#include "datetime.h"
#include "eval.h"
#include "regkeys.h"
#include "msgids.h"
#include "syserr.h"
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr wchar_t APP_PATHS[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// Access modes of RegOpenKeyEx by name.
struct AccessName {
    const wchar_t* name;
    REGSAM access;
};
constexpr AccessName access_names[] = {
    {L"READ", KEY_READ},
    {L"WRITE", KEY_WRITE},
    {L"ALL", KEY_ALL_ACCESS},
    {L"FULL", KEY_ALL_ACCESS},
};
constexpr REGSAM ACCESS_BITS = KEY_ALL_ACCESS | MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE |
                               GENERIC_EXECUTE | GENERIC_ALL;

// Opens (or creates) the subkey of argument 2 and answers a new script
// handle for it. All access is asked for first and read access when that is
// refused, so that keys the user may only read can still be opened.
void open_handle(CallDesc* c, REGSAM access, int view_arg, bool create)
{
    RegCall call;
    if (!reg_prepare(c, &call, warg(c, 2), true, reg_view_arg(c, view_arg)))
        return;
    HKEY k = nullptr;
    LONG r = ERROR_ACCESS_DENIED;
    REGSAM tries[2] = {access, access == KEY_ALL_ACCESS ? KEY_READ : access};
    for (REGSAM a : tries) {
        if (create)
            r = RegCreateKeyExW(call.root.key, call.item.subkey, 0, nullptr, 0, a | call.view,
                                nullptr, &k, nullptr);
        else
            r = RegOpenKeyExW(call.root.key, call.item.subkey, 0, a | call.view, &k);
        if (r != ERROR_ACCESS_DENIED)
            break;
    }
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REG_OPEN_SUBKEY_FAILED;
        err_append_system(c->ctx, create ? "RegCreateKeyEx" : "RegOpenKeyEx", (DWORD)r);
        return;
    }
    if (int32_t h = reg_adopt(c->ctx, k, call.root.remote, call.root.remote64))
        ret_int(c, h);
}

void fn_regopenkey(CallDesc* c) { open_handle(c, KEY_ALL_ACCESS, 3, false); }
void fn_regcreatekey(CallDesc* c) { open_handle(c, KEY_ALL_ACCESS, 3, true); }

// RegOpenKeyEx(key, subkey, mode, view, reserved): mode an access mask or
// "READ", "WRITE", "ALL"; 1621 for anything else.
void fn_regopenkeyex(CallDesc* c)
{
    ValueRecord* mode = &c->args[3];
    REGSAM access = 0;
    if (mode->type & (VT_KSTR | VT_KWSTR)) {
        const wchar_t* name = warg(c, 3);
        if (!name)
            return;
        for (const AccessName& a : access_names)
            if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, name, -1, a.name, -1) == CSTR_EQUAL)
                access = a.access;
    }
    if (!access && !(mode->type & VT_KARRAY) && val_make_int(c->ctx, mode))
        access = (REGSAM)mode->integer;
    c->ctx->error = 0;
    if (!access || (access & ~ACCESS_BITS)) {
        c->ctx->error = MSG_REGOPENKEYEX_BAD_MODE;
        return;
    }
    if (arg_given(c, 5) && arg_int(c, 5) != 0) {
        c->ctx->error = MSG_BAD_FLAGS;
        return;
    }
    open_handle(c, access, 4, false);
}

void fn_regclosekey(CallDesc* c)
{
    if (reg_close(c->ctx, arg_int(c, 1)))
        ret_int(c, 1);
}

// RegDeleteKey(key, subkey, view): the key and everything below it.
void fn_regdeletekey(CallDesc* c)
{
    RegCall call;
    EngineContext* ctx = c->ctx;
    if (!reg_prepare(c, &call, warg(c, 2), true, reg_view_arg(c, 3)))
        return;
    const wchar_t* sub = call.item.subkey;
    while (*sub == L'\\')
        ++sub;
    if (!*sub) {
        ctx->error = MSG_REGDELETEKEY_BLANK;
        return;
    }
    LONG r = reg_delete_tree(call.root.key, sub, call.view);
    if (r != ERROR_SUCCESS) {
        ctx->error = MSG_REG_OPEN_SUBKEY_FAILED;
        err_append_system(ctx, "RegDeleteKey", (DWORD)r);
        return;
    }
    ret_int(c, 1);
}

// RegExistKey(key, subkey, view): 1 or 0.
void fn_regexistkey(CallDesc* c)
{
    RegCall call;
    if (reg_begin(c, &call, warg(c, 2), true, reg_view_arg(c, 3), KEY_READ, false)) {
        ret_int(c, 1);
    } else if (c->ctx->error == MSG_REG_OPEN_SUBKEY_FAILED) {
        c->ctx->error = 0;
        err_clear_info(c->ctx);
    }
}

// Names of the subkeys (or values) of a key joined by tabs, or only the one
// at `only`.
void list_names(CallDesc* c, HKEY key, bool values, int64_t only)
{
    DWORD count = 0, longest = 0;
    LONG r = values ? RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       &count, &longest, nullptr, nullptr, nullptr)
                    : RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REGQUERYVALUE_FAILED;
        err_append_system(c->ctx, "RegQueryInfoKey", (DWORD)r);
        return;
    }
    // The key may gain entries while it is read: room for a few more.
    uint64_t room = ((uint64_t)count + 8) * (longest + 2) + 1;
    Scratch buf(room * sizeof(wchar_t));
    Scratch name((longest + 2) * sizeof(wchar_t) > 32767 * 2 ? (longest + 2) * sizeof(wchar_t)
                                                             : 32767 * 2);
    if (!buf || !name) {
        c->ctx->error = MSG_REG_NO_MEMORY;
        return;
    }
    wchar_t* out = buf.as<wchar_t>();
    size_t len = 0;
    for (DWORD i = 0;; i++) {
        if (only >= 0 && i != only) {
            if (i > only)
                break;
            continue;
        }
        DWORD n = 32767;
        r = values ? RegEnumValueW(key, i, name.as<wchar_t>(), &n, nullptr, nullptr, nullptr, nullptr)
                   : RegEnumKeyExW(key, i, name.as<wchar_t>(), &n, nullptr, nullptr, nullptr, nullptr);
        if (r != ERROR_SUCCESS)
            break;
        if (n == 0 || len + n + 1 >= room)
            continue;  // the unnamed default value has no place in a list
        if (len)
            out[len++] = L'\t';
        wmemcpy(out + len, name.as<wchar_t>(), n);
        len += n;
    }
    ret_wide_as_call(c, out, len);
}

// RegQueryKeys(key, view): the subkeys' names, tab-delimited.
void fn_regquerykeys(CallDesc* c)
{
    RegCall call;
    if (reg_begin(c, &call, L"", true, reg_view_arg(c, 2), KEY_READ, false))
        list_names(c, call.key.get(), false, -1);
}

// RegQueryKey(key, index, view): the name of subkey `index` (from 0); "" past
// the last one.
void fn_regquerykey(CallDesc* c)
{
    RegCall call;
    int32_t index = arg_int(c, 2);
    if (!reg_begin(c, &call, L"", true, reg_view_arg(c, 3), KEY_READ, false))
        return;
    if (index < 0)
        ret_wide_as_call(c, L"", 0);
    else
        list_names(c, call.key.get(), false, index);
}

// RegQueryItem(key, subkey, view): the names of the key's values.
void fn_regqueryitem(CallDesc* c)
{
    RegCall call;
    if (reg_begin(c, &call, warg(c, 2), true, reg_view_arg(c, 3), KEY_READ, false))
        list_names(c, call.key.get(), true, -1);
}

// RegQueryKeyLastWriteTime(key, subkey, view): local time, YmdHms.
void fn_regquerykeylastwritetime(CallDesc* c)
{
    RegCall call;
    if (!reg_begin(c, &call, warg(c, 2), true, reg_view_arg(c, 3), KEY_READ, false))
        return;
    FILETIME utc, local;
    SYSTEMTIME st;
    LONG r = RegQueryInfoKeyW(call.key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, &utc);
    if (r != ERROR_SUCCESS || !FileTimeToLocalFileTime(&utc, &local) ||
        !FileTimeToSystemTime(&local, &st)) {
        c->ctx->error = MSG_REGLASTWRITE_FAILED;
        if (r != ERROR_SUCCESS)
            err_append_system(c->ctx, "RegQueryInfoKey", (DWORD)r);
        return;
    }
    YmdHms t{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    char text[64];
    int n = time_format(c->ctx, t, text);
    ret_text(c, text, (size_t)n);
}

// RegApp(program, path): registers "NAME.EXT" under App Paths with `path` as
// its default value and the path's folder as "Path"; an empty path removes
// the entry. 1430 for a name that is no plain file name with an extension,
// 1431 when the registry refuses.
void fn_regapp(CallDesc* c)
{
    const wchar_t* program = warg(c, 1);
    const wchar_t* path = program ? warg(c, 2) : nullptr;
    if (!path)
        return;
    EngineContext* ctx = c->ctx;
    const wchar_t* dot = wcsrchr(program, L'.');
    size_t n = wcslen(program);
    if (!n || n > MAX_PATH || wcspbrk(program, L"\\/:*?\"<>|") || !dot || !dot[1] ||
        dot == program) {
        ctx->error = MSG_REGAPP_BAD_NAME;
        return;
    }
    wchar_t key_name[std::size(APP_PATHS) + MAX_PATH + 1];
    wcscpy(key_name, APP_PATHS);
    wcscat(key_name, program);
    LONG r;
    if (!*path) {
        r = reg_delete_tree(HKEY_LOCAL_MACHINE, key_name, 0);
        if (r == ERROR_FILE_NOT_FOUND)
            r = ERROR_SUCCESS;
    } else {
        HKEY k;
        DWORD made = 0;
        r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                            &made);
        if (r == ERROR_SUCCESS) {
            const wchar_t* slash = wcsrchr(path, L'\\');
            size_t dir_len = slash ? (size_t)(slash - path) : 0;
            Scratch dir((dir_len + 1) * sizeof(wchar_t));
            r = dir ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
            if (r == ERROR_SUCCESS) {
                wmemcpy(dir.as<wchar_t>(), path, dir_len);
                dir.as<wchar_t>()[dir_len] = 0;
                r = RegSetValueExW(k, nullptr, 0, REG_SZ, (const BYTE*)path,
                                   (DWORD)((wcslen(path) + 1) * sizeof(wchar_t)));
            }
            if (r == ERROR_SUCCESS)
                r = RegSetValueExW(k, L"Path", 0, REG_SZ, dir.as<BYTE>(),
                                   (DWORD)((dir_len + 1) * sizeof(wchar_t)));
            RegCloseKey(k);
            if (r != ERROR_SUCCESS && made == REG_CREATED_NEW_KEY)
                reg_delete_tree(HKEY_LOCAL_MACHINE, key_name, 0);
        }
    }
    if (r != ERROR_SUCCESS) {
        ctx->error = MSG_REGAPP_FAILED;
        err_append_system(ctx, "RegApp", (DWORD)r);
        return;
    }
    ret_int(c, 1);
}

// RegConnect(computer, key, platform): a handle to @REGMACHINE or @REGUSERS
// of another computer. `platform` "32" or "64" says which Windows it runs;
// without it a remote @REGMACHINE is asked for its processor architecture.
void fn_regconnect(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    const wchar_t* computer = warg(c, 1);
    const wchar_t* platform_text = computer ? warg(c, 3) : nullptr;
    if (!platform_text)
        return;
    uint32_t root = (uint32_t)arg_int(c, 2);
    if (!*computer) {
        ctx->error = MSG_REGCONNECT_NO_NAME;
        return;
    }
    if (root != (uint32_t)(uintptr_t)HKEY_LOCAL_MACHINE && root != (uint32_t)(uintptr_t)HKEY_USERS) {
        ctx->error = MSG_REGCONNECT_BAD_KEY;
        return;
    }
    int bits = 0;
    if (*platform_text) {
        bits = !wcscmp(platform_text, L"32") ? 32 : !wcscmp(platform_text, L"64") ? 64 : -1;
        if (bits < 0) {
            ctx->error = MSG_REGCONNECT_BAD_PLATFORM;
            return;
        }
    }
    HKEY k;
    LONG r = RegConnectRegistryW(computer, (HKEY)(uintptr_t)root, &k);
    if (r != ERROR_SUCCESS) {
        ctx->error = MSG_REGCONNECT_FAILED;
        err_append_system(ctx, "RegConnectRegistry", (DWORD)r);
        return;
    }
    if (!bits) {
        wchar_t arch[32] = L"";
        DWORD size = sizeof arch - sizeof(wchar_t);
        HKEY env;
        if (RegOpenKeyExW(k, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                          KEY_QUERY_VALUE, &env) == ERROR_SUCCESS) {
            RegQueryValueExW(env, L"PROCESSOR_ARCHITECTURE", nullptr, nullptr, (BYTE*)arch, &size);
            RegCloseKey(env);
        }
        bits = wcsstr(arch, L"64") ? 64 : 32;
    }
    if (int32_t h = reg_adopt(ctx, k, true, bits == 64))
        ret_int(c, h);
}

// The backup and restore privileges that loading and unloading hives need.
bool hive_privileges(EngineContext* ctx)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        ctx->error = MSG_REGHIVE_PRIVILEGE;
        err_append_system(ctx, "OpenProcessToken", GetLastError());
        return false;
    }
    struct {
        DWORD count;
        LUID_AND_ATTRIBUTES p[2];
    } want = {2, {}};
    bool ok = LookupPrivilegeValueW(nullptr, L"SeRestorePrivilege", &want.p[0].Luid) &&
              LookupPrivilegeValueW(nullptr, L"SeBackupPrivilege", &want.p[1].Luid);
    want.p[0].Attributes = want.p[1].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD error = GetLastError();
    if (ok) {
        ok = AdjustTokenPrivileges(token, FALSE, (TOKEN_PRIVILEGES*)&want, 0, nullptr, nullptr);
        error = GetLastError();  // ERROR_NOT_ALL_ASSIGNED also when it "succeeds"
        ok = ok && error == ERROR_SUCCESS;
    }
    CloseHandle(token);
    if (!ok) {
        ctx->error = MSG_REGHIVE_PRIVILEGE;
        err_append_system(ctx, "AdjustTokenPrivileges", error);
    }
    return ok;
}

// The root and subkey of RegLoadHive and RegUnloadHive.
bool hive_target(CallDesc* c, HKEY* root, const wchar_t** subkey)
{
    uint32_t h = (uint32_t)arg_int(c, 1);
    if (h != (uint32_t)(uintptr_t)HKEY_LOCAL_MACHINE && h != (uint32_t)(uintptr_t)HKEY_USERS) {
        c->ctx->error = MSG_REGHIVE_BAD_KEY;
        return false;
    }
    *root = (HKEY)(uintptr_t)h;
    *subkey = warg(c, 2);
    if (*subkey && !**subkey)
        c->ctx->error = MSG_REGHIVE_NO_SUBKEY;
    return *subkey && **subkey;
}

// RegLoadHive(key, subkey, file): loads a hive file as the subkey.
void fn_regloadhive(CallDesc* c)
{
    HKEY root;
    const wchar_t* subkey;
    if (!hive_target(c, &root, &subkey))
        return;
    const wchar_t* file = warg(c, 3);
    if (!file)
        return;
    DWORD attributes = GetFileAttributesW(file);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        c->ctx->error = MSG_REGHIVE_NO_FILE;
        return;
    }
    if (!hive_privileges(c->ctx))
        return;
    LONG r = RegLoadKeyW(root, subkey, file);
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REGHIVE_LOAD_FAILED;
        err_append_system(c->ctx, "RegLoadKey", (DWORD)r);
        return;
    }
    ret_int(c, 1);
}

// RegUnloadHive(key, subkey).
void fn_regunloadhive(CallDesc* c)
{
    HKEY root;
    const wchar_t* subkey;
    if (!hive_target(c, &root, &subkey) || !hive_privileges(c->ctx))
        return;
    LONG r = RegUnLoadKeyW(root, subkey);
    if (r != ERROR_SUCCESS) {
        c->ctx->error = MSG_REGHIVE_UNLOAD_FAILED;
        err_append_system(c->ctx, "RegUnLoadKey", (DWORD)r);
        return;
    }
    ret_int(c, 1);
}

const BuiltinEntry entries[] = {
    {"regapp", fn_regapp},
    {"regclosekey", fn_regclosekey},
    {"regconnect", fn_regconnect},
    {"regcreatekey", fn_regcreatekey},
    {"regdeletekey", fn_regdeletekey},
    {"regexistkey", fn_regexistkey},
    {"regloadhive", fn_regloadhive},
    {"regopenkey", fn_regopenkey},
    {"regopenkeyex", fn_regopenkeyex},
    {"regqueryitem", fn_regqueryitem},
    {"regquerykey", fn_regquerykey},
    {"regquerykeylastwritetime", fn_regquerykeylastwritetime},
    {"regquerykeys", fn_regquerykeys},
    {"regunloadhive", fn_regunloadhive},
};

}  // namespace

extern const BuiltinFamily family_regkeys = {"registry keys", entries, std::size(entries), nullptr,
                                             reg_close_all};
