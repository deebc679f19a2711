// The screen-cast portal back end: the conversation against a fake portal on a private session bus (request
// paths, options, waits, refusals, spoofed answers, the restore-token file), the start-up check in fresh
// processes, and the PipeWire side on SPA pods and buffers built in memory (no PipeWire daemon here).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_portal_service.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/portal_backend.h"
#include "support/case_name.h"
#include "support/time_scale.h"

// NOTE: GLib's GMutex and GCond are raw futex calls that ThreadSanitizer cannot see; the hand-overs between
// GDBus's worker thread and ours look like races inside GLib.
extern "C" const char* __tsan_default_suppressions() {
    // One suppression a line, each matched against the library that a racing frame lies in, so
    // only races whose frames fall in these three GLib libraries are silenced.
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// A function-local static, so the fake portal starts once per test process, on first use, and
// lives until exit; every test shares it and must send "Reset" before relying on its settings.
FakePortalService& Fake() {
    static FakePortalService fake;
    return fake;
}

// ASSERT_NE in a void helper returns only from this helper: a failed control call marks the test
// failed, but the caller goes on. The reply is released at once because only its arrival matters.
void Control(const char* method, GVariant* params = nullptr) {
    GVariant* reply = FakePortalService::Control(method, params);
    ASSERT_NE(reply, nullptr) << method;
    g_variant_unref(reply);
}

// A private connection rather than the shared session bus, so each fixture gets its own unique
// name and its own filters. The message-bus flag makes GLib register with the bus, which gives the
// connection a unique name. c stays null if connecting fails, which SetUp checks.
struct Bus {
    GDBusConnection* c = nullptr;
    Bus() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        c = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~Bus() {
        if (c) {
            g_dbus_connection_close_sync(c, nullptr, nullptr);
            g_object_unref(c);
        }
    }
    // The unique name in the form the portal puts into object paths, for example ":1.42" becomes
    // "1_42", as the sender cases below show.
    std::string Sender() const { return PortalSenderText(g_dbus_connection_get_unique_name(c)); }
};

class PortalConversation : public ::testing::Test {
protected:
    // The reset comes first so that steps, spoofs or tokens set by an earlier test cannot leak
    // into this one; the token path lies in this test's own temporary folder, so each test starts
    // with no token file.
    void SetUp() override {
        ASSERT_TRUE(Fake().Ok()) << "the fake portal did not start";
        Control("Reset");
        tokenPath = dir.path + "/portal-token.txt";
        ASSERT_NE(bus.c, nullptr);
    }
    // The conversation hands the PipeWire descriptor to the fixture's session; closing it here
    // keeps descriptors from piling up across the many parameterized runs.
    void TearDown() override {
        if (session.pipewireFd >= 0) ::close(session.pipewireFd);
    }
    // By default each of the three waits gets two seconds.
    bool Converse(PortalWaits waits = {2000, 2000, 2000}) { return PortalConverse(bus.c, tokenPath, waits, session); }
    // Only the method names, in the order the fake received them, for comparison with the expected
    // step lists.
    static Strings Methods() {
        Strings out;
        for (const auto& call : FakePortalService::Calls()) out.push_back(call.method);
        return out;
    }
    // The session handle the conversation is expected to end up with: the portal's session path
    // for this connection's sender text and the "bwcsession" token sent in CreateSession.
    std::string DefaultHandle() const {
        return "/org/freedesktop/portal/desktop/session/" + bus.Sender() + "/bwcsession";
    }

    TempRoot dir;
    std::string tokenPath;
    // Connects in its constructor, before SetUp runs, so SetUp only has to check that the
    // connection exists.
    Bus bus;
    PortalSession session;
};

// Gives the permission bits in octal, for example 0600 gives "600", or "missing" when stat fails.
// Eight bytes hold any three-digit result and its NUL.
std::string Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 0777);
    return text;
}

// Binary mode and a std::string with an explicit length let NUL and non-UTF-8 bytes reach the file
// unchanged.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Request paths

struct SenderCase {
    const char* name;
    const char* unique;
    const char* sender;
};

class PortalSenderTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(PortalSenderTest, SenderText) { EXPECT_EQ(PortalSenderText(GetParam().unique), GetParam().sender); }

