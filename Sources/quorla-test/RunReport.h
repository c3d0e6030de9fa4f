// The reports of a run, one per widget: kept whole for the machine-readable
// forms, and printed as text while they come. The report of the first
// widget not yet ended is printed line by line (it is read live); the
// others wait their turn, so that each is printed whole and in order.
#pragma once

#include "WidgetResult.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaTest {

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
