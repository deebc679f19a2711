// The transfer files in the data directory, and the editor's pid file as others see it. Any thread of either
// process.
#pragma once

#include <string>

// The path of a transfer file: beside macroevents.txt in the data directory.
std::string TimelineDataFilePath(const std::string& name);
// The pid in timeline.pid when that process is a running copy of this program, else 0.
int OpenTimelineEditorPid();
// Removes the request, reply and state files and every temporary of theirs; errors are ignored.
void DeleteTimelineTransferFiles();
// The main process at start-up: removes the temporaries that writes cut short by a kill left of every transfer
// file; those of the files the editor writes (the save document, its window size and its pid) only when no
// editor runs, since a running one may be writing them, and then too the lost replies no editor will read.
void RemoveTimelineWriteLeftovers();
