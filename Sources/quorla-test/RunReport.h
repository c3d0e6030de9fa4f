// The reports of a run, one per widget: kept whole for the machine-readable
// forms, and printed as text while they come. The report of the first
// widget not yet ended is printed line by line (it is read live); the
// others wait their turn, so that each is printed whole and in order.
#pragma once

#include "ReportLine.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

class RunReport {
  public:
    // `printText`: the text report goes to standard output as it comes.
    RunReport(const std::vector<std::filesystem::path>& widgets, bool printText);

    // The widget's checks start, and their time is counted until pause()
    // or finish().
    void start(std::size_t widget);
    void pause(std::size_t widget);
    void add(std::size_t widget, ReportLine line);
    // Ends the widget's report with its verdict; `seconds` more were taken
    // while it was paused.
    void finish(std::size_t widget, bool pass, double seconds = 0);
    WidgetResult& at(std::size_t widget) { return widgets_[widget]; }
    const std::vector<WidgetResult>& widgets() const { return widgets_; }
    bool allPassed() const;

    // Writes `text` as it is to standard output, flushed.
    void write(std::string_view text);

    // Ends the text report (the summary line, for several widgets) and
    // returns the exit status: 0 when every widget passed, 1 when one
    // failed, and 1 with a message on standard error when any of the
    // report could not be written (a full disk, a closed pipe).
    int end();

  private:
    void print(std::string_view text);
    void printTurns();

    std::vector<WidgetResult> widgets_;
    bool printText_;
    std::size_t turn_ = 0;        // the widget being printed
    std::size_t turnPrinted_ = 0; // how many lines of it are out, its header counted
    int firstError_ = 0;
};

} // namespace QuorlaTest
