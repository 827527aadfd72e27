// The registry functions' shared ground: key handles, data items, views and
// opening the subkey of one call.
#include "regkeys.h"
#include "sysmem.h"
#include "platform.h"
#include "msgids.h"
#include "syserr.h"
#include "vars.h"
#include <cwchar>

namespace {

// is_root accepts this range inclusive; handles from reg_adopt never exceed 0x7FFFFFFF, so they
// cannot fall into it.
constexpr uint32_t FIRST_ROOT = 0x80000000u;  // HKEY_CLASSES_ROOT
constexpr uint32_t LAST_ROOT = 0x80000006u;   // HKEY_DYN_DATA

// One slot of the context's table of open keys; reg_resolve copies key and the remote flags into a
// RegRoot.
struct OpenKey {
    int32_t id;  // 0: free
    HKEY key;
    bool remote;
    bool remote64;
};

// The table is allocated zeroed, so every slot starts free, and only when `make` is set; lookups
// and reg_close_all pass false and never create it.
OpenKey* table(EngineContext* ctx, bool make)
{
    if (!ctx->reg_keys && make)
        ctx->reg_keys = sys_heap_alloc(HEAP_ZERO_MEMORY, sizeof(OpenKey) * REG_MAX_KEYS);
    return static_cast<OpenKey*>(ctx->reg_keys);
}

// Linear scan of the table. A handle of 0 or below never matches, so free slots (id 0) are
// unreachable; a root read as int32 is negative and is rejected here too.
OpenKey* find(EngineContext* ctx, int32_t handle)
{
    OpenKey* t = table(ctx, false);
    if (!t || handle <= 0)
        return nullptr;
    for (int i = 0; i < REG_MAX_KEYS; i++)
        if (t[i].id == handle)
            return &t[i];
    return nullptr;
}

// The cast to uint32 lets negative int32 values count as roots: 0x80000002 is negative as int32
// but lies inside the range as uint32.
bool is_root(int32_t handle)
{
    return (uint32_t)handle >= FIRST_ROOT && (uint32_t)handle <= LAST_ROOT;
}

// Copies [s, e) into out (REG_ITEM_CHARS at most); false when it is longer.
bool copy_part(wchar_t* out, const wchar_t* s, const wchar_t* e)
{
    // `out` needs REG_ITEM_CHARS + 1 characters: n may equal REG_ITEM_CHARS and still leaves room
    // for the terminator.
    size_t n = (size_t)(e - s);
    if (n > REG_ITEM_CHARS)
        return false;
    wmemcpy(out, s, n);
    out[n] = 0;
    return true;
}

// Does the subkey name the 32-bit node itself?
bool names_wow_node(const wchar_t* subkey)
{
    static const wchar_t node[] = L"WOW6432NODE";
    size_t n = wcslen(node);
    // Every position of the subkey is tried, so the node name matches anywhere in it and in any
    // case; wcsnlen keeps a shorter tail from being compared past its end.
    for (const wchar_t* p = subkey; *p; ++p)
        if (CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, p, (int)wcsnlen(p, n), node, (int)n) ==
            CSTR_EQUAL)
            return true;
    return false;
}

LONG delete_key(HKEY parent, const wchar_t* name, REGSAM view)
{
    // A view flag needs the Ex form, which the platform table may lack; without a view the plain
    // call is enough.
    if (view && platform.reg_delete_key_ex_w)
        return platform.reg_delete_key_ex_w(parent, name, view, 0);
    return RegDeleteKeyW(parent, name);
}

// Walks the tree below `key`: with `erase` it deletes every subkey (deepest
// first), else it only checks that each may be opened for deletion.
LONG walk_tree(HKEY key, REGSAM view, bool erase, int depth)
{
    // Depth 0 is the key given to reg_delete_tree; the walk stops with an error past 512 levels
    // instead of recursing without end.
    if (depth > 512)
        return ERROR_CANTOPEN;  // no real tree is this deep: a loop of links
    wchar_t name[256];
    for (DWORD i = 0;;) {
        DWORD len = 256;
        // When erasing, index 0 is read each time because deleting a subkey shifts the rest down;
        // the check pass advances through i.
        LONG r = RegEnumKeyExW(key, erase ? 0 : i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            return 0;
        if (r != ERROR_SUCCESS)
            return r;
        HKEY sub;
        // Opening with DELETE is the check pass's actual test that the key may be removed.
        r = RegOpenKeyExW(key, name, 0, KEY_READ | DELETE | view, &sub);
        if (r != ERROR_SUCCESS)
            return r;
        r = walk_tree(sub, view, erase, depth + 1);
        RegCloseKey(sub);
        // A subkey is deleted only after its own tree has been emptied, so keys go deepest first.
        if (r == 0 && erase)
            r = delete_key(key, name, view);
        if (r != 0)
            return r;
        ++i;
    }
}

}  // namespace

