// HTTPS fetches, the update check and staging, against the loopback HTTPS server inside a private network
// namespace (the installer address carries no port, so the server holds 443). Whatever a process keeps once
// (package type, CA bundle) gets a fresh process per scenario.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>

#include "platform/linux/linux_update.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_update.h"
#include "support/case_name.h"
#include "update/update.h"
#include "update_scenario.h"
#include "update_signer.h"

namespace {

// These are the expected user texts: kIncomplete for any failed or refused transfer, and kMismatch
// when the file arrived but its SHA-256 differs from the manifest's.
const char kIncomplete[] = "Update failed: the download did not complete. Check your connection and try again.";
const char kMismatch[] = "Update failed: the download did not match the signed update. Nothing was changed.";

// ---- HttpsGet in this process -------------------------------------------------------------------------------

struct GetCase {
    const char* name;
    HttpsRoute route;
    std::string cert;  // the server's certificate
    std::string url;   // "" for the route's own address; else used as given ("@" becomes the server)
    // This is the byte cap given to LinuxHttpsGet. Every case uses 16384, so the 16384- and
    // 16385-byte bodies sit on either side of it.
    std::uint64_t limit;
    bool ok;
    int requests;  // requests the server saw
};

// Builds a route that serves body with the route's default status and length.
HttpsRoute Body(std::string body) {
    HttpsRoute r;
    r.body = std::move(body);
    return r;
}
HttpsRoute WithLength(HttpsRoute r, HttpsRoute::Length l) {
    r.length = l;
    return r;
}
// The body is kept non-empty so the failure comes from the status itself, and location turns a 302
// into a redirect.
HttpsRoute Status(int status, std::string location = "") {
    HttpsRoute r = Body("moved");
    r.status = status;
    r.location = std::move(location);
    return r;
}

// Cases whose URL is rejected or whose TLS handshake fails expect the server to see no request.
// The others expect exactly one, which rules out retries and followed redirects.
std::vector<GetCase> GetCases() {
    return {
        {"complete", Body("hello"), "server", "", 16384, true, 1},
        {"no_length", WithLength(Body("hello"), HttpsRoute::Length::Missing), "server", "", 16384, true, 1},
        {"empty_body", Body(""), "server", "", 16384, true, 1},
        {"exactly_the_limit", Body(std::string(16384, 'x')), "server", "", 16384, true, 1},
        {"one_over_the_limit", Body(std::string(16385, 'x')), "server", "", 16384, false, 1},
        {"one_over_the_limit_without_length", WithLength(Body(std::string(16385, 'x')), HttpsRoute::Length::Missing),
         "server", "", 16384, false, 1},
        {"truncated_body", WithLength(Body("hello"), HttpsRoute::Length::TooLarge), "server", "", 16384, false, 1},
        {"not_found", Status(404), "server", "", 16384, false, 1},
        {"redirect_not_followed", Status(302, "/m"), "server", "", 16384, false, 1},
        {"certificate_for_another_name", Body("hello"), "other-name", "", 16384, false, 0},
        {"untrusted_authority", Body("hello"), "rogue-server", "", 16384, false, 0},
        {"plain_http", Body("hello"), "server", "http://localhost:@/m", 16384, false, 0},
        {"ftp", Body("hello"), "server", "ftp://localhost:@/m", 16384, false, 0},
        {"upper_case_scheme", Body("hello"), "server", "HTTPS://localhost:@/m", 16384, false, 0},
    };
}

class HttpsGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(HttpsGet, OnlyACompleteStrictTransfer) {
    const GetCase& c = GetParam();
    // c.cert picks the files "<cert>.pem" and "<cert>-key.pem", so "other-name" and "rogue-server"
    // serve a certificate the client must refuse.
    FakeHttpsServer server(IdentityFile(c.cert + ".pem"), IdentityFile(c.cert + "-key.pem"));
    ASSERT_TRUE(server.Ok());
    server.Route("/m", c.route);
    std::string url = c.url.empty() ? server.Url("/m") : c.url;
    if (const std::size_t at = url.find('@'); at != std::string::npos)
        url.replace(at, 1, std::to_string(server.Port()));
    // The output is pre-filled so the check below proves that a failure clears it and a success
    // replaces it rather than appending.
    std::string body = "stale";
    // With no file and no progress callback, the body goes into the string.
    EXPECT_EQ(LinuxHttpsGet(url, c.limit, nullptr, nullptr, body), c.ok);
    EXPECT_EQ(body, c.ok ? c.route.body : "");
    EXPECT_EQ(server.CountRequests("/m"), c.requests);
    // Nothing fetched the redirect's target.
    EXPECT_EQ(server.Requests().size(), static_cast<std::size_t>(c.requests));
}

INSTANTIATE_TEST_SUITE_P(Table, HttpsGet, ::testing::ValuesIn(GetCases()), CaseName());

TEST(HttpsGetProgress, GrowsAtMostTenTimesASecondAndEndsAtTheTotal) {
    FakeHttpsServer server(IdentityFile("server.pem"), IdentityFile("server-key.pem"));
    HttpsRoute paced;
    paced.generated = true;
    paced.generatedSize = 64 * 1024;
    paced.pacedChunk = 4096;
    paced.pacedDelayMs = 40;  // 16 chunks over about 0.6 s
    server.Route("/p", paced);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // Each call is recorded, and returning true lets the transfer continue.
    const LinuxProgress progress = [&](std::uint64_t got, std::uint64_t total) {
        reports.emplace_back(got, total);
        return true;
    };
    TempRoot root;
    // When a file is given, the body is written there and the string argument stays unused.
    std::FILE* f = std::fopen((root.path + "/out").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string unused;
    // The 1 << 20 limit (1048576) is far above the 65536-byte body, so only the pacing shapes the
    // reports.
    EXPECT_TRUE(LinuxHttpsGet(server.Url("/p"), 1 << 20, f, &progress, unused));
    std::fclose(f);
    EXPECT_EQ(ReadFile(root.path + "/out"), FakeHttpsServer::PatternBody(64 * 1024));
    // At least three reports show that progress comes during the transfer and not only at its end.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_LE(reports.size(), 12u);  // about 0.6 s at no more than ten a second, plus the final one
    // The received count never goes back between reports.
    for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i].first, reports[i - 1].first);
    // The last report has got and total both at 65536, the whole body.
    EXPECT_EQ(reports.back().first, 65536u);
    EXPECT_EQ(reports.back().second, 65536u);
}

