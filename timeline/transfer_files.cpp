// Transfer-file primitives shared by the editor process and the main process.
#include "timeline/transfer_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/file_replace.h"
#include "webview/json.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Closes the descriptor on every path out of the reader.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

bool IsTimelineNonce(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        if (!IsHex(c)) return false;
    }
    return true;
}

std::string TimelinePathBeside(const std::string& eventsPath, const std::string& name) {
    const size_t cut = eventsPath.find_last_of("/\\");
    if (cut == std::string::npos) return name;
    return eventsPath.substr(0, cut + 1) + name;
}

bool ReadTimelineFile(const std::string& path, std::string& out, size_t bound) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return false;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > bound) {
        return false;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(f.fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // shrank while being read: no longer the file that was sized
        got += static_cast<size_t>(n);
    }
    out.swap(text);
    return true;
}

bool WriteTimelineFileAtomic(const std::string& path, const std::string& text) { return WriteFileAtomically(path, text); }

bool TimelineReplyFor(const std::string& text, std::string_view nonce, std::string& rest) {
    const size_t nl = text.find('\n');
    if (nl == std::string::npos || std::string_view(text).substr(0, nl) != nonce) return false;
    rest = text.substr(nl + 1);
    return true;
}

std::string TimelineBindResult(bool ok, const std::string& message) {
    return std::string("{\"ok\":") + (ok ? "true" : "false") + ",\"message\":" + webview::json_escape(message) + "}";
}

std::string TimelineResultBindText(const std::string& rest) {
    const size_t nl = rest.find('\n');
    const std::string status = rest.substr(0, nl);
    const std::string message = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    return TimelineBindResult(status == "ok", message);
}
