// Single instance and file-open hand-over with real processes: a first instance holds the lock and runs a
// GTK main loop with a window; second starts (fresh copies of this executable with files on their command
// line) hand over and wake it. Runs under Xvfb with openbox and private buses.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_platform_peers.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/other_program.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

namespace {

struct InstanceRoot : TempRoot {
    std::string Data() const { return path + "/xdg/Brindlewoxcast"; }
    EnvList Env() const { return {{"XDG_DATA_HOME", path + "/xdg"}}; }
};

std::string Joined(const std::vector<std::string>& files) {
    std::string s;
    for (const std::string& f : files) s += (s.empty() ? "" : "|") + f;
    return s;
}

void PrintFiles(const std::vector<std::string>& files) {
    GtkWidget* window = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gdk_screen_get_default()), "bwc-win"));
    std::printf("FILES:%s\n", Joined(files).c_str());
    if (window) std::printf("VISIBLE:%d\n", gtk_widget_get_visible(window) ? 1 : 0);
    std::fflush(stdout);
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

bool WaitUntil(const std::function<bool()>& done) {
    return PollUntil(done, std::chrono::seconds(10), std::chrono::milliseconds(10));
}

// The window's last user time for the window manager (X11's _NET_WM_USER_TIME), which GTK takes from a startup
// id's "_TIME" part: what lets an X11 window manager give the focus to a woken window. Empty when unset.
std::string WindowUserTime(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return {};
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_WM_USER_TIME"),
                          gdk_atom_intern_static_string("CARDINAL"), 0, 1, FALSE, &type, &format, &length, &data))
        return {};
    std::string time = length >= 1 && format == 32 ? std::to_string(*reinterpret_cast<unsigned long*>(data)) : "";
    g_free(data);
    return time;
}

size_t PrepareCalls() {
    auto calls = fake_peers::Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), "prepare:centre"));
}

// A file system in this process (FUSE, spoken directly on /dev/fuse) with one empty file, "file", that counts
// every request about that file once armed, but for the closing of a descriptor: how a test sees whether a
// process asked a file system about a file, as it would a network share that has gone away and never answers.
// Mounted in the harness's private mount namespace; the answers keep no attribute in the kernel's cache, so
// every look at the file reaches it.
class CountingFuse {
public:
    explicit CountingFuse(const std::string& at) : at_(at) {
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("bwc-counting", at_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) return;
        mounted_ = true;
        thread_ = std::thread([this] { Serve(); });
    }
    ~CountingFuse() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
        if (stop_[1] >= 0) ::close(stop_[1]);
        if (thread_.joinable()) thread_.join();
        if (stop_[0] >= 0) ::close(stop_[0]);
        if (fd_ >= 0) ::close(fd_);
    }
    bool Mounted() const { return mounted_; }
    void Arm() { armed_ = true; }
    int Asked() const { return asked_.load(); }

private:
    static constexpr uint64_t kFile = 2;

    static fuse_attr Attr(uint64_t node) {
        fuse_attr attr{};
        attr.ino = node;
        attr.mode = node == kFile ? (S_IFREG | 0644) : (S_IFDIR | 0755);
        attr.nlink = node == kFile ? 1 : 2;
        return attr;
    }

    void Reply(uint64_t unique, int error, const void* body, size_t size) {
        fuse_out_header out{};
        out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? size : 0));
        out.error = -error;
        out.unique = unique;
        std::string bytes(reinterpret_cast<const char*>(&out), sizeof out);
        if (error == 0 && size > 0) bytes.append(static_cast<const char*>(body), size);
        [[maybe_unused]] ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    }

    void Serve() {
        std::vector<char> buf(FUSE_MIN_READ_BUFFER + 65536);
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
            if (fds[0].revents == 0) continue;
            const ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
            fuse_in_header in{};
            std::memcpy(&in, buf.data(), sizeof in);
            const char* body = buf.data() + sizeof in;
            // The holder's own close of the file (a flush, then the release) is no question about it.
            if (armed_ && in.nodeid == kFile && in.opcode != FUSE_FLUSH && in.opcode != FUSE_RELEASE) ++asked_;
            switch (in.opcode) {
                case FUSE_INIT: {
                    fuse_init_in init{};
                    std::memcpy(&init, body, std::min(sizeof init, static_cast<size_t>(n) - sizeof in));
                    fuse_init_out out{};
                    out.major = FUSE_KERNEL_VERSION;
                    out.minor = FUSE_KERNEL_MINOR_VERSION;
                    out.max_readahead = init.max_readahead;
                    out.max_write = 4096;
                    Reply(in.unique, 0, &out, sizeof out);
                    break;
                }
                case FUSE_LOOKUP: {
                    if (in.nodeid != FUSE_ROOT_ID || std::strcmp(body, "file") != 0) {
                        Reply(in.unique, ENOENT, nullptr, 0);
                        break;
                    }
                    if (armed_) ++asked_;
                    fuse_entry_out out{};
                    out.nodeid = kFile;
                    out.generation = 1;
                    out.attr = Attr(kFile);
                    Reply(in.unique, 0, &out, sizeof out);
                    break;
                }
                case FUSE_GETATTR: {
                    fuse_attr_out out{};
                    out.attr = Attr(in.nodeid);
                    Reply(in.unique, 0, &out, sizeof out);
                    break;
                }
                case FUSE_OPEN:
                case FUSE_OPENDIR: {
                    fuse_open_out out{};
                    out.fh = 1;
                    Reply(in.unique, 0, &out, sizeof out);
                    break;
                }
                case FUSE_FLUSH:
                case FUSE_RELEASE:
                case FUSE_RELEASEDIR:
                    Reply(in.unique, 0, nullptr, 0);
                    break;
                case FUSE_FORGET:
                case FUSE_BATCH_FORGET:
                case FUSE_INTERRUPT:
                    break;  // no answer is expected
                default:
                    Reply(in.unique, ENOSYS, nullptr, 0);
            }
        }
    }

    std::string at_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    bool mounted_ = false;
    std::atomic<bool> armed_{false};
    std::atomic<int> asked_{0};
    std::thread thread_;
};

}  // namespace

