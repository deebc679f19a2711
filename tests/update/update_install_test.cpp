// Installation roads against stubs: pkexec, the helper, the package tools and systemd-run, inside private
// network and mount namespaces where every real package tool is a refusing stub and no package body is a
// valid package. Each scenario downloads from the loopback server, installs in a fresh process (a copy of
// this binary beside its resource files) and ends; the "package" is a script that, started as the new version
// by the relaunch waiter, records its start and environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness/scoped_env.h"
#include "platform/linux/linux_update.h"
#include "platform/linux/os_update.h"
#include "support/case_name.h"
#include "support/time_scale.h"
#include "update/update.h"
#include "update_scenario.h"

namespace {

const char kCancelled[] = "Update cancelled: the system password wasn't given. Nothing was changed.";
const char kNotInstalled[] = "Update failed: the update could not be installed. Nothing was changed.";
const char kPackageFailed[] = "Update failed: the package could not be installed. Nothing was changed.";

BWC_FRESH_TEST(InstallChild, Run) {
    const std::string sha = EnvOr("BWC_T_SHA");
    UpdateManifestInfo m{"linux-pro-deb", "1.0.3", EnvOr("BWC_T_URL"), sha, ""};
    const bool first = OsUpdateAuthorizesFirst();
    std::printf("FIRST:%d\nASKS:%d\n", first ? 1 : 0, OsUpdateAsksPassword() ? 1 : 0);
    if (first) {
        const std::string auth = OsAuthorizeUpdate(sha);
        std::printf("AUTH:%s\n", auth.c_str());
        if (!auth.empty()) return;
        if (EnvOr("BWC_T_ABANDON") == "1") {
            OsAbandonAuthorizedUpdate();
            std::printf("ABANDONED:yes\n");
            return;
        }
    }
    std::string staged;
    const std::string message = OsDownloadAndStageUpdate(m, LinuxProgress(), staged);
    std::printf("MESSAGE:%s\n", message.c_str());
    if (!message.empty()) return;
    const std::string path = staged.substr(0, staged.rfind('|'));
    std::printf("STAGED:%s\n", path.c_str());
    if (EnvOr("BWC_T_CORRUPT") == "1") WriteFile(path, "changed after staging");
    if (!EnvOr("BWC_T_MOVE_TO").empty()) {
        const std::string moved = EnvOr("BWC_T_MOVE_TO") + "/" + LinuxBaseName(path);
        std::rename(path.c_str(), moved.c_str());
        staged = moved;
    }
    // The relaunch waiter inherits the standard streams; the parent must not wait for it to close them, as it
    // reaps this process only after reading to their end.
    std::fflush(stdout);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, 1);
    dup2(devNull, 2);
    WriteFile(EnvOr("BWC_T_RESULT"), "INSTALL:" + OsInstallStagedUpdate(staged) + "\n");
}

struct InstallCase {
    const char* name;
    std::string packageType;
    EnvList env;          // stub settings
    bool helper;          // the helper lies beside the program
    bool helperTrusted;   // ... in a folder only root may write
    std::string auth;     // expected AUTH line ("<none>" when not pre-authorised)
    std::string install;  // expected INSTALL line ("<none>" when it never got there)
    bool relaunched;
    std::vector<std::string> logHas;  // stub log lines (substrings) in order
    bool downloaded;
};

const std::string kRootCopy = "[/bin/sh] [-c] [# Brindlewoxcast update";

