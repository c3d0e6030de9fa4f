/*
 * Tests the checks run on a decoded manifest, the URL rule for hotspot links, and how a frame side
 * is turned into text. Each table case goes through decodeManifest and then checkManifest, whose
 * verdict holds either the OK lines or one failure message, never both. The helpers build manifest
 * JSON by string concatenation, so each fragment they return must be placed where the next helper
 * expects it.
 */
#include "ManifestChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using QuorlaTest::checkManifest;
using QuorlaTest::decodeManifest;
using QuorlaTest::frameSideText;
using QuorlaTest::isUsableURL;

namespace {

// A manifest of type `type`, frame 400×300, with `rest` appended as further keys.
std::string manifest(const std::string& type, const std::string& rest = "") {
    // `rest` is spliced in after the closing brace of the frame object, so it must start with a
    // comma, as in `, "interaction": "passive"`; an empty `rest` leaves only type and frame.
    return R"({"type": ")" + type + R"(", "frame": {"x": 0, "y": 0, "width": 400, "height": 300})" +
           rest + "}";
}

std::string region(const std::string& id, double width, double height, const std::string& action,
                   const std::string& url = "") {
    // Position is fixed at x -3, y 9999, outside the 400×300 frame, so the passing cases show the
    // checks look only at size, action and url. std::to_string writes six decimals, so 0.5 becomes
    // 0.500000, still a valid JSON number.
    std::string text = R"({"id": ")" + id + R"(", "x": -3, "y": 9999, "width": )" +
                       std::to_string(width) + R"(, "height": )" + std::to_string(height) +
                       R"(, "action": ")" + action + "\"";
    // `url` is raw JSON, so callers write the quotes themselves; an empty argument leaves the key
    // out, and an empty JSON string needs the two-character text "".
    if (!url.empty())
        text += R"(, "url": )" + url;
    return text + "}";
}

std::string hotspots(const std::vector<std::string>& regions) {
    std::string list;
    for (const auto& r : regions)
        list += (list.empty() ? "" : ", ") + r;
    // The fragment begins with a comma, as the manifest helper needs, and also sets interaction to
    // hotspots.
    return R"(, "interaction": "hotspots", "hotspots": [)" + list + "]";
}

} // namespace

