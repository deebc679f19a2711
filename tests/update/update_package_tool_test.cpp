// Root's install script against the real dpkg, in a scratch root of its own: the "dpkg" on the script's PATH is
// a stand-in that runs the real one with that root and its own database (and nothing else of the machine's is
// on the PATH, so neither apt-get nor the machine's packages are ever reached). The packages are built here with
// dpkg-deb. This needs root's rights (a package's files belong to root), so it runs outside the private
// namespaces of the other update tests, where every package tool refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/temp_root.h"
#include "platform/linux/linux_update.h"
#include "support/case_name.h"

namespace {

void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs argv with `input` as its standard input and `env` as its environment; its exit status (-1 when it did
// not exit normally) and, in `output`, what it printed.
int Run(const std::vector<std::string>& argv, const std::string& input, const std::vector<std::string>& env,
        std::string* output = nullptr) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0) _exit(90);
        close(out[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(91);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A machine's installed package in a folder of its own: a scratch root with dpkg's database, and the stand-in
// that points dpkg at them.
struct ScratchSystem {
    TempRoot tmp;
    std::string root;
    std::string tools;
    ScratchSystem() : root(tmp.path + "/root"), tools(tmp.path + "/tools") {
        std::filesystem::create_directories(root + "/var/lib/dpkg/updates");
        std::filesystem::create_directories(root + "/var/lib/dpkg/info");
        Write(root + "/var/lib/dpkg/status", "");
        std::filesystem::create_directories(tools);
        Write(tools + "/dpkg", "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin exec /usr/bin/dpkg --root='" + root +
                                   "' --admindir='" + root + "/var/lib/dpkg' --log=/dev/null \"$@\"\n");
        chmod((tools + "/dpkg").c_str(), 0755);
        // What the script itself uses, and nothing more.
        for (const char* t : {"mktemp", "rm", "head", "wc", "sha256sum"}) {
            std::filesystem::create_symlink(std::string("/usr/bin/") + t, tools + "/" + t);
        }
    }
    // Builds version `version` of the test package, with its configuration file and dependencies.
    std::string Package(const std::string& version, const std::string& conffile, const std::string& depends = "") {
        const std::string dir = tmp.path + "/build-" + version;
        Write(dir + "/DEBIAN/control", "Package: bwc-update-test\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n" +
                                           (depends.empty() ? "" : "Depends: " + depends + "\n") +
                                           "Description: a package of the update tests\n");
        Write(dir + "/DEBIAN/conffiles", "/etc/bwc-update-test/app.conf\n");
        Write(dir + "/etc/bwc-update-test/app.conf", conffile);
        Write(dir + "/usr/share/bwc-update-test/version", version + "\n");
        const std::string deb = tmp.path + "/bwc-update-test_" + version + ".deb";
        std::string out;
        EXPECT_EQ(Run({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", dir, deb}, "/dev/null",
                      {"PATH=/usr/bin:/bin"}, &out),
                  0)
            << out;
        return deb;
    }
    int Install(const std::string& deb, const std::string& digest, std::string* out) {
        return Run({"/bin/sh", "-c", LinuxPackageInstallScript("deb"), "sh", digest}, deb, {"PATH=" + tools}, out);
    }
    std::string Status() {
        std::string out;
        Run({"/usr/bin/dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f=${Status} ${Version}",
             "bwc-update-test"},
            "/dev/null", {"PATH=/usr/bin:/bin"}, &out);
        return out;
    }
    std::string Conffile(const std::string& suffix = "") {
        const std::string path = root + "/etc/bwc-update-test/app.conf" + suffix;
        return std::filesystem::exists(path) ? ReadFile(path) : "<none>";
    }
};

struct ToolCase {
    const char* name;
    std::string edited;   // what the user made of the installed configuration file ("" leaves it)
    std::string depends;  // of the new version
    bool rightDigest;
    int exit;
    std::string status;    // dpkg's word on the package afterwards
    std::string conffile;  // the configuration file afterwards
    std::string beside;    // the package's own version of it, put beside ("<none>": nothing beside)
    std::string pending;   // the package's version unpacked and not yet configured ("<none>": none)
};

const ToolCase kToolCases[] = {
    // dpkg would ask whether to keep the user's file; nobody answers, so the declared rule decides: the
    // user's file stays, the package's goes beside it, and the installation completes.
    {"configuration_file_the_user_edited", "the user's own\n", "", true, 0, "install ok installed 2",
     "the user's own\n", "shipped two\n", "<none>"},
    {"configuration_file_as_shipped", "", "", true, 0, "install ok installed 2", "shipped two\n", "<none>", "<none>"},
    // dpkg has unpacked the new version and cannot configure it (part way): the script says the package tool
    // failed.
    {"dependency_missing", "", "bwc-update-test-absent", true, kLinuxInstallerToolFailed, "install ok unpacked 2",
     "shipped one\n", "<none>", "shipped two\n"},
    // The script stops before dpkg runs: nothing was changed.
    {"package_not_the_verified_one", "the user's own\n", "", false, kLinuxInstallerUntouched, "install ok installed 1",
     "the user's own\n", "<none>", "<none>"},
};

class PackageTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(PackageTool, NoQuestionStopsTheInstallationAndAFailureSaysWhetherTheToolRan) {
    if (geteuid() != 0) GTEST_SKIP() << "a package's files belong to root: needs root's rights";
    if (access("/usr/bin/dpkg", X_OK) != 0 || access("/usr/bin/dpkg-deb", X_OK) != 0) {
        GTEST_SKIP() << "needs dpkg and dpkg-deb";
    }
    const ToolCase& c = GetParam();
    ScratchSystem system;
    std::string out;
    const std::string first = system.Package("1", "shipped one\n");
    ASSERT_EQ(system.Install(first, LinuxSha256Hex(ReadFile(first)), &out), 0) << out;
    ASSERT_EQ(system.Status(), "install ok installed 1");
    if (!c.edited.empty()) Write(system.root + "/etc/bwc-update-test/app.conf", c.edited);
    const std::string deb = system.Package("2", "shipped two\n", c.depends);
    const std::string digest = c.rightDigest ? LinuxSha256Hex(ReadFile(deb)) : LinuxSha256Hex("another package");
    EXPECT_EQ(system.Install(deb, digest, &out), c.exit) << out;
    EXPECT_EQ(system.Status(), c.status);
    EXPECT_EQ(system.Conffile(), c.conffile);
    EXPECT_EQ(system.Conffile(".dpkg-dist"), c.beside);
    EXPECT_EQ(system.Conffile(".dpkg-new"), c.pending);
}

INSTANTIATE_TEST_SUITE_P(Table, PackageTool, ::testing::ValuesIn(kToolCases), CaseName());

}  // namespace
