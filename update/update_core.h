// The rules that decide whether a release manifest is acceptable: field extraction, field shapes, the signed
// payload, version order, the allowed installer hosts and the order in which they apply. Pure functions (no
// input or output, no state), safe on any thread; the signature check is handed in so that the rules can run
// with the release key, a test key or a counting stand-in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/release_manifest.h"

namespace UpdateCore {

// (payload, signature text) -> signature valid.
using Verifier = std::function<bool(const std::string&, const std::string&)>;

struct ParsedVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
    bool isBeta = false;
    std::int64_t betaNumber = 0;
    bool ok = false;
};

extern const char* const kBetaPrefix;

// The build's edition word and the three edition words (paid, free, tester), from the build settings.
const char* EditionWord();
const char* EditionWordAt(int index);

std::string ExtractJsonStringField(const std::string& text, const std::string& key);
bool ExtractJsonBoolField(const std::string& text, const std::string& key, bool fallback);
bool IsValidTierShape(const std::string& tier);
bool IsValidVersionShape(const std::string& version);
bool IsValidSha256Shape(const std::string& text);
bool IsValidManifestUrlShape(const std::string& text);
bool IsVersionGreater(const std::string& a, const std::string& b);
std::string BuildManifestPayload(const std::string& tier, const std::string& version, const std::string& sha256,
                                 const std::string& url);
bool IsAllowedInstallerHost(const std::string& url);
// True when every rule passes; `out` is written only then. The verifier runs at most once.
bool EvaluateManifest(const Verifier& verifier, const std::string& manifest, const std::string& expectedTier,
                      const std::string& currentVersion, UpdateManifestInfo& out);

}  // namespace UpdateCore