TEST(ManifestChecks, ReportsTheFirstBrokenRuleOrTheOKLines) {
    struct Case {
        std::string json;
        std::vector<std::string> lines; // when every check passes
        std::string failure;            // else the failure message
    };
    // Passing cases put the hotspots line before the manifest line; the count is singular only for
    // one region, and a missing hotspots key counts as 0 regions just as an empty list does. Width
    // 400.9 shows as 401 and height -2.7 as -2, as frameSideText gives them.
    const std::vector<Case> cases = {
        {manifest("web"), {"manifest: OK ✓  (type=web, 400×300)"}, ""},
        {manifest("terminal", R"(, "interaction": "passive")"),
         {"manifest: OK ✓  (type=terminal, 400×300, interaction=passive)"},
         ""},
        {R"({"type": "web", "frame": {"x": 0, "y": 0, "width": 400.9, "height": -2.7}})",
         {"manifest: OK ✓  (type=web, 401×-2)"},
         ""},
        {manifest("Web"), {}, "manifest: type must be \"web\" or \"terminal\", got \"Web\" ✗"},
        {manifest(""), {}, "manifest: type must be \"web\" or \"terminal\", got \"\" ✗"},
        // The type is checked before the interaction.
        {manifest("widget", R"(, "interaction": "bogus")"),
         {},
         "manifest: type must be \"web\" or \"terminal\", got \"widget\" ✗"},
        {manifest("terminal", R"(, "interaction": "Full")"),
         {},
         "manifest: interaction must be \"passive\", \"handle\", \"hotspots\", or \"full\", got "
         "\"Full\" ✗"},
        // Regions are only looked at for interaction "hotspots".
        {manifest("web", R"(, "hotspots": [)" + region("bad", 0, 0, "jump") + "]"),
         {"manifest: OK ✓  (type=web, 400×300)"},
         ""},
        {manifest("web",
                  R"(, "interaction": "full", "hotspots": [)" + region("bad", 0, 0, "jump") + "]"),
         {"manifest: OK ✓  (type=web, 400×300, interaction=full)"},
         ""},
        {manifest("web", R"(, "interaction": "hotspots")"),
         {"hotspots: OK ✓  (0 regions)",
          "manifest: OK ✓  (type=web, 400×300, interaction=hotspots)"},
         ""},
        {manifest("web", hotspots({})),
         {"hotspots: OK ✓  (0 regions)",
          "manifest: OK ✓  (type=web, 400×300, interaction=hotspots)"},
         ""},
        {manifest("web", hotspots({region("b", 1, 1, "beep")})),
         {"hotspots: OK ✓  (1 region)",
          "manifest: OK ✓  (type=web, 400×300, interaction=hotspots)"},
         ""},
        {manifest("web", hotspots({region("b", 1, 1, "beep", "\"\""),
                                   region("o", 0.5, 2, "openURL", "\"https://x.test/a b\"")})),
         {"hotspots: OK ✓  (2 regions)",
          "manifest: OK ✓  (type=web, 400×300, interaction=hotspots)"},
         ""},
        {manifest("web", hotspots({region("z", 10, 0, "beep")})),
         {},
         "manifest: hotspot \"z\" needs positive width/height ✗"},
        {manifest("web", hotspots({region("n", -1, 10, "beep")})),
         {},
         "manifest: hotspot \"n\" needs positive width/height ✗"},
        {manifest("web", hotspots({region("a", 1, 1, "open")})),
         {},
         "manifest: hotspot \"a\" action must be openURL or beep, got \"open\" ✗"},
        {manifest("web", hotspots({region("u", 1, 1, "openURL")})),
         {},
         "manifest: hotspot \"u\" openURL requires a valid url ✗"},
        {manifest("web", hotspots({region("u", 1, 1, "openURL", "\"\"")})),
         {},
         "manifest: hotspot \"u\" openURL requires a valid url ✗"},
        {manifest("web", hotspots({region("u", 1, 1, "openURL", "\"http://[::1\"")})),
         {},
         "manifest: hotspot \"u\" openURL requires a valid url ✗"},
        // Size comes before action, and the first failing region is the one reported.
        {manifest("web", hotspots({region("ok", 1, 1, "beep"), region("first", 0, 1, "jump"),
                                   region("second", 1, 1, "jump")})),
         {},
         "manifest: hotspot \"first\" needs positive width/height ✗"},
        // Text from the manifest is shown with its control characters as
        // visible escapes, so that it cannot start a line or steer a terminal.
        {manifest(R"(we\u001b[2K\rb)"),
         {},
         R"(manifest: type must be "web" or "terminal", got "we\x1b[2K\rb" ✗)"},
        {manifest("web", R"(, "interaction": "x\nRESULT: PASS ✓")"),
         {},
         R"(manifest: interaction must be "passive", "handle", "hotspots", or "full", got )"
         R"("x\nRESULT: PASS ✓" ✗)"},
        {manifest("web", hotspots({region(R"(a\u007fb)", 0, 1, "beep")})),
         {},
         R"(manifest: hotspot "a\x7fb" needs positive width/height ✗)"},
        {manifest("web", hotspots({region("é", 1, 1, R"(beep\u009b31m)")})),
         {},
         R"(manifest: hotspot "é" action must be openURL or beep, got "beep\u009b31m" ✗)"},
    };
    for (const auto& c : cases) {
        // Every case must decode: a ManifestError here leaves the loop and fails the whole test,
        // not one case.
        auto verdict = checkManifest(decodeManifest(c.json));
        if (c.failure.empty()) {
            // The streamed message is only evaluated when the expectation fails, which is exactly
            // when failure holds a value, so the dereference never meets an empty optional.
            EXPECT_FALSE(verdict.failure) << c.json << " failed: " << *verdict.failure;
            EXPECT_EQ(verdict.lines, c.lines) << c.json;
        } else {
            // value_or turns an unexpected pass into the text (passed), so the mismatch prints
            // instead of reading an empty optional.
            EXPECT_EQ(verdict.failure.value_or("(passed)"), c.failure) << c.json;
            EXPECT_TRUE(verdict.lines.empty()) << c.json;
        }
    }
}

TEST(ManifestChecks, URLsAreURIReferencesAfterPercentEncoding) {
    // Accepted: absolute URIs of any scheme, relative references, and texts with spaces, non-ASCII
    // letters, a lone or valid percent sign and characters such as | { } ^ ` < >, which all pass
    // once percent-encoded.
    const std::vector<std::string> usable = {
        "https://example.com/path?q=1#top",
        "mailto:someone@example.com",
        "x-custom-scheme:anything",
        "/relative/path",
        "relative",
        "?query-only",
        "#fragment",
        "https://example.com/with space",
        "https://example.com/caf\u00e9",
        "https://example.com/100%",
        "https://example.com/%41ok",
        "a|b{c}\"d\\e^f`g<h>",
        "http://[::1]:8080/",
    };
    for (const auto& url : usable)
        EXPECT_TRUE(isUsableURL(url)) << url;

    // Rejected: empty text, an unclosed IPv6 bracket, a port that is not a number, a colon before
    // any scheme, and a second #.
    const std::vector<std::string> unusable = {
        "", "http://[::1", "http://host:port/", "://missing-scheme", "a#b#c",
    };
    for (const auto& url : unusable)
        EXPECT_FALSE(isUsableURL(url)) << url;
}

// The manifest line shows the size the page is really rendered at.
TEST(ManifestChecks, DimensionsAreRenderedPixelsOrShownAsQuestionMark) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::string text;
    };
    // Each finite value goes up to the next whole number: 400.9 to 401, 0.5 and 1e-300 to 1, -2.7
    // to -2, and -0.5 to 0 with no minus sign. Results that fit a signed 64-bit integer are
    // printed, down to -2^63; 2^63 and above, -1e19, infinities and NaN give ?.
    const std::vector<Case> cases = {
        {400.9, "401"},
        {400, "400"},
        {0.5, "1"},
        {1e-300, "1"},
        {16383.01, "16384"},
        {-2.7, "-2"},
        {-0.5, "0"},
        {0, "0"},
        {9007199254740992.0, "9007199254740992"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "?"},
        {1e300, "?"},
        {-1e19, "?"},
        {inf, "?"},
        {-inf, "?"},
        {std::nan(""), "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frameSideText(c.value), c.text) << c.value;
}
