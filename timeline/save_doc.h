// The save document: the edited events the editor page hands over, with the nonce of the save request and of
// the load it edits. One strict reader serves both processes (the editor checks a save before writing it, the
// main process again before applying it); every refusal is one short sentence that callers put after
// "Not saved: ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

inline constexpr size_t kTimelineMaxEvents = 1000000;
inline constexpr size_t kTimelineMaxDocBytes = 134217728;  // 128 MiB

struct TimelineSaveDoc {
    std::string nonce;
    std::string loadNonce;
    std::vector<UnifiedEvent> events;
};

// Empty on success, with doc replaced; otherwise the refusal, with doc untouched.
std::string ParseTimelineSaveDoc(std::string_view text, TimelineSaveDoc& doc);
// The first problem of a whole list (count, ranges, times in order), empty when the list is acceptable.
std::string ValidateTimelineEvents(const std::vector<UnifiedEvent>& events);
// "Event <index + 1>: <text>".
std::string EventError(size_t index, const std::string& text);
// Same length and every field equal; times compare as doubles, so a NaN time never matches.
bool SameTimelineEvents(const std::vector<UnifiedEvent>& a, const std::vector<UnifiedEvent>& b);
