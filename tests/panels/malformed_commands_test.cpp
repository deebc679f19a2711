// Malformed and hostile commands from another process: a seeded stream of oversized, empty, bar-less, NUL and
// invalid UTF-8 messages, unknown and wrong-case commands, and every row with hostile payloads (path rows only
// with paths inside the test folder). Afterwards a valid command is handled about as fast as before, no
// descriptor is left open, memory has not run away, and the state is sound.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings_json.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "panels/panels.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "support/engine_reset.h"
#include "support/ipc_sender.h"
#include "support/pending_import_text.h"
#include "support/private_data_home.h"
#include "support/time_scale.h"
#include "themes/themes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

PrivateDataHome g_home("bwc-fuzz");

#if defined(__SANITIZE_ADDRESS__)
constexpr int kMessages = 10000;
#else
constexpr int kMessages = 100000;
#endif

const char* const kRows[] = {
    "updateSpammer", "updateKeySpam",  "startSpammer",   "stopSpammer",       "startKeySpam",
    "stopKeySpam",   "removeKeySpamTarget", "setKeySpamChordMode", "panelHover", "reassignKey",
    "addProfile",    "deleteProfile",  "switchProfile",  "clearProfile",      "pickLocation",
    "updateTracker", "setHoldMode",    "startRecording", "stopRecording",     "continueRecording",
    "undoContinueRecording", "startPlayback", "stopPlayback", "setTheme",    "tearOffShown",
    "panelMoved",    "tearOffMoved",   "returnPanel",    "deleteEvent",       "updateEventTime",
    "optimizeMacro", "timelineExport", "applyTimelineEdit", "importProfilePath", "exportProfileTo",
    "timelineAck",   "spawnTearOff",   "windowFocus",     "windowPointer",
};

const char* const kHostile[] = {
    "",          "-1",          "2147483647",  "2147483648", "-2147483649", "99999999999999999999999", "1e309",
    "-1e309",    "nan",         "inf",         "0x10",       " 7",          "7abc",       ",",
    ",,,,,,,,,,", "1,2,3",      "0,0,0,0,0,0,0,0,0", "-5,-5,-5,-5,-5,-5,-5,-5,-5", "1e9,1e9,1e9,1e9,1,1,1,1e12,1",
    "%s%n%x",    "../../etc/passwd", "\x01\x02\x7f", "<script>alert(1)</script>", "\"]", "|||",
    "\xce\xa9mega", "\xff\xfe\xc0\x80", "auto,1",   "keyspam,0", "auto", "rec",       "unlock",
    "0,0.5",     "0,-0",        "3,1e308",     "1,",         ",1",          "true",       "1",
};

// A seeded stream of messages (raw bytes, one connection each).
class MessageStream {
public:
    MessageStream(uint64_t seed, std::string folder) : rng_(seed), folder_(std::move(folder)) {}

