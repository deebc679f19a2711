// Small file helpers for platform tests: a private folder under /tmp removed afterwards, whole-file reads,
// and picking "KEY:value" report lines out of a fresh process's output.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct TempRoot {
    std::string path;
    TempRoot() : TempRoot("/tmp") {}
    // A private folder under `base` instead of /tmp.
    explicit TempRoot(const std::string& base) {
        std::string tmpl = base + "/bwc-test-XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// The rest of every output line that begins with `prefix`, in order.
inline std::vector<std::string> LinesStartingWith(const std::string& output, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}
