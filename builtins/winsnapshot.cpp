// Snapshot: a picture of the screen or of a window, put on the clipboard as
// a bitmap. docs/windows.md describes it.
#include "winfind.h"
#include "msgids.h"
#include "pump.h"
#include <iterator>

namespace {

enum Request { SNAP_SCREEN = 0, SNAP_CLIENT = 1, SNAP_WINDOW = 2, SNAP_PRIMARY = 3 };

constexpr int CLIPBOARD_TRIES = 20;  // another program may hold the clipboard for a moment
constexpr DWORD CLIPBOARD_WAIT_MS = 50;

class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ~ScreenDC()
    {
        if (dc_)
            ReleaseDC(nullptr, dc_);
    }
    ScreenDC(const ScreenDC&) = delete;
    ScreenDC& operator=(const ScreenDC&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

class Bitmap {
public:
    explicit Bitmap(HBITMAP b) : b_(b) {}
    ~Bitmap()
    {
        if (b_)
            DeleteObject(b_);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    HBITMAP get() const { return b_; }
    HBITMAP release()
    {
        HBITMAP b = b_;
        b_ = nullptr;
        return b;
    }

private:
    HBITMAP b_;
};

// The part of the screen to take, in screen pixels.
bool area_of(int request, RECT* r)
{
    switch (request) {
    case SNAP_SCREEN:
        r->left = GetSystemMetrics(SM_XVIRTUALSCREEN);
        r->top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        r->right = r->left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
        r->bottom = r->top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
        return true;
    case SNAP_PRIMARY:
        *r = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        return true;
    default: {
        HWND w = GetForegroundWindow();
        if (!w)
            return false;
        if (request == SNAP_WINDOW)
            return GetWindowRect(w, r) != 0;
        if (!GetClientRect(w, r))
            return false;
        MapWindowPoints(w, nullptr, (POINT*)r, 2);
        return true;
    }
    }
}

HBITMAP capture(const RECT& r)
{
    int cx = r.right - r.left, cy = r.bottom - r.top;
    ScreenDC screen;
    if (!screen.get() || cx <= 0 || cy <= 0)
        return nullptr;
    HDC mem = CreateCompatibleDC(screen.get());
    if (!mem)
        return nullptr;
    Bitmap bmp(CreateCompatibleBitmap(screen.get(), cx, cy));
    bool ok = false;
    if (bmp.get()) {
        HGDIOBJ old = SelectObject(mem, bmp.get());
        ok = BitBlt(mem, 0, 0, cx, cy, screen.get(), r.left, r.top, SRCCOPY | CAPTUREBLT);
        SelectObject(mem, old);
    }
    DeleteDC(mem);
    return ok ? bmp.release() : nullptr;
}

// Snapshot(request): 0 the whole screen (every monitor), 1 the client area
// of the active window, 2 the active window with its frame, 3 the primary
// monitor. Answers @TRUE; the clipboard's former contents are replaced.
void fn_snapshot(CallDesc* c)
{
    int32_t request = arg_int(c, 1);
    if (request < SNAP_SCREEN || request > SNAP_PRIMARY) {
        c->ctx->error = MSG_SNAPSHOT_BAD_REQUEST;
        return;
    }
    RECT r;
    Bitmap bmp(area_of(request, &r) ? capture(r) : nullptr);
    bool open = false;
    for (int i = 0; bmp.get() && !open && i < CLIPBOARD_TRIES; ++i)
        if (!(open = OpenClipboard(c->ctx->main_window)))
            pump_timed(c->ctx, CLIPBOARD_WAIT_MS);
    if (!open) {
        c->ctx->error = MSG_SNAPSHOT_FAILED;
        return;
    }
    bool stored = EmptyClipboard() && SetClipboardData(CF_BITMAP, bmp.get());
    if (stored)
        bmp.release();  // the clipboard owns it now
    CloseClipboard();
    if (!stored) {
        c->ctx->error = MSG_SNAPSHOT_FAILED;
        return;
    }
    ret_int(c, 1);
}

constexpr BuiltinEntry entries[] = {
    {"snapshot", fn_snapshot},
};

}  // namespace

extern const BuiltinFamily family_winsnapshot = {"snapshots", entries, std::size(entries)};