// ---- Staging, in a fresh process per scenario ---------------------------------------------------------------

// On the first progress report, what another user could do to a staging folder in a folder shared with it:
// rename it away and put a link to a folder of the victim's in its place.
void SwapStagingFolderForALink(const std::string& victim) {
    // The temporary folder is searched before the data folder, and the return means only the first
    // match is swapped.
    for (const std::string& dir : {LinuxUpdateTempDir(), OsDataDir()}) {
        for (const std::string& found : EntriesStartingWith(dir, LinuxUpdateFolderPrefix())) {
            // Renaming first keeps the real folder under a ".moved" name that still matches the
            // staging prefix, so the parent later finds two entries: this folder and the link.
            std::rename(found.c_str(), (found + ".moved").c_str());
            symlink(victim.c_str(), found.c_str());
            return;
        }
    }
}

BWC_FRESH_TEST(StageChild, Run) {
    // A data folder whose mode changes while the program runs (its start makes it private).
    if (!EnvOr("BWC_T_DATA_MODE").empty()) {
        // std::stoi in base 8 reads "0770" as 504, the same bits chmod receives as 0770.
        ASSERT_EQ(chmod(OsDataDir().c_str(), std::stoi(EnvOr("BWC_T_DATA_MODE"), nullptr, 8)), 0);
    }
    // The fields are channel, version, URL, SHA-256 and an empty signature, and only the URL and
    // digest vary per case.
    UpdateManifestInfo m{"linux-pro-deb", "1.0.3", EnvOr("BWC_T_URL"), EnvOr("BWC_T_SHA"), ""};
    const bool abort = EnvOr("BWC_T_ABORT") == "1";
    const std::string victim = EnvOr("BWC_T_SWAP_TO");
    int reports = 0;
    const LinuxProgress progress = [&](std::uint64_t, std::uint64_t) {
        // The swap happens once, on the first report, so the download is already writing into the
        // staging folder when it is replaced.
        if (++reports == 1 && !victim.empty()) SwapStagingFolderForALink(victim);
        // Returning false asks the download to stop, and deb_progress_refused expects that to end
        // in kIncomplete.
        return !abort;
    };
    std::string staged;
    const std::string message = OsDownloadAndStageUpdate(m, progress, staged);
    // The parent reads each "KEY:value" line with Lines, and REPORTS shows how many progress calls
    // arrived.
    std::printf("MESSAGE:%s\nSTAGED:%s\nREPORTS:%d\n", message.c_str(), staged.c_str(), reports);
}

