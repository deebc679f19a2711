// Stalled servers: a transfer that stops moving is abandoned by libcurl's low-speed limit (1 byte/s over
// 10 s) and reported as an incomplete download with nothing left behind. Both stalls run at once in one fresh
// process, so the suite pays for the slower one only (about 16 s: after some data, libcurl's average speed
// falls below the limit later than after none).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/os_update.h"
#include "support/time_scale.h"
#include "update_scenario.h"

namespace {

const char kIncomplete[] = "Update failed: the download did not complete. Check your connection and try again.";

BWC_FRESH_TEST(StallChild, Run) {
    const auto stage = [](const std::string& path) {
        UpdateManifestInfo m{"linux-pro-deb", "1.0.3", "https://localhost" + path, std::string(64, 'a'), ""};
        std::string staged;
        const auto t0 = std::chrono::steady_clock::now();
        const std::string message = OsDownloadAndStageUpdate(m, LinuxProgress(), staged);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s:%.1f:%s\n", path.c_str() + 1, s, message.c_str());
        std::fflush(stdout);
    };
    std::thread headers(stage, "/after-headers");
    std::thread data(stage, "/after-data");
    headers.join();
    data.join();
}

TEST(Stall, AbortedAsIncompleteWithNothingLeft) {
    TempRoot root;
    ProgramCopy program(root.path, "deb");
    const std::string tmp = root.path + "/tmp";
    std::filesystem::create_directories(tmp);
    auto server = Server443();
    ASSERT_TRUE(server->Ok());
    HttpsRoute afterHeaders;
    afterHeaders.generated = true;
    afterHeaders.generatedSize = 1 << 20;
    afterHeaders.stallAfter = 0;
    HttpsRoute afterData = afterHeaders;
    afterData.stallAfter = 300000;
    server->Route("/after-headers", afterHeaders);
    server->Route("/after-data", afterData);
    const std::string data = root.path + "/data";
    FreshProcess child("StallChild.Run", {{"TMPDIR", tmp}, {"XDG_DATA_HOME", data}}, {"APPIMAGE", "APPDIR"}, {},
                       program.exe);
    ASSERT_EQ(child.Wait(std::chrono::seconds(60)), 0) << child.Output();
    for (const char* name : {"after-headers", "after-data"}) {
        const std::string line = Lines(child.Output(), name);
        const double seconds = std::stod(line);
        EXPECT_EQ(line.substr(line.find(':') + 1), kIncomplete) << name;
        EXPECT_GE(seconds, 9.0) << name;
        EXPECT_LE(seconds, ScaledMs(25000) / 1000.0) << name;
    }
    EXPECT_TRUE(EntriesStartingWith(tmp, "Brindlewoxcast-update-").empty());
    EXPECT_TRUE(std::filesystem::exists(data + "/Brindlewoxcast"));  // where the package was staged
    EXPECT_TRUE(EntriesStartingWith(data + "/Brindlewoxcast", "Brindlewoxcast-update-").empty());
    // The server saw the client go: no connection stays open.
    const auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(5));
    while (server->FinishedConnections() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(server->FinishedConnections(), 2);
}

}  // namespace
