// What a run found out about one widget, and the lines that frame its text
// report: the value both the text report and the machine-readable ones are
// made from.
#pragma once

#include "ReportLine.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

struct WidgetResult {
    std::filesystem::path dir;
    std::string id;                // the folder's name
    std::vector<ReportLine> lines; // between the WIDGET: line and the RESULT: line
    bool ended = false;
    bool pass = false;
    std::vector<std::string> errors;       // the page's script errors, as it sent them
    std::optional<std::string> screenshot; // the picture written, if one was
    // The time the widget took: its checks, then its render (not the time
    // it waited for its turn to render).
    double seconds = 0;
    std::optional<std::chrono::steady_clock::time_point> started; // while its checks run
};

// The name a widget goes by in the reports and in picture names: its
// folder's name, or "widget" for a folder without one (the root).
std::string widgetId(const std::filesystem::path& dir);

// "WIDGET: <id>  (<path>)", the first line of a widget's text report.
std::string headerLine(const WidgetResult& widget);

// "RESULT: PASS ✓" or "RESULT: FAIL ✗".
std::string resultLine(bool pass);

// "3 widgets: 2 passed, 1 failed".
std::string summaryLine(const std::vector<WidgetResult>& widgets);

} // namespace QuorlaTest
