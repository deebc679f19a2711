// Gives this test process a data directory of its own before anything asks for it (the directory is chosen
// once per process), and removes it at exit.
#include <cstdlib>
#include <string>

namespace {
struct FreshDataHome {
    std::string dir;
    FreshDataHome() {
        char tmpl[] = "/tmp/bwc-app-docs-XXXXXX";
        if (char* d = mkdtemp(tmpl)) {
            dir = d;
            setenv("XDG_DATA_HOME", d, 1);
            setenv("HOME", d, 1);
        }
    }
    ~FreshDataHome() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
} g_freshDataHome;
}  // namespace
