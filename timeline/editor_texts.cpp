// State line, page script and window size of the editor process.
#include "timeline/editor_texts.h"

#include "engine/numtext.h"

std::optional<TimelineStateLine> ParseTimelineStateLine(const std::string& text) {
    TimelineStateLine line;
    size_t used = 0;
    int32_t busy = 0;
    // The busy value is read from where the seq ended, so "12 1" gives seq 12, busy 1; a line that
    // lacks either number yields nothing.
    if (!ParseInt64Prefix(text, line.seq, &used) || !ParseInt32Prefix(std::string_view(text).substr(used), busy)) {
        return std::nullopt;
    }
    line.busy = busy != 0;
    return line;
}

std::string TimelineAutomationScript(bool busy, int64_t seq) {
    // The seq goes to the page as a quoted string.
    const std::string s = FormatInt(seq);
    return std::string("if (window.onTimelineAutomation) window.onTimelineAutomation(") + (busy ? "true" : "false") +
           ", '" + s + "'); else if (window.tlAckAutomation) window.tlAckAutomation('" + s + "');";
}

TimelineWindowSize ParseTimelineWindowSize(const std::string& text) {
    TimelineWindowSize size;
    size_t used = 0;
    int32_t w = 0, h = 0;
    // "0 600" or a lone "800" keeps all defaults: one bad number drops the other too.
    if (!ParseInt32Prefix(text, w, &used) || !ParseInt32Prefix(std::string_view(text).substr(used), h) || w <= 0 ||
        h <= 0) {
        return size;
    }
    size.width = w;
    size.height = h;
    // " max" counts wherever it appears in the text.
    size.maximized = text.find(" max") != std::string::npos;
    return size;
}