std::vector<InstallCase> InstallCases() {
    return {
        {"deb_script_apt_get",
         "deb",
         {},
         false,
         false,
         "<none>",
         "",
         true,
         {kRootCopy, "apt-get install -y --allow-downgrades /", "owner=root"},
         true},
        {"deb_script_dpkg",
         "deb",
         {{"BWC_STUB_TOOLS", "dpkg"}},
         false,
         false,
         "<none>",
         "",
         true,
         {kRootCopy, "dpkg -i /"},
         true},
        {"rpm_script_dnf",
         "rpm",
         {{"BWC_STUB_TOOLS", "rpm dnf zypper"}, {"BWC_STUB_FAIL", "rpm"}},
         false,
         false,
         "<none>",
         "",
         true,
         {"rpm -U --quiet /", "dnf install -y /"},
         true},
        {"rpm_script_zypper",
         "rpm",
         {{"BWC_STUB_TOOLS", "rpm zypper"}, {"BWC_STUB_FAIL", "rpm"}},
         false,
         false,
         "<none>",
         "",
         true,
         {"rpm -U --quiet /", "zypper --non-interactive install --allow-unsigned-rpm /"},
         true},
        {"rpm_script_rpm",
         "rpm",
         {{"BWC_STUB_TOOLS", "rpm"}},
         false,
         false,
         "<none>",
         "",
         true,
         {"rpm -U --quiet /"},
         true},
        {"deb_script_prompt_dismissed",
         "deb",
         {{"BWC_STUB_PROMPT", "dismiss"}},
         false,
         false,
         "<none>",
         kCancelled,
         false,
         {kRootCopy},
         true},
        {"deb_script_tool_fails",
         "deb",
         {{"BWC_STUB_FAIL", "apt-get"}},
         false,
         false,
         "<none>",
         kPackageFailed,
         false,
         {"apt-get install"},
         true},
        {"deb_script_command_missing_is_not_a_dismissed_prompt",
         "deb",
         {{"BWC_STUB_TOOLS", ""}},
         false,
         false,
         "<none>",
         kPackageFailed,
         false,
         {kRootCopy},
         true},
        {"deb_script_digest_checked_on_roots_copy",
         "deb",
         {{"BWC_T_CORRUPT", "1"}},
         false,
         false,
         "<none>",
         kPackageFailed,
         false,
         {kRootCopy},
         true},
        {"deb_helper",
         "deb",
         {},
         true,
         true,
         "",
         "",
         true,
         {"[@helper] [--wait] [@sha]", "helper: path [/", "dpkg -i /", "helper: done"},
         true},
        {"deb_helper_dismissed",
         "deb",
         {{"BWC_STUB_PROMPT", "dismiss"}},
         true,
         true,
         kCancelled,
         "<none>",
         false,
         {"[@helper] [--wait]"},
         false},
        {"deb_helper_not_ready",
         "deb",
         {{"BWC_STUB_HELPER", "garbage"}},
         true,
         true,
         kNotInstalled,
         "<none>",
         false,
         {"[@helper] [--wait]"},
         false},
        {"deb_helper_abandoned",
         "deb",
         {{"BWC_T_ABANDON", "1"}},
         true,
         true,
         "",
         "<none>",
         false,
         {"[@helper] [--wait]", "helper: end of input"},
         false},
        {"deb_helper_writable_by_group_uses_the_script",
         "deb",
         {},
         true,
         false,
         "<none>",
         "",
         true,
         {kRootCopy, "apt-get install"},
         true},
        {"appimage_rename", "appimage", {}, false, false, "<none>", "", true, {}, true},
        {"appimage_staged_elsewhere",
         "appimage",
         {{"BWC_T_MOVE_TO", "@elsewhere"}},
         false,
         false,
         "<none>",
         kNotInstalled,
         false,
         {},
         true},
        {"deb_relaunch_in_a_systemd_scope",
         "deb",
         {{"INVOCATION_ID", "1234"}},
         false,
         false,
         "<none>",
         "",
         true,
         {"apt-get install", "systemd-run --user --scope --quiet --collect /bin/sh -c"},
         true},
        {"deb_relaunch_without_user_manager",
         "deb",
         {{"INVOCATION_ID", "1234"}, {"BWC_STUB_SYSTEMD", "fail"}},
         false,
         false,
         "<none>",
         "",
         true,
         {"apt-get install", "systemd-run --user"},
         true},
    };
}

std::string PackageScript() {
    return "#!/bin/sh\n"
           "echo \"started $$\" >>\"$BWC_RELAUNCH_LOG\"\n"
           "env >\"$BWC_RELAUNCH_LOG.env\"\n";
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    return PollUntil(done, limit, std::chrono::milliseconds(50));
}

