// Process set-up for the bridge tests: a data directory of their own (the data directory is chosen once per
// process) removed at exit. These tests start no copies of themselves: the page tests record the processes the
// bindings would start in tests/fakes/fake_process_calls.
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

struct BridgeTestProcess {
    std::string dir;
    BridgeTestProcess() {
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
