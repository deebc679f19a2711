// How the editor process reaches the main process.
// HACK: the command socket is not part of this build yet; until it is, the editor's commands go nowhere and
// every send reports no delivery (the page then says the main program could not be reached).
#include "timeline/editor_bindings.h"

TimelineSendFn TimelineEditorSender() {
    return [](const std::string&, const std::string&) { return false; };
}
