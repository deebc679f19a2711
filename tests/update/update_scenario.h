// Shared set-up of the update tests that run the download or installation in a fresh process: a copy of the
// test binary in a folder of its own (its resource folder, with the package-type file and, when asked, the
// helper), the loopback server's certificates and the stub tools. The scenario's child prints "KEY:value"
// lines that the parent reads back.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/fake_https_server.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"

inline std::string IdentityFile(const std::string& name) {
    return std::string(BWC_TEST_IDENTITY_DIR) + "/" + name;
}
inline std::string ToolsDir() {
    return BWC_UPDATE_TOOLS_DIR;
}
// A folder that only root may write from "/" down (run_desktop.sh --private-ns); empty outside the harness.
inline std::string RootOnlyBase() {
    const char* base = std::getenv("BWC_HARNESS_ROOT_ONLY");
    return base ? base : "";
}

// A server on port 443 (the installer address carries no port) with the trusted localhost certificate, or
// with `cert` ("other-name", "rogue-server").
inline std::unique_ptr<FakeHttpsServer> Server443(const std::string& cert = "server") {
    return std::make_unique<FakeHttpsServer>(IdentityFile(cert + ".pem"), IdentityFile(cert + "-key.pem"), 443);
}

// The program's folder for one scenario: a copy of this test binary with its resource files.
struct ProgramCopy {
    std::string dir;
    std::string exe;
    ProgramCopy(const std::string& root, const std::string& packageType, bool helper = false) {
        dir = root + "/program";
        std::filesystem::create_directories(dir);
        chmod(dir.c_str(), 0755);
        exe = dir + "/brindlewoxcast";
        // A hard link where the file system allows (an installation replaces the name, never the file), else a
        // copy.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        if (link(self.c_str(), exe.c_str()) != 0) {
            std::filesystem::copy_file(self, exe);
            chmod(exe.c_str(), 0755);
        }
        // Installed files are everyone's to read, whatever the test's umask (some scenarios run as another user).
        if (!packageType.empty()) {
            std::ofstream(dir + "/package-type") << packageType << "\n";
            chmod((dir + "/package-type").c_str(), 0644);
        }
        if (helper) {
            std::filesystem::copy_file(ToolsDir() + "/update-install", dir + "/update-install");
            chmod((dir + "/update-install").c_str(), 0755);
        }
    }
};

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string Lines(const std::string& output, const std::string& key) {
    const auto found = LinesStartingWith(output, key + ":");
    return found.empty() ? std::string("<none>") : found.back();
}

inline std::string Mode(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", st.st_mode & 07777);
    return text;
}

// Entries of a folder whose name begins with the prefix.
inline std::vector<std::string> EntriesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) found.push_back(e.path().string());
    }
    return found;
}
