// What the registry functions share: the script's key handles, the data item
// string ("sub\key[value]"), the registry views and opening a subkey for one
// call.
//
// Key handles. The roots (@REGCLASSES, @REGCURRENT, @REGMACHINE, @REGUSERS and
// the other predefined keys 0x80000000 to 0x80000006) stand for themselves.
// Keys that a script opens (RegOpenKey, RegCreateKey, RegOpenKeyEx,
// RegConnect) get numbers of their own from a table in the context, counted
// up and never given out twice in a context's life: a handle closed twice, or
// kept after its close, can never reach a key that was opened later.
#pragma once
#include "dispatch.h"

constexpr int REG_MAX_KEYS = 256;       // open key handles per context
constexpr int REG_ITEM_CHARS = 2049;    // subkey and value name, each

// A key handle resolved to the system's key.
struct RegRoot {
    HKEY key;
    bool remote;    // from RegConnect
    bool remote64;  // ... of a 64-bit system
};

// The system key of a script handle; false (and 1231) for a number that is
// neither a root nor an open handle.
bool reg_resolve(EngineContext* ctx, int32_t handle, RegRoot* out);
// Takes over `key` and answers its script handle; 0 (the key closed, 1452
// set) when the table is full or can't be made.
int32_t reg_adopt(EngineContext* ctx, HKEY key, bool remote, bool remote64);
// Closes an open handle: false (and 1231) when it is not one. Roots are left
// alone and count as closed.
bool reg_close(EngineContext* ctx, int32_t handle);
// Closes every open handle (context release).
void reg_close_all(EngineContext* ctx);

// A parsed data item: the subkey (maybe empty) and the value name (empty for
// the default value).
struct RegItem {
    wchar_t subkey[REG_ITEM_CHARS + 1];
    wchar_t name[REG_ITEM_CHARS + 1];
};
// 1402 for a '[' without a final ']' or a value name that is too long, 1460
// for a subkey that is too long.
bool reg_parse_item(EngineContext* ctx, const wchar_t* item, RegItem* out);
// A plain subkey argument (no value name): the data item's rules, with any
// bracketed part refused as a bad data item.
bool reg_parse_subkey(EngineContext* ctx, const wchar_t* text, RegItem* out);

// The view flag for a call: `view` 0 (the default view, RegOpenFlags), 32 or
// 64. 1822 for another value, 1458 when a view was chosen explicitly and the
// subkey names the 32-bit node itself.
bool reg_view(EngineContext* ctx, const RegRoot& root, int32_t view, const wchar_t* subkey,
              REGSAM* flag);

// A key open for the length of one call, closed on every path. It is the
// root itself when no subkey was named.
class RegKey {
public:
    RegKey() = default;
    ~RegKey() { reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    HKEY get() const { return key_; }
    void own(HKEY key)
    {
        reset();
        key_ = key;
        owned_ = true;
    }
    void borrow(HKEY key)
    {
        reset();
        key_ = key;
        owned_ = false;
    }
    void reset()
    {
        if (owned_ && key_)
            RegCloseKey(key_);
        key_ = nullptr;
        owned_ = false;
    }

private:
    HKEY key_ = nullptr;
    bool owned_ = false;
};

// Resolves handle argument 1, parses the item of argument `item_arg` and
// opens its subkey with `access` (creating it with `create`). On failure the
// error is set (1231, 1402, 1460, 1822, 1458, 1452) and false answered.
// `view` is the view argument's value. When `created` is given it receives
// how much of the subkey the call created (see reg_undo_create).
struct RegCall {
    RegRoot root;
    RegItem item;
    REGSAM view;
    RegKey key;
    size_t created_at = (size_t)-1;  // first subkey character created, -1 none
};
bool reg_begin(CallDesc* c, RegCall* call, const wchar_t* item, bool plain_subkey, int32_t view,
               REGSAM access, bool create);
// The same up to the opening: handle, item and view only.
bool reg_prepare(CallDesc* c, RegCall* call, const wchar_t* item, bool plain_subkey, int32_t view);
// Removes what reg_begin created when the call then failed.
void reg_undo_create(RegCall* call);

// Deletes `subkey` of `parent` with everything below it. The tree is first
// walked to check that every key in it may be deleted, so that a refusal
// deletes nothing. Answers the system's error (0 on success).
LONG reg_delete_tree(HKEY parent, const wchar_t* subkey, REGSAM view);

// An argument of the view (or flags) kind: 0 when absent.
inline int32_t reg_view_arg(const CallDesc* c, int i) { return arg_given(c, i) ? arg_int(c, i) : 0; }