// The first instance: takes the lock, shows a window, installs the hooks, then waits for BWC_ACTIVATIONS
// wake-ups (each raises the window through the activation, which the fake window layer logs).
BWC_FRESH_TEST(InstanceChild, First) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // A file besides the lock that the instance keeps open, as it might one on a network share; opened first,
    // so that its descriptor comes before the lock's in the list a second start looks through.
    const std::string holdOpen = EnvOr("BWC_HOLD_OPEN");
    const int held = holdOpen.empty() ? -1 : ::open(holdOpen.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE(holdOpen.empty() || held >= 0) << holdOpen << ": " << std::strerror(errno);
    OsPrepareFileOpenHandling();
    ASSERT_EQ(OsAcquireSingleInstanceLock(), OsInstanceLock::Held);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data(G_OBJECT(gdk_screen_get_default()), "bwc-win", window);
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
    OsInstallLifecycleHooks(window, [] {}, [] {}, [] {});
    // Hidden before the wake-up, so the test can see the window is raised before the files are handled.
    OsInstallFileOpenHandlers(window, PrintFiles, [] {
        std::printf("LOST\n");
        std::fflush(stdout);
    });
    size_t wanted = 1 + static_cast<size_t>(std::atoi(EnvOr("BWC_ACTIVATIONS", "1").c_str()));
    std::printf("READY\n");
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Wait {
        GMainLoop* loop;
        size_t wanted;
    } wait{loop, wanted};
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Wait*>(data);
            if (PrepareCalls() < w->wanted) return G_SOURCE_CONTINUE;
            g_main_loop_quit(w->loop);
            return G_SOURCE_REMOVE;
        },
        &wait);
    g_timeout_add_seconds(
        30, [](gpointer data) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(data)), FALSE; }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    std::printf("ACTIVATIONS:%zu\n", PrepareCalls() - 1);
    std::printf("USER-TIME:%s\n", WindowUserTime(window).c_str());
    std::fflush(stdout);
    if (held >= 0) ::close(held);
}

// A holder whose run is ending: takes the lock, marks it ending (asking, with BWC_ASKING), then waits. SIGUSR1
// turns it to its end's message; SIGTERM ends it.
BWC_FRESH_TEST(InstanceChild, Ending) {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR1);
    sigaddset(&both, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &both, nullptr), 0);
    ASSERT_EQ(OsAcquireSingleInstanceLock(), OsInstanceLock::Held);
    OsMarkInstanceEnding(!EnvOr("BWC_ASKING").empty());
    std::printf("READY\n");
    std::fflush(stdout);
    for (int sig = 0; sig != SIGTERM;) {
        ASSERT_EQ(::sigwait(&both, &sig), 0);
        if (sig == SIGUSR1) OsMarkInstanceEnding(true);
    }
}

// A second start: collects its files, finds the lock taken and hands over. BWC_END_WAIT_MS: how long it waits for
// a holder that is ending.
BWC_FRESH_TEST(InstanceChild, Second) {
    OsPrepareFileOpenHandling();
    const std::string endWait = EnvOr("BWC_END_WAIT_MS");
    switch (OsAcquireSingleInstanceLock(nullptr, endWait.empty() ? kPreviousRunEndWait
                                                                 : std::chrono::milliseconds(std::stoi(endWait)))) {
        case OsInstanceLock::Held: std::printf("LOCK:held\n"); break;
        case OsInstanceLock::Failed: std::printf("LOCK:failed\n"); break;
        case OsInstanceLock::HeldByOther:
            std::printf("LOCK:other\n");
            std::printf("WOKE:%d\n", OsActivateOtherInstance() ? 1 : 0);
            break;
    }
    std::fflush(stdout);
}