// Selects how the parent shapes the folders around XDG_DATA_HOME before starting the child. The
// case table pairs each value with the outcome it must produce.
enum class DataFolder {
    Own,
    OfAnotherUser,          // the data folder belongs to someone else
    LinkToAnotherUsers,     // the data folder is a link to someone else's folder
    LinkToOwn,              // the data folder is a link to a folder of ours elsewhere
    SwappedDuringDownload,  // the staging folder is swapped for a link to a victim's folder while downloading
    WritableByItsGroup,     // the data folder becomes writable by its group while the program runs
    WritableByOthers,       // ... by everyone
    InSharedFolder,         // the folder holding the data folder may be written by everyone (no sticky bit)
    InStickySharedFolder,   // ... with the sticky bit, which keeps others to their own entries
    InFolderOfAnotherUser,  // the folder holding the data folder belongs to someone else
    UnderSharedFolder,      // a folder further up may be written by everyone (no sticky bit)
};

struct StageCase {
    const char* name;
    std::string packageType;  // written to package-type; "appimage" runs as a mounted AppImage
    HttpsRoute route;
    std::string cert;
    std::string url;  // "" for https://localhost/pkg/update
    // When set, the child gets the digest of other text, so a complete download must fail
    // verification.
    bool tamperDigest;
    bool abortProgress;
    // An empty message means staging must succeed. Otherwise it holds the exact message, or a
    // Refusal text that the test expands with the folder's path.
    std::string message;
    DataFolder data = DataFolder::Own;
};

// The server makes a pattern body of size bytes, so large bodies never need to sit in the table.
HttpsRoute Generated(std::uint64_t size, HttpsRoute::Length l = HttpsRoute::Length::Right) {
    HttpsRoute r;
    r.generated = true;
    r.generatedSize = size;
    r.length = l;
    return r;
}

// The over-cap cases ask for kCap + 1 bytes, with or without a length header, and expect
// kIncomplete.
const std::uint64_t kCap = 314572800;
// The refusal of a data folder: "refused:" and the folder named ("data", "elsewhere", "dataHome" or "root"),
// then "|" and the reason; the test puts in the folder's path.
std::string Refusal(const std::string& folder, const std::string& why) {
    // For example, Refusal("data", kOthers) gives "refused:data|belongs to another user".
    return "refused:" + folder + "|" + why;
}
const char kOthers[] = "belongs to another user";
const char kChanged[] = "can be changed by other users";

