/*
 * Tests the hints for top-level widget.json member names that are not known: nearestMemberName
 * proposes the closest known name or none, and unknownMemberWarnings turns each unknown member of
 * a manifest text into a warning line, with the hint when there is one.
 */
#include "ManifestTypos.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using QuorlaTest::nearestMemberName;
using QuorlaTest::unknownMemberWarnings;

TEST(ManifestTypos, MisspeltMembersFindTheirKnownName) {
    // Dropped, swapped or wrongly cased letters and a missing plural s all find a name; empty,
    // very long and unrelated names get none.
    const struct {
        std::string name;
        std::optional<std::string> nearest;
    } cases[] = {
        {"interation", "interaction"},
        {"frmae", "frame"},
        {"Type", "type"},
        {"hotspot", "hotspots"},
        {"refesh", "refresh"},
        {"commnad", "command"},
        {"onquorla", "onQuorla"},
        {"titel", "title"},
        {"scren", "screen"},
        {"tpe", "type"},
        // Not a misspelling of anything: no guess.
        {"id", std::nullopt},
        {"version", std::nullopt},
        {"description", std::nullopt},
        {"", std::nullopt},
        {std::string(500, 'f'), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nearestMemberName(c.name), c.nearest) << c.name;
}

TEST(ManifestTypos, WarnsAboutEachUnknownTopLevelMemberInOrder) {
    const std::string manifest =
        R"({"type": "web", "frmae": {}, "frame": {"x": 0, "y": 0, "width": 1, "height": 1, )"
        R"("widht": 2}, "screen": "main", "onQuorla": true, "interation": "hotspots", )"
        R"("id": "x", "bad\u001bname": 1})";
    // Only top-level members are looked at, so widht inside frame gives no warning; screen and
    // onQuorla count as known, and a control character in a name is shown as an escape.
    EXPECT_EQ(unknownMemberWarnings(manifest),
              (std::vector<std::string>{
                  "warning: widget.json has an unknown member \"frmae\" — did you mean \"frame\"?",
                  "warning: widget.json has an unknown member \"interation\" — did you mean "
                  "\"interaction\"?",
                  "warning: widget.json has an unknown member \"id\"",
                  "warning: widget.json has an unknown member \"bad\\x1bname\""}));
    // Known members only, a top-level array, text that is not JSON and empty text all give no
    // warnings.
    for (std::string quiet : {R"({"type": "web", "title": "t", "refresh": 1, "command": "c",
                                 "interaction": "full", "hotspots": []})",
                              "[1]", "{not json", ""})
        EXPECT_EQ(unknownMemberWarnings(quiet), std::vector<std::string>{}) << quiet;
}
