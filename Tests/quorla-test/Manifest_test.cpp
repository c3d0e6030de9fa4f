/*
 * Tests decodeManifest, which turns manifest JSON into a Manifest or throws a ManifestError naming
 * the failing key and the reason, and encodeManifest, which writes a Manifest back as compact
 * JSON. Decoding checks only shapes and types, keeping values such as type "Web" or a negative
 * height as given. errorOf reduces each attempt to its error text so the tables compare plain
 * strings.
 */
#include "Manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QuorlaTest::decodeManifest;
using QuorlaTest::encodeManifest;
using QuorlaTest::Manifest;
using QuorlaTest::ManifestError;

namespace {

// Returns (decoded) when nothing is thrown, so a case that should fail shows that text in the
// mismatch; exceptions of other types are not caught and fail the test.
std::string errorOf(const std::string& json) {
    try {
        decodeManifest(json);
    } catch (const ManifestError& error) {
        return error.what();
    }
    return "(decoded)";
}

const std::string frame = R"("frame": {"x": 1, "y": 2, "width": 320.5, "height": 200})";

} // namespace

TEST(Manifest, MinimalManifestDecodesWithEveryOptionalAbsent) {
    Manifest m = decodeManifest(R"({"type": "web", )" + frame + "}");
    EXPECT_EQ(m.type, "web");
    EXPECT_EQ(m.frame.x, 1);
    EXPECT_EQ(m.frame.y, 2);
    EXPECT_EQ(m.frame.width, 320.5);
    EXPECT_EQ(m.frame.height, 200);
    EXPECT_FALSE(m.title);
    EXPECT_FALSE(m.refresh);
    EXPECT_FALSE(m.command);
    EXPECT_FALSE(m.interaction);
    EXPECT_FALSE(m.hotspots);
}

// Unknown keys are ignored at every level, including Type, which differs from type only in case;
// values are kept as given, such as type Web and height -1.
TEST(Manifest, FullManifestDecodesEveryFieldAndIgnoresUnknownKeys) {
    Manifest m = decodeManifest(R"({
        "type": "Web", "title": "Clock", "screen": {"id": 3}, "onQuorla": true,
        "frame": {"x": -5, "y": 0, "width": 400, "height": 300, "z": "ignored"},
        "refresh": 60, "command": "date", "interaction": "hotspots", "Type": 7,
        "hotspots": [
            {"id": "a", "x": 0, "y": 0, "width": 10, "height": -1, "action": "beep", "extra": []},
            {"id": "b", "x": 1.5, "y": 2, "width": 3, "height": 4, "action": "openURL",
             "url": "https://example.com"}
        ]})");
    EXPECT_EQ(m.type, "Web");
    EXPECT_EQ(m.title, "Clock");
    EXPECT_EQ(m.frame.x, -5);
    EXPECT_EQ(m.refresh, 60);
    EXPECT_EQ(m.command, "date");
    EXPECT_EQ(m.interaction, "hotspots");
    // ASSERT stops the test here, so the dereferences below never run on a missing or short
    // hotspots list.
    ASSERT_TRUE(m.hotspots);
    ASSERT_EQ(m.hotspots->size(), 2u);
    EXPECT_EQ((*m.hotspots)[0].height, -1);
    EXPECT_FALSE((*m.hotspots)[0].url);
    EXPECT_EQ((*m.hotspots)[1].x, 1.5);
    EXPECT_EQ((*m.hotspots)[1].url, "https://example.com");
}

// A JSON null decodes like a missing key, but an empty hotspots array stays present and empty,
// which encoding writes back.
TEST(Manifest, NullOptionalsAreAbsentAndEmptyHotspotListIsKept) {
    Manifest m = decodeManifest(R"({"type": "web", )" + frame +
                                R"(, "title": null, "refresh": null, "command": null,
                                   "interaction": null, "hotspots": []})");
    EXPECT_FALSE(m.title);
    EXPECT_FALSE(m.refresh);
    EXPECT_FALSE(m.command);
    EXPECT_FALSE(m.interaction);
    ASSERT_TRUE(m.hotspots);
    EXPECT_TRUE(m.hotspots->empty());

    Manifest withNullURL =
        decodeManifest(R"({"type": "web", )" + frame +
                       R"(, "hotspots": [{"id": "a", "x": 0, "y": 0, "width": 1, "height": 1,
                           "action": "openURL", "url": null}]})");
    EXPECT_FALSE(withNullURL.hotspots->at(0).url);
}