// Fields come in order: name, package type, route, certificate, URL, tamperDigest, abortProgress,
// message and, where given, the data folder case.
std::vector<StageCase> StageCases() {
    return {
        {"deb_good", "deb", Generated(200000), "server", "", false, false, ""},
        {"deb_no_length_good", "deb", Generated(200000, HttpsRoute::Length::Missing), "server", "", false, false, ""},
        {"rpm_good", "rpm", Generated(1000), "server", "", false, false, ""},
        {"appimage_good", "appimage", Generated(200000), "server", "", false, false, ""},
        {"deb_tampered", "deb", Generated(200000), "server", "", true, false, kMismatch},
        {"appimage_tampered", "appimage", Generated(1000), "server", "", true, false, kMismatch},
        {"deb_over_cap_with_length", "deb", Generated(kCap + 1), "server", "", false, false, kIncomplete},
        {"deb_over_cap_without_length", "deb", Generated(kCap + 1, HttpsRoute::Length::Missing), "server", "", false,
         false, kIncomplete},
        {"deb_truncated", "deb", Generated(1000, HttpsRoute::Length::TooLarge), "server", "", false, false,
         kIncomplete},
        {"appimage_truncated", "appimage", Generated(1000, HttpsRoute::Length::TooLarge), "server", "", false, false,
         kIncomplete},
        {"deb_other_name", "deb", Generated(1000), "other-name", "", false, false, kIncomplete},
        {"deb_untrusted_authority", "deb", Generated(1000), "rogue-server", "", false, false, kIncomplete},
        {"deb_redirect", "deb", Status(302, "https://localhost/pkg/other"), "server", "", false, false, kIncomplete},
        {"deb_progress_refused", "deb", Generated(200000), "server", "", false, true, kIncomplete},
        {"deb_plain_http_link", "deb", Generated(1000), "server", "http://localhost/pkg/update", false, false,
         "Update failed: the download link was not valid."},
        {"no_package_type", "", Generated(1000), "server", "", false, false,
         "Update failed: this copy of Brindlewoxcast wasn't installed from a package."},
        {"deb_data_folder_of_another_user", "deb", Generated(1000), "server", "", false, false,
         Refusal("data", kOthers), DataFolder::OfAnotherUser},
        {"deb_data_folder_a_link_to_another_users", "deb", Generated(1000), "server", "", false, false,
         Refusal("elsewhere", kOthers), DataFolder::LinkToAnotherUsers},
        {"deb_data_folder_a_link_to_our_own", "deb", Generated(1000), "server", "", false, false, "",
         DataFolder::LinkToOwn},
        {"deb_clean_up_never_follows_a_swapped_in_link", "deb", Generated(200000), "server", "", true, false, kMismatch,
         DataFolder::SwappedDuringDownload},
        // Another user who may write the data folder, or rename a folder above it, could swap what root gets.
        {"deb_data_folder_writable_by_its_group", "deb", Generated(1000), "server", "", false, false,
         Refusal("data", kChanged), DataFolder::WritableByItsGroup},
        {"deb_data_folder_writable_by_others", "deb", Generated(1000), "server", "", false, false,
         Refusal("data", kChanged), DataFolder::WritableByOthers},
        {"deb_data_folder_in_a_folder_everyone_writes", "deb", Generated(1000), "server", "", false, false,
         Refusal("dataHome", kChanged), DataFolder::InSharedFolder},
        {"deb_data_folder_in_a_sticky_folder_everyone_writes", "deb", Generated(1000), "server", "", false, false, "",
         DataFolder::InStickySharedFolder},
        {"deb_data_folder_in_another_users_folder", "deb", Generated(1000), "server", "", false, false,
         Refusal("dataHome", kOthers), DataFolder::InFolderOfAnotherUser},
        {"deb_data_folder_below_a_folder_everyone_writes", "deb", Generated(1000), "server", "", false, false,
         Refusal("root", kChanged), DataFolder::UnderSharedFolder},
    };
}

class Staging : public ::testing::TestWithParam<StageCase> {};

