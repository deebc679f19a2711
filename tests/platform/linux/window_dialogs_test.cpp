// Dialogs and the clipboard on a real X server with openbox, with GTK's own file chooser standing in for the
// native one (GTK_USE_PORTAL=0): the alert shows its text verbatim, the save chooser presets the name with its
// extension, appends it when missing and asks before that appended name replaces a file, every dialog is
// listed while it shows so that SIGTERM, SIGINT and SIGHUP end it, none waits inside the call that opened it, and text is read from the CLIPBOARD and
// PRIMARY selections of another process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/fresh_process.h"
#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window_internal.h"
#include "support/case_name.h"
#include "window_test_support.h"

namespace {

using namespace wintest;

// Runs `fn` from the main loop once a dialog is listed (and, for a chooser, GTK's dialog is on screen).
void WhenDialogRuns(std::function<void()> fn) {
    auto* held = new std::function<void()>(std::move(fn));
    g_timeout_add_full(G_PRIORITY_DEFAULT, 30, [](gpointer p) -> gboolean {
        if (g_RunningDialogs.empty()) return G_SOURCE_CONTINUE;
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
    }, held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkFileChooser* VisibleFileChooserDialog() {
    GtkFileChooser* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            found = GTK_FILE_CHOOSER(l->data);
        }
    }
    g_list_free(all);
    return found;
}

// Pumps until GTK's chooser dialog shows, then calls fn with it.
void WithChooser(const std::function<void(GtkFileChooser*)>& fn) {
    WhenDialogRuns([fn] {
        GtkFileChooser* chooser = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (chooser = VisibleFileChooserDialog()) != nullptr; }));
        fn(chooser);
    });
}

// GTK's chooser ignores an accept that arrives while it still loads the folder, and once the folder has loaded
// its name entry may complete the typed name to an existing file's. So the name is typed again right before
// each accept, and the accept is repeated until this chooser has gone (a later test's chooser is left alone).
struct PendingAccept {
    GWeakRef chooser;
    std::string typed;
};

void AcceptUntilClosed(GtkFileChooser* chooser, const std::string& typed) {
    auto* pending = new PendingAccept;
    g_weak_ref_init(&pending->chooser, chooser);
    pending->typed = typed;
    g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer p) -> gboolean {
        auto* pa = static_cast<PendingAccept*>(p);
        auto* alive = static_cast<GtkWidget*>(g_weak_ref_get(&pa->chooser));
        bool again = alive && gtk_widget_get_visible(alive);
        if (again) {
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(alive), pa->typed.c_str());
            gtk_dialog_response(GTK_DIALOG(alive), GTK_RESPONSE_ACCEPT);
        }
        if (alive) g_object_unref(alive);
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, pending, [](gpointer p) {
        auto* pa = static_cast<PendingAccept*>(p);
        g_weak_ref_clear(&pa->chooser);
        delete pa;
    });
}

// Shows the alert, which returns at once, and pumps until every dialog has been answered.
void ShowAlertAnswered(const std::string& text) {
    OsShowAlert(text);
    EXPECT_TRUE(PumpUntil([] { return g_RunningDialogs.empty(); }));
}

// Opens a chooser and pumps until it answers: the chosen path. It opens from the main loop, so nothing shows and
// nothing is answered before the call has returned.
std::string Chosen(const std::function<void(OsChosenFn)>& open) {
    bool answered = false;
    std::string path;
    open([&](const std::string& chosen) {
        path = chosen;
        answered = true;
    });
    EXPECT_TRUE(g_RunningDialogs.empty()) << "shown inside the call";
    EXPECT_FALSE(answered) << "answered inside the call";
    EXPECT_TRUE(PumpUntil([&] { return answered; }));
    return path;
}

std::string TempDir() {
    const char* base = std::getenv("BWC_HARNESS_TMP");
    std::string dir = std::string(base ? base : "/tmp") + "/chooser-XXXXXX";
    return g_mkdtemp(dir.data()) ? dir : std::string();
}

class WindowDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void TearDown() override { PumpFor(20); }
};

