// session.dat: live settings, current profile index and every profile with its events. Loaded once at
// start-up, saved by the autosave thread every 5 s when changed, and once more at shutdown.
#pragma once

#include <string>

// Writes the file when the session changed since the last successful write: the settings line, the current index,
// a profile's name or settings line, or the revision of a profile's events; an unchanged session costs no copy of
// the events. Never waits for profileMutex: a busy lock skips this save, and the next one tries again. The file is
// replaced atomically.
void SaveSessionState();
// The save that shutdown uses: it builds the text whatever the key says, waits for profileMutex instead of
// skipping, and finishes a recording still in progress first so that its events are saved with re-based times.
// False when the file could not be written, so the session as it ends is not what the file holds.
bool SaveSessionStateAtExit();
// The errno of the last save that failed (ENOSPC for a full disk, ENOMEM when the text did not fit in memory), 0
// once a save has succeeded or found the file current since. Every change is announced (AnnounceStatusChange).
int SessionSaveError();
// What the person is told when the file at the start could not be loaded (read or understood): the cause, where it
// was kept and that nothing in it was changed (or that it is not saved over when it could not be moved aside).
// Empty when it loaded, or was missing or empty. Any thread.
std::string UnloadedSessionNotice();
// True when at least one profile was loaded; the profile list is untouched otherwise.
bool LoadSessionState();
void EnsureDefaultProfileExists();
// Body of the autosave worker thread (unnamed): it sleeps 5 s between saves and ends when woken with
// g_AppRunning clear.
void SessionAutosaveThread();
// Ends the autosave thread's wait at once; shutdown calls it after clearing g_AppRunning.
void WakeSessionAutosave();
