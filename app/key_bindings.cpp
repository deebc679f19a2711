// Bindings that arm a key capture, remove a key-spam target and switch chord mode.
#include "app/key_bindings.h"

#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

std::string BindReassignKey(const std::string& argument) {
    static const std::pair<const char*, int32_t> kWords[] = {{"rec", 1},           {"play", 2},
                                                             {"auto", 3},          {"keyspamhotkey", 4},
                                                             {"keyspamtarget", 5}, {"unlock", 6}};
    const std::string word = ParseJSString(argument);
    for (const auto& [name, value] : kWords) {
        if (word == name) {
            currentReassign.store(value);
            break;
        }
    }
    return "";
}

std::string BindRemoveKeySpamTarget(const std::string& argument) {
    int32_t index = 0;
    if (ParseInt32Prefix(ParseJSString(argument), index)) RemoveKeySpamTarget(index);
    return "";
}

std::string BindSetKeySpamChordMode(const std::string& argument) {
    keySpamChordMode.store(ParseJSString(argument) == "1");
    SnapshotActiveProfileSettings();
    return "";
}
