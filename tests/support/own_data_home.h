// A data home of its own for a test binary whose processes talk over the data directory (the command and peer
// sockets): set before anything reads the data directory, inherited by the fresh processes the tests start
// (which keep their parent's), and removed when the binary ends. One static instance per binary:
//
//   OwnDataHome g_home("/tmp/bwc-table-XXXXXX");
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class OwnDataHome {
public:
    explicit OwnDataHome(std::string pattern) {
        if (std::getenv("BWC_FRESH_PROCESS")) return;
        if (char* d = ::mkdtemp(pattern.data())) {
            dir_ = d;
            ::setenv("XDG_DATA_HOME", d, 1);
            ::setenv("HOME", d, 1);
        }
    }
    ~OwnDataHome() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    OwnDataHome(const OwnDataHome&) = delete;
    OwnDataHome& operator=(const OwnDataHome&) = delete;

private:
    std::string dir_;
};
