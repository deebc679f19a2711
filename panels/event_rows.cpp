// The event rows of the pop-out panels, and the actions that name what they were shown. The main process owns the
// event list, so a panel's page shows it the way the main page does: it asks the main process for the rows in
// view, in pages, over the panel's peer connection, and is told when the list changes, at the change, by whatever
// changed it. An edit names the event it was made on and a profile action the profile (NamedActionFor): the panel
// asks the main process over the same connection, which makes the action or refuses it with a note that reaches
// the page, so a panel that still shows an older list or another profile changes nothing else. A main process
// that cannot be reached is said so, and the page keeps what it shows.
//
// A peer answer carries at most 511 bytes, so a page of rows travels in pieces: each answer starts with the
// revision the page was cut from and the page's length; a piece of another revision means the list changed in
// between, and the page is asked for again.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "themes/themes.h"

namespace {

// A page bigger than this is not asked for: the page asks for blocks of 100 rows, and this is many blocks' worth
// of pieces.
constexpr size_t kMaxPanelPageRows = 1000;
// Each piece's own bound; the main process answers from memory, so only a stalled main process reaches it.
constexpr int kPieceTimeoutMs = 1000;
// A page whose list changed while its pieces came is asked for again this many times at most.
constexpr int kPageTries = 4;
// The room for the page's text in one answer, after "<revision>|<length>|".
constexpr size_t kPieceRoom = kIpcMaxMessage - 48;

// The main window's notice to its panels: at the change, but no more often than every kNoticeGapMs, since each
// notice has every window fetch its rows again. A running recording tells nobody of each event it adds; its end
// announces the list it made.
constexpr int64_t kNoticeGapMs = 50;
std::atomic<bool> g_NoticePending{false};
int64_t g_LastNoticeMs = -kNoticeGapMs;  // GTK thread

bool ReadCount(const std::string& text, uint64_t& out) {
    size_t used = 0;
    return ParseUInt64Prefix(text, out, &used) && used == text.size();
}

// GTK thread of the main window.
void SendEventsNotices() {
    // Cleared first: a change made while the notices go out posts another round.
    g_NoticePending.store(false);
    if (isRecording.load()) return;
    g_LastNoticeMs = MonotonicMs();
    std::vector<int32_t> pids;
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const auto& [id, pid] : g_ActiveChildProcesses) {
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
    }
    for (int32_t pid : pids) Notify(pid, "eventsChanged");
    // The main page's copy too: a panel's switch or edit changes what it shows without its status telling.
    CoordEval(kPageEventsChangedScript);
}

void NoticeDue() {
    const int64_t wait = g_LastNoticeMs + kNoticeGapMs - MonotonicMs();
    if (wait > 0) {
        PostAfter(kTimerEventsNotice, std::chrono::milliseconds(wait), SendEventsNotices);
    } else {
        SendEventsNotices();
    }
}

// g_EventsChangedHook of the main window: any thread, maybe under profileMutex, so it only posts.
void EventsChanged() {
    if (g_NoticePending.exchange(true)) return;
    if (!CoordPost(NoticeDue)) g_NoticePending.store(false);
}

// "<start>,<count>" as the page asked, with the count cut to what a panel asks for at most; empty when unreadable.
std::string PanelPageRequest(const std::string& text) {
    const std::vector<std::string> items = SplitString(text, ',');
    uint64_t start = 0, count = 0;
    if (items.size() != 2 || !ReadCount(items[0], start) || !ReadCount(items[1], count)) return "";
    return FormatUInt(start) + "," + FormatUInt(std::min<uint64_t>(count, kMaxPanelPageRows));
}

}  // namespace

void DesktopAnnounceEventChanges(bool on) {
    g_NoticePending.store(false);
    g_EventsChangedHook.store(on ? EventsChanged : nullptr);
}

std::string AnswerEventRows(const std::vector<std::string>& fields) {
    uint64_t offset = 0;
    if (!CoordIsMaster() || fields.size() != 3 || fields[1].size() > 64 || !ReadCount(fields[2], offset)) return "";
    // Every piece builds its page again: a peer asking for pieces of huge pages would cost the main process more
    // than a panel ever asks it for.
    const std::string asked = PanelPageRequest(fields[1]);
    if (asked.empty()) return "";
    uint64_t revision = 0;
    const std::string page = MacroEventsPage(asked, &revision);
    const size_t from = static_cast<size_t>(std::min<uint64_t>(offset, page.size()));
    return FormatUInt(revision) + "|" + FormatUInt(page.size()) + "|" + page.substr(from, kPieceRoom);
}

