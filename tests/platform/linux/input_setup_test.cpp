// The permission setup against a stub pkexec placed first on PATH: what it is given, the states, and the
// manual commands.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/fake_input_kernel.h"
#include "platform/linux/linux_input.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary. If the file can't be opened, the stream yields an empty string,
// so a missing log file fails the comparison that follows instead of stopping the test.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each line gets a trailing newline, so blocks built here can be concatenated and stay
// line-aligned; an empty list gives an empty string.
std::string Lines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\n";
    return s;
}

// The rules file body is shared by the pkexec script test and the manual commands test, so both
// must embed the same text byte for byte.
const std::string kRules = Lines({
    "# Brindlewoxcast: lets the person signed in at this computer use the keyboard and mouse",
    "# devices (hotkeys, macro recording) and the virtual input device (the clicks and key presses",
    "# the app sends). Delete this file to undo.",
    R"(KERNEL=="uinput", SUBSYSTEM=="misc", TAG+="uaccess", OPTIONS+="static_node=uinput")",
    R"(SUBSYSTEM=="input", KERNEL=="event*", ENV{ID_INPUT_KEYBOARD}=="1", TAG+="uaccess")",
    R"(SUBSYSTEM=="input", KERNEL=="event*", ENV{ID_INPUT_KEY}=="1", TAG+="uaccess")",
    R"(SUBSYSTEM=="input", KERNEL=="event*", ENV{ID_INPUT_MOUSE}=="1", TAG+="uaccess")",
    R"(SUBSYSTEM=="input", KERNEL=="event*", ENV{ID_INPUT_TOUCHPAD}=="1", TAG+="uaccess")",
});

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stub's path comes from the environment, and the fixture cannot run without it.
        const char* stub = std::getenv("BWC_STUB_PKEXEC");
        ASSERT_NE(stub, nullptr);
        // The process id keeps parallel test processes apart, and remove_all clears what a crashed
        // earlier run left behind.
        root = fs::temp_directory_path() / ("bwc-setup-test-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        fs::create_directories(root / "empty");
        // The symlink is named pkexec and its directory is put first on PATH, so the lookup the
        // input layer makes finds the stub before any real pkexec.
        fs::create_symlink(stub, root / "bin" / "pkexec");
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((root / "bin").string() + ":" + oldPath).c_str(), 1);
        setenv("BWC_STUB_PKEXEC_LOG", (root / "log").c_str(), 1);
        // With no wait path the stub returns at once. Exit 0 is the default, and tests that need
        // another outcome override it.
        unsetenv("BWC_STUB_PKEXEC_WAIT");
        setenv("BWC_STUB_PKEXEC_EXIT", "0", 1);
        // Bring the state back to a finished one from any earlier test.
        if (OsInputSetupState() == "running") WaitForEnd();
    }
    // PATH is restored before root is removed, so no later test searches a deleted directory.
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        fs::remove_all(root);
    }
    // Runs the default main context (where the child watch lives) until the script has ended.
    static void WaitForEnd() {
        // The deadline bounds the wait. If the state is still running when it passes, the loop
        // just stops and the caller's state assertion reports the failure.
        auto deadline = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(20));
        while (OsInputSetupState() == "running" && std::chrono::steady_clock::now() < deadline) {
            // Non-blocking iteration lets the child watch's callback run. The 2 ms sleep keeps the
            // loop from spinning.
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(2000);
        }
    }
    // The per-process scratch directory holds bin, empty and the stub's log.
    fs::path root;
    // The PATH saved before the stub directory was prepended, put back in TearDown.
    std::string oldPath;
};

TEST_F(SetupTest, RunsTheScriptThroughPkexecOnce) {
    // The stub is handed the gate path, keeping the script running until the test writes the file,
    // so a second request can be made mid-run.
    fs::path gate = root / "gate";
    setenv("BWC_STUB_PKEXEC_WAIT", gate.c_str(), 1);
    OsPromptAccessibility();
    EXPECT_EQ(OsInputSetupState(), "running");
    OsRequestListenEvent();  // while the first runs: no second script
    std::ofstream(gate).put('1');
    WaitForEnd();
    EXPECT_EQ(OsInputSetupState(), "done");
    // The count 3 is the number of arguments the stub logged, one per arg file checked below.
    EXPECT_EQ(ReadFile(root / "log" / "count"), "3") << "pkexec ran once, given /bin/sh, -c and the script";
    EXPECT_EQ(ReadFile(root / "log" / "arg0"), "/bin/sh");
    EXPECT_EQ(ReadFile(root / "log" / "arg1"), "-c");
    std::string script = ReadFile(root / "log" / "arg2");
    std::string expected = Lines({"# Brindlewoxcast: one-time keyboard and mouse access", "set -e",
                                  "cat > /etc/udev/rules.d/70-brindlewoxcast.rules <<'BWC_RULES'"}) +
                           kRules +
                           Lines({"BWC_RULES", "echo uinput > /etc/modules-load.d/brindlewoxcast.conf",
                                  "modprobe uinput || true", "udevadm control --reload-rules",
                                  "udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput",
                                  "udevadm trigger --action=change --subsystem-match=input --sysname-match='event*'",
                                  "udevadm settle --timeout=5 || true"});
    EXPECT_EQ(script, expected);
    // The byte counts pin the text independently of the expected string, which is built from the
    // same Lines helper and could change along with the code.
    EXPECT_EQ(script.size(), 1064U);
    EXPECT_EQ(kRules.size(), 629U);
}