TEST_F(WindowDialogs, AlertShowsItsTextVerbatimWithTheProductTitle) {
    GtkWindow* parent = NewPageWindow(300, 200);
    LinuxSetLifecycleWindow(parent);
    std::string text, title;
    bool modal = false, parented = false;
    WhenDialogRuns([&] {
        auto* dialog = GTK_WINDOW(g_RunningDialogs.back());
        gchar* t = nullptr;
        g_object_get(dialog, "text", &t, nullptr);
        text = t ? t : "";
        g_free(t);
        title = gtk_window_get_title(dialog);
        modal = gtk_window_get_modal(dialog);
        parented = gtk_window_get_transient_for(dialog) == parent;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    });
    ShowAlertAnswered("100%d done %s");
    LinuxSetLifecycleWindow(nullptr);
    gtk_widget_destroy(GTK_WIDGET(parent));
    EXPECT_EQ(text, "100%d done %s");
    EXPECT_EQ(title, "Brindlewoxcast");
    EXPECT_TRUE(modal);
    EXPECT_TRUE(parented);
    EXPECT_TRUE(g_RunningDialogs.empty());
}

// A cardinal property of the window's X window (the frame extents the window manager sets), or empty.
std::vector<long> CardinalProperty(GtkWidget* window, const char* name) {
    std::vector<long> out;
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow) return out;
    GdkDisplay* gdkDisplay = gdk_window_get_display(gdkWindow);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(GDK_DISPLAY_XDISPLAY(gdkDisplay), GDK_WINDOW_XID(gdkWindow),
                           gdk_x11_get_xatom_by_name_for_display(gdkDisplay, name), 0, 16, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

// The title as the window manager reads it (_NET_WM_NAME, UTF-8).
std::string NetWmName(GtkWidget* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow) return {};
    GdkDisplay* gdkDisplay = gdk_window_get_display(gdkWindow);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(GDK_DISPLAY_XDISPLAY(gdkDisplay), GDK_WINDOW_XID(gdkWindow),
                           gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "_NET_WM_NAME"), 0, 256, False,
                           gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "UTF8_STRING"), &type, &format, &items,
                           &after, &data) == Success &&
        data && format == 8) {
        name.assign(reinterpret_cast<const char*>(data), items);
    }
    if (data) XFree(data);
    return name;
}

// A short alert in a small window: the window manager's title bar holds the whole title. The bar shows an icon
// and three buttons, each about as wide as the bar is tall, beside the title in bold.
TEST_F(WindowDialogs, AShortAlertLeavesItsTitleRoomInTheTitleBar) {
    GtkWindow* parent = NewPageWindow(420, 560);
    LinuxSetLifecycleWindow(parent);
    std::string name;
    int width = 0, needed = 0;
    WhenDialogRuns([&] {
        GtkWidget* dialog = GTK_WIDGET(g_RunningDialogs.back());
        std::vector<long> extents;
        EXPECT_TRUE(PumpUntil([&] { return (extents = CardinalProperty(dialog, "_NET_FRAME_EXTENTS")).size() == 4; }));
        PumpFor(100);
        name = NetWmName(dialog);
        width = gdk_window_get_width(gtk_widget_get_window(dialog));
        const long bar = extents.size() == 4 ? extents[2] : 0;
        needed = BoldTextSize(dialog, "Brindlewoxcast").w + static_cast<int>(4 * bar) + 16;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    });
    ShowAlertAnswered("Saved");
    LinuxSetLifecycleWindow(nullptr);
    gtk_widget_destroy(GTK_WIDGET(parent));
    EXPECT_EQ(name, "Brindlewoxcast");
    EXPECT_GE(width, needed);
}

// An alert raised while another shows waits for it to close, then shows in its turn: never two stacked.
TEST_F(WindowDialogs, AlertsRaisedWhileOneShowsWaitTheirTurn) {
    std::vector<std::string> shown;
    size_t most = 0;
    std::function<void()> answer = [&] {
        auto* dialog = GTK_WIDGET(g_RunningDialogs.back());
        gchar* t = nullptr;
        g_object_get(dialog, "text", &t, nullptr);
        shown.emplace_back(t ? t : "");
        g_free(t);
        most = std::max(most, g_RunningDialogs.size());
        if (shown.size() == 1) {
            OsShowAlert("second");  // raised while the first one shows
            OsShowAlert("third");
        }
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        if (shown.size() < 3) WhenDialogRuns(answer);
    };
    WhenDialogRuns(answer);
    ShowAlertAnswered("first");
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(most, 1u);
    EXPECT_TRUE(g_RunningDialogs.empty());
}

