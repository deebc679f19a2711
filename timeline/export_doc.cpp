// Export texts for the timeline editor.
#include "timeline/export_doc.h"

#include <set>

#include "engine/numtext.h"
#include "timeline/save_doc.h"
#include "webview/json.h"

namespace {

void AppendEventsJson(std::string& out, const std::vector<UnifiedEvent>& events) {
    out.reserve(out.size() + events.size() * 40 + 2);
    out += '[';
    for (size_t i = 0; i < events.size(); ++i) {
        if (i) out += ',';
        out += '[';
        AppendEventFields(out, events[i], FormatG15);
        out += ']';
    }
    out += ']';
}

}  // namespace

std::string TimelineErrorDoc(const std::string& message) { return "{\"error\":" + webview::json_escape(message) + "}"; }

std::string TimelineEventsToJson(const std::vector<UnifiedEvent>& events) {
    std::string out;
    AppendEventsJson(out, events);
    return out;
}

void AppendTimelineExportDoc(std::string& out, const std::string& profileName, int profileIdx,
                             const std::vector<UnifiedEvent>& events,
                             const std::function<std::string(int)>& keyName) {
    if (events.size() > kTimelineMaxEvents) {
        out += TimelineErrorDoc("This macro has " + FormatUInt(events.size()) +
                                " events - more than the Timeline Editor's limit of 1000000.");
        return;
    }
    const size_t start = out.size();
    std::set<int32_t> codes;
    for (const UnifiedEvent& e : events) {
        if (e.type == kEventKey) codes.insert(e.vk);
    }
    out += "{\"profile\":" + webview::json_escape(profileName) + ",\"profileIdx\":" + FormatInt(profileIdx) +
           ",\"keys\":{";
    bool first = true;
    for (const int32_t code : codes) {
        if (!first) out += ',';
        first = false;
        out += '"' + FormatInt(code) + "\":" + webview::json_escape(keyName(code));
    }
    out += "},\"events\":";
    // Straight into the one text: a million events make some 30 MB, and every extra copy is fresh memory.
    AppendEventsJson(out, events);
    out += '}';
    // Events with values far outside what a recording holds (an imported file may carry any 64-bit number)
    // write up to some 150 bytes each: past the editor's read bound it would find nothing and blame the main
    // process, so such a macro is refused here with a reason.
    if (out.size() > kTimelineMaxDocBytes) {
        out.resize(start);
        out.shrink_to_fit();
        out += TimelineErrorDoc("This macro has " + FormatUInt(events.size()) +
                                " events - too large for the Timeline Editor's limit of 128 MB.");
    }
}

std::string BuildTimelineExportDoc(const std::string& profileName, int profileIdx,
                                   const std::vector<UnifiedEvent>& events,
                                   const std::function<std::string(int)>& keyName) {
    std::string out;
    AppendTimelineExportDoc(out, profileName, profileIdx, events, keyName);
    return out;
}