// The leading colon is dropped and the dot becomes an underscore; an empty name gives an empty
// text.
INSTANTIATE_TEST_SUITE_P(Cases, PortalSenderTest,
                         ::testing::Values(SenderCase{"usual", ":1.42", "1_42"}, SenderCase{"long", ":1.1234", "1_1234"},
                                           SenderCase{"empty", "", ""}),
                         CaseName());

TEST(PortalPaths, FirstRequestPath) {
    // The request path is the fixed prefix, then the sender text, then the handle token.
    EXPECT_EQ(PortalRequestPath("1_42", "bwc1"), "/org/freedesktop/portal/desktop/request/1_42/bwc1");
}

// ---------------------------------------------------------------------------------------------------------
// The conversation

TEST_F(PortalConversation, AnswersOnThePredictedPathsWithTheOptionsInOrder) {
    // Two monitors as (node, x, y, width, height): the second stands to the right of the first,
    // starting at x 1920.
    Control("SetStreams", g_variant_new_parsed("(@a(uiiii) [(41, 0, 0, 1920, 1080), (42, 1920, 0, 1280, 1024)],)"));
    ASSERT_TRUE(Converse());
    EXPECT_EQ(session.handle, DefaultHandle());
    ASSERT_EQ(session.streams.size(), 2u);
    EXPECT_EQ(session.streams[1].node, 42u);
    EXPECT_EQ(std::vector<int>({session.streams[1].x, session.streams[1].y, session.streams[1].w,
                                session.streams[1].h}),
              std::vector<int>({1920, 0, 1280, 1024}));
    EXPECT_GE(session.pipewireFd, 0);
    // F_GETFD succeeds only on an open descriptor, so this shows that the received file descriptor
    // is open in this process.
    EXPECT_NE(::fcntl(session.pipewireFd, F_GETFD), -1);

    auto calls = FakePortalService::Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].method, "CreateSession");
    // Option keys are checked in the order they were sent. Option() gives each value as printed
    // text: strings in quotes, unsigned 32-bit numbers with a "uint32" prefix.
    EXPECT_EQ(calls[0].optionKeys, Strings({"handle_token", "session_handle_token"}));
    EXPECT_EQ(calls[0].Option("handle_token"), "'bwc1'");
    EXPECT_EQ(calls[0].Option("session_handle_token"), "'bwcsession'");

    EXPECT_EQ(calls[1].method, "SelectSources");
    EXPECT_EQ(calls[1].session, DefaultHandle());
    EXPECT_EQ(calls[1].parent, "-");
    EXPECT_EQ(calls[1].optionKeys, Strings({"handle_token", "types", "multiple", "cursor_mode", "persist_mode"}));
    // Each request gets the next handle token, bwc1, bwc2 and then bwc3, so the request paths can
    // be predicted before each call.
    EXPECT_EQ(calls[1].Option("handle_token"), "'bwc2'");
    EXPECT_EQ(calls[1].Option("types"), "uint32 1");
    EXPECT_EQ(calls[1].Option("multiple"), "true");
    EXPECT_EQ(calls[1].Option("cursor_mode"), "uint32 4");
    EXPECT_EQ(calls[1].Option("persist_mode"), "uint32 2");

    EXPECT_EQ(calls[2].method, "Start");
    EXPECT_EQ(calls[2].session, DefaultHandle());
    EXPECT_EQ(calls[2].parent, "");
    EXPECT_EQ(calls[2].optionKeys, Strings({"handle_token"}));
    EXPECT_EQ(calls[2].Option("handle_token"), "'bwc3'");

    EXPECT_EQ(calls[3].method, "OpenPipeWireRemote");
    EXPECT_EQ(calls[3].session, DefaultHandle());
    // OpenPipeWireRemote is sent without options, so it carries no handle token.
    EXPECT_TRUE(calls[3].optionKeys.empty());

    // The start token the fake returns by default, written with a trailing newline and readable
    // only by the owner.
    EXPECT_EQ(ReadFile(tokenPath), "restore-1\n");
    EXPECT_EQ(Mode(tokenPath), "600");
}

struct TokenCase {
    const char* name;
    const char* file;  // nullptr: no file
    size_t fileSize;   // for texts with NUL or invalid bytes; 0: strlen
    const char* offered;
};

