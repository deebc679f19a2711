// The one safe way to open and read a file that another process, the user or a stranger may have put in place:
// opened without blocking (a FIFO or a device at the path would otherwise hold the caller until some writer
// appears), taken only when it is a regular file, and read within a byte bound. Any thread.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// An owned file descriptor (-1 when empty), closed when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Close(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over (to a close whose result counts) and holds none.
    int release() { return std::exchange(fd_, -1); }

  private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// The descriptor (close-on-exec, never a controlling terminal) of the regular file at `path`, or -1 when it
// cannot be opened or is anything but a regular file. `size` gets its size at the time it was opened.
int OpenRegularFileToRead(const std::string& path, int64_t* size = nullptr);

// True when `path` is a regular file of at most `bound` bytes and was read whole (to its end, so a file that
// grows past the bound while it is read is refused too); `out` is left as it was otherwise.
bool ReadRegularFile(const std::string& path, std::string& out, size_t bound);
