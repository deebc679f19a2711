// Manifest rules. The field reader is deliberately not a JSON parser: the signature covers the extracted
// values, so any reading that both signer and checker share is safe, and this one is the published contract.
#include "update/update_core.h"

#include <string_view>
#include <utility>

#include "platform/linux/release_identity.h"

#ifndef BWC_EDITION
#error "BWC_EDITION must name the build's edition word"
#endif
#ifndef BWC_EDITION_WORDS
#error "BWC_EDITION_WORDS must list the paid, free and tester edition words, joined by '|'"
#endif

namespace UpdateCore {

// The prefix is five characters long. ParseVersionWithTag compares exactly five characters after
// the dash and reads the beta number from dash + 6, so those offsets depend on this length.
const char* const kBetaPrefix = "beta.";

namespace {

// The three edition words come from the build setting as one bar-joined string, and WordAt splits
// it again on each call.
constexpr std::string_view kEditionWords = BWC_EDITION_WORDS;

// Skips `index` bars and returns the text up to the next bar or to the end, and an index past the
// last word gives an empty view. For example, with "a|b|c" and index 1 the first bar is at 1, so
// begin becomes 2, the next bar is at 3, and the result is "b".
std::string_view WordAt(int index) {
    std::size_t begin = 0;
    for (int i = 0; i < index; ++i) {
        const std::size_t bar = kEditionWords.find('|', begin);
        if (bar == std::string_view::npos) return {};
        begin = bar + 1;
    }
    const std::size_t end = kEditionWords.find('|', begin);
    return kEditionWords.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// The first colon after the first occurrence of "key" (quoted); npos when either is missing.
std::size_t ColonAfterKey(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return std::string::npos;
    // The colon search starts just past the key's closing quote, which is key size plus two quote
    // characters after `at`. Only the first occurrence of the quoted key counts, wherever it
    // stands in the text.
    return text.find(':', at + key.size() + 2);
}

// Accepts one to five decimal digits with no sign. Five digits cap a group at 99999, so the int64
// cannot overflow, and leading zeros are accepted, so "012" gives 12.
bool ParseVersionGroup(const std::string& text, std::size_t begin, std::size_t end, std::int64_t& out) {
    if (end <= begin || end - begin > 5) return false;
    std::int64_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    out = value;
    return true;
}

// Reads major.minor.patch with an optional "-beta.N" tag, and any failure returns the default
// ParsedVersion with ok false. For "1.2.3-beta.4", p1 is 1, p2 is 3 and dash is 5, so the patch
// group [4,5) gives 3, "beta." matches at 6, and the beta number read from 11 is 4.
ParsedVersion ParseVersionWithTag(const std::string& text) {
    ParsedVersion v;
    if (text.empty()) return v;
    const std::size_t p1 = text.find('.');
    // A text that ends right after the first dot is rejected here, before the second dot is looked
    // for.
    if (p1 == std::string::npos || p1 + 1 >= text.size()) return v;
    const std::size_t p2 = text.find('.', p1 + 1);
    if (p2 == std::string::npos) return v;
    std::size_t dash = std::string::npos;
    if (p2 + 1 < text.size()) dash = text.find('-', p2 + 1);
    const std::size_t patchEnd = dash == std::string::npos ? text.size() : dash;
    ParsedVersion r;
    if (!ParseVersionGroup(text, 0, p1, r.major) || !ParseVersionGroup(text, p1 + 1, p2, r.minor) ||
        !ParseVersionGroup(text, p2 + 1, patchEnd, r.patch)) {
        return v;
    }
    if (dash != std::string::npos) {
        // compare takes fewer than five characters when the text is shorter, so a tail such as
        // "-bet" compares unequal and the version is rejected.
        if (text.compare(dash + 1, 5, kBetaPrefix) != 0) return v;
        // In "1.2.3-beta." the group would start past the end of the text, and ParseVersionGroup
        // refuses it because end is not past begin.
        if (!ParseVersionGroup(text, dash + 6, text.size(), r.betaNumber)) return v;
        r.isBeta = true;
    }
    r.ok = true;
    return r;
}

// Changes only ASCII letters, which makes the host comparison in IsAllowedInstallerHost
// case-insensitive; every other byte stays as it is.
std::string LowerAscii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

const char* EditionWord() {
    return BWC_EDITION;
}

const char* EditionWordAt(int index) {
    // The words are split once into function-local statics, so the returned pointers stay valid
    // for the rest of the program. An index outside 0..2 gives an empty literal, and a fourth word
    // in the setting is never read.
    static const std::string words[3] = {std::string(WordAt(0)), std::string(WordAt(1)), std::string(WordAt(2))};
    return index >= 0 && index < 3 ? words[index].c_str() : "";
}

// After the colon, takes the next double quote even when the value is not a string, then copies up
// to the next unescaped quote. A missing key or quote gives an empty string, and an unterminated
// string yields everything up to the end.
std::string ExtractJsonStringField(const std::string& text, const std::string& key) {
    const std::size_t colon = ColonAfterKey(text, key);
    if (colon == std::string::npos) return {};
    const std::size_t quote = text.find('"', colon);
    if (quote == std::string::npos) return {};
    std::string out;
    for (std::size_t i = quote + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') break;
        // A backslash as the last byte fails this test and is kept as itself.
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[++i];
            switch (e) {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    out += e;
                    break;  // \" \/ \\ and every other escape yield the character itself
            }
            continue;
        }
        out += c;
    }
    return out;
}

// Skips only spaces after the colon, not tabs or newlines, then matches a "true" or "false"
// prefix. Anything else, including a missing key, gives `fallback`.
bool ExtractJsonBoolField(const std::string& text, const std::string& key, bool fallback) {
    std::size_t i = ColonAfterKey(text, key);
    if (i == std::string::npos) return fallback;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) return fallback;
    if (text.compare(i, 4, "true") == 0) return true;
    if (text.compare(i, 5, "false") == 0) return false;
    return fallback;
}

// For each of the three words, accepts the bare word, "mac-" plus the word, or
// "linux-<word>-<type>" for the three package types. With word w, "linux-w-deb" passes and
// "linux-w" does not.
bool IsValidTierShape(const std::string& tier) {
    for (int e = 0; e < 3; ++e) {
        const std::string word = EditionWordAt(e);
        if (tier == word || tier == "mac-" + word) return true;
        for (const char* type : {"appimage", "deb", "rpm"}) {
            if (tier == "linux-" + word + "-" + type) return true;
        }
    }
    return false;
}

bool IsValidVersionShape(const std::string& version) {
    return ParseVersionWithTag(version).ok;
}

// Accepts only lowercase hex, so an uppercase digest of the right length is still rejected.
bool IsValidSha256Shape(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Accepts only printable ASCII without space. '|' is refused because it separates the fields of
// the signed payload.
bool IsValidManifestUrlShape(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '!' || c > '~' || c == '|') return false;
    }
    return true;
}

