// Manifest rules: the whole evaluation as one table (each row run with a counting stand-in verifier and with
// the real P-256 verifier over a key made at run time), then the version, host and field-reading rules.
#include "update/update_core.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/case_name.h"
#include "update_signer.h"

namespace {

using UpdateCore::EvaluateManifest;

// The channel the evaluation runs for, the installed version that candidates must exceed, and a
// well-formed digest of 64 lowercase hex digits.
const std::string kChannel = "linux-pro-deb";
const std::string kCurrent = "1.0.2";
const std::string kDigest(64, 'a');

// A manifest that passes every rule once signed: the test's channel, one patch above kCurrent, an
// allowed https host and a valid digest. `sig` stays empty until the test signs.
UpdateManifestInfo BaseManifest() {
    return {kChannel, "1.0.3", "https://localhost/pkg/brindlewoxcast_1.0.3.deb", kDigest, ""};
}

// Right signs with the key the verifier checks against; Other signs with a different key.
enum class Signer { Right, Other };

// `signedFields` shapes the manifest before signing and `tamper` changes it afterwards.
// `verifierCalls` is how often the evaluation asked the verifier, where 0 means the manifest was
// refused before any signature check.
struct ManifestCase {
    const char* name;
    std::function<void(UpdateManifestInfo&)> signedFields;  // what the signer signs
    std::function<void(UpdateManifestInfo&)> tamper;        // changed after signing
    Signer signer;
    const char* dropMember;  // member left out of the text
    bool accepted;
    int verifierCalls;
};

void Nothing(UpdateManifestInfo&) {}
// Each helper returns a setter that captures its value by copy, so the lambda stays valid after
// the argument is gone.
std::function<void(UpdateManifestInfo&)> Tier(std::string v) {
    return [v](UpdateManifestInfo& m) { m.tier = v; };
}
std::function<void(UpdateManifestInfo&)> Version(std::string v) {
    return [v](UpdateManifestInfo& m) { m.version = v; };
}
std::function<void(UpdateManifestInfo&)> Url(std::string v) {
    return [v](UpdateManifestInfo& m) { m.url = v; };
}

// Rows with 0 calls are refused on form alone: a missing member, an empty version, a bad tier
// shape or version form, a digest other than 64 lowercase hex digits, or a URL containing a blank
// or a bar. Rows with 1 call reach the signature, which a changed field, the other key or a
// shortened sig breaks. After a good signature the channel, version order and host still decide.
// The escaped-URL row is accepted, so the reader resolves \/ before verifying.
const ManifestCase kManifestCases[] = {
    {"accepted_release", Nothing, Nothing, Signer::Right, nullptr, true, 1},
    {"accepted_beta", Version("1.0.3-beta.1"), Nothing, Signer::Right, nullptr, true, 1},
    {"accepted_escaped_url", Nothing, Url("https:\\/\\/localhost\\/pkg\\/brindlewoxcast_1.0.3.deb"), Signer::Right,
     nullptr, true, 1},
    {"missing_tier", Nothing, Nothing, Signer::Right, "tier", false, 0},
    {"missing_version", Nothing, Nothing, Signer::Right, "version", false, 0},
    {"missing_url", Nothing, Nothing, Signer::Right, "url", false, 0},
    {"missing_sha256", Nothing, Nothing, Signer::Right, "sha256", false, 0},
    {"missing_sig", Nothing, Nothing, Signer::Right, "sig", false, 0},
    {"empty_version", Version(""), Nothing, Signer::Right, nullptr, false, 0},
    {"tier_without_package_type", Tier("linux-pro"), Nothing, Signer::Right, nullptr, false, 0},
    {"tier_unknown_package_type", Tier("linux-pro-snap"), Nothing, Signer::Right, nullptr, false, 0},
    {"version_four_groups", Version("1.2.3.4"), Nothing, Signer::Right, nullptr, false, 0},
    {"version_rc_tag", Version("1.2.3-rc.1"), Nothing, Signer::Right, nullptr, false, 0},
    {"version_six_digits", Version("100000.0.0"), Nothing, Signer::Right, nullptr, false, 0},
    {"sha256_upper_case", [](UpdateManifestInfo& m) { m.sha256 = std::string(64, 'A'); }, Nothing, Signer::Right,
     nullptr, false, 0},
    {"sha256_63_digits", [](UpdateManifestInfo& m) { m.sha256 = std::string(63, 'a'); }, Nothing, Signer::Right,
     nullptr, false, 0},
    {"sha256_65_digits", [](UpdateManifestInfo& m) { m.sha256 = std::string(65, 'a'); }, Nothing, Signer::Right,
     nullptr, false, 0},
    {"url_with_blank", Url("https://localhost/a b.deb"), Nothing, Signer::Right, nullptr, false, 0},
    {"url_with_bar", Url("https://localhost/a|b.deb"), Nothing, Signer::Right, nullptr, false, 0},
    {"signed_field_changed", Nothing, Version("1.0.4"), Signer::Right, nullptr, false, 1},
    {"signed_url_changed", Nothing, Url("https://localhost/other.deb"), Signer::Right, nullptr, false, 1},
    {"signed_digest_changed", Nothing, [](UpdateManifestInfo& m) { m.sha256 = std::string(64, 'b'); }, Signer::Right,
     nullptr, false, 1},
    // Signed for another channel, presented for ours.
    {"signed_tier_changed", Tier("linux-pro-rpm"), Tier(kChannel), Signer::Right, nullptr, false, 1},
    {"signed_by_other_key", Nothing, Nothing, Signer::Other, nullptr, false, 1},
    {"sig_of_126_digits", Nothing, [](UpdateManifestInfo& m) { m.sig.resize(126); }, Signer::Right, nullptr, false, 1},
    {"other_channel", Tier("linux-pro-rpm"), Nothing, Signer::Right, nullptr, false, 1},
    {"same_version", Version("1.0.2"), Nothing, Signer::Right, nullptr, false, 1},
    {"older_version", Version("1.0.1"), Nothing, Signer::Right, nullptr, false, 1},
    {"beta_of_current", Version("1.0.2-beta.5"), Nothing, Signer::Right, nullptr, false, 1},
    {"plain_http", Url("http://localhost/a.deb"), Nothing, Signer::Right, nullptr, false, 1},
    {"upper_case_scheme", Url("HTTPS://localhost/a.deb"), Nothing, Signer::Right, nullptr, false, 1},
    {"port", Url("https://localhost:8443/a.deb"), Nothing, Signer::Right, nullptr, false, 1},
    {"user_info", Url("https://localhost@attacker.invalid/a.deb"), Nothing, Signer::Right, nullptr, false, 1},
    {"suffix_domain", Url("https://localhost.attacker.invalid/a.deb"), Nothing, Signer::Right, nullptr, false, 1},
};

// Writes the five members as a JSON object of strings in a fixed order, skipping the one named
// `drop`. A comma precedes each member once the text holds more than the brace. Values go in raw,
// so backslashes put in by a tamper reach the parser as escapes.
std::string TextWithout(const UpdateManifestInfo& m, const char* drop) {
    std::string text = "{";
    const std::pair<const char*, const std::string*> members[] = {
        {"tier", &m.tier}, {"version", &m.version}, {"url", &m.url}, {"sha256", &m.sha256}, {"sig", &m.sig}};
    for (const auto& [name, value] : members) {
        if (drop && std::string(drop) == name) continue;
        if (text.size() > 1) text += ",";
        text += "\"" + std::string(name) + "\":\"" + *value + "\"";
    }
    return text + "}";
}

// A stand-in signature: the digest of key label and payload, twice (128 digits like the real one).
std::string FakeSign(const std::string& keyLabel, const std::string& payload) {
    const std::string d = LinuxSha256Hex(keyLabel + "|" + payload);
    return d + d;
}

class ManifestRules : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestRules, JudgedInOrder) {
    const ManifestCase& c = GetParam();
    // These statics are built on first use and shared by every row, so the two keys are made only
    // once per process.
    static const TestSigner realKey;
    static const TestSigner otherRealKey;
    ASSERT_TRUE(realKey.Valid());
    const LinuxPkey realPublic = realKey.PublicKey();
    ASSERT_TRUE(realPublic);

