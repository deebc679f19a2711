// How the editor process reaches the main process: one command per connection over the command socket. A send
// counts only when the whole message reached a server that passed the peer check, so the page can say "not sent".
#include "timeline/editor_bindings.h"

#include "platform/linux/os_ipc.h"
#include "timeline/automation_state.h"

TimelineSendFn TimelineEditorSender() {
    return [](const std::string& command, const std::string& payload) { return SendIPCMessage(command, payload); };
}

TimelineCloseCheckFn TimelineEditorCloseCheck(int mainPid) {
    return [mainPid](const std::string& nonce) {
        // NOTE: on the editor's GTK thread; the main process answers from memory on its peer server thread, also
        // while its own GTK thread waits for this editor, so only a hung main process reaches the bound.
        constexpr int kCheckTimeoutMs = 1000;
        std::string reply;
        return PeerRequest(mainPid, kTimelineClosingRequest + std::string("|") + nonce, &reply, kCheckTimeoutMs) &&
               reply == "1";
    };
}
