// The data files of the main process and the single-line files it shares with panel windows and the timeline
// editor. Every writer replaces its file whole (temporary file, then rename), so a reader in another process
// never sees half a line; readers take the first line and treat an empty one as missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/file_replace.h"  // WriteFileAtomically, the writer of every file here
#include "engine/state.h"

std::string GetAppSettingsFilePath();
std::string GetTrackerStatusFilePath();
std::string GetThemeFilePath();
std::string GetPanelSettingsFilePath();
std::string GetMacroEventsFilePath();
// Also creates the folder (mode 0700), ignoring failure.
std::string GetThemesDirPath();

// The main process at start-up: removes what writes cut short by a kill left of the files above (only the main
// process writes them, and no other main process runs once the single-instance lock is held).
void RemoveSharedFileLeftovers();

// Also on a full disk, where the file is overwritten in place when the text fits in its blocks.
void SaveTrackerStatusToFile(const std::string& text);
// Why the session or the application settings cannot be saved now, as the person reads it ("the disk is full");
// empty while both save.
std::string UnsavedWorkCause();
// False when theme.txt could not be written (it then keeps its previous key).
FileWriteResult SaveThemeToFile(const std::string& text);
void SaveMacroEventsToFile(const std::string& text);
void SavePanelSettingsToFile(const std::string& text);
// Shares the live settings with the panel windows: writes the settings document to panelsettings.txt when it
// differs from the one this function wrote last, or always with `force` (a panel about to start reads it). A
// failed write is not remembered, so the next call tries again. Any thread of the main process; called whenever
// a setting may have changed, so that every window shows a change within moments, not at the main page's poll.
void SharePanelSettings(bool force = false);
std::string LoadTrackerStatusFromFile();
// The theme key of theme.txt, or the built-in key when the file is missing, empty or holds no valid key.
std::string LoadThemeFromFile();
std::string LoadMacroEventsFromFile();
std::string LoadPanelSettingsFromFile();

// A valid theme key: 1 to 64 letters, digits, spaces and _ - . ( ).
bool IsValidThemeKey(const std::string& key);

// The events document of the current profile; takes profileMutex itself (for a copy of the events, or for a
// comparison with the events of the document it keeps).
std::string BuildMacroEventsJson();
// One row of that document: {"id":index,"time":seconds with six decimals,"desc":"..."}; with a key (a row of a
// page of rows, MacroEventsPage), "key":key after the description.
void AppendMacroEventRow(std::string& out, size_t index, const UnifiedEvent& e, uint32_t key = 0);
// macroevents.txt is written by one background thread ("BWC events file"): a request marks the file stale and
// returns at once, and the writer writes the current profile's document, one write for every burst of requests,
// never an older state after a newer one. Any thread; the caller must not hold profileMutex.
void QueueMacroEventsFileWrite();
// Returns when every request made before the call has been written.
void FlushMacroEventsFile();
// Writes what is still requested and ends the writer (shutdown); later requests are written by their caller.
void StopMacroEventsFileWriter();
// Keeps macroevents.txt fresh while pop-out panels run (called by the tracker-status poll).
void RefreshMacroEventsFileForPanels(bool anyPanelRunning);

inline constexpr const char* kIdleStatusJson =
    "{\"state\":\"Idle\",\"count\":0,\"restore\":[],\"hkRec\":\"\",\"hkPlay\":\"\",\"hkAuto\":\"\",\"hkKeySpam\":\"\","
    "\"keySpamTargets\":[],\"keySpamChord\":false,\"ksCap\":0,\"reassigning\":\"\",\"panelHover\":false,"
    "\"autoClicking\":false,\"keySpamming\":false}";
inline constexpr const char* kBuiltInThemeKey = "brindlewoxcast";
