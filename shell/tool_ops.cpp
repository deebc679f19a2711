// Key reassignment, key-spam targets, chord mode and the tools' request flags.
#include "shell/tool_ops.h"

#include <vector>

#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

namespace {

// A word arms the catch of the next key for what it names, and drops a caught hotkey still waiting for the
// person's word (who has moved on); "keep,<word>,<code>" keeps the caught key that the window showed, and nothing
// when another one waits by now. The unlock key is the main page's alone.
void ApplyReassignRequest(const std::string& argument, bool allowUnlock) {
    const std::string text = ParseJSString(argument);
    const auto allowed = [allowUnlock](int32_t target) { return target != 0 && (target != 6 || allowUnlock); };
    const std::vector<std::string> parts = SplitString(text, ',');
    if (parts.size() == 3 && parts[0] == "keep") {
        const int32_t target = ReassignTargetOfWord(parts[1]);
        int32_t code = 0;
        size_t used = 0;
        if (allowed(target) && ParseInt32Prefix(parts[2], code, &used) && used == parts[2].size()) {
            KeepProposedHotkey(target, code);
        }
        return;
    }
    const int32_t target = ReassignTargetOfWord(text);
    if (!allowed(target)) return;
    DropProposedHotkey();
    g_ReassignKeyWithoutCode.store(false);
    currentReassign.store(target);
}

}  // namespace

std::string BindReassignKey(const std::string& argument) {
    ApplyReassignRequest(argument, true);
    return "";
}

void ReassignKeyFromPanel(const std::string& word) {
    ApplyReassignRequest(word, false);
    WakeSignalProcessor();
}

void RequestAndWake(std::atomic<bool>& flag) {
    flag.store(true);
    WakeSignalProcessor();
}
