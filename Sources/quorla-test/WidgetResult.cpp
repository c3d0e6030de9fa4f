/*
 * Derives a widget's name and the header, result and summary lines of the text report from its
 * results.
 */
#include "WidgetResult.h"

namespace QuorlaTest {

std::string widgetId(const std::filesystem::path& dir) {
    std::string name = dir.filename().string();
    // A path ending in "/" has an empty filename, so "widgets/" also yields "widget".
    if (name.empty() || name == "." || name == "..")
        return "widget";
    return name;
}

std::string headerLine(const WidgetResult& widget) {
    return "WIDGET: " + widget.dir.filename().string() + "  (" + widget.dir.string() + ")";
}

std::string resultLine(bool pass) {
    return pass ? "RESULT: PASS ✓" : "RESULT: FAIL ✗";
}

std::string summaryLine(const std::vector<WidgetResult>& widgets) {
    std::size_t passed = 0;
    for (const auto& widget : widgets)
        passed += widget.pass ? 1 : 0;
    // With three results of which two passed, this gives "3 widgets: 2 passed, 1 failed". With one
    // result it gives "1 widget: ...".
    return std::to_string(widgets.size()) + (widgets.size() == 1 ? " widget: " : " widgets: ") +
           std::to_string(passed) + " passed, " + std::to_string(widgets.size() - passed) +
           " failed";
}

} // namespace QuorlaTest
