// The error dialog that waits (a start that cannot go on, the end of a session with unsaved changes), on a bare X
// server where this test stands in for the desktop: it takes every map request of a top-level window and decides
// when the dialog is on the screen, as a desktop slow to show it would. The dialog gets its whole time once shown,
// and one never shown still ends by itself.
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "harness/fresh_process.h"
#include "platform/linux/os_window.h"
#include "support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A map of a window that is already gone is refused by the server; that is what the test looks at, not an error.
int IgnoreXErrors(Display*, XErrorEvent*) {
    return 0;
}

// This test's connection as the desktop: the server hands it the map requests of top-level windows (and tells it
// of their maps, unmaps and ends) instead of mapping them.
class TheDesktop {
  public:
    TheDesktop() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        XSetErrorHandler(IgnoreXErrors);
        XSelectInput(d_, DefaultRootWindow(d_), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(d_, False);
    }
    ~TheDesktop() {
        if (d_) XCloseDisplay(d_);
    }
    TheDesktop(const TheDesktop&) = delete;
    TheDesktop& operator=(const TheDesktop&) = delete;
    bool Ready() const { return d_ != nullptr; }

    // The next window that asks to be mapped; 0 when none does before `limit`.
    Window NextMapRequest(Clock::duration limit) {
        XEvent ev;
        while (Next(ev, Clock::now() + limit)) {
            if (ev.type == MapRequest) return ev.xmaprequest.window;
        }
        return 0;
    }
    // Watches `w` until `until`: false as soon as it is unmapped or destroyed.
    bool StaysUntil(Window w, Clock::time_point until) {
        XEvent ev;
        while (Next(ev, until)) {
            if (Gone(ev, w)) return false;
        }
        return true;
    }
    // Maps `w` and waits until the server has: false when it no longer exists.
    bool Map(Window w) {
        XMapWindow(d_, w);
        XEvent ev;
        while (Next(ev, Clock::now() + ScaledLimit(20s))) {
            if (ev.type == MapNotify && ev.xmap.window == w) return true;
            if (Gone(ev, w)) return false;
        }
        return false;
    }
    // Waits until `w` is unmapped or destroyed: when, or nothing before `limit`.
    std::optional<Clock::time_point> GoneWithin(Window w, Clock::duration limit) {
        XEvent ev;
        while (Next(ev, Clock::now() + limit)) {
            if (Gone(ev, w)) return Clock::now();
        }
        return std::nullopt;
    }

  private:
    static bool Gone(const XEvent& ev, Window w) {
        return (ev.type == UnmapNotify && ev.xunmap.window == w) ||
               (ev.type == DestroyNotify && ev.xdestroywindow.window == w);
    }
    // The next event, waiting at most until `deadline`.
    bool Next(XEvent& ev, Clock::time_point deadline) {
        while (!XPending(d_)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) return false;
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
        XNextEvent(d_, &ev);
        return true;
    }

    Display* d_;
};

}  // namespace

BWC_FRESH_TEST(ErrorDialogChild, Shows) {
    EXPECT_TRUE(OsShowErrorDialog("Something could not be done.", std::stoi(EnvOr("BWC_TEST_SECONDS"))));
    std::printf("RETURNED\n");
}

// The desktop shows the dialog only after its time has passed since it was made (here a second past it, and
// within the time it has to be shown at all): it stays its whole time from then on, and then ends by itself.
TEST(ErrorDialog, ShownLateItStaysItsWholeTimeFromThen) {
    TheDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    constexpr int kSeconds = 4;
    FreshProcess p("ErrorDialogChild.Shows", {{"BWC_TEST_SECONDS", std::to_string(kSeconds)}});
    const Window dialog = desktop.NextMapRequest(ScaledLimit(30s));
    ASSERT_NE(dialog, 0u) << p.Output();
    const auto asked = Clock::now();
    EXPECT_TRUE(desktop.StaysUntil(dialog, asked + std::chrono::seconds(kSeconds + 1)))
        << "closed before it was ever shown";
    ASSERT_TRUE(desktop.Map(dialog)) << "gone before it was shown";
    const auto shown = Clock::now();
    const auto gone = desktop.GoneWithin(dialog, ScaledLimit(std::chrono::seconds(kSeconds + 20)));
    ASSERT_TRUE(gone.has_value()) << "the dialog did not end by itself";
    // The timer counts whole seconds and may fire up to one early.
    EXPECT_GE(*gone - shown, std::chrono::seconds(kSeconds - 1)) << "shown for less than its time";
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_NE(p.Output().find("RETURNED"), std::string::npos) << p.Output();
}

// A desktop that never shows it (a session going away) does not hold the end up for good: the dialog ends by
// itself and the call returns.
TEST(ErrorDialog, NeverShownItStillEndsByItself) {
    TheDesktop desktop;
    ASSERT_TRUE(desktop.Ready());
    FreshProcess p("ErrorDialogChild.Shows", {{"BWC_TEST_SECONDS", "1"}});
    const Window dialog = desktop.NextMapRequest(ScaledLimit(30s));
    ASSERT_NE(dialog, 0u) << p.Output();
    EXPECT_TRUE(desktop.GoneWithin(dialog, ScaledLimit(20s)).has_value()) << "never ended";
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_NE(p.Output().find("RETURNED"), std::string::npos) << p.Output();
}