bool reg_resolve(EngineContext* ctx, int32_t handle, RegRoot* out)
{
    // A root's handle is its predefined HKEY value widened back to a pointer; roots never count as
    // remote.
    if (is_root(handle)) {
        *out = {(HKEY)(uintptr_t)(uint32_t)handle, false, false};
        return true;
    }
    if (OpenKey* k = find(ctx, handle)) {
        *out = {k->key, k->remote, k->remote64};
        return true;
    }
    ctx->error = MSG_REG_BAD_HANDLE;
    return false;
}

int32_t reg_adopt(EngineContext* ctx, HKEY key, bool remote, bool remote64)
{
    OpenKey* t = table(ctx, true);
    // On every failure the key is closed here, so a caller must not close it again after a 0
    // answer.
    if (!t) {  // no room for the table of open keys
        RegCloseKey(key);
        ctx->error = MSG_REG_NO_MEMORY;
        return 0;
    }
    OpenKey* slot = nullptr;
    for (int i = 0; i < REG_MAX_KEYS && !slot; i++)
        if (!t[i].id)
            slot = &t[i];
    if (!slot) {
        RegCloseKey(key);
        ctx->error = MSG_REG_OPEN_SUBKEY_FAILED;
        err_append_info(ctx, "Too many open registry keys: close some with RegCloseKey");
        return 0;
    }
    // Numbers count up from 1 and stay below the roots; one still in use is
    // skipped.
    do {
        // Counts on from the last number handed out and restarts at 1 after 0x7FFFFFFF; e.g.
        // serial 5 gives 6 unless an open slot already holds 6. The table holds at most
        // REG_MAX_KEYS ids, so the loop ends; the chosen slot still has id 0 and cannot match.
        ctx->reg_serial = ctx->reg_serial >= 0x7FFFFFFFu ? 1 : ctx->reg_serial + 1;
    } while (find(ctx, (int32_t)ctx->reg_serial));
    *slot = {(int32_t)ctx->reg_serial, key, remote, remote64};
    return slot->id;
}

bool reg_close(EngineContext* ctx, int32_t handle)
{
    if (is_root(handle))
        return true;
    OpenKey* k = find(ctx, handle);
    if (!k) {
        ctx->error = MSG_REG_BAD_HANDLE;
        return false;
    }
    // Zeroing the slot sets id 0, which frees it for reg_adopt.
    RegCloseKey(k->key);
    *k = {};
    return true;
}

void reg_close_all(EngineContext* ctx)
{
    OpenKey* t = table(ctx, false);
    if (!t)
        return;
    for (int i = 0; i < REG_MAX_KEYS; i++)
        if (t[i].id)
            RegCloseKey(t[i].key);
    HeapFree(GetProcessHeap(), 0, t);
    // Cleared so a later reg_adopt builds a fresh table.
    ctx->reg_keys = nullptr;
}

bool reg_parse_item(EngineContext* ctx, const wchar_t* item, RegItem* out)
{
    // Example: "Software\App\[Ver]" gives name "Ver" and subkey "Software\App"; "Software\App"
    // gives that subkey and an empty name (the default value); "[]" also names the default value.
    out->subkey[0] = out->name[0] = 0;
    size_t len = wcslen(item);
    const wchar_t* open = wcschr(item, L'[');
    const wchar_t* key_end = item + len;
    if (open) {
        // The first '[' opens the name, and the item's last character must close it.
        if (item[len - 1] != L']') {
            ctx->error = MSG_REG_BAD_DATA_ITEM;
            return false;
        }
        if (!copy_part(out->name, open + 1, item + len - 1)) {
            ctx->error = MSG_REG_BAD_DATA_ITEM;
            return false;
        }
        key_end = open;
        if (key_end > item && key_end[-1] == L'\\')
            --key_end;  // "sub\key\[name]"
    }
    if (!copy_part(out->subkey, item, key_end)) {
        ctx->error = MSG_REG_SUBKEY_TOO_LONG;
        return false;
    }
    return true;
}

// Parsing first lets a too-long subkey report its own error before any bracket is refused.
bool reg_parse_subkey(EngineContext* ctx, const wchar_t* text, RegItem* out)
{
    if (!reg_parse_item(ctx, text, out))
        return false;
    if (wcschr(text, L'[')) {
        ctx->error = MSG_REG_BAD_DATA_ITEM;
        return false;
    }
    return true;
}

