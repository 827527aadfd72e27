// The mouse functions' virtual screen: 1000 units over the primary screen.
// A position set in units and read back gives the same units, unless
// several units name one pixel: then the first of them. Units beyond the
// screen scale on (a window's corner may be off it).
#include "mouse.h"
#include <gtest/gtest.h>

TEST(MouseUnits, ReadBackGivesTheUnitsSet)
{
    for (int32_t u = -200; u <= 1200; ++u) {
        int px = mouse_px_x(u), py = mouse_px_y(u);
        int32_t back_x = mouse_virtual_x(px), back_y = mouse_virtual_y(py);
        EXPECT_EQ(mouse_px_x(back_x), px) << u;
        EXPECT_EQ(mouse_px_y(back_y), py) << u;
        EXPECT_LE(back_x, u) << u;
        EXPECT_LE(back_y, u) << u;
        // the first unit of the pixel: the one before names another pixel
        EXPECT_NE(mouse_px_x(back_x - 1), px) << u;
        EXPECT_NE(mouse_px_y(back_y - 1), py) << u;
    }
    EXPECT_EQ(mouse_px_x(1000), GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(mouse_virtual_y(GetSystemMetrics(SM_CYSCREEN)), 1000);
}
