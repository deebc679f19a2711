// Window decorations on a real X server with openbox and a real compositing manager (xcompmgr): windows built
// with a web view get an RGBA visual and rounded corners, including the page's own corners, which are
// repainted from what lay under them; square corners on request; the title bars take the theme's colours and
// the dark or light GTK variant. One screenshot of a rounded, coloured window is written to
// $BWC_SCREENSHOT_DIR when that is set (the kept artefact came from there).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "harness/fresh_process.h"
#include "platform/linux/os_window_internal.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

GPid g_Compositor = 0;

// xcompmgr owns the compositor selection, so the frame-extents hint is all the test adds.
void StartCompositingDesktop() {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    Atom extents = XInternAtom(display, "_GTK_FRAME_EXTENTS", False);
    XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeAppend, reinterpret_cast<unsigned char*>(&extents), 1);
    // A grey desktop, so that what shows through the rounded corners is plain to see.
    XSetWindowBackground(display, DefaultRootWindow(display), 0x808080);
    XClearWindow(display, DefaultRootWindow(display));
    XSync(display, False);
    char* argv[] = {const_cast<char*>("xcompmgr"), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &g_Compositor,
                              nullptr));
    Atom selection = XInternAtom(display, "_NET_WM_CM_S0", False);
    bool owned = PumpUntil([&] { return XGetSelectionOwner(display, selection) != None; });
    XCloseDisplay(display);
    ASSERT_TRUE(owned);
}

class WindowDecor : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartCompositingDesktop();
        OsPrepareWindowDecorations(false);
        ASSERT_TRUE(PumpUntil([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
    }
    static void TearDownTestSuite() {
        if (g_Compositor) {
            kill(g_Compositor, SIGTERM);
            waitpid(g_Compositor, nullptr, 0);
            g_spawn_close_pid(g_Compositor);
        }
    }
    void TearDown() override {
        for (GtkWidget* w : windows_) gtk_widget_destroy(w);
        Pump();
    }
    GtkWindow* Track(GtkWindow* window) {
        windows_.push_back(GTK_WIDGET(window));
        return window;
    }
    std::vector<GtkWidget*> windows_;
};

bool HasClass(GtkWindow* window, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(GTK_WIDGET(window)), name);
}

TEST_F(WindowDecor, WindowsBuiltWithAPageAreRoundedAndOthersAreLeftAlone) {
    GtkWindow* page = Track(NewPageWindow(300, 200, false));
    EXPECT_TRUE(HasClass(page, "bwc-corners"));
    EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(page)), gdk_screen_get_rgba_visual(gdk_screen_get_default()));

    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "x");
    windows_.push_back(dialog);
    EXPECT_FALSE(HasClass(GTK_WINDOW(dialog), "bwc-corners"));  // a subclass keeps GTK's look

    GtkWindow* popup = GTK_WINDOW(gtk_window_new(GTK_WINDOW_POPUP));
    windows_.push_back(GTK_WIDGET(popup));
    gtk_container_add(GTK_CONTAINER(popup), gtk_label_new("p"));
    EXPECT_FALSE(HasClass(popup, "bwc-corners"));

    GtkWindow* late = Track(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_widget_realize(GTK_WIDGET(late));
    gtk_container_add(GTK_CONTAINER(late), gtk_label_new("late"));
    EXPECT_FALSE(HasClass(late, "bwc-corners"));  // realized before its child came: too late for a visual
}

TEST_F(WindowDecor, SquareAndRoundedToggleTheClassAndRedrawOnlyOnChange) {
    GtkWindow* window = Track(NewPageWindow(300, 200));
    ASSERT_TRUE(WaitMapped(window));
    PumpFor(300);
    int draws = 0;
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     &draws);
    OsSetWindowCornersRounded(window, true);  // never squared: nothing to do
    PumpFor(150);
    EXPECT_EQ(draws, 0);
    OsSetWindowCornersRounded(window, false);
    EXPECT_TRUE(HasClass(window, "bwc-square"));
    EXPECT_TRUE(PumpUntil([&] { return draws > 0; }));
    draws = 0;
    OsSetWindowCornersRounded(window, false);
    PumpFor(150);
    EXPECT_EQ(draws, 0);
    OsSetWindowCornersRounded(window, true);
    EXPECT_FALSE(HasClass(window, "bwc-square"));
    EXPECT_EQ(g_object_get_data(G_OBJECT(window), "bwc-square"), nullptr);
}

