// Replays the current profile's events against the steady clock on its own thread.
#pragma once

void PlaybackThread();  // "BWC playback"

// The signal processor's way to start playback: sets isPlaying when it was false and opens a new run
// generation; returns whether it did. A run that ends by itself clears isPlaying only when no start was
// accepted since the run began, so a stop and a fresh start that land while a run is finishing are not wiped.
bool AcceptPlaybackStart();