// A copy of this program that is not the instance and holds no lock: it only says whether a second start woke it.
// SIGUSR2 (the wake-up) and SIGTERM (the test's end of it) are taken in order, the wake-up first when both wait.
BWC_FRESH_TEST(InstanceChild, Bystander) {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGUSR2);
    sigaddset(&both, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &both, nullptr), 0);
    std::printf("READY\n");
    std::fflush(stdout);
    int sig = 0;
    ASSERT_EQ(::sigwait(&both, &sig), 0);
    std::printf("%s\n", sig == SIGUSR2 ? "WOKEN" : "ENDED");
    std::fflush(stdout);
}

// Collects launch files and delivers them (and any handed-over files) to a printing callback; no window.
BWC_FRESH_TEST(InstanceChild, Deliver) {
    OsPrepareFileOpenHandling();
    OsInstallFileOpenHandlers(nullptr, PrintFiles);
    std::printf("DONE\n");
    std::fflush(stdout);
}

// The lock file's content, mode and descriptor flags while this process holds it.
BWC_FRESH_TEST(InstanceChild, LockDetails) {
    ASSERT_EQ(OsAcquireSingleInstanceLock(), OsInstanceLock::Held);
    std::string path = EnvOr("XDG_DATA_HOME") + "/Brindlewoxcast/instance.lock";
    EXPECT_EQ(ReadFile(path), std::to_string(::getpid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    bool found = false;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() != path) continue;
        found = true;
        std::string info = ReadFile("/proc/self/fdinfo/" + entry.path().filename().string());
        unsigned long flags = std::stoul(info.substr(info.find("flags:") + 6), nullptr, 8);
        EXPECT_NE(flags & O_CLOEXEC, 0u) << "children must not inherit the lock";
    }
    EXPECT_TRUE(found);
    // A second lock attempt from this same process is refused like any other holder's.
    int fd = ::open(path.c_str(), O_RDWR);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST(SingleInstance, LockFileHoldsThePidWithPrivateModeAndIsNotInherited) {
    InstanceRoot root;
    std::string out;
    EXPECT_EQ(RunFresh("InstanceChild.LockDetails", root.Env(), {}, {}, &out), 0) << out;
}

bool Running(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// True when the process holds a process handle (a pidfd): a start waiting for a holder's end does.
bool HoldsAProcessHandle(pid_t pid) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(entry.path(), ec).string() == "anon_inode:[pidfd]") return true;
    }
    return false;
}

struct EndingCase {
    const char* name;
    bool asking;          // the holder's end waits for its message from the start
    int signal;           // sent to the holder once the start waits for it (0: none)
    const char* endWait;  // the start's bound, in milliseconds
    const char* lock;     // what the start got
    const char* told;     // on its standard error ("" for nothing)
};

class EndingHolderTest : public ::testing::TestWithParam<EndingCase> {};

