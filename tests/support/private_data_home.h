#pragma once
// A private data folder for a whole test process: HOME and XDG_DATA_HOME point into a fresh temporary folder,
// removed at exit. The data folder is chosen once per process, so one of these is a global defined before
// anything asks for it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct PrivateDataHome {
    std::string dir;
    explicit PrivateDataHome(const char* prefix) {
        std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
        if (char* d = ::mkdtemp(tmpl.data())) {
            dir = d;
            ::setenv("XDG_DATA_HOME", d, 1);
            ::setenv("HOME", d, 1);
        }
    }
    ~PrivateDataHome() {
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    PrivateDataHome(const PrivateDataHome&) = delete;
    PrivateDataHome& operator=(const PrivateDataHome&) = delete;
};
