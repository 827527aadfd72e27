// Sound and media: Sounds (the switch that makes prompts, errors and
// program starts play the system's sound events), PlayMedia (media control
// command strings), PlayMidi, PlayWaveform and SoundVolume. A machine
// without an audio device answers with a minor error, never a hang: the
// waits for a sound to end are bounded by the sound itself and end at a
// cancel. docs/sound.md describes the functions.
#include "dispatch.h"
#include "msgids.h"
#include "pump.h"
#include "syserr.h"
#include "vars.h"
#include "widetext.h"
#include "wndclass.h"
#include <cwchar>
#include <iterator>
#include <mmsystem.h>

namespace {

// The device PlayMidi leaves playing, and the commands for it.
constexpr wchar_t MIDI_ALIAS[] = L"kormidi";
constexpr wchar_t MIDI_PLAY[] = L"play kormidi";
constexpr wchar_t MIDI_CLOSE[] = L"close kormidi";
constexpr size_t MAX_COMMAND = 1024;

void bad_arg(CallDesc* c) { c->ctx->error = MSG_SOUND_BAD_ARG; }

// A wait flag argument: 0 or 1.
bool flag_arg(CallDesc* c, int i, bool* out)
{
    int32_t v = arg_int(c, i);
    if (v != 0 && v != 1) {
        bad_arg(c);
        return false;
    }
    *out = v == 1;
    return true;
}

// A media control error: the code, and the system's text of the error.
void media_fail(EngineContext* ctx, int32_t code, MCIERROR err)
{
    ctx->error = code;
    char text[256];
    if (err && mciGetErrorStringA(err, text, sizeof text))
        err_append_info(ctx, text);
}

// A window for the notification of a command that is waited for; destroyed
// with the guard.
class NotifyWindow {
public:
    NotifyWindow()
        : w_(CreateWindowA(KV_CLASS_MMNOTIFY, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr)) {}
    ~NotifyWindow()
    {
        if (w_)
            DestroyWindow(w_);
    }
    HWND get() const { return w_; }
    bool notified() const { return w_ && GetWindowLongA(w_, 0) != 0; }
    LONG code() const { return GetWindowLongA(w_, 0); }

private:
    HWND w_;
};

// Waits, pumping messages, for the notification; false when the script was
// cancelled first.
bool wait_notify(EngineContext* ctx, const NotifyWindow& w)
{
    while (!w.notified()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        pump_yield(ctx);
        if (ctx->cancel_request)
            return false;
        // The window's own messages, whoever else pumps.
        MSG m;
        while (PeekMessageA(&m, w.get(), 0, 0, PM_REMOVE))
            DispatchMessageA(&m);
    }
    return true;
}

// Runs one media control command; answers the device's return text in
// `ret`. With `wait`, the command is given "notify" and this waits for its
// end (a command's own "wait" would block without bound and unbreakably).
bool run_command(EngineContext* ctx, const wchar_t* command, bool wait, const wchar_t* device,
                 wchar_t* ret, UINT ret_size, int32_t code)
{
    wchar_t text[MAX_COMMAND + 16];
    swprintf(text, std::size(text), L"%ls%ls", command, wait ? L" notify" : L"");
    NotifyWindow w;
    if (wait && !w.get()) {
        ctx->error = MSG_MEDIA_FAILED;
        err_append_system(ctx, "CreateWindow", GetLastError());
        return false;
    }
    ret[0] = 0;
    MCIERROR err = mciSendStringW(text, ret, ret_size, wait ? w.get() : nullptr);
    if (err) {
        media_fail(ctx, code, err);
        return false;
    }
    if (wait && !wait_notify(ctx, w)) {
        // Cancelled: the sound stops with the script.
        wchar_t stop[MAX_COMMAND + 16];
        swprintf(stop, std::size(stop), L"stop %ls", device);
        mciSendStringW(stop, nullptr, 0, nullptr);
        return false;
    }
    if (wait && w.code() == MCI_NOTIFY_FAILURE) {
        ctx->error = MSG_MEDIA_NO_DEVICE;
        return false;
    }
    return true;
}

// Words of a command: `n`-th (from 0) blank-delimited word into `out`.
bool word_of(const wchar_t* s, int n, wchar_t* out, size_t size)
{
    for (int i = 0;; i++) {
        while (*s == L' ' || *s == L'\t')
            s++;
        if (!*s)
            return false;
        const wchar_t* e = s;
        if (*s == L'"') {
            e = wcschr(s + 1, L'"');
            e = e ? e + 1 : s + wcslen(s);
        } else {
            while (*e && *e != L' ' && *e != L'\t')
                e++;
        }
        if (i == n) {
            size_t len = (size_t)(e - s) < size - 1 ? (size_t)(e - s) : size - 1;
            wmemcpy(out, s, len);
            out[len] = 0;
            return true;
        }
        s = e;
    }
}

// PlayMedia(command): a media control command string, e.g. "open
// c:\x.wav alias clip", "play clip wait", "status clip length". Answers the
// command's return text ("" for most commands). A "wait" word makes the
// function wait (pumping, breakable) for the command to end.
void fn_playmedia(CallDesc* c)
{
    WideArg arg(c, 1);
    if (!arg.ok())
        return;
    if (arg.size() == 0 || arg.size() > MAX_COMMAND)
        return bad_arg(c);
    // The "wait" word is taken out and waited for here.
    wchar_t command[MAX_COMMAND + 1] = L"", word[MAX_COMMAND + 1], device[MAX_COMMAND + 1] = L"";
    bool wait = false;
    for (int i = 0; word_of(arg.get(), i, word, std::size(word)); i++) {
        if (i == 1)
            wcscpy(device, word);
        if (i > 1 && _wcsicmp(word, L"wait") == 0) {
            wait = true;
            continue;
        }
        if (*command)
            wcscat(command, L" ");
        wcscat(command, word);
    }
    wchar_t ret[1024];
    c->ctx->media_used = 1;
    if (run_command(c->ctx, command, wait, device, ret, (UINT)std::size(ret), MSG_MEDIA_FAILED))
        ret_wide_as_call(c, ret, wcslen(ret), true);
}

bool file_exists(const wchar_t* name)
{
    DWORD a = GetFileAttributesW(name);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// PlayMidi(file, wait): plays a MIDI file; with wait 1 until it ends, with
// 0 in the background (a new PlayMidi, or the end of the run, stops it).
void fn_playmidi(CallDesc* c)
{
    bool wait;
    if (!flag_arg(c, 2, &wait))
        return;
    WideArg file(c, 1);
    if (!file.ok())
        return;
    if (file.size() == 0 || file.size() > MAX_PATH)
        return bad_arg(c);
    if (!file_exists(file.get())) {
        c->ctx->error = MSG_MEDIA_FILE_NOT_FOUND;
        return;
    }
    mciSendStringW(MIDI_CLOSE, nullptr, 0, nullptr);
    wchar_t command[MAX_COMMAND];
    swprintf(command, std::size(command), L"open \"%ls\" type sequencer alias %ls", file.get(),
             MIDI_ALIAS);
    wchar_t ret[128];
    if (!run_command(c->ctx, command, false, MIDI_ALIAS, ret, (UINT)std::size(ret),
                     MSG_MEDIA_NO_DEVICE))
        return;
    c->ctx->midi_open = 1;
    bool ok = run_command(c->ctx, MIDI_PLAY, wait, MIDI_ALIAS, ret, (UINT)std::size(ret),
                          MSG_MEDIA_NO_DEVICE);
    if (wait || !ok) {
        mciSendStringW(MIDI_CLOSE, nullptr, 0, nullptr);
        c->ctx->midi_open = 0;
    }
    if (ok)
        ret_int(c, 1);
}

// Whether the sound event is defined for the current user.
bool event_defined(const wchar_t* name)
{
    wchar_t key[300];
    swprintf(key, std::size(key), L"AppEvents\\Schemes\\Apps\\.Default\\%ls\\.Current", name);
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// PlayWaveform(file or event, wait): plays a WAV file, or a sound event
// ("SystemAsterisk", "SystemHand"...) of the user's sound scheme; with wait 1
// until it ends.
void fn_playwaveform(CallDesc* c)
{
    bool wait;
    if (!flag_arg(c, 2, &wait))
        return;
    WideArg name(c, 1);
    if (!name.ok())
        return;
    if (name.size() == 0 || name.size() > MAX_PATH)
        return bad_arg(c);
    // A name with a path or an extension is a file; a plain word an event.
    const wchar_t* n = name.get();
    bool is_file = file_exists(n) || wcspbrk(n, L"\\/:.") != nullptr;
    if (is_file && !file_exists(n)) {
        c->ctx->error = MSG_MEDIA_FILE_NOT_FOUND;
        return;
    }
    if (!is_file && !event_defined(n)) {
        c->ctx->error = MSG_SOUND_NO_EVENT;
        return;
    }
    DWORD how = (is_file ? SND_FILENAME : SND_ALIAS) | SND_NODEFAULT | (wait ? SND_SYNC : SND_ASYNC);
    if (!PlaySoundW(n, nullptr, how)) {
        c->ctx->error = MSG_MEDIA_NO_DEVICE;
        return;
    }
    ret_int(c, 1);
}

// Sounds(switch): 1 on, 0 off, -1 only asks; answers the previous setting.
void fn_sounds(CallDesc* c)
{
    int32_t v = arg_int(c, 1);
    if (v < -1 || v > 1)
        return bad_arg(c);
    int32_t old = c->ctx->sounds ? 1 : 0;
    if (v >= 0)
        c->ctx->sounds = v;
    ret_int(c, old);
}

// SoundVolume(request [, volume]): 0 answers the wave output's volume, 1
// sets it (0 to 100) and answers the previous one; 2 and 3 the same for MIDI
// output. The volume is a percentage of the full range, the average of the
// two channels.
void fn_soundvolume(CallDesc* c)
{
    int32_t request = arg_int(c, 1);
    bool set = request == 1 || request == 3;
    if (request < 0 || request > 3 || set != arg_given(c, 2))
        return bad_arg(c);
    int32_t volume = set ? arg_int(c, 2) : 0;
    if (volume < 0 || volume > 100)
        return bad_arg(c);
    bool midi = request >= 2;
    DWORD raw = 0;
    MMRESULT r = midi ? midiOutGetVolume(nullptr, &raw) : waveOutGetVolume(nullptr, &raw);
    if (r != MMSYSERR_NOERROR) {
        c->ctx->error = MSG_MEDIA_NO_DEVICE;
        return;
    }
    int32_t old = (int32_t)(((raw & 0xFFFF) + (raw >> 16)) * 100 / (2 * 0xFFFF));
    if (set) {
        DWORD level = (DWORD)volume * 0xFFFF / 100;
        DWORD both = level | level << 16;
        r = midi ? midiOutSetVolume(nullptr, both) : waveOutSetVolume(nullptr, both);
        if (r != MMSYSERR_NOERROR) {
            c->ctx->error = MSG_MEDIA_NO_DEVICE;
            return;
        }
    }
    ret_int(c, old);
}

// The MIDI file left playing stops when the run ends, and the devices that
// PlayMedia opened are closed.
void stop_media(EngineContext* ctx)
{
    if (ctx->midi_open)
        mciSendStringW(MIDI_CLOSE, nullptr, 0, nullptr);
    if (ctx->media_used)
        mciSendStringW(L"close all", nullptr, 0, nullptr);
    ctx->midi_open = 0;
    ctx->media_used = 0;
}

const BuiltinEntry entries[] = {
    {"playmedia", fn_playmedia}, {"playmidi", fn_playmidi}, {"playwaveform", fn_playwaveform},
    {"sounds", fn_sounds},       {"soundvolume", fn_soundvolume},
};

}  // namespace

extern const BuiltinFamily family_sound = {"sound", entries, std::size(entries), nullptr,
                                           stop_media, stop_media};
