// Export texts for the timeline editor.
#include "timeline/export_doc.h"

#include <set>

#include "engine/numtext.h"
#include "timeline/save_doc.h"
#include "webview/json.h"

std::string TimelineEventsToJson(const std::vector<UnifiedEvent>& events) {
    std::string out;
    out.reserve(events.size() * 40 + 2);
    out += '[';
    for (size_t i = 0; i < events.size(); ++i) {
        const UnifiedEvent& e = events[i];
        if (i) out += ',';
        out += '[';
        AppendEventFields(out, e, FormatG15);
        out += ']';
    }
    out += ']';
    return out;
}

std::string BuildTimelineExportDoc(const std::string& profileName, int profileIdx,
                                   const std::vector<UnifiedEvent>& events,
                                   const std::function<std::string(int)>& keyName) {
    if (events.size() > kTimelineMaxEvents) {
        return "{\"error\":" +
               webview::json_escape("This macro has " + FormatUInt(events.size()) +
                                    " events - more than the Timeline Editor's limit of 1000000.") +
               "}";
    }
    std::set<int32_t> codes;
    for (const UnifiedEvent& e : events) {
        if (e.type == kEventKey) codes.insert(e.vk);
    }
    std::string out = "{\"profile\":" + webview::json_escape(profileName) + ",\"profileIdx\":" + FormatInt(profileIdx) +
                      ",\"keys\":{";
    bool first = true;
    for (const int32_t code : codes) {
        if (!first) out += ',';
        first = false;
        out += '"' + FormatInt(code) + "\":" + webview::json_escape(keyName(code));
    }
    out += "},\"events\":";
    out += TimelineEventsToJson(events);
    out += '}';
    return out;
}
