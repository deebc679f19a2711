// Transfer-file primitives shared by the editor process and the main process.
#include "timeline/transfer_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include "engine/file_read.h"
#include "engine/file_replace.h"
#include "webview/json.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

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

// The other process writes these files, but a FIFO or a device may stand at their paths: the command server, the
// editor's GTK thread and its watcher read them, and none of them may wait for a writer that never comes.
bool ReadTimelineFile(const std::string& path, std::string& out, size_t bound) {
    return ReadRegularFile(path, out, bound);
}

FileWriteResult WriteTimelineFileAtomic(const std::string& path, const std::string& text) {
    return ReplaceFileText(path, text, FileWriteOptions{});
}

namespace {

constexpr std::string_view kLostMark = ".lost-";

// Calls `found` with the path and errno of every lost reply beside replyPath whose nonce is `nonce` (any nonce when
// it is empty). Only names of the exact form count: "<reply name>.lost-<nonce>-<decimal errno>".
void ForEachLostReply(const std::string& replyPath, std::string_view nonce,
                      const std::function<void(const std::string&, int)>& found) {
    const size_t cut = replyPath.rfind('/');
    const std::string folder = cut == std::string::npos ? "." : replyPath.substr(0, cut);
    const std::string prefix = replyPath.substr(cut == std::string::npos ? 0 : cut + 1) + std::string(kLostMark);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::pair<std::string, int>> hits;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, prefix.size()) != prefix) continue;
        const std::string_view rest = name.substr(prefix.size());
        const size_t dash = rest.rfind('-');
        if (dash == std::string_view::npos || !IsTimelineNonce(rest.substr(0, dash))) continue;
        if (!nonce.empty() && rest.substr(0, dash) != nonce) continue;
        const std::string_view number = rest.substr(dash + 1);
        int error = 0;
        if (number.empty() || number.size() > 4) continue;
        bool digits = true;
        for (const char c : number) {
            digits = digits && c >= '0' && c <= '9';
            error = error * 10 + (c - '0');
        }
        if (digits && error > 0) hits.emplace_back(folder + "/" + std::string(name), error);
    }
    ::closedir(dir);
    for (const auto& [path, error] : hits) found(path, error);
}

}  // namespace

void LeaveTimelineLostReply(const std::string& replyPath, std::string_view nonce, int error) {
    if (!IsTimelineNonce(nonce) || error <= 0 || error > 9999) return;
    const std::string path = replyPath + std::string(kLostMark) + std::string(nonce) + "-" + std::to_string(error);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

int TakeTimelineLostReply(const std::string& replyPath, std::string_view nonce) {
    if (!IsTimelineNonce(nonce)) return 0;
    int taken = 0;
    ForEachLostReply(replyPath, nonce, [&taken](const std::string& path, int error) {
        // Told by whoever removed it, so a cause is told once.
        if (::unlink(path.c_str()) == 0 && taken == 0) taken = error;
    });
    return taken;
}

void RemoveTimelineLostReplies(const std::string& replyPath) {
    ForEachLostReply(replyPath, std::string_view(), [](const std::string& path, int) { ::unlink(path.c_str()); });
}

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