    for (const bool real : {false, true}) {
        SCOPED_TRACE(real ? "real verifier" : "counting stand-in");
        UpdateManifestInfo m = BaseManifest();
        c.signedFields(m);
        // Taken after `signedFields` but before signing and tampering, so an accepted output is
        // compared with what was signed, not with the presented text.
        const UpdateManifestInfo signedFields = m;
        // The payload takes the fields in the order tier, version, sha256, url, which differs from
        // the member order in the manifest text.
        const std::string payload = UpdateCore::BuildManifestPayload(m.tier, m.version, m.sha256, m.url);
        if (real) {
            m.sig = (c.signer == Signer::Right ? realKey : otherRealKey).Sign(payload);
        } else {
            m.sig = FakeSign(c.signer == Signer::Right ? "release" : "other", payload);
        }
        const std::string signature = m.sig;
        c.tamper(m);

        int calls = 0;
        EVP_PKEY* key = realPublic.get();
        const UpdateCore::Verifier verifier = [&](const std::string& p, const std::string& s) {
            ++calls;
            return real ? LinuxVerifyP256(key, p, s) : s == FakeSign("release", p);
        };
        UpdateManifestInfo out{"untouched", "", "", "", ""};
        EXPECT_EQ(EvaluateManifest(verifier, TextWithout(m, c.dropMember), kChannel, kCurrent, out), c.accepted);
        EXPECT_EQ(calls, c.verifierCalls);
        if (c.accepted) {
            EXPECT_EQ(out.tier, signedFields.tier);
            EXPECT_EQ(out.version, signedFields.version);
            EXPECT_EQ(out.url, signedFields.url);
            EXPECT_EQ(out.sha256, signedFields.sha256);
            EXPECT_EQ(out.sig, signature);
        } else {
            EXPECT_EQ(out.tier, "untouched");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ManifestRules, ::testing::ValuesIn(kManifestCases), CaseName());

TEST(ManifestPayload, IsTheSignedTextPeersSign) {
    // The signed text is the tag BWC-UPDATE-1 followed by tier, version, digest and url, joined by
    // '|'. Any peer that signs must build this exact text, or its signatures will not verify.
    EXPECT_EQ(UpdateCore::BuildManifestPayload("linux-pro-deb", "1.0.3", std::string(64, 'a'), "https://localhost/a"),
              "BWC-UPDATE-1|linux-pro-deb|1.0.3|" + std::string(64, 'a') + "|https://localhost/a");
}

struct VersionCase {
    const char* name;
    const char* a;
    const char* b;
    bool greater;
};

const VersionCase kVersionCases[] = {
    {"patch_newer", "1.0.3", "1.0.2", true},
    {"equal", "1.0.2", "1.0.2", false},
    {"older", "1.0.1", "1.0.2", false},
    {"minor_beats_patch", "1.1.0", "1.0.99999", true},
    {"major_decides", "2.0.0", "1.99.99", true},
    {"release_beats_its_beta", "1.0.3", "1.0.3-beta.9", true},
    {"beta_below_its_release", "1.0.3-beta.9", "1.0.3", false},
    {"later_beta", "1.0.3-beta.2", "1.0.3-beta.1", true},
    {"same_beta", "1.0.3-beta.2", "1.0.3-beta.2", false},
    {"beta_of_next_beats_current", "1.0.3-beta.1", "1.0.2", true},
    {"leading_zero", "01.0.3", "1.0.2", true},
    {"leading_zero_equal", "01.0.2", "1.0.2", false},
    {"numeric_not_textual", "1.0.10", "1.0.9", true},
    {"invalid_a_four_groups", "1.2.3.4", "1.0.0", false},
    {"invalid_a_rc", "1.2.3-rc.1", "1.0.0", false},
    {"invalid_a_bare_beta", "1.2.3-beta", "1.0.0", false},
    {"invalid_a_double_tag", "1.2.3-beta.1-x", "1.0.0", false},
    {"invalid_a_six_digits", "100000.0.0", "1.0.0", false},
    {"invalid_a_sign", "+1.2.3", "1.0.0", false},
    {"invalid_a_blank", "1.2.3 ", "1.0.0", false},
    {"invalid_a_two_groups", "1.2", "1.0.0", false},
    {"invalid_a_empty_group", "1..3", "1.0.0", false},
    {"invalid_b", "9.9.9", "1.0", false},
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesNumbersThenTag) {
    const VersionCase& c = GetParam();
    EXPECT_EQ(UpdateCore::IsVersionGreater(c.a, c.b), c.greater);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionOrder, ::testing::ValuesIn(kVersionCases), CaseName());

struct HostCase {
    const char* name;
    const char* url;
    bool allowed;
};

const HostCase kHostCases[] = {
    {"download_host", "https://localhost/a.deb", true},
    {"web_host", "https://brindlewoxcast.test/a.deb", true},
    {"api_host_query", "https://api.brindlewoxcast.test?x=1", true},
    {"host_only", "https://localhost", true},
    {"upper_case_host", "https://LOCALHOST/a.deb", true},
    {"fragment_ends_host", "https://localhost#x", true},
    {"upper_case_scheme", "HTTPS://localhost/a.deb", false},
    {"plain_http", "http://localhost/a.deb", false},
    {"port", "https://localhost:443/a.deb", false},
    {"user_info", "https://user@localhost/a.deb", false},
    {"user_info_trick", "https://localhost@attacker.invalid/a.deb", false},
    {"suffix_domain", "https://localhost.attacker.invalid/a.deb", false},
    {"shorter_name", "https://brindlewoxcast.tes/a.deb", false},
    {"longer_name", "https://xlocalhost/a.deb", false},
    {"empty_host", "https:///a.deb", false},
    {"tester_site", "https://tester.brindlewoxcast.test/a.deb", false},
    {"trailing_dot", "https://localhost./a.deb", false},
};

class InstallerHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(InstallerHost, OnlyTheMakersHostsOverHttps) {
    EXPECT_EQ(UpdateCore::IsAllowedInstallerHost(GetParam().url), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Table, InstallerHost, ::testing::ValuesIn(kHostCases), CaseName());

struct FieldCase {
    const char* name;
    const char* text;
    const char* value;
};

const FieldCase kFieldCases[] = {
    {"plain", R"({"version":"1.0.3"})", "1.0.3"},
    {"escapes_resolved", R"({"version":"a\"b\/c\\d\ne\rf\tg"})", "a\"b/c\\d\ne\rf\tg"},
    {"unknown_escapes_keep_the_letter", R"({"version":"\u0041\b"})", "u0041b"},
    {"first_occurrence_wins_even_inside_a_value", R"({"note":"say \"version":"9.9.9\" here","version":"1.0.3"})",
     "9.9.9\" here"},
    {"non_string_value_yields_next_string", R"({"version":[1,"later"]})", "later"},
    {"non_string_value_reads_the_next_key", R"({"version":1,"x":"later"})", "x"},
    {"unterminated_value", R"({"version":"1.0.3)", "1.0.3"},
    {"trailing_backslash_copied", "{\"version\":\"1.0\\", "1.0\\"},
    {"missing", R"({"tier":"x"})", ""},
    {"no_colon", R"({"version" "1.0.3"})", ""},
    {"case_sensitive_key", R"({"Version":"1.0.3"})", ""},
};

