// Operations on the tools' keys and requests that the main window's bindings and the command table share. Any
// thread: they change atomics and the engine's own locked settings only. Arguments are the page's argument
// texts; the brackets and quotes of a JSON array are dropped, so a command's bare payload reads the same.
#pragma once

#include <atomic>
#include <string>

// Arms the capture of a new key: "rec", "play", "auto", "keyspamhotkey", "keyspamtarget", and (from the main
// page only) "unlock"; any other word leaves the pending reassignment as it was. "keep", a word and a key code
// keep the caught hotkey that waits for the person's word, when it is still that key for that hotkey.
std::string BindReassignKey(const std::string& argument);
// The command socket's form: the words without "unlock", and the signal processor is woken in every case.
void ReassignKeyFromPanel(const std::string& word);
std::string BindRemoveKeySpamTarget(const std::string& argument);
std::string BindSetKeySpamChordMode(const std::string& argument);
// Sets a request flag of the tools and wakes the signal processor, which consumes it.
void RequestAndWake(std::atomic<bool>& flag);
