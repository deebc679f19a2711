// The update-rule self-test: the real manifest rules and signature check over a vectors file, the fixed host
// checks of the linked release identity, and whether the release key loads. Never opens a window.
#include <fstream>
#include <sstream>

#include "platform/linux/linux_update.h"
#include "platform/linux/release_identity.h"
#include "update/update.h"

namespace {

// Only an ASCII lowercase first letter is raised: "beta" becomes "Beta", and an empty word is
// returned as it is.
std::string Capitalised(std::string word) {
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

}  // namespace

bool SelfTestUpdate(const std::string& vectorFile, std::string& report) {
    using namespace UpdateCore;
    // The vectors file is read line by line. Each non-blank line is an object whose "line" field
    // is "key" or "case", and lines of any other kind are ignored.
    std::ifstream in(vectorFile, std::ios::binary);
    if (!in) {
        report += "FAIL could not open vectors file: " + vectorFile + "\n";
        return false;
    }
    bool ok = true;
    LinuxPkey key;
    int cases = 0;
    // This appends one PASS or FAIL line to the report, and any FAIL clears `ok`.
    const auto line = [&](bool pass, const std::string& what) {
        report += (pass ? "PASS " : "FAIL ") + what + "\n";
        if (!pass) ok = false;
    };
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty()) continue;
        const std::string kind = ExtractJsonStringField(text, "line");
        if (kind == "key") {
            const std::string blob = HexDecode(ExtractJsonStringField(text, "hex"));
            // The old key is dropped before decoding, so after a bad key line the following cases
            // are skipped instead of running against the previous key.
            key.reset();
            if (!blob.empty())
                key = LinuxP256KeyFromBlob(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
            line(key != nullptr, "test key loads as a valid P-256 public key");
        } else if (kind == "case") {
            // A case with no valid key counts as a failure but is not added to `cases`.
            if (!key) {
                report += "FAIL case before a valid key line - skipped\n";
                ok = false;
                continue;
            }
            ++cases;
            // The manifest is rebuilt from the case's fields, which are placed between the quotes
            // exactly as they stand.
            const std::string manifest = "{\"tier\":\"" + ExtractJsonStringField(text, "tier") + "\",\"version\":\"" +
                                         ExtractJsonStringField(text, "version") + "\",\"url\":\"" +
                                         ExtractJsonStringField(text, "url") + "\",\"sha256\":\"" +
                                         ExtractJsonStringField(text, "sha256") + "\",\"sig\":\"" +
                                         ExtractJsonStringField(text, "sig") + "\"}";
            EVP_PKEY* k = key.get();
            UpdateManifestInfo info;
            // The case passes when EvaluateManifest's verdict matches the case's "expected" field
            // (false when absent), so a case built to be refused passes when it is refused.
            const bool accepted = EvaluateManifest(
                [k](const std::string& payload, const std::string& sig) { return LinuxVerifyP256(k, payload, sig); },
                manifest, ExtractJsonStringField(text, "expectedTier"), ExtractJsonStringField(text, "ownVersion"),
                info);
            const std::string name = ExtractJsonStringField(text, "name");
            // Unnamed cases are labelled by their one-based position among counted cases, for
            // example "case 3".
            line(accepted == ExtractJsonBoolField(text, "expected", false),
                 name.empty() ? "case " + std::to_string(cases) : name);
        }
    }
    // The test key is released before the host checks, which use only the linked identity.
    key.reset();
    const UpdateIdentity& id = ReleaseIdentity();
    const std::string web = id.webHost;
    // Each row passes when IsAllowedInstallerHost agrees with `allowed`. Three rows are the
    // identity's own hosts, and the rest vary the web host by subdomain, userinfo, port, other
    // site, plain http, or the tester site.
    const struct {
        std::string url;
        bool allowed;
        std::string label;
    } hosts[] = {
        {"https://" + web + "/download/brindlewoxcast.deb", true, "host: " + web + " allowed"},
        {"https://" + std::string(id.apiHost) + "/download/brindlewoxcast.deb", true,
         "host: " + std::string(id.apiHost) + " allowed"},
        {"https://" + std::string(id.downloadHost) + "/update/brindlewoxcast.deb", true,
         "host: " + std::string(id.downloadHost) + " allowed"},
        {"https://" + web + ".attacker.invalid/brindlewoxcast.deb", false, "host: look-alike subdomain rejected"},
        {"https://" + web + "@attacker.invalid/brindlewoxcast.deb", false, "host: userinfo trick rejected"},
        {"https://" + web + ":8443/brindlewoxcast.deb", false, "host: explicit port rejected"},
        {"https://attacker.invalid/installer.deb", false, "host: other site rejected"},
        {"http://" + web + "/brindlewoxcast.deb", false, "host: plain http rejected"},
        {"https://" + std::string(id.testerSite) + "/brindlewoxcast.deb", false,
         "host: tester site rejected (" + Capitalised(EditionWordAt(0)) + "/" + Capitalised(EditionWordAt(1)) +
             " build)"},
    };
    for (const auto& h : hosts) line(IsAllowedInstallerHost(h.url) == h.allowed, h.label);
    // Whether the release key loads is checked separately from the vectors file's test key.
    line(LinuxReleaseKey() != nullptr, "release key loads");
    // A file with no cases fails even when every other line passed.
    if (cases == 0) {
        report += "FAIL no cases found in vectors file\n";
        ok = false;
    }
    return ok;
}