// A start while the previous run ends waits for that end and starts; a run whose end waits for the person's answer
// is told at once (or as soon as it turns to its message); a run that does not end within the bound is told, and
// goes on ending.
TEST_P(EndingHolderTest, TheStartWaitsForTheEndOrSaysWhy) {
    const EndingCase& c = GetParam();
    InstanceRoot root;
    EnvList env = root.Env();
    if (c.asking) env.push_back({"BWC_ASKING", "1"});
    FreshProcess holder("InstanceChild.Ending", env);
    ASSERT_TRUE(holder.WaitForLine("READY")) << holder.Output();
    EnvList startEnv = root.Env();
    startEnv.push_back({"BWC_END_WAIT_MS", c.endWait});
    FreshProcess start("InstanceChild.Second", startEnv);
    if (c.signal != 0) {
        ASSERT_TRUE(PollUntil([&] { return HoldsAProcessHandle(start.Pid()); }, std::chrono::seconds(20)))
            << "the start waits for the holder's end\n" << start.Output();
        ::kill(holder.Pid(), c.signal);
    }
    ASSERT_EQ(start.Wait(), 0) << start.Output();
    EXPECT_NE(start.Output().find(std::string("LOCK:") + c.lock + "\n"), std::string::npos) << start.Output();
    if (*c.told) {
        EXPECT_NE(start.Output().find(c.told), std::string::npos) << start.Output();
    }
    if (c.signal != SIGTERM) {
        EXPECT_TRUE(Running(holder.Pid())) << "the holder is left to end in its own time";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndingHolderTest,
    ::testing::Values(
        EndingCase{"ends_while_waited_for", false, SIGTERM, "60000", "held", ""},
        EndingCase{"turns_to_its_message_while_waited_for", false, SIGUSR1, "60000", "failed",
                   "Brindlewoxcast cannot start yet: its previous run is ending and waits for you to answer its message "
                   "about changes it could not save. Answer that message; then start Brindlewoxcast again."},
        EndingCase{"already_asks", true, 0, "60000", "failed", "waits for you to answer its message"},
        EndingCase{"does_not_end_within_the_bound", false, 0, "2000", "failed",
                   "Brindlewoxcast cannot start yet: its previous run is still ending after 2 seconds. Start "
                   "Brindlewoxcast again once it has ended."}),
    CaseName());

TEST(SingleInstance, SecondStartHandsOverItsFilesAndTheFirstTakesThemAfterRaisingItsWindow) {
    InstanceRoot root;
    Touch(root.path + "/one.bwcmacro");
    Touch(root.path + "/two.bwctheme");
    FreshProcess first("InstanceChild.First", root.Env());
    ASSERT_TRUE(first.WaitForLine("READY")) << first.Output();

    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, {root.path + "/one.bwcmacro", root.path + "/two.bwctheme"},
                       &out),
              0)
        << out;
    EXPECT_EQ(LinesStartingWith(out, "LOCK:"), std::vector<std::string>{"other"});
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"1"});

    ASSERT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(LinesStartingWith(first.Output(), "ACTIVATIONS:"), std::vector<std::string>{"1"});
    EXPECT_EQ(LinesStartingWith(first.Output(), "FILES:"),
              std::vector<std::string>{root.path + "/one.bwcmacro|" + root.path + "/two.bwctheme"});
    EXPECT_EQ(LinesStartingWith(first.Output(), "VISIBLE:"), std::vector<std::string>{"1"});
    EXPECT_FALSE(fs::exists(root.Data() + "/pending-open.txt")) << "the handed-over files are consumed";
}

TEST(SingleInstance, SecondStartWithoutFilesStillRaisesTheFirst) {
    InstanceRoot root;
    FreshProcess first("InstanceChild.First", root.Env());
    ASSERT_TRUE(first.WaitForLine("READY")) << first.Output();
    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"1"});
    ASSERT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(LinesStartingWith(first.Output(), "ACTIVATIONS:"), std::vector<std::string>{"1"});
    EXPECT_TRUE(LinesStartingWith(first.Output(), "FILES:").empty());
    EXPECT_FALSE(fs::exists(root.Data() + "/pending-open.txt"));
}

TEST(SingleInstance, FilesLeftByEarlierStartsAreDeliveredAfterTheLaunchFiles) {
    InstanceRoot root;
    fs::create_directories(root.Data());
    Touch(root.path + "/launch.bwcmacro");
    // Blank lines are skipped; the last line may lack its newline.
    std::ofstream(root.Data() + "/pending-open.txt") << "/p/a.bwcmacro\n\n\n/p/b.bwctheme\n/p/c.mcr";
    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Deliver", root.Env(), {}, {root.path + "/launch.bwcmacro"}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "FILES:"),
              (std::vector<std::string>{root.path + "/launch.bwcmacro", "/p/a.bwcmacro|/p/b.bwctheme|/p/c.mcr"}));
    EXPECT_FALSE(fs::exists(root.Data() + "/pending-open.txt"));
}

