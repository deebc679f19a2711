#pragma once
// Reading the pending-import outcome text in tests: its id, and the text with the id replaced by <id>, so a
// text with a fresh random id compares exactly.
#include <string>

inline const std::string kPendingIdKey = "\"pendingId\":\"";

inline std::string PendingIdOf(const std::string& text) {
    const size_t at = text.find(kPendingIdKey);
    return at == std::string::npos ? std::string() : text.substr(at + kPendingIdKey.size(), 32);
}

inline std::string WithoutPendingId(std::string text) {
    const size_t at = text.find(kPendingIdKey);
    const size_t end = at == std::string::npos ? at : text.find('"', at + kPendingIdKey.size());
    if (end != std::string::npos) text.replace(at + kPendingIdKey.size(), end - at - kPendingIdKey.size(), "<id>");
    return text;
}
