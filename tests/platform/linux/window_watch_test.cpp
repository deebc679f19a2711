// The drag and pointer state where the back end knows the pointer's position but not its buttons (the KWin,
// Hyprland and portal back ends): the left button is read from the evdev devices through the button-release
// watch, here behind the in-memory input kernel, while the recording back end answers the position.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_input_kernel.h"
#include "fakes/fake_shell_backend.h"
#include "platform/linux/os_window_internal.h"
#include "window_drags.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

class WindowWatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        LinuxWindowUseShellPath(true);
    }
    void SetUp() override {
        fake_kernel::Reset();
        mouse_ = fake_kernel::Plug(fake_kernel::Mouse(false));
        fake_shell::Install();
        fake_shell::Current().positionKnown = true;
        fake_shell::Current().pointerX = 640.4;
        fake_shell::Current().pointerY = 480.6;
    }
    void Release() { fake_kernel::Emit(mouse_, {fake_kernel::Key(BTN_LEFT, 0), fake_kernel::Syn()}); }
    void Press() { fake_kernel::Emit(mouse_, {fake_kernel::Key(BTN_LEFT, 1), fake_kernel::Syn()}); }
    int mouse_ = -1;
};

TEST_F(WindowWatch, PointerStateKeepsAWatchOpenUntilItSeesTheRelease) {
    int x = 0, y = 0;
    bool left = false;
    Press();
    ASSERT_TRUE(OsPointerState(x, y, left));
    EXPECT_EQ(x, 640);
    EXPECT_EQ(y, 481);
    EXPECT_TRUE(left);
    ASSERT_TRUE(OsPointerState(x, y, left));
    EXPECT_TRUE(left);  // still held: the same watch answers
    Release();
    ASSERT_TRUE(OsPointerState(x, y, left));
    EXPECT_FALSE(left);
    // The watch is closed now; with the button up no new one opens.
    ASSERT_TRUE(OsPointerState(x, y, left));
    EXPECT_FALSE(left);
}

TEST_F(WindowWatch, DragWithTheButtonUpStartsNoMove) {
    GtkWindow* window = NewPageWindow(300, 200);
    ASSERT_TRUE(WaitMapped(window));
    int calls = 0;
    EXPECT_FALSE(DragToEnd(window, [&](int, int) { return ++calls > 0; }, [&](bool) { ++calls; }));
    EXPECT_EQ(calls, 0);
    gtk_widget_destroy(GTK_WIDGET(window));
}

// Last in this process: the compositor move it starts has no real button to end it.
TEST_F(WindowWatch, DragFollowsThePositionUntilTheWatchSeesTheRelease) {
    GtkWindow* window = NewPageWindow(300, 200);
    ASSERT_TRUE(WaitMapped(window));
    Press();
    std::vector<std::string> seen;
    int polls = 0;
    bool snapped = DragToEnd(
        window,
        [&](int x, int y) {
            seen.push_back(std::to_string(x) + "," + std::to_string(y));
            fake_shell::Current().pointerX += 10;
            if (++polls == 3) Release();
            return polls >= 2;
        },
        [&](bool s) { seen.push_back(s ? "snap" : "unsnap"); });
    EXPECT_TRUE(snapped);
    // The poll that reads the release still reports its position.
    EXPECT_EQ(seen, (std::vector<std::string>{"640,481", "650,481", "snap", "660,481", "670,481", "unsnap"}));
    gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace
