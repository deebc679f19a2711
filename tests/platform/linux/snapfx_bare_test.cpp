// The snap visuals on an X screen without a compositing manager: effects are not available (the snapping code
// shows strips instead), and a strip still shows. Its screenshot goes to $BWC_SCREENSHOT_DIR when set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/os_snapfx.h"
#include "platform/linux/snapfx_host.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

TEST(SnapFxBare, NoEffectsWithoutCompositingButStripsShow) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    EXPECT_FALSE(OsSnapFxAvailable());
    EXPECT_FALSE(OsGlowRelativeToWindow());
    int rects[4] = {300, 100, 301, 400};
    bool vertical[1] = {true};
    OsShowSnapGlow(nullptr, 1, rects, vertical, 0x00FF88);
    SnapFxProbe p = SnapFxProbeNow();
    ASSERT_TRUE(p.slots[0].shown);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(p.slots[0].window)));
    PumpFor(300);
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command = std::string("import -window root -crop 120x340+240+80 ") + dir + "/glow_strip_bare.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    OsShowSnapGlow(nullptr, 0, nullptr, nullptr, 0);
}

}  // namespace
