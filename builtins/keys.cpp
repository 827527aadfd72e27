// SendKey and its relatives that first bring a window to the front: the
// script functions over keys_send (docs/keys.md).
#include "keysend.h"
#include "widetext.h"
#include <iterator>

namespace {

// SendKey(keys): types the sequence into the window that has the focus;
// 0 when all of it was sent, -1 when a bad item ended it.
void fn_sendkey(CallDesc* c)
{
    WideArg keys(c, 1);
    if (keys.ok())
        ret_int(c, keys_send(c->ctx, keys.get(), keys.size()));
}

const BuiltinEntry entries[] = {
    {"sendkey", fn_sendkey},
};

}  // namespace

extern const BuiltinFamily family_keys = {"keystrokes", entries, std::size(entries)};
