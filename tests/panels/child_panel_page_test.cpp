/*
 * Tests that ChildPanelPage puts the injection script in place of a page's last "</body>", and
 * that the script carries the theme key and panel id unchanged whatever characters they hold.
 * Value cases try hostile keys and ids, and splice cases try different page shapes. The helpers
 * lowercase text, count substrings and decode the JavaScript literal after a marker, so each check
 * compares what a script engine would read. Further tests check the injection script's framing,
 * that the hand-over script extends the panel script, and that each look flag reaches its own
 * function.
 */
#include "panels/child_panel_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "support/case_name.h"

namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one past each hit, so overlapping matches count: "aaa" holds "aa" twice.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Reads the JavaScript string literal that starts at `at` the way a script engine would (the escapes a JSON
// string can hold, \uXXXX for ASCII only), so the test sees what the page sees.
std::string ReadLiteral(const std::string& text, size_t at) {
    std::string out;
    // Either marker text differs from every case's value, so a missing or broken literal fails the
    // comparison instead of passing silently.
    if (at >= text.size() || text[at] != '"') return "<no literal>";
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                out += static_cast<char>(std::stoi(text.substr(i + 1, 4), nullptr, 16));
                i += 4;
                break;
            default: out += e;
        }
    }
    // Reached only when no closing quote follows the opening one.
    return "<unterminated>";
}

std::string LiteralAfter(const std::string& script, const std::string& marker) {
    const size_t at = script.find(marker);
    return at == std::string::npos ? "<no " + marker + ">" : ReadLiteral(script, at + marker.size());
}

struct ValueCase {
    const char* name;
    std::string theme;
    std::string panelId;
};

class InjectionScriptTest : public ::testing::TestWithParam<ValueCase> {};

// Whatever the theme key and panel id hold, the page ends up with one script element, followed by the one
// "</body>", and the script receives both values exactly.
TEST_P(InjectionScriptTest, StaysOneScriptAndCarriesTheValues) {
    const ValueCase& c = GetParam();
    const std::string page = "<html><body><div class=\"panel\" id=\"p\"></div></body></html>";
    const std::string out = ChildPanelPage(page, c.theme, c.panelId, PanelLook{});
    const std::string lower = Lower(out);

    // Counting in lowercase also catches the "</SCRIPT " case, which an exact-case search would
    // miss.
    EXPECT_EQ(Count(lower, "<script"), 1u);
    EXPECT_EQ(Count(lower, "</script"), 1u);
    EXPECT_EQ(Count(lower, "<!--"), 0u);
    EXPECT_EQ(Count(lower, "</body>"), 1u);
    const size_t open = out.find("<script>");
    const size_t close = lower.find("</script");
    ASSERT_LT(open, close);
    // The first '<' after the opening tag must be the closing tag, so neither value put a raw '<'
    // inside the script.
    EXPECT_EQ(out.find('<', open + 1), close) << "a '<' inside the script element";
    // The script ends with a newline and a fresh "</body>", after which the page's own "</html>"
    // follows.
    EXPECT_EQ(out.substr(close), "</script>\n</body></html>");

    const std::string script = out.substr(open, close - open);
    // Decoding the literal and comparing it with the input shows the escaping loses nothing,
    // including quotes, backslashes and control bytes.
    EXPECT_EQ(LiteralAfter(script, "var theme = "), c.theme);
    EXPECT_EQ(LiteralAfter(script, "var panelId = "), c.panelId);
}

// The "controls" key is built with a length of 13 from a 12-character literal, so it also carries
// the terminating NUL byte.
INSTANTIATE_TEST_SUITE_P(
    Values, InjectionScriptTest,
    ::testing::Values(ValueCase{"plain", "dark", "panel-spammer"},
                      ValueCase{"empty", "", ""},
                      ValueCase{"script_end", "</script><script>alert(1)</script>", "panel-timer"},
                      ValueCase{"script_end_caps", "x", "</SCRIPT ><img src=x onerror=alert(1)>"},
                      ValueCase{"comment_open", "<!--<script>", "p"},
                      ValueCase{"quotes_backslashes", "a\"b\\c'd", "\\\"); alert(1); (\""},
                      ValueCase{"body_end_in_key", "</body>", "p"},
                      ValueCase{"controls", std::string("tab\there\nnl\x01", 13), "p"}),
    CaseName());

