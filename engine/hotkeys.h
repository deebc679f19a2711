// Hotkeys, hold modes, the hotkey lock, the reassignment of a hotkey with the word it may need first, and the
// edits of the key spammer's target list.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/os_calls.h"

// The five hotkeys in the order a press is matched: the unlock key first, but only while the hotkey lock is
// enabled, then record, play, auto clicker and key spammer. The first whose code is the key's wins; duplicates
// are allowed, and the later ones of a shared key then never act.
enum HotkeySlot : int { kHotkeyUnlock, kHotkeyRecord, kHotkeyPlay, kHotkeyAutoClicker, kHotkeyKeySpam, kHotkeyCount };
using HotkeyCodes = std::array<int32_t, kHotkeyCount>;
HotkeyCodes LiveHotkeyCodes();
// The slot a press of `code` acts on with these codes; -1 for none.
int MatchHotkey(int32_t code, const HotkeyCodes& codes, bool lockEnabled);

// A reassignment's target (currentReassign: 1 record, 2 play, 3 auto clicker, 4 key spammer, 5 a new key-spam
// target, 6 unlock) and the word that names it to the pages ("rec", "play", "auto", "keyspamhotkey",
// "keyspamtarget", "unlock"): 0 and "" for none.
int32_t ReassignTargetOfWord(const std::string& word);
const char* ReassignWordOf(int32_t target);
// The hotkey a target changes; -1 for a key-spam target and for none.
int HotkeySlotOfTarget(int32_t target);
// The word of the target that changes a hotkey.
const char* HotkeySlotWord(int slot);

// A caught hotkey waiting for the person's word: the target in the high 32 bits, the code in the low ones; 0 when
// none waits. Any thread.
extern std::atomic<uint64_t> g_ProposedHotkey;

// Keys a desktop acts on when pressed alone by default, read from the desktops' bindings data by the layer that
// knows it (the program's start, before the threads): the chooser gives them a word beside the key table's uses.
void SetDesktopBoundKeys(std::vector<int32_t> vks);
// What people use a key for beside being a hotkey of ours: the key table's use (OsKeyUse), else Desktop for a key
// a desktop binds alone.
KeyUse HotkeyKeyUse(int32_t code);
// A key caught for a hotkey that the person is asked about before it is kept: one another hotkey has, or one
// people use (HotkeyKeyUse). Held in g_ProposedHotkey until KeepProposedHotkey, or dropped by the next reassignment.
bool HotkeyChoiceNeedsWord(int32_t target, int32_t code);
// Stores the code as the target's hotkey (a hotkey target only).
void SetHotkeyOfTarget(int32_t target, int32_t code);
void ProposeHotkey(int32_t target, int32_t code);
// The proposal held now: false when there is none.
bool ProposedHotkey(int32_t& target, int32_t& code);
// Keeps the proposal when it is still the one the person was shown (that target and that code); false otherwise.
bool KeepProposedHotkey(int32_t target, int32_t code);
void DropProposedHotkey();
// Drops the proposal only when it is still this one.
void WithdrawProposedHotkey(int32_t target, int32_t code);

bool HandleHotkeyDown(uint64_t code);
void OnHotkeyReleased(uint64_t code);
bool HotkeysLive();
bool HoldModeAuto();
bool HoldModeKeySpam();
void ApplyHoldMode(const std::string& text);
void AppendKeySpamTarget(int32_t code);
void RemoveKeySpamTarget(int32_t index);
// RemoveKeySpamTarget without storing the settings in the current profile, for a caller that stores them itself
// under profileMutex: true when a target was removed. Call StopKeySpamWithoutTargets afterwards, without the lock.
bool TakeOutKeySpamTarget(int32_t index);
// Asks a running key spammer to stop when no target is left.
void StopKeySpamWithoutTargets();