TEST_P(Staging, StagesOnlyAVerifiedDownload) {
    const StageCase& c = GetParam();
    TempRoot root;
    // Folders whose names a shell would misread.
    const std::string tmp = root.path + "/tmp dir 'q' \"$(touch pwned)\"";
    const std::string dataHome = root.path + "/data 'q' \"$(touch pwned)\"";
    // This is the child's data folder, since XDG_DATA_HOME below points the child at dataHome.
    const std::string data = dataHome + "/Brindlewoxcast";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(dataHome);
    const std::string elsewhere = root.path + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Only the cases about dataHome or the folder above it are set up here; the data folder itself
    // is handled further down.
    switch (c.data) {
        case DataFolder::InSharedFolder:
            ASSERT_EQ(chmod(dataHome.c_str(), 0777), 0);
            break;
        case DataFolder::InStickySharedFolder:
            ASSERT_EQ(chmod(dataHome.c_str(), 01777), 0);
            break;
        case DataFolder::InFolderOfAnotherUser:
            // uid and gid 65534 serve here as a user other than the one running the test, and
            // chown to them needs root.
            ASSERT_EQ(chown(dataHome.c_str(), 65534, 65534), 0);
            break;
        case DataFolder::UnderSharedFolder:
            // Making root.path writable by everyone, without the sticky bit, is the "further up"
            // case, reported as "root".
            ASSERT_EQ(chmod(root.path.c_str(), 0777), 0);
            break;
        default:
            break;
    }
    // These modes go to the child, which applies them after the program has started, because its
    // start would undo a mode set here.
    const std::string dataMode = c.data == DataFolder::WritableByItsGroup ? "0770"
                                 : c.data == DataFolder::WritableByOthers ? "0703"
                                                                          : "";
    // The data folder already exists and belongs to another user, so the program must refuse it
    // rather than reuse it.
    if (c.data == DataFolder::OfAnotherUser) {
        std::filesystem::create_directories(data);
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
    }
    if (c.data == DataFolder::LinkToAnotherUsers || c.data == DataFolder::LinkToOwn) {
        if (c.data == DataFolder::LinkToAnotherUsers) {
            ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
        }
        // data becomes a link to elsewhere. When elsewhere belongs to another user the refusal
        // names elsewhere; when it is our own, the link is followed and staging succeeds.
        std::filesystem::create_symlink(elsewhere, data);
    }
    // A victim's folder, with a file of the name the staging would have used.
    const std::string victim = root.path + "/victim";
    std::filesystem::create_directories(victim);
    // The victim's file has the name staging would write, update.<type>, so any write through a
    // swapped-in link would change its content.
    WriteFile(victim + "/update." + c.packageType, "victim's file");
    ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((victim + "/update." + c.packageType).c_str(), 65534, 65534), 0);

    const bool appimage = c.packageType == "appimage";
    // AppImage runs get no package-type file, and the APPIMAGE and APPDIR variables below mark
    // them instead.
    ProgramCopy program(root.path, appimage ? "" : c.packageType);
    const std::string apps = root.path + "/apps";
    std::filesystem::create_directories(apps);
    const std::string image = apps + "/Brindlewoxcast.AppImage";
    // The running file's content is checked at the end: staging must never change it.
    WriteFile(image, "old version");
    auto server = Server443(c.cert);
    ASSERT_TRUE(server->Ok()) << "port 443 needs the private network namespace";
    server->Route("/pkg/update", c.route);
    // Pattern bodies of 1000000 bytes or more are not built. Those cases (kCap + 1) expect
    // kIncomplete, so their digest never matters.
    const std::string body = c.route.generatedSize < 1000000 ? FakeHttpsServer::PatternBody(c.route.generatedSize) : "";
    const std::string digest = c.tamperDigest ? LinuxSha256Hex("something else") : LinuxSha256Hex(body);
    // TMPDIR and XDG_DATA_HOME both point at names with quotes and $(...), so any path passed
    // through a shell would break or run touch.
    EnvList env = {{"TMPDIR", tmp},
                   {"XDG_DATA_HOME", dataHome},
                   {"BWC_T_URL", c.url.empty() ? server->Url("/pkg/update") : c.url},
                   {"BWC_T_SHA", digest},
                   {"BWC_T_ABORT", c.abortProgress ? "1" : "0"},
                   {"BWC_T_SWAP_TO", c.data == DataFolder::SwappedDuringDownload ? victim : ""},
                   {"BWC_T_DATA_MODE", dataMode}};
    // Non-AppImage children have APPIMAGE and APPDIR removed, so the test's own environment cannot
    // make them look mounted.
    std::vector<std::string> unset = {"APPIMAGE", "APPDIR"};
    if (appimage) env.insert(env.end(), {{"APPIMAGE", image}, {"APPDIR", program.dir}});
    FreshProcess child("StageChild.Run", env, appimage ? std::vector<std::string>{} : unset, {}, program.exe);
    // Exit 0 means the child's test body ran without a fatal failure, and its output carries the
    // MESSAGE and STAGED lines.
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    std::string message = c.message;
    if (message.rfind("refused:", 0) == 0) {
        // For "refused:dataHome|can be changed by other users", '|' sits at index 16, so substr(8,
        // 8) gives "dataHome", and the message then holds dataHome's path and that reason.
        const std::string folder = message.substr(8, message.find('|') - 8);
        const std::string path = folder == "data"        ? data
                                 : folder == "elsewhere" ? elsewhere
                                 : folder == "dataHome"  ? dataHome
                                                         : root.path;
        message = "Update failed: could not create a temporary folder because " + path + " " +
                  message.substr(message.find('|') + 1) + ": keep your data folder where only you can write.";
    }
    EXPECT_EQ(Lines(child.Output(), "MESSAGE"), message);
    const std::string staged = Lines(child.Output(), "STAGED");
    EXPECT_EQ(ReadFile(image), "old version");
    EXPECT_EQ(ReadFile(victim + "/update." + c.packageType), "victim's file");
    // Had a folder name reached a shell, $(touch pwned) would have created a file named pwned, and
    // neither checked place may hold one.
    EXPECT_FALSE(std::filesystem::exists(root.path + "/program/pwned"));
    EXPECT_FALSE(std::filesystem::exists("/pwned"));
    // Package staging folders in the data folder start with "Brindlewoxcast-update-pro-", and
    // AppImage staging uses hidden folders beside the image.
    const auto folders = EntriesStartingWith(data, "Brindlewoxcast-update-pro-");
    const auto hidden = EntriesStartingWith(apps, ".Brindlewoxcast.AppImage.update-");
    // Nothing is staged in the shared temporary folder any more.
    EXPECT_TRUE(EntriesStartingWith(tmp, "Brindlewoxcast-update-").empty());
    if (c.data == DataFolder::SwappedDuringDownload) {
        // The link is not ours to remove; our own folder, renamed away, was emptied through its descriptor.
        ASSERT_EQ(folders.size(), 2u);
        // One of the two entries is the swapped-in link, which must be left in place.
        EXPECT_TRUE(std::filesystem::is_symlink(folders[0]) || std::filesystem::is_symlink(folders[1]));
        for (const std::string& f : folders) {
            if (!std::filesystem::is_symlink(f)) {
                EXPECT_TRUE(std::filesystem::is_empty(f)) << f;
            }
        }
        return;
    }
    // On any failure nothing may be staged, and no folder may be left in data, beside the image,
    // or in elsewhere, the linked target.
    if (!c.message.empty()) {
        EXPECT_EQ(staged, "");
        EXPECT_TRUE(folders.empty());
        EXPECT_TRUE(hidden.empty());
        EXPECT_TRUE(EntriesStartingWith(elsewhere, "Brindlewoxcast-update-").empty());
        return;
    }
    if (appimage) {
        // A private folder beside the running file, holding the verified file under the running file's name.
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_EQ(Mode(hidden[0]), "0700");
        EXPECT_EQ(staged, hidden[0] + "/Brindlewoxcast.AppImage");
        // The staged image carries mode 0755, while its folder stays 0700.
        EXPECT_EQ(Mode(staged), "0755");
        EXPECT_TRUE(folders.empty());
    } else {
        ASSERT_EQ(folders.size(), 1u);
        const std::string file = folders[0] + "/update." + c.packageType;
        // Package staging reports "path|digest", passing the expected digest on with the file.
        EXPECT_EQ(staged, file + "|" + digest);
        EXPECT_EQ(Mode(folders[0]), "0700");
        // A 0700 folder and a 0600 file keep the staged package readable only by its owner.
        EXPECT_EQ(Mode(file), "0600");
        EXPECT_TRUE(hidden.empty());
    }
    // rfind('|') splits off the digest. An AppImage path has no '|', so rfind gives npos and
    // substr keeps the whole path.
    EXPECT_EQ(LinuxSha256File(staged.substr(0, staged.rfind('|'))), digest);
}

