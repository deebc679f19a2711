// Root's install script against the real dpkg, in a scratch root of its own: the "dpkg" on the script's PATH is
// a stand-in that runs the real one with that root and its own database (and nothing else of the machine's is
// on the PATH, so neither apt-get nor the machine's packages are ever reached). The packages are built here with
// dpkg-deb. This needs root's rights (a package's files belong to root), so it runs outside the private
// namespaces of the other update tests, where every package tool refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/temp_root.h"
#include "platform/linux/linux_update.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace {

void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs argv with `input` as its standard input and `env` as its environment; its exit status (-1 when it did
// not exit normally) and, in `output`, what it printed.
int RunTool(const std::vector<std::string>& argv, const std::string& input, const std::vector<std::string>& env,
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
        Write(tools + "/dpkg-query",
              "#!/bin/sh\nexec /usr/bin/dpkg-query --admindir='" + root + "/var/lib/dpkg' \"$@\"\n");
        chmod((tools + "/dpkg").c_str(), 0755);
        chmod((tools + "/dpkg-query").c_str(), 0755);
        // What the script itself uses, and nothing more.
        for (const char* t : {"mktemp", "rm", "head", "wc", "sha256sum", "grep"}) {
            std::filesystem::create_symlink(std::string("/usr/bin/") + t, tools + "/" + t);
        }
    }
    // Builds version `version` of the test package, with its configuration file and dependencies.
    // `depends` is a whole control line ("Depends: x") or a package name for Depends; `postinst`, the text of its
    // postinst.
    std::string Package(const std::string& version, const std::string& conffile, const std::string& depends = "",
                        const std::string& postinst = "") {
        const std::string dir = tmp.path + "/build-" + version;
        const std::string dependsLine = depends.empty()                        ? ""
                                        : depends.find(": ") != std::string::npos ? depends + "\n"
                                                                                 : "Depends: " + depends + "\n";
        Write(dir + "/DEBIAN/control", "Package: bwc-update-test\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Tests <tests@example.invalid>\n" +
                                           dependsLine + "Description: a package of the update tests\n");
        if (!postinst.empty()) {
            Write(dir + "/DEBIAN/postinst", postinst);
            chmod((dir + "/DEBIAN/postinst").c_str(), 0755);
        }
        Write(dir + "/DEBIAN/conffiles", "/etc/bwc-update-test/app.conf\n");
        Write(dir + "/etc/bwc-update-test/app.conf", conffile);
        Write(dir + "/usr/share/bwc-update-test/version", version + "\n");
        const std::string deb = tmp.path + "/bwc-update-test_" + version + ".deb";
        std::string out;
        EXPECT_EQ(RunTool({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", dir, deb}, "/dev/null",
                      {"PATH=/usr/bin:/bin"}, &out),
                  0)
            << out;
        return deb;
    }
    int Install(const std::string& deb, const std::string& digest, std::string* out) {
        return RunTool({"/bin/sh", "-c", LinuxPackageInstallScript("deb"), "sh", digest}, deb, {"PATH=" + tools}, out);
    }
    std::string Status() {
        std::string out;
        RunTool({"/usr/bin/dpkg-query", "--admindir=" + root + "/var/lib/dpkg", "-W", "-f=${Status} ${Version}",
             "bwc-update-test"},
            "/dev/null", {"PATH=/usr/bin:/bin"}, &out);
        return out;
    }
    std::string Conffile(const std::string& suffix = "") {
        const std::string path = root + "/etc/bwc-update-test/app.conf" + suffix;
        return std::filesystem::exists(path) ? ReadFile(path) : "<none>";
    }
};

// Holds dpkg's front-end lock of the scratch root, as another package tool at work does (unattended upgrades, a
// software centre): an fcntl lock of this process's, which the script's dpkg finds taken.
struct LockHeld {
    int fd = -1;
    explicit LockHeld(const std::string& admindir) {
        fd = open((admindir + "/lock-frontend").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    }
    ~LockHeld() { close(fd); }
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
    bool locked = false;   // another package tool holds dpkg's lock meanwhile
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
    // Another package tool at work holds the lock: dpkg changes nothing, and the script says so.
    {"lock_held_by_another_package_tool", "the user's own\n", "", true, kLinuxInstallerBusy, "install ok installed 1",
     "the user's own\n", "<none>", "<none>", true},
    // dpkg refuses before it unpacks anything: a failure that changed nothing.
    {"pre_dependency_missing", "", "Pre-Depends: bwc-update-test-absent", true, kLinuxInstallerUntouched,
     "install ok installed 1", "shipped one\n", "<none>", "<none>"},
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
    {
        std::unique_ptr<LockHeld> lock;
        if (c.locked) lock = std::make_unique<LockHeld>(system.root + "/var/lib/dpkg");
        EXPECT_EQ(system.Install(deb, digest, &out), c.exit) << out;
    }
    EXPECT_EQ(system.Status(), c.status);
    EXPECT_EQ(system.Conffile(), c.conffile);
    EXPECT_EQ(system.Conffile(".dpkg-dist"), c.beside);
    EXPECT_EQ(system.Conffile(".dpkg-new"), c.pending);
}

INSTANTIATE_TEST_SUITE_P(Table, PackageTool, ::testing::ValuesIn(kToolCases), CaseName());

// The terminal the program was started from ends its foreground process group (Ctrl+C's SIGINT, the SIGHUP of
// its closing) while dpkg configures the package: root's installer, started as the program starts it, is not in
// that group and finishes the installation.
struct TerminalCase {
    const char* name;
    int signal;
};

const TerminalCase kTerminalCases[] = {{"sigint", SIGINT}, {"sighup", SIGHUP}};

class TerminalSignal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalSignal, LeavesRootsInstallerToFinish) {
    if (geteuid() != 0) GTEST_SKIP() << "a package's files belong to root: needs root's rights";
    if (access("/usr/bin/dpkg", X_OK) != 0 || access("/usr/bin/dpkg-deb", X_OK) != 0) {
        GTEST_SKIP() << "needs dpkg and dpkg-deb";
    }
    ScratchSystem system;
    std::string out;
    const std::string first = system.Package("1", "shipped one\n");
    ASSERT_EQ(system.Install(first, LinuxSha256Hex(ReadFile(first)), &out), 0) << out;
    // dpkg runs the postinst inside the scratch root: a shell there, and the libraries it loads.
    std::string libraries;
    ASSERT_EQ(RunTool({"/usr/bin/ldd", "/bin/sh"}, "/dev/null", {"PATH=/usr/bin:/bin"}, &libraries), 0);
    for (std::size_t at = libraries.find('/'); at != std::string::npos; at = libraries.find('/', at)) {
        const std::string library = libraries.substr(at, libraries.find_first_of(" \n", at) - at);
        at += library.size();
        std::filesystem::create_directories(system.root + LinuxParentDir(library));
        std::filesystem::copy_file(library, system.root + library, std::filesystem::copy_options::skip_existing);
    }
    std::filesystem::create_directories(system.root + "/bin");
    std::filesystem::copy_file("/bin/sh", system.root + "/bin/sh");
    chmod((system.root + "/bin/sh").c_str(), 0755);
    // The postinst says it is configuring, then waits on a FIFO until the test lets it finish.
    const std::string configuring = system.root + "/configuring";
    const std::string configured = system.root + "/configured";
    const std::string go = system.root + "/go";
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    const std::string deb =
        system.Package("2", "shipped two\n", "", "#!/bin/sh\n: >/configuring\nread line </go\n: >/configured\n");
    const std::string script = LinuxPackageInstallScript("deb");
    const std::string digest = LinuxSha256Hex(ReadFile(deb));
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The program, a group of its own as a shell's job is, starting root's installer as it does.
        if (setpgid(0, 0) != 0 || setenv("PATH", system.tools.c_str(), 1) != 0) _exit(90);
        const int in = open(deb.c_str(), O_RDONLY | O_CLOEXEC);
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (in < 0 || LinuxStartRootInstaller({"/bin/sh", "-c", script, "sh", digest}, in, devNull) <= 0) _exit(91);
        while (access(configuring.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(0, GetParam().signal);
        _exit(92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << status;
    // The postinst, told to go on only now, was not ended with the program.
    // (Without blocking: a postinst that was ended reads nothing.)
    const int goOn = open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (goOn >= 0) {
        EXPECT_EQ(write(goOn, "go on\n", 6), 6);
        close(goOn);
    }
    const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(20));
    while (system.Status() != "install ok installed 2" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(system.Status(), "install ok installed 2");
    EXPECT_TRUE(std::filesystem::exists(configured));
}

INSTANTIATE_TEST_SUITE_P(Table, TerminalSignal, ::testing::ValuesIn(kTerminalCases), CaseName());

}  // namespace
