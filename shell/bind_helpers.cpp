// JSON quoting and member lookup on the web-view layer's helpers, key names, and the thin file operations.
#include "shell/bind_helpers.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/linux/linux_input.h"
#include "webview/json.h"

// Forwards to the web-view layer's escaper, so the quoting and UTF-8 repair described in the
// header happen there.
std::string JsonEscapeForBind(const std::string& text) { return webview::json_escape(text); }

std::string JsonParseField(const std::string& json, const std::string& name) {
    return webview::json_parse_field(json, name);
}

std::string GetKeyName(int vk) { return OsKeyName(vk); }

// F_OK asks only whether the path resolves. A symbolic link whose target is missing, or a path
// under a directory that cannot be searched, reports false.
bool PlatformFileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool PlatformCopyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing. With overwrite_existing, an
    // existing target is replaced rather than counted as a failure.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

// unlink removes a file or a link but not a directory; any failure gives false.
bool PlatformDeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string PlatformPathSeparator() { return "/"; }