    std::string Next() {
        switch (Pick(8)) {
            case 0: return Oversized();
            case 1: return std::string();
            case 2: return Pick(2) ? std::string(kRows[Pick(std::size(kRows))]) : Bytes(1 + Pick(40), false);
            case 3: return std::string(kRows[Pick(std::size(kRows))]) + "|" + Bytes(1 + Pick(60), true);
            case 4: return WrongCase() + "|" + kHostile[Pick(std::size(kHostile))];
            default: return Row();
        }
    }

private:
    size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }

    std::string Bytes(size_t n, bool withNulAndHighBytes) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            const unsigned v = static_cast<unsigned>(rng_() % 256);
            out += static_cast<char>(withNulAndHighBytes ? v : (32 + v % 95));
        }
        if (withNulAndHighBytes && !out.empty()) out[Pick(out.size())] = '\0';
        return out;
    }

    std::string Oversized() {
        std::string m = std::string(kRows[Pick(std::size(kRows))]) + "|";
        m += Bytes(512 + Pick(1600), false);
        return m;
    }

    std::string WrongCase() {
        std::string c = kRows[Pick(std::size(kRows))];
        if (Pick(3) == 0) return "no" + c;
        for (char& ch : c) {
            if (Pick(3) == 0) ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch));
        }
        if (c == kRows[0]) c[0] = 'U';
        return c;
    }

    std::string PathPayload() {
        static const char* const names[] = {"junk.bwcmacro", "JUNK.BWCMACRO", "missing.bwcmacro", "out.bwcmacro",
                                            "Out.BwcMacro",  "x.txt",         "sub/../out2.bwcmacro", "empty.bwcmacro",
                                            "",              "sub"};
        return folder_ + "/" + names[Pick(std::size(names))];
    }

    std::string Row() {
        const std::string command = kRows[Pick(std::size(kRows))];
        if (command == "importProfilePath" || command == "exportProfileTo") return command + "|" + PathPayload();
        std::string payload = kHostile[Pick(std::size(kHostile))];
        if (Pick(4) == 0) payload += "," + std::to_string(static_cast<int64_t>(rng_()));
        if (Pick(8) == 0) payload = Bytes(1 + Pick(200), Pick(2) == 0);
        return command + "|" + payload;
    }

    std::mt19937_64 rng_;
    std::string folder_;
};

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own call (GCC ships no header for it).
extern "C" void __sanitizer_purge_allocator();
#endif

