// The machine-readable reports: texts as found in JSON, XML that holds
// whatever a page or a folder name put in a line.
#include "MachineReports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace QuorlaTest;

namespace {

WidgetResult hostileWidget() {
    WidgetResult widget;
    widget.dir = "/w/a<b>&\"c\"";
    widget.id = "a<b>&\"c\"";
    widget.lines = {
        infoLine("render:"), failLine("  JS errors: 1 ✗"),
        failLine("    - error: tab\there, escape \x1b[2J, bell \a, \xef\xbf\xbf end ✓")};
    widget.errors = {"error: tab\there, escape \x1b[2J, bell \a, \xef\xbf\xbf end ✓"};
    widget.ended = true;
    widget.seconds = 0.25;
    return widget;
}

} // namespace

TEST(MachineReports, JSONHoldsTheTextsAsFoundAndTheMarksAsGiven) {
    WidgetResult passing;
    passing.dir = "/w/ok";
    passing.id = "ok";
    passing.pass = true;
    passing.screenshot = "/s/ok.png";
    WidgetResult bytes;
    bytes.dir = "/w/\xff";
    bytes.id = "\xff";
    const auto document = nlohmann::json::parse(jsonReport({hostileWidget(), passing, bytes}));
    const auto& first = document["widgets"][0];
    EXPECT_EQ(first["verdict"], "fail");
    EXPECT_EQ(first["checks"][2]["status"], "fail");
    EXPECT_EQ(first["checks"][2]["text"],
              "    - error: tab\there, escape \x1b[2J, bell \a, \xef\xbf\xbf end ✓");
    EXPECT_EQ(first["errors"][0], hostileWidget().errors[0]);
    EXPECT_TRUE(first["screenshot"].is_null());
    EXPECT_EQ(first["seconds"], 0.25);
    EXPECT_EQ(document["widgets"][1]["screenshot"], "/s/ok.png");
    // Bytes that are no UTF-8 cannot stand in JSON: they become U+FFFD.
    EXPECT_EQ(document["widgets"][2]["id"], "\xef\xbf\xbd");
    EXPECT_EQ(document["summary"], (nlohmann::json{{"widgets", 3}, {"passed", 1}, {"failed", 2}}));
}

TEST(MachineReports, JUnitIsWellFormedWhateverTheLinesHold) {
    const std::string xml = junitReport({hostileWidget()}, 1.5);
    // Markup characters only as references, no control character but the
    // line feeds of the text, and no character XML cannot hold.
    EXPECT_NE(xml.find("name=\"a&lt;b&gt;&amp;&quot;c&quot;\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"  JS errors: 1 ✗&#10;    - error: tab\\there, escape "
                       "\\x1b[2J, bell \\x07, \\uffff end ✓\""),
              std::string::npos)
        << xml;
    for (char c : xml)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << xml;
    EXPECT_EQ(xml.find("\xef\xbf\xbf"), std::string::npos);
    EXPECT_NE(xml.find("tests=\"1\" failures=\"1\" errors=\"0\" time=\"1.500\""),
              std::string::npos);
}