class PortalTokenTest : public PortalConversation, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(PortalTokenTest, OffersTheFirstLine) {
    const TokenCase& c = GetParam();
    // A fileSize of 0 means strlen; "ab\0cd\n" needs its explicit length of 6, otherwise it would
    // stop at the NUL.
    if (c.file) Write(tokenPath, std::string(c.file, c.fileSize ? c.fileSize : std::strlen(c.file)));
    ASSERT_TRUE(Converse());
    auto calls = FakePortalService::Calls();
    ASSERT_GE(calls.size(), 2u);
    // Only a non-empty, valid first line is offered, in quotes as Option() prints it. A missing
    // file, an empty first line, bytes that are not UTF-8 and an embedded NUL all lead to the
    // empty expectation.
    EXPECT_EQ(calls[1].Option("restore_token"), c.offered);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortalTokenTest,
                         ::testing::Values(TokenCase{"no_file", nullptr, 0, ""},
                                           TokenCase{"empty_file", "", 0, ""},
                                           TokenCase{"empty_first_line", "\nabc\n", 0, ""},
                                           TokenCase{"first_line_only", "tok-9\nother text\n", 0, "'tok-9'"},
                                           TokenCase{"no_line_break", "tok-9", 0, "'tok-9'"},
                                           // Not UTF-8: GLib would refuse the whole SelectSources message.
                                           TokenCase{"not_utf8", "\xff\xfe\n", 0, ""},
                                           TokenCase{"embedded_nul", "ab\0cd\n", 6, ""}),
                         CaseName());

TEST_F(PortalConversation, TokenFileIsPrivate) {
    // A new file: created 0600 whatever the umask lets through.
    mode_t old = ::umask(0);
    // With the umask at 0, nothing in the process masks the mode, so a result of 600 must come
    // from the back end itself.
    ASSERT_TRUE(Converse());
    ::umask(old);
    EXPECT_EQ(Mode(tokenPath), "600");
    // A file an older run left readable is narrowed and rewritten.
    Write(tokenPath, "old\n");
    ::chmod(tokenPath.c_str(), 0644);
    ::close(session.pipewireFd);
    // The previous descriptor is closed by hand first, because TearDown only closes the last one.
    // The session is then cleared so the next conversation fills a fresh one.
    session = {};
    // The next conversation returns a different token, so a rewrite shows in the content as well
    // as in the mode.
    Control("SetStartToken", g_variant_new("(s)", "restore-2"));
    ASSERT_TRUE(Converse());
    EXPECT_EQ(Mode(tokenPath), "600");
    EXPECT_EQ(ReadFile(tokenPath), "restore-2\n");
    // Without a new token the old one stays.
    ::close(session.pipewireFd);
    session = {};
    // An empty start token counts as no new token; the file keeps "restore-2".
    Control("SetStartToken", g_variant_new("(s)", ""));
    ASSERT_TRUE(Converse());
    EXPECT_EQ(ReadFile(tokenPath), "restore-2\n");
}

struct StepCase {
    const char* name;
    std::function<void()> setup;
    PortalWaits waits;
    bool ok;
    Strings methods;  // the methods the fake saw
    int atLeastMs;
};

class PortalStepTest : public PortalConversation, public ::testing::WithParamInterface<StepCase> {};

// Each case sets up the fake, runs one conversation, and checks the result, the methods the fake
// saw (which show where it stopped) and the time it took. A case that waits out a delay or a
// timeout must take at least that long, and any case must finish well under twenty scaled seconds.
TEST_P(PortalStepTest, EndsAtTheFirstFailure) {
    const StepCase& c = GetParam();
    c.setup();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Converse(c.waits), c.ok);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(Methods(), c.methods);
    EXPECT_GE(took.count(), c.atLeastMs);
    EXPECT_LT(took.count(), ScaledMs(20000));
    // A failed conversation never leaves a PipeWire descriptor behind.
    if (!c.ok) {
        EXPECT_EQ(session.pipewireFd, -1);
    }
}

// Sets how the fake answers one method: the Response code (0 success, 1 cancelled by the user, 2
// other end, as in the portal's Response convention), a delay before answering, and whether to
// answer at all.
void Step(const char* method, unsigned code, unsigned delayMs, bool silent) {
    Control("SetStep", g_variant_new("(suub)", method, code, delayMs, silent));
}

const Strings kAll{"CreateSession", "SelectSources", "Start", "OpenPipeWireRemote"};
const Strings kUpToStart{"CreateSession", "SelectSources", "Start"};

