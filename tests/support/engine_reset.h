#pragma once
// Restores every shared automation value to its start-of-process default: one default profile, all tools off,
// no pending request, default settings and hotkeys, g_AppRunning true.
void ResetEngineStateForTests();