bool reg_view(EngineContext* ctx, const RegRoot& root, int32_t view, const wchar_t* subkey,
              REGSAM* flag)
{
    *flag = 0;
    // The value is checked even where views do not apply, so a bad view fails on every system.
    if (view != 0 && view != 32 && view != 64) {
        ctx->error = MSG_BAD_FLAGS;
        return false;
    }
    if (view != 0 && names_wow_node(subkey)) {
        ctx->error = MSG_REG_WOW6432_IN_SUBKEY;
        return false;
    }
    // Remote keys follow the remote system's width; local ones apply only when the platform
    // reports wow64. Otherwise the flag stays 0.
    bool applies = root.remote ? root.remote64 : platform.wow64;
    if (!applies)
        return true;
    if (view == 0)
        view = ctx->reg_view32 ? 32 : 64;
    *flag = view == 32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    return true;
}

bool reg_prepare(CallDesc* c, RegCall* call, const wchar_t* item, bool plain_subkey, int32_t view)
{
    EngineContext* ctx = c->ctx;
    // A null item answers false without setting an error here.
    if (!item || !reg_resolve(ctx, arg_int(c, 1), &call->root))
        return false;
    if (!(plain_subkey ? reg_parse_subkey(ctx, item, &call->item)
                       : reg_parse_item(ctx, item, &call->item)))
        return false;
    return reg_view(ctx, call->root, view, call->item.subkey, &call->view);
}

bool reg_begin(CallDesc* c, RegCall* call, const wchar_t* item, bool plain_subkey, int32_t view,
               REGSAM access, bool create)
{
    EngineContext* ctx = c->ctx;
    if (!reg_prepare(c, call, item, plain_subkey, view))
        return false;
    const wchar_t* sub = call->item.subkey;
    if (!*sub) {
        // Borrowed, so closing the call's key never closes the root or an adopted handle.
        call->key.borrow(call->root.key);
        return true;
    }
    HKEY k;
    LONG r;
    if (create) {
        // Where the new part of the path begins, so that a failure after
        // this point can take back what it made.
        wchar_t prefix[REG_ITEM_CHARS + 1];
        // Each prefix ending at a backslash or at the end is probed; the first that cannot be
        // opened marks where creation begins. Example: "A\B\C" with only A present fails at "A\B",
        // so created_at is 2. When all exist it stays -1.
        for (size_t i = 0, start = 0;; i++) {
            if (sub[i] != L'\\' && sub[i])
                continue;
            wmemcpy(prefix, sub, i);
            prefix[i] = 0;
            HKEY probe;
            if (RegOpenKeyExW(call->root.key, prefix, 0, KEY_READ | call->view, &probe) != 0) {
                call->created_at = start;
                break;
            }
            RegCloseKey(probe);
            if (!sub[i])
                break;
            start = i + 1;
        }
        r = RegCreateKeyExW(call->root.key, sub, 0, nullptr, 0, access | call->view, nullptr, &k,
                            nullptr);
    } else {
        r = RegOpenKeyExW(call->root.key, sub, 0, access | call->view, &k);
    }
    if (r != ERROR_SUCCESS) {
        ctx->error = MSG_REG_OPEN_SUBKEY_FAILED;
        err_append_system(ctx, create ? "RegCreateKeyEx" : "RegOpenKeyEx", (DWORD)r);
        // Does nothing unless the probe found a missing part.
        reg_undo_create(call);
        return false;
    }
    call->key.own(k);
    return true;
}

void reg_undo_create(RegCall* call)
{
    if (call->created_at == (size_t)-1)
        return;
    // The call's key is closed first, so it is not held open in the tree being deleted.
    call->key.reset();
    wchar_t path[REG_ITEM_CHARS + 1];
    const wchar_t* sub = call->item.subkey;
    // Deletes up to the end of the first created part: created_at 2 in "A\B\C" removes "A\B" and
    // everything below it.
    size_t end = call->created_at;
    while (sub[end] && sub[end] != L'\\')
        ++end;
    wmemcpy(path, sub, end);
    path[end] = 0;
    reg_delete_tree(call->root.key, path, call->view);
    call->created_at = (size_t)-1;
}

LONG reg_delete_tree(HKEY parent, const wchar_t* subkey, REGSAM view)
{
    HKEY key;
    LONG r = RegOpenKeyExW(parent, subkey, 0, KEY_READ | DELETE | view, &key);
    if (r != ERROR_SUCCESS)
        return r;
    // The check pass runs first, so a key that cannot be deleted stops the erase pass from
    // starting; the subkey itself is deleted only after both passes succeed and its handle is
    // closed.
    r = walk_tree(key, view, false, 0);
    if (r == 0)
        r = walk_tree(key, view, true, 0);
    RegCloseKey(key);
    return r ? r : delete_key(parent, subkey, view);
}