TEST_F(WindowDialogs, OpenChooserFiltersByTheExtensionAndReturnsThePath) {
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/in.bwcmacro";
    std::ofstream(path) << "x";
    std::string filterName, title;
    WithChooser([&](GtkFileChooser* chooser) {
        title = gtk_window_get_title(GTK_WINDOW(chooser));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
        filterName = filter ? gtk_file_filter_get_name(filter) : "";
        gtk_file_chooser_select_filename(chooser, path.c_str());
        ASSERT_TRUE(PumpUntil([&] {
            gchar* chosen = gtk_file_chooser_get_filename(chooser);
            bool ok = chosen && path == chosen;
            g_free(chosen);
            return ok;
        }));
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    });
    EXPECT_EQ(Chosen([](OsChosenFn done) { OsChooseFileToOpen("bwcmacro", std::move(done)); }), path);
    EXPECT_EQ(filterName, "*.bwcmacro");
    EXPECT_EQ(title, "Open");
}

struct SaveCase {
    const char* name;
    const char* typed;        // empty: cancel the chooser
    const char* existing;     // a file made beforehand ("" for none)
    int confirm;              // the answer to the replace question; 0 when none must be asked
    const char* expected;     // the file name returned ("" for an empty result)
};

class SaveChooser : public WindowDialogs, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveChooser, ResultAndReplaceQuestion) {
    const SaveCase& c = GetParam();
    std::string dir = TempDir();
    ASSERT_FALSE(dir.empty());
    if (*c.existing) std::ofstream(dir + "/" + c.existing) << "keep me";
    std::string preset, title;
    bool asked = false;
    WithChooser([&](GtkFileChooser* chooser) {
        title = gtk_window_get_title(GTK_WINDOW(chooser));
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        preset = name ? name : "";
        g_free(name);
        if (!*c.typed) {
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            return;
        }
        gtk_file_chooser_set_current_folder(chooser, dir.c_str());
        if (c.confirm) {
            // The replace question is listed after the chooser has answered.
            g_timeout_add(30, [](gpointer p) -> gboolean {
                auto* cs = static_cast<std::pair<const SaveCase*, bool*>*>(p);
                if (g_RunningDialogs.empty() || !GTK_IS_MESSAGE_DIALOG(g_RunningDialogs.back())) {
                    return G_SOURCE_CONTINUE;
                }
                *cs->second = true;
                gtk_dialog_response(GTK_DIALOG(g_RunningDialogs.back()), cs->first->confirm);
                delete cs;
                return G_SOURCE_REMOVE;
            }, new std::pair<const SaveCase*, bool*>(&c, &asked));
        }
        AcceptUntilClosed(chooser, c.typed);
    });
    std::string result = Chosen([](OsChosenFn done) { OsChooseSaveFile("Default", "bwcmacro", std::move(done)); });
    EXPECT_EQ(preset, "Default.bwcmacro");
    EXPECT_EQ(title, "Save");
    EXPECT_EQ(asked, c.confirm != 0);
    EXPECT_EQ(result, *c.expected ? dir + "/" + c.expected : "");
    if (*c.existing) {
        std::ifstream in(dir + "/" + c.existing);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "keep me");  // the chooser only names the file; nothing is written here
    }
    EXPECT_TRUE(g_RunningDialogs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveChooser,
    ::testing::Values(SaveCase{"BareNameGetsTheExtension", "profile", "", 0, "profile.bwcmacro"},
                      SaveCase{"NameWithTheExtensionIsKept", "profile.bwcmacro", "", 0, "profile.bwcmacro"},
                      SaveCase{"CaseMatters", "profile.BWCMACRO", "", 0, "profile.BWCMACRO.bwcmacro"},
                      SaveCase{"CancelGivesNothing", "", "", 0, ""},
                      SaveCase{"AppendedNameOfAnExistingFileIsAskedAndDeclined", "profile", "profile.bwcmacro",
                               GTK_RESPONSE_CANCEL, ""},
                      SaveCase{"AppendedNameOfAnExistingFileIsAskedAndReplaced", "profile", "profile.bwcmacro",
                               GTK_RESPONSE_ACCEPT, "profile.bwcmacro"},
                      SaveCase{"ClosedQuestionCountsAsDeclined", "profile", "profile.bwcmacro",
                               GTK_RESPONSE_DELETE_EVENT, ""},
                      SaveCase{"AnotherExistingFileIsNotAsked", "profile", "other.bwcmacro", 0,
                               "profile.bwcmacro"}),
    CaseName());

