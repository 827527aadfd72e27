// Messages sent to windows: SendMessageA and SendMessageW. docs/windows.md
// describes them.
#include "winfind.h"
#include "msgids.h"
#include "textkit.h"
#include <cstring>
#include <cwchar>
#include <iterator>

namespace {

constexpr UINT SEND_TIMEOUT_MS = 5000;  // a program that doesn't answer is not waited for
// The text travels in a buffer at least this large (in characters), so a
// message that writes back into it (WM_GETTEXT with a size up to this)
// stays inside it.
constexpr size_t MIN_BUFFER = 4096;

template <typename Ch>
LRESULT send(HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* answer);
template <>
LRESULT send<char>(HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* answer)
{
    return SendMessageTimeoutA(w, msg, wp, lp, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, answer);
}
template <>
LRESULT send<wchar_t>(HWND w, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* answer)
{
    return SendMessageTimeoutW(w, msg, wp, lp, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, answer);
}

// SendMessageA/W(window handle, message, wparam, text): sends the message
// with lparam pointing at a copy of the text (the ANSI or the Unicode
// form) and answers the window's answer; 0 when the window did not answer
// within five seconds.
template <typename Ch>
void send_message(CallDesc* c)
{
    HWND w = (HWND)(uintptr_t)(uint32_t)arg_int(c, 1);
    if (!w || !IsWindow(w)) {
        c->ctx->error = MSG_SENDMESSAGE_NO_WINDOW;
        return;
    }
    const Ch* text = arg_str<Ch>(c, 4);
    size_t n = text_len(text);
    size_t room = (n + 1 > MIN_BUFFER ? n + 1 : MIN_BUFFER) + 1;
    Scratch copy(room * sizeof(Ch));
    if (!copy) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    Ch* buf = copy.as<Ch>();
    memset(buf, 0, room * sizeof(Ch));
    memcpy(buf, text, n * sizeof(Ch));
    DWORD_PTR answer = 0;
    if (!send<Ch>(w, (UINT)arg_int(c, 2), (WPARAM)(uint32_t)arg_int(c, 3), (LPARAM)buf, &answer))
        answer = 0;
    ret_int(c, (int32_t)answer);
}

constexpr BuiltinEntry entries[] = {
    {"sendmessagea", send_message<char>},
    {"sendmessagew", send_message<wchar_t>},
};

}  // namespace

extern const BuiltinFamily family_winmsg = {"window messages", entries, std::size(entries)};
