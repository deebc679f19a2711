// Gives the test process a data folder of its own before anything asks for it (the folder is chosen once per
// process), and removes it at exit.
#include <cstdlib>
#include <string>

namespace {
struct FreshDataHome {
    std::string dir;
    FreshDataHome() {
        if (const char* given = std::getenv("BWC_THEME_TEST_KEEP_HOME"); given && *given) return;
        char tmpl[] = "/tmp/bwc-themes-XXXXXX";
        if (char* d = mkdtemp(tmpl)) {
            dir = d;
            setenv("XDG_DATA_HOME", d, 1);
            setenv("HOME", d, 1);
            setenv("BWC_THEME_TEST_KEEP_HOME", d, 1);  // fresh child processes share the parent's folder
        }
    }
    ~FreshDataHome() {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
} g_freshDataHome;
}  // namespace
