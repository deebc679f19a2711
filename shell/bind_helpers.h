// Small helpers shared by the bindings and documents: JSON string quoting, reading one member of a JSON text,
// key names, file operations, and the notice to pop-out panels that the installed themes changed.
#pragma once

#include <string>

// The text as a JSON string literal (invalid UTF-8 made valid, so a bad name never breaks a page).
std::string JsonEscapeForBind(const std::string& text);
// The value of a named member of the top-level object; strings come back unescaped; empty when missing.
std::string JsonParseField(const std::string& json, const std::string& name);
std::string GetKeyName(int vk);
bool PlatformFileExists(const std::string& path);
bool PlatformCopyFile(const std::string& from, const std::string& to);
bool PlatformDeleteFile(const std::string& path);
std::string PlatformPathSeparator();
void NotifyChildWindowsThemesChanged();