// A second start on a full disk: its files cannot be written for the running instance. It fails and says so
// on standard error, and the running instance is woken all the same and told, so the user learns it in its
// window. A write cut short leaves no half path behind: the files handed over earlier still arrive whole.
struct FullDiskCase {
    const char* name;
    const char* earlier;  // pending-open.txt before the second start (its page of the disk is not full)
    int files;            // on the second start's command line, each with a long name
};

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTest, TheSecondStartFailsAndTheRunningOneTellsTheUser) {
    const FullDiskCase& c = GetParam();
    InstanceRoot root;
    // The data folder on a small file system of its own, filled once the first instance holds its lock. The
    // harness runs this test in a mount namespace of its own, so the mount goes with it.
    ASSERT_NE(std::getenv("BWC_HARNESS_ROOT_ONLY"), nullptr) << "needs the harness's private namespaces";
    const std::string xdg = root.path + "/xdg";
    fs::create_directories(xdg);
    ASSERT_EQ(::mount("bwc-full", xdg.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{xdg};
    std::vector<std::string> files;
    for (int i = 0; i < c.files; ++i) {
        files.push_back(root.path + "/" + std::string(120, 'f') + std::to_string(i) + ".bwcmacro");
        Touch(files.back());
    }
    FreshProcess first("InstanceChild.First", root.Env());
    ASSERT_TRUE(first.WaitForLine("READY")) << first.Output();
    // Left by an earlier start after the first instance took what was pending at its own start.
    if (*c.earlier) std::ofstream(root.Data() + "/pending-open.txt") << c.earlier;
    {
        std::ofstream fill(xdg + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, files, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"0"}) << "the second start must fail";
    EXPECT_NE(out.find("could not hand"), std::string::npos) << out;
    EXPECT_NE(out.find("No space left on device"), std::string::npos) << out;

    ASSERT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(LinesStartingWith(first.Output(), "ACTIVATIONS:"), std::vector<std::string>{"1"});
    EXPECT_EQ(LinesStartingWith(first.Output(), "LOST"), std::vector<std::string>{""}) << first.Output();
    std::vector<std::string> delivered;
    if (*c.earlier) delivered.push_back("/p/earlier.bwcmacro");
    EXPECT_EQ(LinesStartingWith(first.Output(), "FILES:"), delivered);
    EXPECT_FALSE(fs::exists(root.Data() + "/pending-open.lost")) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDiskTest,
                         ::testing::Values(FullDiskCase{"one_file_nothing_written", "", 1},
                                           // Fifty long names fill the earlier file's page and break off.
                                           FullDiskCase{"many_files_cut_short", "/p/earlier.bwcmacro\n", 50}),
                         CaseName());

// Two data folders, each on a fresh small file system of its own, number their files alike: the lock files of
// two running instances share an inode number, which is all the kernel's lock list shows. A second start wakes
// the instance of its own data folder, whichever of the two took its lock first.
struct SameInodeCase {
    const char* name;
    bool otherFirst;  // the other folder's instance took its lock before this folder's
};

class SameLockInode : public ::testing::TestWithParam<SameInodeCase> {};

TEST_P(SameLockInode, TheSecondStartWakesTheInstanceOfItsOwnFolder) {
    ASSERT_NE(std::getenv("BWC_HARNESS_ROOT_ONLY"), nullptr) << "needs the harness's private namespaces";
    InstanceRoot mine, other;
    struct Unmount {
        std::string at;
        ~Unmount() {
            if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmountMine, unmountOther;
    for (auto [root, unmount] : {std::pair{&mine, &unmountMine}, std::pair{&other, &unmountOther}}) {
        const std::string xdg = root->path + "/xdg";
        fs::create_directories(xdg);
        ASSERT_EQ(::mount("bwc-inode", xdg.c_str(), "tmpfs", 0, "size=1m,mode=0700"), 0) << std::strerror(errno);
        unmount->at = xdg;
    }
    std::unique_ptr<FreshProcess> first, otherFirst;
    auto start = [](std::unique_ptr<FreshProcess>& process, const InstanceRoot& root) {
        process = std::make_unique<FreshProcess>("InstanceChild.First", root.Env());
        ASSERT_TRUE(process->WaitForLine("READY")) << process->Output();
    };
    if (GetParam().otherFirst) start(otherFirst, other);
    start(first, mine);
    if (!GetParam().otherFirst) start(otherFirst, other);
    struct stat a {}, b {};
    ASSERT_EQ(::stat((mine.Data() + "/instance.lock").c_str(), &a), 0);
    ASSERT_EQ(::stat((other.Data() + "/instance.lock").c_str(), &b), 0);
    if (a.st_ino != b.st_ino) GTEST_SKIP() << "this kernel numbers the files of each small file system apart";

    for (auto [root, process] : {std::pair{&mine, &first}, std::pair{&other, &otherFirst}}) {
        std::string out;
        ASSERT_EQ(RunFresh("InstanceChild.Second", root->Env(), {}, {}, &out), 0) << out;
        EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"1"});
        ASSERT_EQ((*process)->Wait(), 0) << (*process)->Output();
        EXPECT_EQ(LinesStartingWith((*process)->Output(), "ACTIVATIONS:"), std::vector<std::string>{"1"})
            << "woken by the second start of its own folder, once";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SameLockInode,
                         ::testing::Values(SameInodeCase{"other_instance_locked_first", true},
                                           SameInodeCase{"other_instance_locked_later", false}),
                         CaseName());

// ---------------------------------------------------------------------------------------------------------
// Who gets woken: the process that holds the lock, when it is this program (from any path). A pid read from
// the file may be anyone's, and a lock held by another program is no reason to start a second instance.

struct HolderCase {
    const char* name;
    const char* content;  // "@sleep": the pid of an unrelated running program
};

class ForeignHolderTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(ForeignHolderTest, WakesNobodyAndSaysSo) {
    const HolderCase& c = GetParam();
    InstanceRoot root;
    fs::create_directories(root.Data());
    Touch(root.path + "/one.bwcmacro");
    const OtherProgram sleeper({"/bin/sleep", "30"});
    ASSERT_GT(sleeper.pid, 0);
    std::string content = c.content;
    if (content == "@sleep") content = std::to_string(sleeper.pid) + "\n";
    std::string lockPath = root.Data() + "/instance.lock";
    {
        std::ofstream(lockPath) << content;
    }
    // Another program holds the lock.
    const OtherProgram holder({"/usr/bin/flock", lockPath, "/bin/sleep", "30"});
    ASSERT_GT(holder.pid, 0);
    ASSERT_TRUE(WaitUntil([&] {
        int fd = ::open(lockPath.c_str(), O_RDONLY);
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }));

    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, {root.path + "/one.bwcmacro"}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "LOCK:"), std::vector<std::string>{"other"});
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"0"});
    EXPECT_NE(out.find("which is not this program"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root.Data() + "/pending-open.txt")) << "nothing is handed to a non-instance";
    EXPECT_TRUE(sleeper.Running()) << "the unrelated program must not be signalled";
    EXPECT_TRUE(holder.Running()) << "the lock's holder must not be signalled";
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignHolderTest,
                         ::testing::Values(HolderCase{"not_a_number", "abc\n"}, HolderCase{"empty", ""},
                                           HolderCase{"zero", "0\n"}, HolderCase{"negative", "-1\n"},
                                           HolderCase{"too_large", "99999999999999999999\n"},
                                           HolderCase{"another_program", "@sleep"}),
                         CaseName());

