/*
 * Tests the staging copy that sealing travels with. makeStagingCopy copies a widget folder under a
 * given root and leaves out certain top-level entries. It rewrites widget.json by resetting the
 * frame position, dropping screen, forcing onQuorla to true, and writing keys sorted and indented,
 * while the source stays unchanged. readAdvert is tested separately, for how it picks the title
 * and type and which manifests it refuses.
 */
#include "PackageFixture.h"
#include "Staging.h"

#include <nlohmann/json.hpp>

using namespace QuorlaWidgetPackage;
using nlohmann::json;
using TestSupport::listNames;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

class Staging : public PackageTest {
  protected:
    // Stages `source` under a root inside the scratch folder (not TMPDIR).
    std::filesystem::path stage(const std::filesystem::path& source) {
        // The staged folder is root/name, here root/w or root/clock, and stage returns that path.
        return makeStagingCopy(source, source.filename().string(), scratch.path() / "root");
    }
    json stagedManifest(const std::string& manifest) {
        // Parses the staged widget.json written for a widget named w with the given manifest text.
        return json::parse(readFile(stage(makeWidget("w", manifest)) / "widget.json"));
    }
};

TEST_F(Staging, LeavesOutRunTimeAndHiddenTopLevelEntriesOnly) {
    auto dir = makeWidget("clock", R"({"type":"web"})");
    for (const char* name : {"data.json", "last-run.log", "preview.png", ".hidden", ".DS_Store",
                             "sub/data.json", "sub/.DS_Store", "Data.json"})
        writeFile(dir / name, name);
    auto staged = stage(dir);
    EXPECT_EQ(staged, scratch.path() / "root" / "clock");
    // Only top-level data.json, last-run.log, .hidden and .DS_Store are left out. The match is
    // case-sensitive, so Data.json stays, and preview.png stays as well.
    EXPECT_EQ(listNames(staged),
              (std::vector<std::string>{"Data.json", "preview.png", "sub", "widget.json"}));
    // Inside sub, the same names are kept, so the exclusions apply at the top level only.
    EXPECT_EQ(listNames(staged / "sub"), (std::vector<std::string>{".DS_Store", "data.json"}));
    EXPECT_EQ(readFile(staged / "preview.png"), "preview.png");
}

TEST_F(Staging, RewritesTheManifestIntoItsTravellingForm) {
    struct Case {
        const char* name;
        std::string manifest;
        // The expected frame is always x 40, y 400. Width defaults to 280 and height to 160, and a
        // given value replaces a default only when it is a JSON number.
        json frame;
    } cases[] = {
        {"no frame", R"({"type":"web"})", {{"x", 40}, {"y", 400}, {"width", 280}, {"height", 160}}},
        {"partial frame",
         R"({"type":"web","frame":{"x":5,"y":6,"width":320,"height":"90","z":1}})",
         {{"x", 40}, {"y", 400}, {"width", 320}, {"height", 160}}},
        {"fractional size",
         R"({"frame":{"width":320.5,"height":99.25}})",
         {{"x", 40}, {"y", 400}, {"width", 320.5}, {"height", 99.25}}},
        {"booleans are not sizes",
         R"({"frame":{"width":true,"height":false}})",
         {{"x", 40}, {"y", 400}, {"width", 280}, {"height", 160}}},
        {"frame an array",
         R"({"frame":[1,2]})",
         {{"x", 40}, {"y", 400}, {"width", 280}, {"height", 160}}},
        {"frame a string",
         R"({"frame":"big"})",
         {{"x", 40}, {"y", 400}, {"width", 280}, {"height", 160}}},
    };
    for (const auto& c : cases) {
        json staged = stagedManifest(c.manifest);
        EXPECT_EQ(staged["frame"], c.frame) << c.name;
        // Each case stages into the same root/w, so the root is cleared before the next case.
        std::filesystem::remove_all(scratch.path() / "root");
    }
}