NamedAction PanelNamedActionFor(const std::string& command) {
    if (command == "setTheme") return ApplyThemeKeyFromPanel;
    return NamedActionFor(command);
}

std::string AnswerNamedAction(const std::vector<std::string>& fields) {
    const NamedAction action = fields.empty() ? nullptr : PanelNamedActionFor(fields[0]);
    if (!CoordIsMaster() || fields.size() != 2 || !action) return "";
    const std::string note = action(fields[1]);
    // A settings change reaches the other windows at once, as from the main page.
    SharePanelSettings();
    AnnounceStatusChange();
    return note.empty() ? "1" : "0" + note;
}

void AnswerEventsChanged() {
    if (!CoordIsMaster()) CoordEval(kPageEventsChangedScript);
}

std::string PanelMainUnreachableNote(int32_t main) {
    if (!OsProcessIsThisApp(main)) return kPanelMainGoneNote;
    return "The main window did not answer, so nothing was changed. Try again in a moment.";
}

std::string PanelEventRows(const std::string& args) {
    const std::string asked = PanelPageRequest(ParseJSString(args));
    if (asked.empty()) return "";
    const int32_t main = DesktopPanelMainPid();
    for (int attempt = 0; attempt < kPageTries; ++attempt) {
        std::string page;
        uint64_t revision = 0, length = 0;
        for (;;) {
            std::string reply;
            if (!PeerRequest(main, "rows|" + asked + "|" + FormatUInt(page.size()), &reply, kPieceTimeoutMs)) {
                return "{\"unreachable\":" + JsonEscapeForBind(PanelMainUnreachableNote(main)) + "}";
            }
            const size_t bar1 = reply.find('|');
            const size_t bar2 = bar1 == std::string::npos ? bar1 : reply.find('|', bar1 + 1);
            uint64_t pieceRevision = 0, pieceLength = 0;
            if (bar2 == std::string::npos || !ReadCount(reply.substr(0, bar1), pieceRevision) ||
                !ReadCount(reply.substr(bar1 + 1, bar2 - bar1 - 1), pieceLength)) {
                return "";
            }
            if (page.empty()) {
                revision = pieceRevision;
                length = pieceLength;
                if (length > kMaxPanelPageRows * 512) return "";
                page.reserve(static_cast<size_t>(length));
            } else if (pieceRevision != revision || pieceLength != length) {
                break;  // the list changed between two pieces: the page is asked for again
            }
            const size_t got = reply.size() - bar2 - 1;
            if (got == 0 || page.size() + got > length) return page.size() == length ? page : std::string();
            page.append(reply, bar2 + 1, got);
            if (page.size() == length) return page;
        }
    }
    return "";
}

std::string PanelNamedAction(const char* command, const std::string& args) {
    const std::string request = std::string(command) + "|" + ParseJSString(args);
    std::string reply;
    if (request.size() > kIpcMaxMessage || request.find('|', request.find('|') + 1) != std::string::npos) {
        return NoteForPage("Nothing was changed: that change cannot be handed to the main window. Make it there.");
    }
    const int32_t main = DesktopPanelMainPid();
    if (PeerRequest(main, request, &reply, kPieceTimeoutMs) && reply == "1") return "";
    // Anything but the main process's word that it was made or refused counts as not reached: an action never
    // reads as made when it was not. A main that is still running may have heard the request and be slow to answer
    // (a save on a slow disk), so the note does not say that nothing changed either.
    if (reply.empty() || reply[0] != '0') {
        if (!OsProcessIsThisApp(main)) return NoteForPage(kPanelMainGoneNote);
        return NoteForPage("The main window did not answer in time, so this may not have been done. Look there "
                           "before you try again.");
    }
    return NoteForPage(reply.size() > 1 ? reply.substr(1) : std::string(kEventListChangedMessage));
}