INSTANTIATE_TEST_SUITE_P(Table, Staging, ::testing::ValuesIn(StageCases()), CaseName());

// Read-only folders only hold for a user without root's override, so this child drops root first.
BWC_FRESH_TEST(ReadOnlyChild, Run) {
    if (getuid() == 0) {
        // setgid must come before setuid, because once setuid drops root the process can no longer
        // change its group.
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
    }
    // No server is started, so getting the expected refusal shows that the image's folder is
    // checked before any download.
    UpdateManifestInfo m{"linux-pro-appimage", "1.0.3", "https://localhost/pkg/update", std::string(64, 'a'), ""};
    std::string staged;
    std::printf("MESSAGE:%s\n", OsDownloadAndStageUpdate(m, LinuxProgress(), staged).c_str());
}

TEST(Staging, AppImageThatCannotBeReplacedNamesItsFolder) {
    TempRoot root;
    // The folder above must stay passable for uid 65534 once the child drops root.
    chmod(root.path.c_str(), 0755);
    ProgramCopy program(root.path, "");
    for (const bool readOnlyFolder : {true, false}) {
        // The loop covers two layouts: a folder without write permission holding a writable file,
        // and a writable folder holding a read-only file.
        const std::string apps = root.path + (readOnlyFolder ? "/ro-folder" : "/ro-file");
        std::filesystem::create_directories(apps);
        const std::string image = apps + "/Brindlewoxcast.AppImage";
        WriteFile(image, "old version");
        // Both are owned by 65534, the user the child becomes, so only the modes set below deny
        // writing.
        chown(apps.c_str(), 65534, 65534);
        chown(image.c_str(), 65534, 65534);
        chmod(apps.c_str(), readOnlyFolder ? 0555 : 0755);
        chmod(image.c_str(), readOnlyFolder ? 0755 : 0555);
        FreshProcess child("ReadOnlyChild.Run", {{"APPIMAGE", image}, {"APPDIR", program.dir}}, {}, {}, program.exe);
        ASSERT_EQ(child.Wait(), 0) << child.Output();
        // In both layouts the message names the folder, apps, and not the file.
        EXPECT_EQ(Lines(child.Output(), "MESSAGE"), "Update failed: Brindlewoxcast can't replace its own file in " +
                                                        apps +
                                                        ". Download the new version from brindlewoxcast.test instead.");
        EXPECT_EQ(ReadFile(image), "old version");
    }
}

