// A limit on the size of the files the test process writes, for as long as it lives: a write past it fails with
// EFBIG in the middle of the file, as a write to a full disk fails with ENOSPC, without a file system of the test's
// own. SIGXFSZ is ignored meanwhile, so the write fails instead of ending the process. Single-threaded tests only.
#pragma once

#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit cut = before_;
        cut.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &cut);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit before_ {};
    void (*handler_)(int) = nullptr;
};