// Returns false when either side fails to parse, so an unreadable current version blocks every
// update. A release beats a beta of the same triple, so "1.2.3" is greater than "1.2.3-beta.9".
// Betas compare by number, so "1.2.3-beta.2" is not greater than "1.2.3-beta.10".
bool IsVersionGreater(const std::string& a, const std::string& b) {
    const ParsedVersion va = ParseVersionWithTag(a);
    const ParsedVersion vb = ParseVersionWithTag(b);
    if (!va.ok || !vb.ok) return false;
    if (va.major != vb.major) return va.major > vb.major;
    if (va.minor != vb.minor) return va.minor > vb.minor;
    if (va.patch != vb.patch) return va.patch > vb.patch;
    if (va.isBeta != vb.isBeta) return !va.isBeta;
    if (!va.isBeta) return false;
    return va.betaNumber > vb.betaNumber;
}

// These are the exact bytes whose signature is checked, and the signer must build the same string.
// The signature itself is not part of it.
std::string BuildManifestPayload(const std::string& tier, const std::string& version, const std::string& sha256,
                                 const std::string& url) {
    return "BWC-UPDATE-1|" + tier + "|" + version + "|" + sha256 + "|" + url;
}

bool IsAllowedInstallerHost(const std::string& url) {
    static const std::string kScheme = "https://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) return false;
    const std::size_t end = url.find_first_of("/?#", kScheme.size());
    const std::string host =
        LowerAscii(url.substr(kScheme.size(), end == std::string::npos ? std::string::npos : end - kScheme.size()));
    if (host.empty()) return false;
    const UpdateIdentity& id = ReleaseIdentity();
    return host == id.webHost || host == id.apiHost || host == id.downloadHost;
}

// Checks run in this order: extraction, emptiness, shapes, signature, tier, version and host. A
// malformed manifest is refused before the verifier runs, and every later check works only on
// signed values.
bool EvaluateManifest(const Verifier& verifier, const std::string& manifest, const std::string& expectedTier,
                      const std::string& currentVersion, UpdateManifestInfo& out) {
    UpdateManifestInfo m;
    m.tier = ExtractJsonStringField(manifest, "tier");
    m.version = ExtractJsonStringField(manifest, "version");
    m.url = ExtractJsonStringField(manifest, "url");
    m.sha256 = ExtractJsonStringField(manifest, "sha256");
    m.sig = ExtractJsonStringField(manifest, "sig");
    if (m.tier.empty() || m.version.empty() || m.url.empty() || m.sha256.empty() || m.sig.empty()) return false;
    if (!IsValidTierShape(m.tier) || !IsValidVersionShape(m.version) || !IsValidSha256Shape(m.sha256) ||
        !IsValidManifestUrlShape(m.url)) {
        return false;
    }
    // An empty verifier rejects the manifest instead of being called.
    if (!verifier || !verifier(BuildManifestPayload(m.tier, m.version, m.sha256, m.url), m.sig)) return false;
    if (m.tier != expectedTier) return false;
    if (!IsVersionGreater(m.version, currentVersion)) return false;
    if (!IsAllowedInstallerHost(m.url)) return false;
    out = std::move(m);
    return true;
}

}  // namespace UpdateCore