struct ExitCase {
    const char* name;
    const char* code;
    const char* state;
};

class SetupExitTest : public SetupTest, public ::testing::WithParamInterface<ExitCase> {};

// The state reads running right after the request, because the child's end is only seen when the
// main context is iterated.
TEST_P(SetupExitTest, ExitCodeGivesTheState) {
    setenv("BWC_STUB_PKEXEC_EXIT", GetParam().code, 1);
    OsRequestListenEvent();
    EXPECT_EQ(OsInputSetupState(), "running");
    WaitForEnd();
    EXPECT_EQ(OsInputSetupState(), GetParam().state);
}

// Exit 126 maps to cancelled, while 127 and 1 both map to failed.
INSTANTIATE_TEST_SUITE_P(Codes, SetupExitTest,
                         ::testing::Values(ExitCase{"Success", "0", "done"}, ExitCase{"Dismissed", "126", "cancelled"},
                                           ExitCase{"NotFound", "127", "failed"}, ExitCase{"NotAuthorised", "1", "failed"}),
                         CaseName());

// A failed state does not block a later request, which starts a new run from failed.
TEST_F(SetupTest, ASecondRequestAfterAFailureCanSucceed) {
    setenv("BWC_STUB_PKEXEC_EXIT", "1", 1);
    OsRequestListenEvent();
    WaitForEnd();
    ASSERT_EQ(OsInputSetupState(), "failed");
    setenv("BWC_STUB_PKEXEC_EXIT", "0", 1);
    OsRequestListenEvent();
    EXPECT_EQ(OsInputSetupState(), "running");
    WaitForEnd();
    EXPECT_EQ(OsInputSetupState(), "done");
}

// With PATH pointing at an empty directory no pkexec is found, so the state is failed
// synchronously, without iterating the main context.
TEST_F(SetupTest, MissingPkexecFailsAtOnce) {
    setenv("PATH", (root / "empty").c_str(), 1);
    OsPromptAccessibility();
    EXPECT_EQ(OsInputSetupState(), "failed");
}

// The manual form carries the same rules but prefixes each step with sudo and writes through tee.
// It drops set -e, the "|| true" after modprobe and the settle step.
TEST(SetupCommands, AreTheManualFormOfTheSameSteps) {
    std::string expected = Lines({"sudo tee /etc/udev/rules.d/70-brindlewoxcast.rules > /dev/null <<'BWC_RULES'"}) +
                           kRules +
                           Lines({"BWC_RULES", "sudo sh -c 'echo uinput > /etc/modules-load.d/brindlewoxcast.conf'",
                                  "sudo modprobe uinput", "sudo udevadm control --reload-rules",
                                  "sudo udevadm trigger --action=change --subsystem-match=misc --sysname-match=uinput",
                                  "sudo udevadm trigger --action=change --subsystem-match=input --sysname-match='event*'"});
    EXPECT_EQ(OsInputSetupCommands(), expected);
    EXPECT_EQ(OsInputSetupCommands().size(), 1009U);
}

// Only the state with both uinput flags set counts as trusted, and the change is seen on the next
// call without a restart. OpenFdCount shows that the checks leave no descriptor open.
TEST(SetupAccess, TrustedFollowsWriteAccessToUinput) {
    fake_kernel::Reset();
    fake_kernel::SetUinput(false, false);
    EXPECT_FALSE(OsAccessibilityTrusted());
    fake_kernel::SetUinput(true, false);
    EXPECT_FALSE(OsAccessibilityTrusted());
    fake_kernel::SetUinput(true, true);  // the rule applied: no restart needed
    EXPECT_TRUE(OsAccessibilityTrusted());
    EXPECT_EQ(fake_kernel::OpenFdCount(), 0U);
    OsOpenPrivacyPane("input");  // nothing on this platform
}

}  // namespace