TEST_F(WindowDecor, DarkTitleBarsAskForTheDarkVariant) {
    gboolean dark = FALSE;
    OsSetTitleBarColors(nullptr, {13, 14, 21, 230, 230, 230});
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_TRUE(dark);
    OsSetTitleBarColors(nullptr, {128, 128, 128, 0, 0, 0});
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    EXPECT_FALSE(dark);
}

struct Rgb {
    int r, g, b;
};

Rgb ScreenPixel(int x, int y) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
    if (!pixbuf) return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
    Rgb out{p[0], p[1], p[2]};
    g_object_unref(pixbuf);
    return out;
}

bool Near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12; }

// A window with a green page, a dark blue title bar and no title bar of its own when `titleBar` is false.
GtkWindow* ColouredWindow(bool titleBar) {
    GtkWindow* window = NewPageWindow(320, 220, false);
    if (titleBar) {
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_title(GTK_HEADER_BAR(header), "Brindlewoxcast");
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        gtk_window_set_titlebar(window, header);
    }
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    webkit_web_view_load_html(view, "<html><body style='margin:0;background:#22aa66'></body></html>", nullptr);
    gtk_window_move(window, 200, 150);
    gtk_widget_show_all(GTK_WIDGET(window));
    return window;
}

TEST_F(WindowDecor, PageCornersShowTheDesktopUnlessSquare) {
    OsSetTitleBarColors(nullptr, {13, 14, 21, 230, 230, 230});
    GtkWindow* window = Track(ColouredWindow(true));
    ASSERT_TRUE(WaitMapped(window));
    const Rgb green{0x22, 0xaa, 0x66}, grey{0x80, 0x80, 0x80}, titleBlue{13, 14, 21};
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (!OsGetPageFrame(window, px, py, pw, ph)) return false;
        return Near(ScreenPixel(px + pw / 2, py + ph / 2), green);
    }, 10000)) << "the page never showed green";
    // Bottom corners of the page: the desktop shows through; a few pixels in, the page.
    EXPECT_TRUE(PumpUntil([&] { return Near(ScreenPixel(px, py + ph - 1), grey); }));
    EXPECT_TRUE(Near(ScreenPixel(px + pw - 1, py + ph - 1), grey));
    EXPECT_TRUE(Near(ScreenPixel(px + 8, py + ph - 9), green));
    // The title bar wears the theme's colour.
    EXPECT_TRUE(Near(ScreenPixel(px + pw / 2 - 80, py - 10), titleBlue));

    if (const char* dir = std::getenv("BWC_SCREENSHOT_DIR")) {
        std::string command = std::string("import -window root -crop 420x340+150+100 ") + dir + "/window_rounded.png";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    OsSetWindowCornersRounded(window, false);
    EXPECT_TRUE(PumpUntil([&] { return Near(ScreenPixel(px, py + ph - 1), green); }));
}

TEST_F(WindowDecor, WithoutATitleBarAllFourPageCornersAreRounded) {
    GtkWindow* window = Track(ColouredWindow(false));
    gtk_window_set_decorated(window, FALSE);
    ASSERT_TRUE(WaitMapped(window));
    const Rgb green{0x22, 0xaa, 0x66};
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (!OsGetPageFrame(window, px, py, pw, ph)) return false;
        return Near(ScreenPixel(px + pw / 2, py + ph / 2), green);
    }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return !Near(ScreenPixel(px, py), green); }));
    EXPECT_FALSE(Near(ScreenPixel(px + pw - 1, py), green));
    EXPECT_TRUE(Near(ScreenPixel(px + 8, py + 8), green));
}

// ---- GTK_CSD at start ----

BWC_FRESH_TEST(CsdChild, Report) { std::printf("GTK_CSD=%s\n", std::getenv("GTK_CSD") ? std::getenv("GTK_CSD") : "-"); }

TEST(CsdAtStart, SetToOneUnlessTheUserChoseAValue) {
    FreshProcess unset("CsdChild.Report", {}, {"GTK_CSD"});
    EXPECT_EQ(unset.Wait(), 0);
    EXPECT_NE(unset.Output().find("GTK_CSD=1\n"), std::string::npos) << unset.Output();
    FreshProcess chosen("CsdChild.Report", {{"GTK_CSD", "0"}});
    EXPECT_EQ(chosen.Wait(), 0);
    EXPECT_NE(chosen.Output().find("GTK_CSD=0\n"), std::string::npos) << chosen.Output();
}

}  // namespace