// The three waits belong to CreateSession, SelectSources and Start in that order. For example,
// start_too_late gives Start 400 ms while the fake answers after 1500 ms, so the call fails after
// at least 400 ms, and OpenPipeWireRemote is never called.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortalStepTest,
    ::testing::Values(
        StepCase{"all_well", [] {}, {2000, 2000, 2000}, true, kAll, 0},
        StepCase{"create_refused", [] { Step("CreateSession", 2, 0, false); }, {2000, 2000, 2000}, false,
                 {"CreateSession"}, 0},
        StepCase{"select_refused", [] { Step("SelectSources", 2, 0, false); }, {2000, 2000, 2000}, false,
                 {"CreateSession", "SelectSources"}, 0},
        StepCase{"user_cancels", [] { Step("Start", 1, 0, false); }, {2000, 2000, 2000}, false, kUpToStart, 0},
        StepCase{"create_never_answers", [] { Step("CreateSession", 0, 0, true); }, {300, 2000, 2000}, false,
                 {"CreateSession"}, 300},
        // The user's consent may take long; it counts while it comes within the wait.
        StepCase{"start_late_but_in_time", [] { Step("Start", 0, 400, false); }, {2000, 2000, 3000}, true, kAll,
                 400},
        StepCase{"start_too_late", [] { Step("Start", 0, 1500, false); }, {2000, 2000, 400}, false, kUpToStart, 400},
        StepCase{"no_session_handle", [] { Control("SetSessionHandle", g_variant_new("(s)", "-")); },
                 {2000, 2000, 2000}, false, {"CreateSession"}, 0},
        // A handle that is not an object path cannot be an argument of the next call.
        StepCase{"session_handle_not_a_path", [] { Control("SetSessionHandle", g_variant_new("(s)", "x y")); },
                 {2000, 2000, 2000}, false, {"CreateSession"}, 0},
        StepCase{"no_streams", [] { Control("SetStreams", g_variant_new_parsed("(@a(uiiii) [],)")); },
                 {2000, 2000, 2000}, false, kUpToStart, 0},
        StepCase{"no_remote", [] { Control("SetRemote", g_variant_new("(b)", FALSE)); }, {2000, 2000, 2000}, false,
                 kAll, 0}),
    CaseName());

// Someone else on the bus answers first. Only the portal's own Response counts.
struct SpoofCase {
    const char* name;
    // True: the spoofed Response is broadcast; false: it is addressed to this connection.
    bool broadcast;
    unsigned code;
    // The spoofed results carry this session handle when it is not empty.
    const char* handle;  // a session handle in the spoofed results, or ""
};

class PortalSpoofTest : public PortalConversation, public ::testing::WithParamInterface<SpoofCase> {};

// Runs on GDBus's worker thread for every message; passes each one on unchanged.
GDBusMessage* CountForeignResponses(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // data is the pair of the portal's unique name and a counter; the counter is atomic because
    // this runs on GDBus's worker thread while the test thread reads it.
    auto* seen = static_cast<std::pair<std::string, std::atomic<int>>*>(data);
    const char* member = g_dbus_message_get_member(message);
    const char* sender = g_dbus_message_get_sender(message);
    // Signals carry the sender's unique name, not the well-known name, so a Response from any
    // other unique name counts as foreign.
    if (incoming && member && std::string(member) == "Response" && sender && seen->first != sender) ++seen->second;
    return message;
}