// ---- The check -----------------------------------------------------------------------------------------------

BWC_FRESH_TEST(CheckChild, Run) {
    // The override comes from the parent through BWC_T_OVERRIDE, and an empty value means the
    // default host.
    const UpdateCheckResult r = CheckForUpdate(EnvOr("BWC_T_OVERRIDE"));
    // Status, manifest version and channel each go on their own line for Lines.
    std::printf("STATUS:%d\nVERSION:%s\nCHANNEL:%s\n", r.status, r.manifest.version.c_str(), UpdateChannel().c_str());
}

struct CheckCase {
    const char* name;
    std::string packageType;  // file content; "@appimage" runs as a mounted AppImage; "@appimage-env" sets
                              // APPIMAGE alone, as another AppImage's runtime passes it on
    std::string override;     // "@file", "@big", "@empty", "@fifo", "@served", "@served-big" or as given
    int status;
    std::string channel;
    // This is the number of ".json" requests the server must see: 0 when a local file is used or
    // no channel was found.
    int manifestRequests;
    std::string notStarted = "";  // the data folder's record of a version that did not start
};

// Upper case, a digit or a leading blank in package-type means no package type (status 0, empty
// channel). Trailing blanks and a return are trimmed from the first line.
// deb_release_that_did_not_start expects status 0 after one request, so the manifest was fetched
// and then not offered.
std::vector<CheckCase> CheckCases() {
    return {
        {"deb_default_host", "deb\n", "", 1, "linux-pro-deb", 1},
        {"deb_trailing_blanks_and_return", "deb  \r\nrpm\n", "@file", 1, "linux-pro-deb", 0},
        {"rpm_local_file", "rpm", "@file", 1, "linux-pro-rpm", 0},
        {"upper_case_type", "DEB\n", "", 0, "", 0},
        {"type_with_digit", "deb1\n", "", 0, "", 0},
        {"leading_blank", " deb\n", "", 0, "", 0},
        {"no_package_type_file", "@none", "", 0, "", 0},
        {"mounted_appimage", "@appimage", "@file", 1, "linux-pro-appimage", 0},
        {"appimage_variable_alone_proves_nothing", "@appimage-env", "", 0, "", 0},
        {"appimage_variable_alone_with_deb_file", "deb\n@appimage-env", "@file", 1, "linux-pro-deb", 0},
        {"served_override", "deb\n", "@served", 1, "linux-pro-deb", 1},
        {"served_oversize_manifest", "deb\n", "@served-big", 0, "linux-pro-deb", 1},
        {"plain_http_override", "deb\n", "http://localhost/update/m.json", 0, "linux-pro-deb", 0},
        {"local_file_of_16385_bytes", "deb\n", "@big", 0, "linux-pro-deb", 0},
        {"local_empty_file", "deb\n", "@empty", 0, "linux-pro-deb", 0},
        {"local_fifo_does_not_hang", "deb\n", "@fifo", 0, "linux-pro-deb", 0},
        {"local_missing_file", "deb\n", "/nonexistent/m.json", 0, "linux-pro-deb", 0},
        // The release (1.0.3) that was installed here and did not start is not offered again; a newer one is.
        {"deb_release_that_did_not_start_is_not_offered_again", "deb\n", "", 0, "linux-pro-deb", 1, "1.0.3\n"},
        {"appimage_release_that_did_not_start_is_not_offered_again", "@appimage", "@file", 0, "linux-pro-appimage", 0,
         "1.0.3\n"},
        {"deb_release_newer_than_the_one_that_did_not_start", "deb\n", "", 1, "linux-pro-deb", 1, "1.0.2\n"},
        {"deb_unreadable_record_offers_as_usual", "deb\n", "", 1, "linux-pro-deb", 1, "1.0.3; rm -rf /\n"},
    };
}

