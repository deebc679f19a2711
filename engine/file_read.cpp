// Reading files whose kind and size are not ours to trust.
#include "engine/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

// O_NONBLOCK keeps the open from hanging on a FIFO or device, which fstat then rejects as not
// regular. The caller owns the returned descriptor; -1 means failure, and size is written only on
// success when a pointer is given.
int OpenRegularFileToRead(const std::string& path, int64_t* size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    if (size) *size = static_cast<int64_t>(st.st_size);
    return fd;
}

bool ReadRegularFile(const std::string& path, std::string& out, size_t bound) {
    int64_t size = 0;
    const int fd = OpenRegularFileToRead(path, &size);
    if (fd < 0) return false;
    // The size fstat reported is checked against bound before any read, but the loop checks again,
    // since the file may grow while it is read.
    bool ok = size >= 0 && static_cast<uint64_t>(size) <= bound;
    std::string text;
    if (ok) text.reserve(static_cast<size_t>(size));
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read is retried; 0 is end of file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (text.size() + static_cast<size_t>(n) > bound) {
            ok = false;
        } else {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // out is changed only on success; on any failure it keeps its old contents.
    if (ok) out.swap(text);
    return ok;
}