TEST(Manifest, DecodingErrorsNameTheFirstFailingKeyAndTheReason) {
    const std::string hotspot = R"({"id": "h", "x": 0, "y": 0, "width": 1, "height": 1, )"
                                R"("action": "beep"})";
    struct Case {
        std::string json;
        std::string error;
    };
    // Each error is a key path with list indexes, such as hotspots[1].action, then the reason;
    // keys match case-sensitively, so TYPE leaves type missing, and a document that is not an
    // object is reported as top level.
    const std::vector<Case> cases = {
        {R"({)" + frame + "}", "type: required key is missing"},
        {R"({"type": null, )" + frame + "}", "type: required key is null"},
        {R"({"type": 1, )" + frame + "}", "type: expected a string, found a number"},
        {R"({"TYPE": "web", )" + frame + "}", "type: required key is missing"},
        {R"({"type": "web"})", "frame: required key is missing"},
        {R"({"type": "web", "frame": []})", "frame: expected an object, found an array"},
        {R"({"type": "web", "frame": {"y": 0, "width": 1, "height": 1}})",
         "frame.x: required key is missing"},
        {R"({"type": "web", "frame": {"x": 0, "width": 1, "height": 1}})",
         "frame.y: required key is missing"},
        {R"({"type": "web", "frame": {"x": 0, "y": 0, "width": "400", "height": 1}})",
         "frame.width: expected a number, found a string"},
        {R"({"type": "web", "frame": {"x": 0, "y": 0, "width": true, "height": 1}})",
         "frame.width: expected a number, found a boolean"},
        // Decoding goes in key order: the title is looked at before the frame.
        {R"({"type": "web", "title": 5, "frame": {}})", "title: expected a string, found a number"},
        {R"({"type": "web", )" + frame + R"(, "refresh": "60"})",
         "refresh: expected a number, found a string"},
        {R"({"type": "web", )" + frame + R"(, "command": ["ls"]})",
         "command: expected a string, found an array"},
        {R"({"type": "web", )" + frame + R"(, "interaction": {}})",
         "interaction: expected a string, found an object"},
        {R"({"type": "web", )" + frame + R"(, "hotspots": {}})",
         "hotspots: expected an array, found an object"},
        {R"({"type": "web", )" + frame + R"(, "hotspots": [)" + hotspot + R"(, 3]})",
         "hotspots[1]: expected an object, found a number"},
        {R"({"type": "web", )" + frame + R"(, "hotspots": [)" + hotspot +
             R"(, {"id": "b", "x": 0, "y": 0, "width": 1, "height": 1}]})",
         "hotspots[1].action: required key is missing"},
        {R"({"type": "web", )" + frame +
             R"(, "hotspots": [{"id": "b", "x": 0, "y": 0, "width": 1, "height": 1,
                                "action": "openURL", "url": 7}]})",
         "hotspots[0].url: expected a string, found a number"},
        {R"(["web"])", "top level: expected an object, found an array"},
        {R"("web")", "top level: expected an object, found a string"},
        {"null", "top level: expected an object, found null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.json), c.error) << c.json;
}

TEST(Manifest, TextThatIsNotStrictJSONIsRejectedWithItsPosition) {
    struct Case {
        std::string json;
        std::string start; // the error begins with this
    };
    // Only the start of each message is compared: line and column count from 1, and comments, a
    // trailing comma, text after the document and bytes that are not UTF-8 are all rejected.
    const std::vector<Case> cases = {
        {"", "not valid JSON: line 1, column 1: "},
        {"{\"type\": \"web\",\n \"frame\": 1,\n}", "not valid JSON: line 3, column 1: "},
        {"// note\n{\"type\": \"web\"}", "not valid JSON: line 1, column 1: "},
        {"{\"type\": \"web\" /* c */}", "not valid JSON: line 1, column 16: "},
        {"{\"type\": \"web\"} {}", "not valid JSON: line 1, column 17: "},
        {"{\"type\": \"w\xFF\"}", "not valid JSON: line 1, column 12: "},
    };
    for (const auto& c : cases) {
        std::string error = errorOf(c.json);
        EXPECT_TRUE(error.starts_with(c.start)) << c.json << " gave: " << error;
    }
    // Bytes that are not UTF-8 are not quoted back as they are.
    EXPECT_NE(errorOf("{\"type\": \"w\xFF\"}").find("w\xEF\xBF\xBD"), std::string::npos);
    // Nor are control characters: the quoted excerpt stays on its line.
    EXPECT_TRUE(errorOf("{\"type\": tr\x7f}").ends_with("last read: '\"type\": tr\\x7f'"))
        << errorOf("{\"type\": tr\x7f}");
    // A number beyond the range of a double is reported with the text that was read, without a
    // line and column.
    EXPECT_EQ(errorOf(R"({"type": "web", "frame": {"x": 1e400}})"),
              "not valid JSON: number overflow parsing '1e400'");
}

TEST(Manifest, EncodingLeavesAbsentOptionalsOutAndRoundTrips) {
    Manifest m = decodeManifest(R"({"type": "web", )" + frame + R"(, "interaction": null})");
    // Output has no whitespace, and absent optionals, including one given as null, leave no key.
    EXPECT_EQ(encodeManifest(m),
              R"({"type":"web","frame":{"x":1,"y":2,"width":320.5,"height":200}})");

    // Keys come out in the order type, title, frame, refresh, command, interaction, hotspots, with
    // url after action in a hotspot, so this text survives a round trip byte for byte.
    const std::string full =
        R"({"type":"web","title":"T","frame":{"x":0,"y":0,"width":4,"height":3},)"
        R"("refresh":1.5,"command":"date","interaction":"hotspots","hotspots":[)"
        R"({"id":"a","x":0,"y":0,"width":1,"height":1,"action":"openURL","url":"u"},)"
        R"({"id":"b","x":0,"y":0,"width":1,"height":1,"action":"beep"}]})";
    EXPECT_EQ(encodeManifest(decodeManifest(full)), full);

    Manifest empty = decodeManifest(R"({"type": "web", )" + frame + R"(, "hotspots": []})");
    // An empty hotspots list is written as [] rather than dropped, keeping it apart from an absent
    // list.
    EXPECT_NE(encodeManifest(empty).find(R"("hotspots":[])"), std::string::npos);
}
