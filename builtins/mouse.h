// The mouse functions' shared parts: the 1000-by-1000 virtual screen their
// coordinates are given on, the window the coordinates are relative to,
// and the input events that move the pointer and press the buttons.
#pragma once
#include "dispatch.h"

// Mouse buttons as the script names them: @LBUTTON, @RBUTTON, @MBUTTON
// (IsKeyDown and MouseClick use the same bits).
enum : int32_t {
    BTN_LEFT = 4,
    BTN_RIGHT = 8,
    BTN_MIDDLE = 16,
    BTN_ALL = BTN_LEFT | BTN_RIGHT | BTN_MIDDLE,
};

// A virtual-screen distance (1/1000 of the primary screen's width or
// height) in pixels, and back.
int mouse_px_x(int32_t v);
int mouse_px_y(int32_t v);
int32_t mouse_virtual_x(int px);
int32_t mouse_virtual_y(int px);

// The upper-left corner (in pixels) that a position given with the window
// names of arguments `parent` and `parent` + 1 is relative to: the window's
// (the child's when one is named), or the screen's when both names are
// empty. The window is also answered (null for the screen). False with
// ctx->error set when a window is not found.
bool mouse_origin(CallDesc* c, int parent, POINT* origin, HWND* window);

// The pixel point of virtual position (x, y) from `origin`; false with
// MSG_MOUSE_OFF_SCREEN stored when it lies outside the screens.
bool mouse_point(CallDesc* c, POINT origin, int32_t x, int32_t y, POINT* px);

// Moves the pointer to the pixel point.
void mouse_move_to(POINT px);

// Presses (or releases) the buttons of `buttons` (BTN_* bits), as the user
// sees them (swapped buttons taken into account).
void mouse_buttons(int32_t buttons, bool up);

// A click type (@LCLICK, @LDBLCLICK, @RCLICK, @RDBLCLICK, @MCLICK,
// @MDBLCLICK): its button and the number of clicks; false for another value.
bool mouse_click_type(int32_t type, int32_t* button, int* clicks);

// Clicks the button (BTN_*) `clicks` times where the pointer is.
void mouse_click(EngineContext* ctx, int32_t button, int clicks);