TEST_P(PortalSpoofTest, OnlyThePortalAnswers) {
    const SpoofCase& c = GetParam();
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    if (*c.handle) g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(c.handle));
    // Another connection sends a fake Response for the CreateSession request, broadcast or
    // addressed to this connection, with the chosen code and results.
    Control("SetSpoof", g_variant_new("(sbua{sv})", "CreateSession", c.broadcast, c.code, &results));
    // The portal answers a little later, so the spoof is there first.
    Step("CreateSession", 0, 150, false);

    // The portal's unique name is looked up so that the filter can tell the portal's own Response
    // apart from the spoof.
    GVariant* owner = g_dbus_connection_call_sync(bus.c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    // Heap storage that outlives the filter: the filter is removed below while this object still
    // exists.
    auto seen = std::make_unique<std::pair<std::string, std::atomic<int>>>();
    const char* ownerName = nullptr;
    g_variant_get(owner, "(&s)", &ownerName);
    seen->first = ownerName;
    g_variant_unref(owner);
    // Added after the control calls, so only messages of the conversation itself are counted.
    guint filter = g_dbus_connection_add_filter(bus.c, CountForeignResponses, seen.get(), nullptr);

    ASSERT_TRUE(Converse());
    g_dbus_connection_remove_filter(bus.c, filter);
    auto calls = FakePortalService::Calls();
    ASSERT_GE(calls.size(), 2u);
    // SelectSources went to the real session handle, so neither the spoofed cancel nor
    // "/evil/session" changed the conversation.
    EXPECT_EQ(calls[1].session, DefaultHandle());
    // A broadcast from anyone but the portal does not even reach this connection: the match rule names the
    // portal as sender. A signal sent to us directly always arrives, and is dropped by the sender check.
    EXPECT_EQ(seen->second.load(), c.broadcast ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortalSpoofTest,
                         ::testing::Values(SpoofCase{"direct_cancel", false, 1, ""},
                                           SpoofCase{"direct_false_handle", false, 0, "/evil/session"},
                                           SpoofCase{"broadcast_false_handle", true, 0, "/evil/session"}),
                         CaseName());

// ---------------------------------------------------------------------------------------------------------
// PortalStart, through the selection, in fresh processes

BWC_FRESH_TEST(PortalChild, Start) {
    // Three seconds for each step of the conversation in this child.
    PortalSetWaitsForTests({3000, 3000, 3000});
    LinuxPointerInit();
    std::printf("BACKEND:%s\n", LinuxPointerBackendName());
    double x = 0, y = 0;
    // Asked right after the selection, before any buffer could have brought cursor metadata.
    std::printf("POS:%s\n", LinuxPointerPosition(x, y) ? "yes" : "no");
    std::fflush(stdout);
    // Stay until the conversation is over (the token file appears), so the parent sees all of it.
    std::string token = EnvOr("XDG_DATA_HOME") + "/Brindlewoxcast/portal-token.txt";
    // Polls at most 500 times at 10 ms, about five seconds, and only when the parent expects a
    // token file; otherwise it goes straight on.
    for (int i = 0; i < 500 && EnvOr("BWC_WAIT_TOKEN") == "1" && !fs::exists(token); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("TOKEN_MODE:%s\n", Mode(token).c_str());
    std::fflush(stdout);
    // The portal thread and PipeWire's loop live as long as the process; end it without running destructors
    // under them.
    std::_Exit(0);
}

struct StartCase {
    const char* name;
    // The cursor modes the fake portal advertises, as bits: 1 hidden, 2 embedded, 4 metadata. The
    // back end asks for 4, so 7 and 4 pass and 3 does not.
    unsigned modes;
    bool portalOwned;  // false: the fake's name is not reachable (a bus without it)
    const char* backend;
    const char* tokenMode;
};

class PortalStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(PortalStartTest, NeedsCursorMetadata) {
    const StartCase& c = GetParam();
    ASSERT_TRUE(Fake().Ok());
    Control("Reset");
    Control("SetCursorModes", g_variant_new("(u)", c.modes));
    TempRoot data;
    EnvList env{{"XDG_DATA_HOME", data.path}, {"BWC_POINTER_BACKEND", "portal"},
                {"BWC_WAIT_TOKEN", std::string(c.tokenMode) == "600" ? "1" : "0"}};
    // A bus address in the empty temporary folder, which nothing listens on.
    if (!c.portalOwned) env.push_back({"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + data.path + "/no-bus"});
    std::string out;
    // DISPLAY and WAYLAND_DISPLAY are kept out of the child's environment, and the portal is
    // forced as the back end through BWC_POINTER_BACKEND.
    ASSERT_EQ(RunFresh("PortalChild.Start", env, {"DISPLAY", "WAYLAND_DISPLAY"}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "BACKEND:"), Strings{c.backend}) << out;
    // Chosen as soon as the thread runs; no position before cursor metadata arrives.
    EXPECT_EQ(LinesStartingWith(out, "POS:"), Strings{"no"});
    EXPECT_EQ(LinesStartingWith(out, "TOKEN_MODE:"), Strings{c.tokenMode}) << out;
}

// Without the metadata bit or without a portal, no back end is chosen and no token file is
// written.
INSTANTIATE_TEST_SUITE_P(Cases, PortalStartTest,
                         ::testing::Values(StartCase{"metadata_offered", 7, true, "portal", "600"},
                                           StartCase{"metadata_only", 4, true, "portal", "600"},
                                           StartCase{"hidden_and_embedded_only", 3, true, "none", "missing"},
                                           StartCase{"no_portal", 7, false, "none", "missing"}),
                         CaseName());

// ---------------------------------------------------------------------------------------------------------
// SPA parameters

namespace {

const spa_pod_prop* Prop(const spa_pod* object, uint32_t key) {
    // A null start property makes the search begin at the object's first property.
    return spa_pod_find_prop(object, nullptr, key);
}

// The choice kind and values of a property (a plain value reads as SPA_CHOICE_None with one value).
template <typename T>
std::vector<T> Values(const spa_pod_prop* prop, uint32_t& choice) {
    // ~0u marks "no such property", which no test case expects as a choice.
    choice = ~0u;
    if (!prop) return {};
    uint32_t n = 0;
    const spa_pod* values = spa_pod_get_values(&prop->value, &n, &choice);
    // The body is read as an array of T, so the caller must pick a T that matches the pod's value
    // type.
    const T* items = static_cast<const T*>(SPA_POD_BODY_CONST(values));
    return std::vector<T>(items, items + n);
}

}  // namespace

TEST(PortalSpa, OfferedFormat) {
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* format = PortalEnumFormat(&b);
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(spa_pod_is_object_type(format, SPA_TYPE_OBJECT_Format));
    EXPECT_EQ(reinterpret_cast<const spa_pod_object*>(format)->body.id, uint32_t(SPA_PARAM_EnumFormat));
    uint32_t type = 0, subtype = 0;
    ASSERT_GE(spa_format_parse(format, &type, &subtype), 0);
    EXPECT_EQ(type, uint32_t(SPA_MEDIA_TYPE_video));
    EXPECT_EQ(subtype, uint32_t(SPA_MEDIA_SUBTYPE_raw));

    uint32_t choice = 0;
    auto formats = Values<uint32_t>(Prop(format, SPA_FORMAT_VIDEO_format), choice);
    EXPECT_EQ(choice, uint32_t(SPA_CHOICE_Enum));
    // In an Enum choice the first value is the default, so BGRx appears as the default and again
    // as the first option.
    EXPECT_EQ(formats, std::vector<uint32_t>({SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                                              SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA}));
    auto sizes = Values<spa_rectangle>(Prop(format, SPA_FORMAT_VIDEO_size), choice);
    EXPECT_EQ(choice, uint32_t(SPA_CHOICE_Range));
    ASSERT_EQ(sizes.size(), 3u);
    // A Range holds the default, the minimum and the maximum: 320 x 240 by default, from 1 x 1 to
    // 16384 x 16384.
    EXPECT_EQ(std::vector<uint32_t>({sizes[0].width, sizes[0].height, sizes[1].width, sizes[1].height,
                                     sizes[2].width, sizes[2].height}),
              std::vector<uint32_t>({320, 240, 1, 1, 16384, 16384}));
    auto rates = Values<spa_fraction>(Prop(format, SPA_FORMAT_VIDEO_framerate), choice);
    EXPECT_EQ(choice, uint32_t(SPA_CHOICE_Range));
    ASSERT_EQ(rates.size(), 3u);
    // The same layout for frame rates: 30/1 by default, from 0/1 to 1000/1.
    EXPECT_EQ(std::vector<uint32_t>({rates[0].num, rates[0].denom, rates[1].num, rates[1].denom, rates[2].num,
                                     rates[2].denom}),
              std::vector<uint32_t>({30, 1, 0, 1, 1000, 1}));
}

TEST(PortalSpa, AnswerToTheNegotiatedFormat) {
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2] = {nullptr, nullptr};
    PortalStreamParams(&b, params);
    ASSERT_TRUE(params[0] && spa_pod_is_object_type(params[0], SPA_TYPE_OBJECT_ParamMeta));
    uint32_t choice = 0;
    EXPECT_EQ(Values<uint32_t>(Prop(params[0], SPA_PARAM_META_type), choice),
              std::vector<uint32_t>({SPA_META_Cursor}));
    // 48 bytes of cursor record and bitmap header, then 4 bytes a pixel: 64 x 64, 1 x 1 and 1024 x 1024.
    EXPECT_EQ(Values<int32_t>(Prop(params[0], SPA_PARAM_META_size), choice),
              std::vector<int32_t>({16432, 52, 4194352}));
    // Also default, minimum and maximum: 64 x 64 is the default size, with a range from 1 x 1 to
    // 1024 x 1024.
    EXPECT_EQ(choice, uint32_t(SPA_CHOICE_Range));
    ASSERT_TRUE(params[1] && spa_pod_is_object_type(params[1], SPA_TYPE_OBJECT_ParamBuffers));
    auto types = Values<int32_t>(Prop(params[1], SPA_PARAM_BUFFERS_dataType), choice);
    EXPECT_EQ(choice, uint32_t(SPA_CHOICE_Flags));
    ASSERT_EQ(types.size(), 1u);
    // A Flags choice holds one bitmask, here the bits of both memory-pointer and memfd buffers.
    EXPECT_EQ(types[0], (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd));
}

TEST(PortalSpa, NegotiatedVideoSize) {
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_video_info_raw raw{};
    raw.format = SPA_VIDEO_FORMAT_BGRx;
    raw.size = spa_rectangle{960, 540};
    raw.framerate = spa_fraction{30, 1};
    const spa_pod* video = spa_format_video_raw_build(&b, SPA_PARAM_Format, &raw);
    spa_audio_info_raw audio{};
    audio.format = SPA_AUDIO_FORMAT_S16;
    audio.rate = 48000;
    audio.channels = 2;
    const spa_pod* sound = spa_format_audio_raw_build(&b, SPA_PARAM_Format, &audio);
    // Pointer to the spot where the next pod will be built, so "number" refers to the plain
    // integer pod written next.
    const spa_pod* number = static_cast<const spa_pod*>(spa_pod_builder_deref(&b, b.state.offset));
    spa_pod_builder_int(&b, 7);

    // The fields are x, y, width and height on the desktop, then the negotiated video width and
    // height, still 0 here.
    PortalStreamGeometry g{1920, 0, 1920, 1080, 0, 0};
    // An audio format and a plain integer are not raw video and leave the video size at 0; only
    // the video format sets 960 x 540, and a null pod keeps what was there.
    PortalApplyFormat(g, sound);
    EXPECT_EQ(g.videoW, 0);
    PortalApplyFormat(g, number);
    EXPECT_EQ(g.videoW, 0);
    PortalApplyFormat(g, video);
    EXPECT_EQ(g.videoW, 960);
    EXPECT_EQ(g.videoH, 540);
    PortalApplyFormat(g, nullptr);
    EXPECT_EQ(g.videoW, 960);
}

// ---------------------------------------------------------------------------------------------------------
// Cursor position from buffers

namespace {

// A buffer with a header metadata entry and, optionally, a cursor entry, as PipeWire hands them over.
struct MemBuffer {
    spa_meta_header header{};
    spa_meta_cursor cursor{};
    spa_meta metas[2]{};
    spa_buffer buffer{};
    // metas and buffer point into this object's own fields, so a MemBuffer must not be copied or
    // moved. The factories return a prvalue, which C++17 builds directly in the caller's variable.
    MemBuffer(uint32_t id, int x, int y, bool withCursor = true, uint32_t cursorSize = sizeof(spa_meta_cursor),
              bool data = true) {
        cursor.id = id;
        cursor.position = spa_point{x, y};
        cursor.hotspot = spa_point{5, 5};  // never applied
        metas[0] = spa_meta{SPA_META_Header, sizeof header, &header};
        // cursorSize lets a case declare less room than a cursor record needs, and data false
        // leaves the metadata entry without memory.
        metas[1] = spa_meta{SPA_META_Cursor, cursorSize, data ? &cursor : nullptr};
        // Without a cursor, only the header entry is counted, so the cursor entry is never seen.
        buffer.n_metas = withCursor ? 2 : 1;
        buffer.metas = metas;
    }
};

}  // namespace

struct CursorCase {
    const char* name;
    std::function<MemBuffer()> make;
    PortalStreamGeometry geometry;
    bool found;
    double x, y;
};

class PortalCursorTest : public ::testing::TestWithParam<CursorCase> {};

TEST_P(PortalCursorTest, DesktopPosition) {
    const CursorCase& c = GetParam();
    MemBuffer b = c.make();
    double x = -1, y = -1;
    // The position is checked only when a cursor is found; otherwise x and y are left unspecified
    // by the case.
    ASSERT_EQ(PortalCursorPosition(&b.buffer, c.geometry, x, y), c.found);
    if (c.found) {
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
}

// Video coordinates are scaled to the monitor and then offset by its origin. For example, in
// scaled_second_monitor 100 x 1920/960 + 1920 = 2120 and 50 x 1080/540 = 100; when the video size
// or the stream size is 0, the position is only offset. An id of 0, a missing cursor entry, 27
// bytes (one below the 28-byte cursor record) or a null data pointer all give nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortalCursorTest,
    ::testing::Values(
        CursorCase{"scaled_second_monitor", [] { return MemBuffer(1, 100, 50); }, {1920, 0, 1920, 1080, 960, 540},
                   true, 2120, 100},
        CursorCase{"unscaled_before_format", [] { return MemBuffer(1, 100, 50); }, {1920, 0, 1920, 1080, 0, 0}, true,
                   2020, 50},
        CursorCase{"fractional_scale", [] { return MemBuffer(3, 1, 1); }, {0, 0, 1000, 1000, 3000, 4000}, true,
                   1.0 / 3, 0.25},
        CursorCase{"negative_origin", [] { return MemBuffer(1, 10, 20); }, {-1280, 200, 1280, 1024, 1280, 1024},
                   true, -1270, 220},
        CursorCase{"stream_without_size_unscaled", [] { return MemBuffer(1, 10, 20); }, {5, 5, 0, 0, 640, 480},
                   true, 15, 25},
        CursorCase{"id_0_gives_nothing", [] { return MemBuffer(0, 100, 50); }, {0, 0, 1920, 1080, 1920, 1080},
                   false, 0, 0},
        CursorCase{"no_cursor_meta", [] { return MemBuffer(1, 100, 50, false); }, {0, 0, 1920, 1080, 1920, 1080},
                   false, 0, 0},
        CursorCase{"meta_too_small", [] { return MemBuffer(1, 100, 50, true, 27); }, {0, 0, 1920, 1080, 1920, 1080},
                   false, 0, 0},
        CursorCase{"meta_without_data", [] { return MemBuffer(1, 100, 50, true, 28, false); },
                   {0, 0, 1920, 1080, 1920, 1080}, false, 0, 0}),
    CaseName());

// Two monitors as two streams: the position is whichever stream last reported a cursor; a buffer without one
// keeps the last position. (One test: the position is process-wide.)
TEST(PortalPosition, LastReportWinsAndSilenceKeepsIt) {
    // The left monitor's video matches its size; the right one is sent at half size, so its
    // coordinates double.
    PortalStreamGeometry left{0, 0, 1920, 1080, 1920, 1080}, right{1920, 0, 1920, 1080, 960, 540};
    // none has cursor id 0, so it reports no cursor.
    MemBuffer a(1, 10, 20), b(1, 100, 50), none(0, 500, 500);
    EXPECT_TRUE(PortalTakeBuffer(&a.buffer, left));
    double x = 0, y = 0;
    ASSERT_TRUE(PortalPointer(x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(10.0, 20.0));
    EXPECT_TRUE(PortalTakeBuffer(&b.buffer, right));
    // A buffer without a cursor returns false and leaves the stored position at the right
    // monitor's 2120, 100.
    EXPECT_FALSE(PortalTakeBuffer(&none.buffer, left));
    ASSERT_TRUE(PortalPointer(x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(2120.0, 100.0));

    // PipeWire's loop thread writes while the input and engine threads read.
    MemBuffer same(1, 7, 7);
    // Starts from a report where x equals y, so the first reads already meet the rule that the
    // loop checks.
    PortalTakeBuffer(&same.buffer, left);
    std::atomic<bool> stop{false};
    // Every report the writer makes has x equal to y on the unscaled left monitor, so a read where
    // they differ would mix two reports.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            MemBuffer m(1, i % 100, i % 100);
            PortalTakeBuffer(&m.buffer, left);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        double rx = -1, ry = -1;
        ASSERT_TRUE(PortalPointer(rx, ry));
        ASSERT_EQ(rx, ry);  // never half of one report and half of another
    }
    // The writer is stopped and joined before the buffers it refers to and the flag go out of
    // scope.
    stop = true;
    writer.join();
}