// Where the kernel's lock list shows no holder (no /proc/locks to read; here a file bound over it in the
// test's own mount namespace), the id in the lock file is the only lead. It counts only for a running copy of
// this program that has this very lock file open: an id left behind by an instance that ended may by now name
// another copy, which holds no lock and must not be woken.
struct RecordedCase {
    const char* name;
    bool holderRecorded;  // the lock file names the instance holding the lock; else a bystander copy
};

class RecordedHolderTest : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedHolderTest, OnlyTheCopyWithTheLockFileOpenIsWoken) {
    const RecordedCase& c = GetParam();
    ASSERT_NE(std::getenv("BWC_HARNESS_ROOT_ONLY"), nullptr) << "needs the harness's private namespaces";
    InstanceRoot root;
    fs::create_directories(root.Data());
    const std::string lockPath = root.Data() + "/instance.lock";
    FreshProcess bystander("InstanceChild.Bystander", root.Env());
    ASSERT_TRUE(bystander.WaitForLine("READY")) << bystander.Output();
    std::unique_ptr<FreshProcess> first;
    std::unique_ptr<OtherProgram> holder;
    if (c.holderRecorded) {
        first = std::make_unique<FreshProcess>("InstanceChild.First", root.Env());
        ASSERT_TRUE(first->WaitForLine("READY")) << first->Output();
    } else {
        // The lock held by another program, the file naming the bystander as an ended instance's id would.
        std::ofstream(lockPath) << bystander.Pid() << "\n";
        holder = std::make_unique<OtherProgram>(
            std::vector<std::string>{"/usr/bin/flock", lockPath, "/bin/sleep", "30"});
        ASSERT_GT(holder->pid, 0);
        ASSERT_TRUE(WaitUntil([&] {
            int fd = ::open(lockPath.c_str(), O_RDONLY);
            bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held;
        }));
    }
    ASSERT_EQ(::mount("/dev/null", "/proc/locks", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unmount {
        ~Unmount() { ::umount2("/proc/locks", MNT_DETACH); }
    } unmount;
    ASSERT_EQ(ReadFile("/proc/locks"), "") << "the lock list must look empty";

    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{c.holderRecorded ? "1" : "0"}) << out;
    if (c.holderRecorded) {
        ASSERT_EQ(first->Wait(), 0) << first->Output();
        EXPECT_EQ(LinesStartingWith(first->Output(), "ACTIVATIONS:"), std::vector<std::string>{"1"});
    }
    ASSERT_EQ(::kill(bystander.Pid(), SIGTERM), 0);
    ASSERT_EQ(bystander.Wait(), 0) << bystander.Output();
    EXPECT_EQ(LinesStartingWith(bystander.Output(), "WOKEN"), std::vector<std::string>{})
        << "a copy without the lock file open was woken";
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordedHolderTest,
                         ::testing::Values(RecordedCase{"the_holder_is_recorded", true},
                                           RecordedCase{"a_copy_without_the_file_is_recorded", false}),
                         CaseName());

// A second start looks through the descriptors of the lock's holder for the lock file by their names alone: it
// never asks the file system of another file the holder has open, which on a network share that has gone
// away would hold the start for as long as the share is away.
TEST(SingleInstance, TheHoldersOtherFilesAreNotAskedAbout) {
    ASSERT_NE(std::getenv("BWC_HARNESS_ROOT_ONLY"), nullptr) << "needs the harness's private namespaces";
    InstanceRoot root;
    const std::string share = root.path + "/share";
    fs::create_directories(share);
    CountingFuse fuse(share);
    ASSERT_TRUE(fuse.Mounted()) << std::strerror(errno);
    EnvList env = root.Env();
    env.push_back({"BWC_HOLD_OPEN", share + "/file"});
    FreshProcess first("InstanceChild.First", env);
    ASSERT_TRUE(first.WaitForLine("READY")) << first.Output();
    fuse.Arm();

    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"1"});
    EXPECT_EQ(fuse.Asked(), 0) << "the second start asked the holder's share about its open file";
    ASSERT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(LinesStartingWith(first.Output(), "ACTIVATIONS:"), std::vector<std::string>{"1"});
}

