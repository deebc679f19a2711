// Key names that follow the keyboard layout, under an X server of the test's own (xvfb-run) whose layout the
// test switches with setxkbmap while the program runs.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/linux/linux_input.h"
#include "support/time_scale.h"

namespace {

bool SetLayout(const char* layout) {
    std::string cmd = std::string("setxkbmap ") + layout;
    return std::system(cmd.c_str()) == 0;
}

// Runs the GTK main context until the name reads as wanted (the keymap's "keys-changed" arrives there).
bool WaitForName(int vk, const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (OsKeyName(vk) == want) return true;
        g_usleep(10000);
    }
    return OsKeyName(vk) == want;
}

TEST(KeyLayout, NamesFollowTheLayoutWhileTheProgramRuns) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    ASSERT_TRUE(SetLayout("us"));
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    OsKeysWatchLayout();
    EXPECT_EQ(OsKeyName(65), "A") << "lower-case keysyms show upper case";
    EXPECT_EQ(OsKeyName(186), ";");
    EXPECT_EQ(OsKeyName(220), "Backslash") << "a backslash label is refused, the fallback shows";
    EXPECT_EQ(OsKeyName(222), "'");

    ASSERT_TRUE(SetLayout("fr"));
    EXPECT_TRUE(WaitForName(65, "Q")) << OsKeyName(65);
    EXPECT_EQ(OsKeyName(81), "A");
    EXPECT_EQ(OsKeyName(48), "\u00C0") << "the unshifted 0 key of the French layout";
    EXPECT_EQ(OsKeyName(192), "`") << "fixed whatever the layout";
    EXPECT_EQ(OsKeyName(219), "^") << "dead circumflex";
    EXPECT_EQ(OsKeyName(112), "F1");

    ASSERT_TRUE(SetLayout("de"));
    EXPECT_TRUE(WaitForName(89, "Z")) << OsKeyName(89);
    EXPECT_EQ(OsKeyName(186), "\u00D6");
    EXPECT_EQ(OsKeyName(219), "\u00DC");
    EXPECT_EQ(OsKeyName(222), "\u00C4");
}

}  // namespace
