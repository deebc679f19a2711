// The relative situation on a real Wayland desktop without the layer shell (weston headless): strips and the
// effect popup become popups transient for a real owner window and placed relative to it. The owner's frame
// comes from the recording back end, as a desktop back end would give it. A picture goes to
// $BWC_SCREENSHOT_DIR when that is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fakes/fake_shell_backend.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/snapfx_host.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

TEST(SnapFxWeston, StripsAndEffectBesideARealOwner) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    EXPECT_TRUE(OsGlowRelativeToWindow()) << "no layer shell on weston";
    EXPECT_TRUE(OsSnapFxAvailable());
    fake_shell::Script script;
    script.frameX = 100, script.frameY = 100, script.frameW = 400, script.frameH = 300;
    fake_shell::Install(script);

    GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(owner), 400, 300);
    gtk_widget_show_all(owner);
    ASSERT_TRUE(WaitMapped(GTK_WINDOW(owner)));
    PumpFor(300);

    // The owner's right edge in screen terms is x = 500; the line runs down part of it.
    int rects[4] = {500, 150, 501, 350};
    bool vertical[1] = {true};
    OsShowSnapGlow(owner, 1, rects, vertical, 0x00FF88);
    SnapFxProbe p = SnapFxProbeNow();
    ASSERT_TRUE(p.slots[0].shown);
    EXPECT_EQ(p.slots[0].x, 500 - 8 - 100);
    EXPECT_EQ(p.slots[0].y, 50);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(p.slots[0].window)), GTK_WINDOW(owner));
    EXPECT_TRUE(WaitMapped(GTK_WINDOW(p.slots[0].window)));

    snapfx::Guide g;
    g.valid = true, g.x = 500, g.y = 250, g.nx = 1, g.ny = 0, g.length = 200, g.gap = 6;
    OsSnapFxApproach(owner, g);
    ASSERT_TRUE(PumpUntil(
        [] {
            void* w = SnapFxProbeNow().fxWindow;
            return w && gtk_widget_get_mapped(GTK_WIDGET(w));
        },
        60000));  // the first frame, which a saturated machine can delay a great deal
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(SnapFxProbeNow().fxWindow)), GTK_WINDOW(owner));
    EXPECT_EQ(SnapFxProbeNow().fxAtX, 100) << "the canvas never starts left of the owner";
    PumpFor(400);
    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command = std::string("cd ") + dir + " && weston-screenshooter >/dev/null 2>&1 && " +
                              "mv -f wayland-screenshot-*.png snapfx_weston_relative.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    OsSnapFxApproach(owner, snapfx::Guide{});
    OsShowSnapGlow(owner, 0, nullptr, nullptr, 0);
    // Approach particles live up to 2.7 s of scene time; frames slower than the 0.033 s cap stretch that.
    EXPECT_TRUE(PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 60000));
    gtk_widget_destroy(owner);
    Pump();
}

}  // namespace
