// Loading and saving are asynchronous: the page sends a request with a fresh nonce, the main process answers
// with a transfer file, and the page polls with the same nonce; null means nothing for that nonce is there yet.
#include "timeline/editor_bindings.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "engine/text_helpers.h"
#include "shell/bind_helpers.h"
#include "shell/shared_files.h"
#include "timeline/export_doc.h"
#include "timeline/save_doc.h"
#include "timeline/timeline_files.h"
#include "timeline/transfer_files.h"

std::atomic<bool> g_TimelineDirty{false};
std::atomic<bool> g_TimelineAutomationBusy{false};

namespace {

std::mutex g_SendMutex;
TimelineSendFn g_Send;
TimelineCloseCheckFn g_CloseCheck;  // under g_SendMutex

bool Send(const std::string& command, const std::string& payload) {
    TimelineSendFn send;
    {
        std::lock_guard<std::mutex> lock(g_SendMutex);
        send = g_Send;
    }
    return send && send(command, payload);
}

bool IsSequenceText(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Reads a reply file meant for this nonce and removes it; false (file left alone) when it is not there yet.
bool TakeReply(const char* name, const std::string& nonce, size_t bound, std::string& rest) {
    if (!IsTimelineNonce(nonce)) return false;
    const std::string path = TimelineDataFilePath(name);
    std::string text;
    if (!ReadTimelineFile(path, text, bound) || !TimelineReplyFor(text, nonce, rest)) return false;
    ::unlink(path.c_str());
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void SetTimelineCommandSender(TimelineSendFn send) {
    std::lock_guard<std::mutex> lock(g_SendMutex);
    g_Send = std::move(send);
}

void SetTimelineCloseCheck(TimelineCloseCheckFn check) {
    std::lock_guard<std::mutex> lock(g_SendMutex);
    g_CloseCheck = std::move(check);
}

std::string TlGetSharedTheme() { return JsonEscapeForBind(LoadThemeFromFile()); }

std::string TlGetStatus() { return LoadTrackerStatusFromFile(); }

std::string TlRequestLoad(const std::string& args) {
    const std::string nonce = ParseJSString(args);
    if (IsTimelineNonce(nonce)) Send("timelineExport", nonce);
    return std::string();
}

std::string TlReadLoad(const std::string& args) {
    const std::string nonce = ParseJSString(args);
    std::string doc;
    if (TakeReply("timeline-load.txt", nonce, kTimelineMaxDocBytes, doc)) return JsonEscapeForBind(doc);
    // The main process took the request but had no room for the macro: the person hears that, not that it did
    // not answer.
    const std::string loadPath = TimelineDataFilePath("timeline-load.txt");
    const int error = TakeTimelineLostReply(loadPath, nonce);
    if (error == 0) return "null";
    return JsonEscapeForBind(TimelineErrorDoc("Brindlewoxcast couldn't hand the macro to the editor: it could not be "
                                              "written in " + loadPath.substr(0, loadPath.rfind('/')) + " (" +
                                              FileErrorCause(error) + "). Make room there, then press Revert."));
}

std::string TlSave(const std::string& args) {
    size_t begin = 0, end = args.size();
    while (begin < end && IsBlank(args[begin])) ++begin;
    while (end > begin && IsBlank(args[end - 1])) --end;
    if (end - begin < 2 || args[begin] != '[' || args[end - 1] != ']') {
        return TimelineBindResult(false, "Malformed save request.");
    }
    const std::string text = args.substr(begin + 1, end - begin - 2);
    TimelineSaveDoc doc;
    if (std::string problem = ParseTimelineSaveDoc(text, doc); !problem.empty()) {
        return TimelineBindResult(false, "Not saved: " + problem);
    }
    // With the cause kept: a full disk is the person's to fix.
    const std::string savePath = TimelineDataFilePath("timeline-save.json");
    if (const FileWriteResult written = WriteTimelineFileAtomic(savePath, text); !written) {
        return TimelineBindResult(false, "Not saved: the edited macro could not be written in " +
                                             savePath.substr(0, savePath.rfind('/')) + " (" +
                                             FileErrorCause(written.error) + "). Make room there, and save again.");
    }
    // The page would otherwise poll for a result that can never come.
    if (!Send("applyTimelineEdit", doc.nonce)) {
        return TimelineBindResult(false, "Couldn't reach Brindlewoxcast - is it still running?");
    }
    return TimelineBindResult(true, std::string());
}

std::string TlReadResult(const std::string& args) {
    std::string rest;
    if (!TakeReply("timeline-result.txt", ParseJSString(args), kTimelineResultBound, rest)) return "null";
    return TimelineResultBindText(rest);
}

std::string TlAckAutomation(const std::string& args) {
    const std::string seq = ParseJSString(args);
    if (IsSequenceText(seq)) Send("timelineAck", seq);
    return std::string();
}

bool TlAnnounceEditor() { return Send("timelineAck", "0"); }

std::string TlGetAutomation() { return g_TimelineAutomationBusy.load() ? "true" : "false"; }

std::string TlSetDirty(const std::string& args) {
    g_TimelineDirty.store(ParseJSString(args) == "1");
    return std::string();
}

std::string TlAnswerMainCloseQuestion() {
    const std::string path = TimelineDataFilePath("timeline-close.txt");
    std::string nonce;
    if (!ReadTimelineFile(path, nonce, kTimelineSmallBound) || !IsTimelineNonce(nonce)) return std::string();
    // Taken, so that the question is answered once, whatever else wakes the watch.
    ::unlink(path.c_str());
    TimelineCloseCheckFn check;
    {
        std::lock_guard<std::mutex> lock(g_SendMutex);
        check = g_CloseCheck;
    }
    // A nonce the main process does not ask under is no question: asked, the person could discard their edits
    // for a close that is not happening.
    if (!check || !check(nonce)) return std::string();
    if (!g_TimelineDirty.load()) {
        Send("timelineClose", nonce + "|close");
        return std::string();
    }
    Send("timelineClose", nonce + "|ask");
    return "if (window.onTimelineMainClosing) window.onTimelineMainClosing('" + nonce +
           "'); else window.tlAnswerMainClose('" + nonce + "', 'close');";
}

std::string TlAnswerMainClose(const std::string& args) {
    const std::vector<std::string> parts = SplitString(ParseJSString(args), ',');
    if (parts.size() == 2 && IsTimelineNonce(parts[0]) && (parts[1] == "keep" || parts[1] == "close")) {
        Send("timelineClose", parts[0] + "|" + parts[1]);
    }
    return std::string();
}
