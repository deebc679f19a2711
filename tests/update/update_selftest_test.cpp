// The release program's self-test, run as a person runs it: vectors written at test time, exact report lines
// and exit status. Its host lines name the hosts of the release identity, which proves that identity is the
// one linked into the shipped program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "harness/temp_root.h"
#include "support/case_name.h"
#include "update_signer.h"

namespace {

// What one self-test run leaves: its standard output only, since standard error goes to /dev/null,
// and its exit status, which stays -1 when popen fails or the program ends without exiting
// normally.
struct ProgramRun {
    std::string out;
    int status = -1;
};

// The vectors path goes to the program inside single quotes as part of one argument. pclose gives
// the wait status, and only a normal exit's code is kept, so a crash reads as -1 and never as a
// passing 0.
ProgramRun SelfTest(const std::string& vectors) {
    ProgramRun r;
    const std::string command = std::string(BWC_RELEASE_PROGRAM) + " '--selftest-update=" + vectors + "' 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Every report carries these ten lines after the key and case lines and before the closing lines,
// whatever the vectors hold, even when no key loads. Only a file that cannot be opened leaves them
// out.
const char kHostLines[] =
    "PASS host: brindlewoxcast.example allowed\n"
    "PASS host: api.brindlewoxcast.example allowed\n"
    "PASS host: download.brindlewoxcast.example allowed\n"
    "PASS host: look-alike subdomain rejected\n"
    "PASS host: userinfo trick rejected\n"
    "PASS host: explicit port rejected\n"
    "PASS host: other site rejected\n"
    "PASS host: plain http rejected\n"
    "PASS host: tester site rejected (Pro/Free build)\n"
    "PASS release key loads\n";

// One key for the whole test process, made on first use. The key lines and every case's signature
// come from the same key, so a good key line verifies all of them.
const TestSigner& Signer() {
    static const TestSigner signer;
    return signer;
}

std::string KeyLine(const std::string& hex) {
    return "{\"line\":\"key\",\"hex\":\"" + hex + "\"}\n";
}
std::string GoodKey() {
    return KeyLine(HexOf(Signer().Blob()));
}

// A case line for a manifest signed over `signedUrl` (the vector's url unless given).
std::string CaseLine(const std::string& name, const std::string& expected, const std::string& url = "",
                     const std::string& signedUrl = "") {
    // The manifest each case starts from: version 1.0.3 is newer than the ownVersion 1.0.2 written
    // into the line, and its tier equals expectedTier, so a correct signature makes the case true.
    // sha256 is 64 'c' digits, and sig is filled in below.
    UpdateManifestInfo m{"linux-pro-deb", "1.0.3", "https://download.brindlewoxcast.example/update/b.deb",
                         std::string(64, 'c'), ""};
    if (!url.empty()) m.url = url;
    // Signing a copy lets the signed url differ from the url written into the line. With no
    // signedUrl the two are the same.
    UpdateManifestInfo s = m;
    if (!signedUrl.empty()) s.url = signedUrl;
    m.sig = Signer().SignManifest(s);
    std::string line = "{\"line\":\"case\",";
    // An empty name or expected leaves that member out. expected is copied in as a raw JSON
    // literal (true, false), not as a quoted string.
    if (!name.empty()) line += "\"name\":\"" + name + "\",";
    if (!expected.empty()) line += "\"expected\":" + expected + ",";
    return line + "\"tier\":\"" + m.tier + "\",\"version\":\"" + m.version + "\",\"url\":\"" + m.url +
           "\",\"sha256\":\"" + m.sha256 + "\",\"sig\":\"" + m.sig +
           "\",\"ownVersion\":\"1.0.2\",\"expectedTier\":\"linux-pro-deb\"}\n";
}

struct SelfTestCase {
    const char* name;
    std::string vectors;
    std::string lines;  // before the host lines
    int status;
    bool noCases;  // no case was evaluated: the report ends with the no-cases line
};

// In unnamed_case_numbered_after_skips the case before any key is reported as skipped and is not
// counted, so the two later unnamed cases become case 1 and case 2. The blank, note and unknown
// lines add nothing. odd_key_digits drops one hex digit and key_of_71_bytes drops a whole byte;
// either way the key fails and the case after it is skipped. In escaped_quote_ends_url_early only
// the url up to /a is signed, yet the case passes.
std::vector<SelfTestCase> Cases() {
    const std::string keyPass = "PASS test key loads as a valid P-256 public key\n";
    const std::string keyFail = "FAIL test key loads as a valid P-256 public key\n";
    const std::string skipped = "FAIL case before a valid key line - skipped\n";
    return {
        {"all_pass", GoodKey() + CaseLine("newer signed release", "true"), keyPass + "PASS newer signed release\n", 0,
         false},
        {"expectation_wrong", GoodKey() + CaseLine("newer signed release", "false"),
         keyPass + "FAIL newer signed release\n", 1, false},
        {"unnamed_case_numbered_after_skips",
         CaseLine("early", "true") + "\n" + GoodKey() + CaseLine("", "true") + CaseLine("", "") +
             "{\"line\":\"note\"}\n{\"other\":1}\n",
         skipped + keyPass + "PASS case 1\nFAIL case 2\n", 1, false},
        {"odd_key_digits", KeyLine(HexOf(Signer().Blob()).substr(1)) + CaseLine("c", "true"), keyFail + skipped, 1,
         true},
        {"key_of_71_bytes", KeyLine(HexOf(Signer().Blob()).substr(2)) + CaseLine("c", "true"), keyFail + skipped, 1,
         true},
        {"only_key_lines", GoodKey() + GoodKey(), keyPass + keyPass, 1, true},
        {"escaped_quote_ends_url_early",
         GoodKey() + CaseLine("short url", "true", "https://download.brindlewoxcast.example/a\\\"b.deb",
                              "https://download.brindlewoxcast.example/a"),
         keyPass + "PASS short url\n", 0, false},
    };
}

class SelfTestReport : public ::testing::TestWithParam<SelfTestCase> {};

// The expected report is built in the program's order: the case's own lines, the host lines, the
// no-cases line when nothing was evaluated, then the summary chosen from the status.
TEST_P(SelfTestReport, ExactLinesAndStatus) {
    const SelfTestCase& c = GetParam();
    TempRoot root;
    const std::string path = root.path + "/vectors.jsonl";
    std::ofstream(path, std::ios::binary) << c.vectors;
    const ProgramRun r = SelfTest(path);
    std::string expected = c.lines + kHostLines;
    if (c.noCases) expected += "FAIL no cases found in vectors file\n";
    expected += c.status == 0 ? "SELFTEST-UPDATE: ALL PASS\n" : "SELFTEST-UPDATE: FAILURES ABOVE\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, SelfTestReport, ::testing::ValuesIn(Cases()), CaseName());

TEST(SelfTestReport, UnopenableFileIsTheOnlyLine) {
    const ProgramRun r = SelfTest("/nonexistent/vectors.jsonl");
    EXPECT_EQ(r.out, "FAIL could not open vectors file: /nonexistent/vectors.jsonl\nSELFTEST-UPDATE: FAILURES ABOVE\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
