// The files by which the timeline editor and the main process talk: where they live, the bounded reader, the
// atomic writer, the nonce that ties a reply to its request, and the reply and result texts. Pure file and text
// work, callable from any thread of either process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/file_replace.h"

inline constexpr size_t kTimelineResultBound = 65536;
inline constexpr size_t kTimelinePidBound = 32;
inline constexpr size_t kTimelineSmallBound = 64;  // timeline-window.txt and timeline-state.txt

// 1 to 64 characters, each a decimal digit or a hexadecimal letter in either case.
bool IsTimelineNonce(std::string_view text);
// The directory part of eventsPath (up to its last '/' or '\\', kept) followed by name; name alone when the
// path has no separator.
std::string TimelinePathBeside(const std::string& eventsPath, const std::string& name);
// True when the file exists, is at most `bound` bytes and was read whole; `out` is untouched otherwise.
bool ReadTimelineFile(const std::string& path, std::string& out, size_t bound);
// True when the text now stands in the path as a complete file; a failure leaves the previous file in place and
// carries its errno.
FileWriteResult WriteTimelineFileAtomic(const std::string& path, const std::string& text);
// A reply that could not be written (a full disk has no block for its text) is told by an empty file beside it,
// "<reply name>.lost-<nonce>-<errno>": a name needs no block, so the other side hears the cause at once instead of
// waiting for a reply that never comes.
void LeaveTimelineLostReply(const std::string& replyPath, std::string_view nonce, int error);
// The errno of the lost reply left for this nonce beside replyPath, taken away so that it is told once; 0 when
// there is none.
int TakeTimelineLostReply(const std::string& replyPath, std::string_view nonce);
// Removes the lost replies left beside replyPath for any nonce (an editor that ended before it read one).
void RemoveTimelineLostReplies(const std::string& replyPath);
// A reply file's text is the request's nonce, a line feed, and the reply. True, with the reply in `rest`, when
// the first line is exactly the nonce.
bool TimelineReplyFor(const std::string& text, std::string_view nonce, std::string& rest);
// {"ok":<true|false>,"message":<message as a JSON string>}
std::string TimelineBindResult(bool ok, const std::string& message);
// The result reply after its nonce line: "ok" or "error", a line feed, the message.
std::string TimelineResultBindText(const std::string& rest);