class FieldExtraction : public ::testing::TestWithParam<FieldCase> {};

TEST_P(FieldExtraction, ReadsTheFirstQuotedKey) {
    EXPECT_EQ(UpdateCore::ExtractJsonStringField(GetParam().text, "version"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, FieldExtraction, ::testing::ValuesIn(kFieldCases), CaseName());

struct BoolCase {
    const char* name;
    const char* text;
    bool fallback;
    bool value;
};

// After the key and colon only spaces are skipped; a tab is not. Text starting with "true" reads
// true and text starting with "false" reads false, so "trueish" counts as true. A quoted word,
// upper case, a missing colon or the end of text give the fallback.
const BoolCase kBoolCases[] = {
    {"true", R"({"expected":true})", false, true},
    {"false_after_blanks", R"({"expected":   false})", true, false},
    {"prefix_reads", R"({"expected":trueish})", false, true},
    {"upper_case", R"({"expected":TRUE})", false, false},
    {"quoted_word", R"({"expected":"true"})", false, false},
    {"quoted_word_other_default", R"({"expected":"true"})", true, true},
    {"missing_colon", R"({"expected" true})", true, true},
    {"tab_not_skipped", "{\"expected\":\ttrue}", false, false},
    {"end_of_text", R"({"expected":)", true, true},
};

class BoolExtraction : public ::testing::TestWithParam<BoolCase> {};

TEST_P(BoolExtraction, PrefixOrDefault) {
    EXPECT_EQ(UpdateCore::ExtractJsonBoolField(GetParam().text, "expected", GetParam().fallback), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Table, BoolExtraction, ::testing::ValuesIn(kBoolCases), CaseName());

// 3 prefixes × 5 words × 5 package types make 75 candidates, and exactly 15 are accepted. The
// three checks below pin single cases: linux-tester-appimage is accepted, while mac-pro-deb and
// linux-pro with no package type are refused.
TEST(TierShape, ExactlyFifteenTiers) {
    int accepted = 0;
    for (const char* prefix : {"", "mac-", "linux-"}) {
        for (const char* word : {"pro", "free", "tester", "Pro", "community"}) {
            for (const char* type : {"", "-appimage", "-deb", "-rpm", "-snap"}) {
                const std::string tier = std::string(prefix) + word + type;
                accepted += UpdateCore::IsValidTierShape(tier);
            }
        }
    }
    EXPECT_EQ(accepted, 15);
    EXPECT_TRUE(UpdateCore::IsValidTierShape("linux-tester-appimage"));
    EXPECT_FALSE(UpdateCore::IsValidTierShape("mac-pro-deb"));
    EXPECT_FALSE(UpdateCore::IsValidTierShape("linux-pro"));
}

}  // namespace
