// How the editor process reaches the main process: one command per connection over the command socket. A send
// counts only when the whole message reached a server that passed the peer check, so the page can say "not sent".
#include "timeline/editor_bindings.h"

#include "platform/linux/os_ipc.h"

TimelineSendFn TimelineEditorSender() {
    return [](const std::string& command, const std::string& payload) { return SendIPCMessage(command, payload); };
}
