// Replays the current profile's events against the steady clock on its own thread.
#pragma once

void PlaybackThread();  // "BWC playback"