// A copy of the program started from another path (an image mounted afresh at every start, a second install)
// is the running instance all the same: it is woken, and gets the files and the desktop's activation token.
TEST(SingleInstance, ACopyAtAnotherPathIsWokenWithTheFilesAndTheActivationToken) {
    InstanceRoot root;
    fs::create_directories(root.path + "/mnt");
    std::string copy = root.path + "/mnt/" + fs::path(SelfPath()).filename().string();
    fs::copy_file(SelfPath(), copy);
    ::chmod(copy.c_str(), 0755);
    Touch(root.path + "/one.bwcmacro");
    FreshProcess first("InstanceChild.First", root.Env(), {}, {}, copy);
    ASSERT_TRUE(first.WaitForLine("READY")) << first.Output();

    std::string out;
    EnvList env = root.Env();
    env.push_back({"DESKTOP_STARTUP_ID", "launcher-7_TIME1234"});
    ASSERT_EQ(RunFresh("InstanceChild.Second", env, {"XDG_ACTIVATION_TOKEN"}, {root.path + "/one.bwcmacro"}, &out), 0)
        << out;
    EXPECT_EQ(LinesStartingWith(out, "WOKE:"), std::vector<std::string>{"1"});
    ASSERT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(LinesStartingWith(first.Output(), "FILES:"), std::vector<std::string>{root.path + "/one.bwcmacro"});
    EXPECT_EQ(LinesStartingWith(first.Output(), "USER-TIME:"), std::vector<std::string>{"1234"}) << first.Output();
    EXPECT_FALSE(fs::exists(root.Data() + "/activation-token.txt")) << "a token is used once";
}

// What reaches the window from the second start's environment: a Wayland token wins over an X11 startup id,
// and text that is no token is dropped. Under the test's X server the id is seen through the user time GTK
// takes from its "_TIME" part.
struct TokenCase {
    const char* name;
    EnvList env;
    const char* expected;  // the window's user time after the wake-up; "" for none
};

class ActivationTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(ActivationTokenTest, ReachesTheWindow) {
    const TokenCase& c = GetParam();
    InstanceRoot root;
    FreshProcess first("InstanceChild.First", root.Env());
    ASSERT_TRUE(first.WaitForLine("READY")) << first.Output();
    EnvList env = root.Env();
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", env, {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}, {}, &out), 0)
        << out;
    ASSERT_EQ(first.Wait(), 0) << first.Output();
    EXPECT_EQ(LinesStartingWith(first.Output(), "USER-TIME:"), std::vector<std::string>{c.expected}) << first.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationTokenTest,
    ::testing::Values(TokenCase{"wayland_wins_over_x11",
                                {{"XDG_ACTIVATION_TOKEN", "tok-1_TIME88"}, {"DESKTOP_STARTUP_ID", "x-2_TIME5"}},
                                "88"},
                      TokenCase{"blank_inside_is_no_token", {{"XDG_ACTIVATION_TOKEN", "a b_TIME9"}}, ""},
                      TokenCase{"too_long", {{"XDG_ACTIVATION_TOKEN", std::string(600, 'a') + "_TIME9"}}, ""}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// A lock that cannot be taken is an error, not a hand-over.

struct FailCase {
    const char* name;
    const char* layout;
    const char* message;
};

class LockFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(LockFailureTest, SaysSoAndFails) {
    const FailCase& c = GetParam();
    InstanceRoot root;
    std::string layout = c.layout;
    if (layout == "file_as_data_home") {
        Touch(root.path + "/xdg");
    } else if (layout == "symlinked_data_folder") {
        fs::create_directories(root.path + "/xdg");
        fs::create_directories(root.path + "/someone-elses");
        fs::create_directory_symlink(root.path + "/someone-elses", root.Data());
    } else if (layout == "lock_is_a_folder") {
        fs::create_directories(root.Data() + "/instance.lock");
    }
    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Second", root.Env(), {}, {}, &out), 0) << out;
    EXPECT_EQ(LinesStartingWith(out, "LOCK:"), std::vector<std::string>{"failed"});
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(root.path + "/someone-elses/instance.lock"));
}

// The step that failed is named with its errno: the mkdir of the file that stands in the way (not of the folder
// below it, which does not exist), the open of a folder.
INSTANTIATE_TEST_SUITE_P(Cases, LockFailureTest,
                         ::testing::Values(FailCase{"data_home_is_a_file", "file_as_data_home",
                                                    "/xdg failed: File exists (errno 17): a file of that name is there."},
                                           FailCase{"lock_file_is_a_folder", "lock_is_a_folder",
                                                    "instance.lock failed: Is a directory (errno 21)"},
                                           FailCase{"data_folder_under_tmp_is_a_symlink", "symlinked_data_folder",
                                                    "is not this user's own"}),
                         CaseName());

// ---------------------------------------------------------------------------------------------------------
// Launch files from the command line

struct LaunchCase {
    const char* name;
    std::vector<std::string> args;     // relative to the temp root (the child's working folder)
    std::vector<std::string> present;  // files created first
    std::vector<std::string> expected;  // relative to the temp root
};

class LaunchFilesTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchFilesTest, TakesReadableMacroAndThemeFilesOnly) {
    const LaunchCase& c = GetParam();
    InstanceRoot root;
    fs::create_directories(root.path + "/sub");
    for (const std::string& f : c.present) Touch(root.path + "/" + f);
    fs::path before = fs::current_path();
    fs::current_path(root.path);
    std::string out;
    int status = RunFresh("InstanceChild.Deliver", root.Env(), {}, c.args, &out);
    fs::current_path(before);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::string> expected;
    for (const std::string& f : c.expected) expected.push_back(root.path + "/" + f);
    std::vector<std::string> files = LinesStartingWith(out, "FILES:");
    EXPECT_EQ(files, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{Joined(expected)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchFilesTest,
    ::testing::Values(
        LaunchCase{"options_and_other_files", {"-v", "notes.txt"}, {"notes.txt"}, {}},
        LaunchCase{"macro_canonical", {"sub/../x.bwcmacro"}, {"x.bwcmacro"}, {"x.bwcmacro"}},
        LaunchCase{"theme", {"t.bwctheme"}, {"t.bwctheme"}, {"t.bwctheme"}},
        LaunchCase{"name_is_only_the_extension", {".bwcmacro"}, {".bwcmacro"}, {}},
        LaunchCase{"upper_case_extension", {"a.BWCMACRO"}, {"a.BWCMACRO"}, {}},
        LaunchCase{"legacy_macro", {"old.mcr"}, {"old.mcr"}, {}},
        LaunchCase{"missing_file", {"gone.bwcmacro"}, {}, {}},
        LaunchCase{"order_kept", {"b.bwcmacro", "-x", "a.bwctheme"}, {"a.bwctheme", "b.bwcmacro"},
                   {"b.bwcmacro", "a.bwctheme"}}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// Navigation of the main window's web view: pages never navigate it; dropped macro and theme files reach the
// callback.

BWC_FRESH_TEST(InstanceChild, Navigate) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    OsInstallFileOpenHandlers(window, PrintFiles);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             std::printf("COMMITTED:%s\n", webkit_web_view_get_uri(v));
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    std::istringstream uris(EnvOr("BWC_URIS"));
    std::string uri;
    while (std::getline(uris, uri, ' ')) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
        // Long enough for a decision and, when allowed, the commit of a local page.
        gint64 until = g_get_monotonic_time() + gint64(ScaledMs(1500)) * 1000;
        while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
}

TEST(NavigationPolicy, DroppedFilesReachTheCallbackAndNothingElseNavigates) {
    InstanceRoot root;
    std::string uris = "file://" + root.path + "/drop%20me.bwcmacro file://" + root.path +
                       "/old.mcr https://example.invalid/ file://" + root.path + "/page.html file://" + root.path +
                       "/t.bwctheme about:blank data:text/html,hi";
    std::string out;
    ASSERT_EQ(RunFresh("InstanceChild.Navigate",
                       {{"BWC_URIS", uris}, {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
                        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                       {}, {}, &out),
              0)
        << out;
    EXPECT_EQ(LinesStartingWith(out, "FILES:"),
              (std::vector<std::string>{root.path + "/drop me.bwcmacro", root.path + "/old.mcr",
                                        root.path + "/t.bwctheme"}));
    EXPECT_EQ(LinesStartingWith(out, "COMMITTED:"), (std::vector<std::string>{"about:blank"}));
}
