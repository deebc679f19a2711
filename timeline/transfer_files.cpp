// Transfer-file primitives shared by the editor process and the main process.
#include "timeline/transfer_files.h"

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