std::string SignedManifest(const std::string& channel, std::size_t padTo = 0) {
    // The signer is static, so the release test key is loaded once and reused for every manifest.
    static const TestSigner signer(IdentityFile("release-test-key.pem"));
    UpdateManifestInfo m{channel, "1.0.3", "https://localhost/pkg/update", std::string(64, 'b'), ""};
    m.sig = signer.SignManifest(m);
    std::string text = ManifestText(m);
    // Padding brings the text to exactly padTo bytes: 9 fixed characters plus padTo - size - 9
    // p's. For a 300-byte text and padTo 16385, that is 16076 p's and 16085 added bytes, 16385 in
    // all, one over the 16384 limit used in the HttpsGet cases.
    if (text.size() < padTo)
        text.insert(text.size() - 1, ",\"pad\":\"" + std::string(padTo - text.size() - 9, 'p') + "\"");
    return text;
}

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, FindsASignedNewerReleaseForItsChannel) {
    const CheckCase& c = GetParam();
    TempRoot root;
    const bool mounted = c.packageType == "@appimage";
    const bool envOnly = c.packageType.find("@appimage-env") != std::string::npos;
    // Only the part before '@' becomes file text: "deb\n@appimage-env" gives "deb\n", while
    // "@appimage" and "@none" give "", so no file is written.
    std::string typeFile = c.packageType.substr(0, c.packageType.find('@'));
    ProgramCopy program(root.path, "");
    if (!typeFile.empty()) WriteFile(program.dir + "/package-type", typeFile);
    const std::string image = root.path + "/Brindlewoxcast.AppImage";
    WriteFile(image, "image");
    // An empty expected channel still needs a route name, so linux-pro-deb is used.
    const std::string channel = c.channel.empty() ? "linux-pro-deb" : c.channel;
    auto server = Server443();
    ASSERT_TRUE(server->Ok());
    server->Route("/update/" + channel + ".json", Body(SignedManifest(channel)));
    server->Route("/served.json", Body(SignedManifest(channel)));
    server->Route("/served-big.json", Body(SignedManifest(channel, 16385)));
    std::string override = c.override;
    const std::string file = root.path + "/manifest.json";
    if (override == "@file") WriteFile(file, SignedManifest(channel));
    if (override == "@big") WriteFile(file, SignedManifest(channel, 16385));
    if (override == "@empty") WriteFile(file, "");
    // A FIFO with no writer would block a plain open or read, and the 30 s wait below turns such a
    // hang into a failure.
    if (override == "@fifo") {
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    }
    // The @served forms become server URLs first, so the next line turns only the remaining '@'
    // values into the local file path; "@served-big" becomes the URL of /served-big.json.
    if (override.rfind("@served", 0) == 0) override = server->Url("/" + override.substr(1) + ".json");
    if (override.rfind('@', 0) == 0) override = file;
    EnvList env = {{"BWC_T_OVERRIDE", override}, {"XDG_DATA_HOME", root.path + "/data"}};
    // The record is written inside a data folder set to 0700, private to the test's user.
    if (!c.notStarted.empty()) {
        std::filesystem::create_directories(root.path + "/data/Brindlewoxcast");
        chmod((root.path + "/data/Brindlewoxcast").c_str(), 0700);
        WriteFile(root.path + "/data/Brindlewoxcast/update-not-started", c.notStarted);
    }
    if (mounted) env.insert(env.end(), {{"APPIMAGE", image}, {"APPDIR", program.dir}});
    if (envOnly) env.push_back({"APPIMAGE", image});
    // APPDIR is removed unless the run is mounted, so envOnly runs carry APPIMAGE alone.
    FreshProcess child("CheckChild.Run", env, mounted ? std::vector<std::string>{} : std::vector<std::string>{"APPDIR"},
                       {}, program.exe);
    ASSERT_EQ(child.Wait(std::chrono::seconds(30)), 0) << child.Output();
    EXPECT_EQ(Lines(child.Output(), "STATUS"), std::to_string(c.status));
    EXPECT_EQ(Lines(child.Output(), "CHANNEL"), c.channel);
    if (c.status == 1) {
        EXPECT_EQ(Lines(child.Output(), "VERSION"), "1.0.3");
    }
    int manifestRequests = 0;
    // Every request whose path contains ".json" counts, whichever route served it.
    for (const std::string& r : server->Requests()) {
        manifestRequests += r.find(".json") != std::string::npos;
    }
    EXPECT_EQ(manifestRequests, c.manifestRequests);
}

INSTANTIATE_TEST_SUITE_P(Table, Check, ::testing::ValuesIn(CheckCases()), CaseName());

}  // namespace