long RssKiB() {
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in its quarantine (256 MiB by default) before reusing them: what
    // it holds there is no growth of the program's, so it is given back before each reading.
    __sanitizer_purge_allocator();
#endif
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Median round trip of a valid command from the calling process, in microseconds.
long MedianRoundTripUs(int count) {
    std::vector<long> us;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        SendIPCMessage("setKeySpamChordMode", i % 2 ? "1" : "0");
        us.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

}  // namespace

BWC_FRESH_TEST(FuzzChild, Send) {
    const long before = MedianRoundTripUs(40);
    MessageStream stream(std::strtoull(EnvOr("BWC_SEED", "1616").c_str(), nullptr, 10), EnvOr("BWC_FOLDER"));
    const std::string path = IpcCommandSocketPath(OsDataDir(), ::getuid());
    const auto start = Clock::now();
    int refusedConnects = 0;
    for (int i = 0; i < kMessages; ++i) {
        if (ipc_test::SendRaw(path, stream.Next())) continue;
        // A short write to a server that closed early is fine; a server that no longer accepts is not.
        const int fd = ipc_test::ConnectRaw(path);
        if (fd < 0) ++refusedConnects;
        if (fd >= 0) ::close(fd);
    }
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const long after = MedianRoundTripUs(40);
    std::printf("BEFORE_US:%ld\nAFTER_US:%ld\nTOTAL_MS:%lld\nREFUSED:%d\n", before, after,
                static_cast<long long>(total), refusedConnects);
}

TEST(MalformedCommands, ManyFromAnotherProcessLeaveTheProgramSoundAndResponsive) {
    ResetEngineStateForTests();
    g_AppRunning.store(true);
    TempRoot folder;
    std::ofstream(folder.path + "/junk.bwcmacro") << "\x01\x02not a macro\n1,2,3\n";
    std::ofstream(folder.path + "/empty.bwcmacro") << "";
    fs::create_directories(folder.path + "/sub");

    // The GTK thread's stand-in: posted work (relayed imports, tear-offs) is queued and run afterwards.
    std::mutex queueMutex;
    std::vector<std::function<void()>> queue;
    g_MasterEvalFn.Set([](const std::string&) {});
    g_MasterDispatchFn.Set([&](std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (queue.size() < 20000) queue.push_back(std::move(fn));
    });
    std::thread signals(SignalProcessorThread);
    ASSERT_TRUE(OsStartIpcServer(ServeIpcCommand));
    const size_t fdsBefore = OpenDescriptors();
    const long rssBefore = RssKiB();

    std::atomic<bool> sampling{true};
    std::atomic<size_t> peakFds{fdsBefore};
    std::thread sampler([&] {
        while (sampling.load()) {
            const size_t n = OpenDescriptors();
            if (n > peakFds.load()) peakFds.store(n);
            std::this_thread::sleep_for(5ms);
        }
    });
    std::string output;
    int status = -1;
    {
        FreshProcess sender("FuzzChild.Send", {{"BWC_FOLDER", folder.path}});
        status = sender.Wait(std::chrono::minutes(10));
        output = sender.Output();
    }
    sampling.store(false);
    sampler.join();
    ASSERT_EQ(status, 0) << output;
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            work.swap(queue);
        }
        for (auto& fn : work) fn();
    }
    // The relayed imports just run queue their files on the checking thread, which may hold one open right now,
    // and the command server may not yet have closed the sender's last connection: a leak is a descriptor that
    // stays, so the checks end first and the count is given a moment to come back.
    StopMacroImportChecks();
    // An exported profile with findings imported again waits for the person's answer with its file open: the
    // answers close them.
    for (std::string left; !PendingIdOf(left = BindGetPendingMacroImport()).empty();) {
        BindCancelMacroImport("[\"" + PendingIdOf(left) + "\"]");
    }
    PollUntil([&] { return OpenDescriptors() == fdsBefore; }, 2s);

    const auto field = [&](const char* key) { return std::stol(LinesStartingWith(output, key).at(0)); };
    const long beforeUs = field("BEFORE_US:"), afterUs = field("AFTER_US:");
    std::printf("messages=%d total_ms=%ld round_trip_before_us=%ld after_us=%ld fds_before=%zu peak=%zu\n",
                kMessages, field("TOTAL_MS:"), beforeUs, afterUs, fdsBefore, peakFds.load());
    EXPECT_EQ(field("REFUSED:"), 0);
    // Ten times as slow would mean work piling up; a busy machine's scheduling stays well inside that.
    EXPECT_LT(afterUs, beforeUs * 10 + 20000);
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
    EXPECT_LE(peakFds.load(), fdsBefore + 4 + kMaxHeldMacroImports);
    EXPECT_LT(RssKiB() - rssBefore, 64 * 1024) << "RSS grew from " << rssBefore << " KiB";

    // The state is sound: profiles present, the index in range, every document parses.
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        ASSERT_FALSE(profiles.empty());
        EXPECT_GE(currentProfileIdx, 0);
        EXPECT_LT(static_cast<size_t>(currentProfileIdx), profiles.size());
    }
    EXPECT_TRUE(nlohmann::json::accept(BuildSettingsJson())) << BuildSettingsJson();
    EXPECT_TRUE(nlohmann::json::accept(BuildMacroEventsJson()));
    EXPECT_TRUE(IsValidThemeKey(g_CurrentTheme.Get())) << g_CurrentTheme.Get();
    for (const auto& e : fs::recursive_directory_iterator(folder.path)) {
        EXPECT_EQ(e.path().string().rfind(folder.path, 0), 0u);
    }

    // And it still obeys.
    FreshProcess last("FuzzChild.SendTheme", {});
    EXPECT_EQ(last.Wait(), 0) << last.Output();
    EXPECT_EQ(g_CurrentTheme.Get(), "After Fuzz");

    OsStopIpcServer();
    triggerAutoClickStop.store(true);
    triggerKeySpamStop.store(true);
    triggerRecordStop.store(true);
    triggerPlayStop.store(true);
    WakeSignalProcessor();
    std::this_thread::sleep_for(50ms);
    g_AppRunning.store(false);
    WakeSignalProcessor();
    signals.join();
    g_MasterEvalFn.Reset();
    g_MasterDispatchFn.Reset();
    ResetEngineStateForTests();
}

BWC_FRESH_TEST(FuzzChild, SendTheme) { ASSERT_TRUE(SendIPCMessage("setTheme", "After Fuzz")); }