class InstallRoad : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallRoad, InstallsOnlyWhatWasVerifiedAndRelaunches) {
    const InstallCase& c = GetParam();
    TempRoot root;
    chmod(root.path.c_str(), 0755);
    const std::string tmp = root.path + "/tmp dir 'q' \"$(touch pwned)\"";
    std::filesystem::create_directories(tmp);
    const bool appimage = c.packageType == "appimage";
    ProgramCopy program(root.path, appimage ? "" : c.packageType, c.helper);
    if (c.helper && !c.helperTrusted) chmod(program.dir.c_str(), 0775);
    const std::string image = root.path + "/apps/Brindlewoxcast.AppImage";
    std::filesystem::create_directories(root.path + "/apps");
    WriteFile(image, "old version");
    const std::string oldProgram = ReadFile(program.exe);

    auto server = Server443();
    ASSERT_TRUE(server->Ok());
    HttpsRoute package;
    package.body = PackageScript();
    server->Route("/pkg/update", package);
    const std::string sha = LinuxSha256Hex(PackageScript());
    const std::string log = root.path + "/stub.log";
    const std::string relaunch = root.path + "/relaunch.log";
    EnvList env = {{"TMPDIR", tmp},
                   {"BWC_T_URL", server->Url("/pkg/update")},
                   {"BWC_T_SHA", sha},
                   {"BWC_STUB_LOG", log},
                   {"BWC_RELAUNCH_LOG", relaunch},
                   {"BWC_T_RESULT", root.path + "/result"},
                   {"BWC_STUB_INSTALL_TARGET", program.exe},
                   {"PATH", ToolsDir() + "/bin:/usr/bin:/bin"},
                   {"BWC_STUB_SYSTEM_PATH", "@coreutils"}};
    std::vector<std::string> unset = {"INVOCATION_ID", "APPIMAGE", "APPDIR"};
    EnvList settings = c.env;
    settings.insert(settings.begin(), env.back());
    env.pop_back();
    for (auto [k, v] : settings) {
        if (v == "@elsewhere") {
            v = root.path + "/elsewhere";
            std::filesystem::create_directories(v);
        }
        if (v == "@coreutils") {
            // The script's own tools and nothing else: which package tools exist is the scenario's choice.
            v = root.path + "/coreutils";
            std::filesystem::create_directories(v);
            for (const char* t :
                 {"mktemp", "cp", "mv", "chmod", "sha256sum", "rm", "ln", "basename", "dirname", "cut", "stat"}) {
                std::filesystem::create_symlink(std::string("/usr/bin/") + t, v + "/" + t);
            }
        }
        env.push_back({k, v});
    }
    if (appimage) {
        const std::string lib = program.dir + "/usr/lib";
        env.insert(env.end(), {{"APPIMAGE", image},
                               {"APPDIR", program.dir},
                               {"LD_LIBRARY_PATH", lib + "::" + lib + "64"},
                               {"XDG_DATA_DIRS", program.dir + "/usr/share:/usr/share"},
                               {"GTK_PATH", program.dir + "/gtk"},
                               {"GDK_PIXBUF_MODULE_FILE", "/tmp/.mount_brindlewoxcast/loaders.cache"}});
    }
    {
        FreshProcess child("InstallChild.Run", env, unset, {}, program.exe);
        ASSERT_EQ(child.Wait(), 0) << child.Output();
        const std::string out = child.Output() + ReadFile(root.path + "/result");
        EXPECT_EQ(Lines(out, "AUTH"), c.auth) << out;
        EXPECT_EQ(Lines(out, "INSTALL"), c.install) << out;
        EXPECT_EQ(Lines(out, "FIRST"), c.helper && c.helperTrusted ? "1" : "0");
        EXPECT_EQ(Lines(out, "ASKS"), appimage ? "0" : "1");
    }
    // Whatever the outcome, no staging folder remains and the shell never ran the folder's name.
    EXPECT_TRUE(EntriesStartingWith(tmp, "Brindlewoxcast-update-").empty());
    EXPECT_FALSE(std::filesystem::exists(tmp + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists("/pwned"));
    EXPECT_EQ(server->CountRequests("/pkg/update"), c.downloaded ? 1 : 0);

    std::string logText = ReadFile(log);
    std::size_t at = 0;
    for (std::string want : c.logHas) {
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"@helper", program.dir + "/update-install"}, {"@sha", sha}}) {
            if (const std::size_t p = want.find(from); p != std::string::npos) want.replace(p, from.size(), to);
        }
        const std::size_t found = logText.find(want, at);
        EXPECT_NE(found, std::string::npos) << "missing in order: " << want << "\nlog:\n" << logText;
        if (found != std::string::npos) at = found + want.size();
    }
    // Package tools only ever get root's own verified copy, never the user's staged file.
    if (!c.helper || !c.helperTrusted) {
        for (const char* tool : {"apt-get", "dpkg", "rpm", "dnf", "zypper"}) {
            for (const std::string& line : LinesStartingWith(logText, std::string(tool) + " ")) {
                EXPECT_EQ(line.find(tmp), std::string::npos) << line;
            }
        }
    }

    if (c.relaunched) {
        ASSERT_TRUE(WaitFor([&] { return ReadFile(relaunch + ".env").find("PATH=") != std::string::npos; }))
            << "the new version never started; log:\n"
            << logText;
        const std::string newEnv = ReadFile(relaunch + ".env");
        if (appimage) {
            EXPECT_EQ(ReadFile(image), PackageScript());
            EXPECT_EQ(newEnv.find("LD_LIBRARY_PATH="), std::string::npos);
            EXPECT_NE(newEnv.find("XDG_DATA_DIRS=/usr/share\n"), std::string::npos);
            EXPECT_EQ(newEnv.find("GTK_PATH="), std::string::npos);
            EXPECT_EQ(newEnv.find("GDK_PIXBUF_MODULE_FILE="), std::string::npos);
            EXPECT_TRUE(EntriesStartingWith(root.path + "/apps", ".Brindlewoxcast").empty());
        } else {
            EXPECT_EQ(ReadFile(program.exe), PackageScript());
        }
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(std::filesystem::exists(relaunch + ".env"));
        EXPECT_EQ(ReadFile(image), "old version");
        EXPECT_EQ(ReadFile(program.exe) == oldProgram, true) << "the program was replaced";
        EXPECT_TRUE(EntriesStartingWith(root.path + "/apps", ".Brindlewoxcast").empty());
        EXPECT_TRUE(EntriesStartingWith(root.path + "/elsewhere", ".Brindlewoxcast").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InstallRoad, ::testing::ValuesIn(InstallCases()), CaseName());

TEST(Cleanup, RemovesOnlyTheUsersOwnLeftovers) {
    TempRoot root;
    ScopedEnv env;
    env.Set("TMPDIR", root.path.c_str());
    env.Set("APPIMAGE", nullptr);
    const std::string prefix = root.path + "/Brindlewoxcast-update-pro-";
    std::filesystem::create_directories(prefix + "mine/inner");
    WriteFile(prefix + "mine/inner/update.deb", "x");
    WriteFile(prefix + "file", "x");
    std::filesystem::create_directories(prefix + "theirs");
    ASSERT_EQ(chown((prefix + "theirs").c_str(), 65534, 65534), 0);
    std::filesystem::create_directories(root.path + "/target");
    WriteFile(root.path + "/target/keep", "x");
    std::filesystem::create_symlink(root.path + "/target", prefix + "link");
    std::filesystem::create_directories(root.path + "/Brindlewoxcast-update-free-other");
    CleanupUpdateTempFiles();
    EXPECT_FALSE(std::filesystem::exists(prefix + "mine"));
    EXPECT_FALSE(std::filesystem::exists(prefix + "file"));
    EXPECT_TRUE(std::filesystem::exists(prefix + "theirs"));
    EXPECT_FALSE(std::filesystem::is_symlink(prefix + "link"));
    EXPECT_TRUE(std::filesystem::exists(root.path + "/target/keep"));
    EXPECT_TRUE(std::filesystem::exists(root.path + "/Brindlewoxcast-update-free-other"));
}

}  // namespace