// ---- termination signals end running dialogs (each in a process of its own) ----

int g_Saves = 0;

void InstallHooksOnAMainWindow(GtkWindow*& window) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    window = NewPageWindow(300, 200);
    ASSERT_TRUE(WaitMapped(window));
    OsInstallLifecycleHooks(window, [] { ++g_Saves; }, [] {}, [] {});
}

void SignalSelfWhenListed(int sig) {
    static int signalToSend;
    signalToSend = sig;
    g_timeout_add(50, [](gpointer) -> gboolean {
        if (g_RunningDialogs.empty()) return G_SOURCE_CONTINUE;
        kill(getpid(), signalToSend);
        return G_SOURCE_REMOVE;
    }, nullptr);
}

BWC_FRESH_TEST(DialogChild, AlertEndedBySignal) {
    GtkWindow* window = nullptr;
    InstallHooksOnAMainWindow(window);
    SignalSelfWhenListed(std::stoi(EnvOr("BWC_TEST_SIGNAL")));
    ShowAlertAnswered("ended by a signal");
    EXPECT_TRUE(PumpUntil([&] { return g_DestroyedMainWindow == window; }));
    EXPECT_GE(g_Saves, 1);
    std::printf("ALERT ENDED\n");
}

BWC_FRESH_TEST(DialogChild, ChooserEndedBySignal) {
    GtkWindow* window = nullptr;
    InstallHooksOnAMainWindow(window);
    bool gtkDialogShown = false;
    WhenDialogRuns([&] {
        gtkDialogShown = PumpUntil([] { return VisibleFileChooserDialog() != nullptr; });
        kill(getpid(), SIGTERM);
    });
    std::string result = Chosen([](OsChosenFn done) { OsChooseSaveFile("Default", "bwcmacro", std::move(done)); });
    EXPECT_TRUE(gtkDialogShown);  // GTK's own dialog stood in for the portal
    EXPECT_EQ(result, "");
    EXPECT_TRUE(g_RunningDialogs.empty());
    EXPECT_TRUE(PumpUntil([&] { return g_DestroyedMainWindow == window; }));
    EXPECT_TRUE(PumpUntil([] { return VisibleFileChooserDialog() == nullptr; }));
    std::printf("CHOOSER ENDED\n");
}

struct SignalCase {
    const char* name;
    int sig;
};

class DialogsEndedBySignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(DialogsEndedBySignal, AlertReturnsAndTheMainWindowCloses) {
    FreshProcess p("DialogChild.AlertEndedBySignal", {{"BWC_TEST_SIGNAL", std::to_string(GetParam().sig)}});
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_NE(p.Output().find("ALERT ENDED"), std::string::npos) << p.Output();
}

INSTANTIATE_TEST_SUITE_P(Table, DialogsEndedBySignal,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hup", SIGHUP}),
                         CaseName());

TEST(DialogsEndedBySignal, ChooserIsClosedAndGivesNothing) {
    FreshProcess p("DialogChild.ChooserEndedBySignal", {});
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_NE(p.Output().find("CHOOSER ENDED"), std::string::npos) << p.Output();
}

// ---- clipboard ----

BWC_FRESH_TEST(ClipboardChild, Owner) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // A window of its own gives GTK a user time to claim the selections with.
    GtkWindow* window = NewPageWindow(50, 50);
    ASSERT_TRUE(WaitMapped(window));
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "copied text: 1,5", -1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), "selected ünicode", -1);
    std::printf("OWNING\n");
    std::fflush(stdout);
    PumpFor(20000);  // the parent ends this process when it has read
}

TEST_F(WindowDialogs, ClipboardAndPrimaryAreReadFromAnotherProcess) {
    EXPECT_EQ(OsReadClipboardText(true), "");  // nothing selected yet
    EXPECT_EQ(OsReadClipboardText(false), "");
    FreshProcess owner("ClipboardChild.Owner", {});
    ASSERT_TRUE(owner.WaitForLine("OWNING")) << owner.Output();
    EXPECT_EQ(OsReadClipboardText(false), "copied text: 1,5");
    EXPECT_EQ(OsReadClipboardText(true), "selected ünicode");
}

}  // namespace
