// The reports of a run in forms a machine reads: one JSON document (the
// texts as found, JSON escapes only), and JUnit XML, one test case per
// widget. The guide describes both, with the JSON document's schema.
#pragma once

#include "WidgetResult.h"

#include <string>
#include <vector>

namespace QuorlaTest {

// The JSON document, with a final line feed.
std::string jsonReport(const std::vector<WidgetResult>& widgets);

// The JUnit XML document; `seconds` is the run's whole time.
std::string junitReport(const std::vector<WidgetResult>& widgets, double seconds);

// `text` made fit for an XML attribute value or, with `attribute` false,
// character data: markup characters as references, line breaks in
// attributes as references, and what XML 1.0 cannot hold at all (U+FFFE,
// U+FFFF) as visible escapes. Expects text that has been through
// QuorlaText::visibleText, which leaves no other control character.
std::string xmlEscaped(const std::string& text, bool attribute = true);

} // namespace QuorlaTest
