// Key reassignment, key-spam targets, chord mode and the tools' request flags.
#include "shell/tool_ops.h"

#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

namespace {

// The reassignment code of a word; 0 for none. "unlock" (6) is the main page's alone.
int32_t ReassignCode(const std::string& word, bool allowUnlock) {
    static const std::pair<const char*, int32_t> kWords[] = {{"rec", 1},           {"play", 2},
                                                             {"auto", 3},          {"keyspamhotkey", 4},
                                                             {"keyspamtarget", 5}, {"unlock", 6}};
    for (const auto& [name, value] : kWords) {
        if (word == name) return value == 6 && !allowUnlock ? 0 : value;
    }
    return 0;
}

}  // namespace

std::string BindReassignKey(const std::string& argument) {
    if (const int32_t code = ReassignCode(ParseJSString(argument), true)) currentReassign.store(code);
    return "";
}

void ReassignKeyFromPanel(const std::string& word) {
    if (const int32_t code = ReassignCode(ParseJSString(word), false)) currentReassign.store(code);
    WakeSignalProcessor();
}

void RequestAndWake(std::atomic<bool>& flag) {
    flag.store(true);
    WakeSignalProcessor();
}