struct SpliceCase {
    const char* name;
    std::string page;
    std::string expected;  // @ stands for the script
};

class PanelPageTest : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(PanelPageTest, Splices) {
    const SpliceCase& c = GetParam();
    const PanelLook look;
    const std::string script = ChildPanelInjectionScript("dark", "panel-spammer", look);
    std::string expected = c.expected;
    // '@' in the expected page marks the splice point and is swapped for the real script; the
    // cases without '@' expect no script at all.
    if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, script);
    EXPECT_EQ(ChildPanelPage(c.page, "dark", "panel-spammer", look), expected);
}

// Only the last "</body>" is replaced, and only in lowercase. A page without one comes back
// unchanged, and an empty page becomes an error heading.
INSTANTIATE_TEST_SUITE_P(
    Pages, PanelPageTest,
    ::testing::Values(
        SpliceCase{"one_body_end", "<body>x</body></html>", "<body>x@</html>"},
        SpliceCase{"two_body_ends", "<body><pre></body></pre></body>\n", "<body><pre></body></pre>@\n"},
        SpliceCase{"no_body_end", "<body>x</html>", "<body>x</html>"},
        SpliceCase{"other_case_not_matched", "<body>x</BODY>", "<body>x</BODY>"},
        SpliceCase{"only_body_end", "</body>", "@"},
        SpliceCase{"empty_page", "", "<h2>Error loading UI in child process</h2>"}),
    CaseName());

TEST(InjectionScript, EndsWithANewBodyEnd) {
    const std::string script = ChildPanelInjectionScript("t", "p", PanelLook{});
    EXPECT_EQ(script.rfind("<script>", 0), 0u);
    // 17 is the length of "</script>\n</body>": 9, plus 1 for the newline, plus 7.
    EXPECT_EQ(script.substr(script.size() - 17), "</script>\n</body>");
}

TEST(HandOverScript, IsThePanelScriptThenReadsThemesSettingsAndStatusAgain) {
    const PanelLook look{true, false, true};
    const std::string panel = ChildPanelScript("dark</script>", "panel-spammer", look);
    const std::string script = ChildPanelHandOverScript("dark</script>", "panel-spammer", look);
    EXPECT_EQ(script.rfind(panel, 0), 0u);
    // The theme list is read again before the key is applied, so a theme installed while the spare waited applies.
    const size_t key = script.find("window.currentThemeKey = \"dark\\u003c/script>\";", panel.size());
    const size_t reload = script.find("window.onThemeFolderChanged();", panel.size());
    ASSERT_NE(key, std::string::npos) << script;
    ASSERT_NE(reload, std::string::npos);
    EXPECT_LT(key, reload);
    EXPECT_NE(script.find("window.bwcPage.loadSettings();"), std::string::npos);
    EXPECT_NE(script.find("window.bwcPage.pollSoon();"), std::string::npos);
    // The search starts after the panel script, so only the appended lines are checked for a raw
    // '<'.
    EXPECT_EQ(script.find('<', panel.size()), std::string::npos) << "outside text stays one script";
}

struct LookCase {
    const char* name;
    PanelLook look;
    const char* animations;
    const char* siteDesign;
    const char* snapAnimation;
};

class InjectionLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(InjectionLookTest, PassesEachSettingToItsFunction) {
    const LookCase& c = GetParam();
    const std::string script = ChildPanelInjectionScript("t", "p", c.look);
    // Each flag appears as the word true or false inside its call.
    EXPECT_NE(script.find(std::string("applyAnimationsSetting(") + c.animations + ")"), std::string::npos);
    EXPECT_NE(script.find(std::string("applySiteDesignSetting(") + c.siteDesign + ")"), std::string::npos);
    EXPECT_NE(script.find(std::string("applySnapAnimationSetting(") + c.snapAnimation + ")"), std::string::npos);
}

// Each case turns on only one flag, so two swapped arguments would fail at least one case.
INSTANTIATE_TEST_SUITE_P(Looks, InjectionLookTest,
                         ::testing::Values(LookCase{"all_off", {false, false, false}, "false", "false", "false"},
                                           LookCase{"animations_only", {true, false, false}, "true", "false", "false"},
                                           LookCase{"site_only", {false, true, false}, "false", "true", "false"},
                                           LookCase{"snap_only", {false, false, true}, "false", "false", "true"}),
                         CaseName());

}  // namespace
