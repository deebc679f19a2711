// Process set-up for the bridge tests: a data directory of their own (the data directory is chosen once per
// process) removed at exit, and a quiet exit for the copies of this binary that openTimelineEditor starts.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// HACK: openTimelineEditor and the pop-out tests start copies of the running executable with "--timeline" or
// "--child", which here is this test binary; such a copy must not run the tests again. Goes once those roles
// have an executable entry of their own in the tests.
bool StartedAsOtherRole() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string first, second;
    std::getline(in, first, '\0');
    std::getline(in, second, '\0');
    return second == "--timeline" || second == "--child";
}

struct BridgeTestProcess {
    std::string dir;
    BridgeTestProcess() {
        if (StartedAsOtherRole()) _exit(0);
        char tmpl[] = "/tmp/bwc-bridge-XXXXXX";
        if (char* d = mkdtemp(tmpl)) {
            dir = d;
            setenv("XDG_DATA_HOME", d, 1);
            setenv("HOME", d, 1);
        }
    }
    ~BridgeTestProcess() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
} g_bridgeTestProcess;

}  // namespace