TEST_F(Staging, DropsScreenSetsOnQuorlaKeepsTheRestSorted) {
    // onQuorla ends as boolean true whatever it held before: false, a string, or null.
    for (const char* onQuorla : {"false", "\"yes\"", "null"}) {
        auto dir = makeWidget("w", std::string(R"({"zeta":{"b":1,"a":[3,2]},"screen":{"id":2},)") +
                                       R"("title":"T","type":"web","onQuorla":)" + onQuorla + "}");
        auto original = readFile(dir / "widget.json");
        auto text = readFile(stage(dir) / "widget.json");
        EXPECT_EQ(readFile(dir / "widget.json"), original) << "the source is never changed";
        json staged = json::parse(text);
        EXPECT_FALSE(staged.contains("screen"));
        EXPECT_EQ(staged["onQuorla"], true);
        // Object keys are reordered, but arrays keep their element order, so [3,2] stays [3,2].
        EXPECT_EQ(staged["zeta"], json::parse(R"({"a":[3,2],"b":1})"));
        EXPECT_EQ(staged["title"], "T");
        // Keys at every depth in ascending order, pretty-printed.
        EXPECT_LT(text.find("\"frame\""), text.find("\"onQuorla\""));
        EXPECT_LT(text.find("\"onQuorla\""), text.find("\"title\""));
        EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
        // A line break followed by two spaces shows the output is indented rather than compact.
        EXPECT_NE(text.find("\n  "), std::string::npos);
        std::filesystem::remove_all(scratch.path() / "root");
    }
}

TEST_F(Staging, RootMustBeAnObject) {
    try {
        // A JSON array is valid JSON but not an object, so staging refuses it with a PackageError.
        stage(makeWidget("w", "[1,2]"));
        FAIL() << "an array manifest was staged";
    } catch (const PackageError& e) {
        EXPECT_STREQ(e.what(), "Invalid widget.json: root must be an object");
    }
}

// Nesting deep enough to overflow the stack while the manifest is written
// back is refused; the deepest nesting allowed still stages.
TEST_F(Staging, DeeplyNestedManifestIsRefusedNotACrash) {
    auto nested = [](int depth) {
        // The depth counts the outer object plus depth minus one arrays. For example, nested(512)
        // is one object holding 511 nested arrays.
        return R"({"type":"web","deep":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    // 512 levels is the most allowed and still stages.
    EXPECT_EQ(stagedManifest(nested(512))["type"], "web");
    // Both one level over the bound and a far deeper input give the same PackageError instead of
    // exhausting the stack.
    for (int depth : {513, 200000}) {
        std::filesystem::remove_all(scratch.path() / "root");
        try {
            stage(makeWidget("w", nested(depth)));
            ADD_FAILURE() << "a manifest nested " << depth << " levels deep was staged";
        } catch (const PackageError& e) {
            EXPECT_STREQ(e.what(), "Invalid widget.json: nested more than 512 levels deep");
        }
    }
}

TEST_F(Staging, ReadAdvertTable) {
    struct Case {
        std::string manifest;
        // Each case's expectation is either "title|type" or the exact error text.
        std::string expected; // "title|type" or the error text
    } cases[] = {
        {R"({"type":"web","title":"  \n Clock\t "})", "Clock|web"},
        {R"({"type":"web","title":"   "})", "w|web"},
        {R"({"type":"web"})", "w|web"},
        {R"({"type":"web","title":7})", "w|web"},
        {R"({"type":""})", "w|"},
        {R"({"type":" web "})", "w| web "},
        {R"({"title":"T"})", "Invalid widget.json: missing type"},
        {R"({"type":3})", "Invalid widget.json: missing type"},
        {R"("web")", "Invalid widget.json: root must be an object"},
    };
    for (const auto& c : cases) {
        auto dir = makeWidget("w", c.manifest);
        std::string outcome;
        try {
            // The second argument is the id the advert carries, and also the fallback title.
            Advert advert = readAdvert(dir / "widget.json", "w");
            EXPECT_EQ(advert.id, "w");
            outcome = advert.title + "|" + advert.type;
        } catch (const PackageError& e) {
            outcome = e.what();
        } catch (const nlohmann::json::exception& e) {
            outcome = "parse error";
        }
        EXPECT_EQ(outcome, c.expected) << c.manifest;
    }
}

} // namespace
