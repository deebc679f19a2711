// Texts the editor process reads and writes besides the transfer documents: the automation state line, the
// script that hands a state to the page, and the remembered window size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TimelineStateLine {
    int64_t seq = 0;
    bool busy = false;
};
// "<seq> <busy>": a signed 64-bit integer and an int, white space before each allowed, anything after ignored.
std::optional<TimelineStateLine> ParseTimelineStateLine(const std::string& text);
// Calls the page's onTimelineAutomation(busy, 'seq'), or acknowledges the state itself when the page has none.
std::string TimelineAutomationScript(bool busy, int64_t seq);

struct TimelineWindowSize {
    int width = 1000;
    int height = 680;
    bool maximized = false;
};
// "<width> <height>[ max]": both numbers above 0, else the default 1000 by 680, not maximized.
TimelineWindowSize ParseTimelineWindowSize(const std::string& text);
