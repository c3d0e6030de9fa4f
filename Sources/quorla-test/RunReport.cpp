/*
 * Gathers each widget's lines, timing and verdict, and prints the text report in widget order.
 * add() and finish() store first, then let printTurns() print the widget whose turn it is as far
 * as it goes; later widgets print only once every earlier one has ended. Write failures are
 * remembered, and end() turns them into exit status 1.
 */
#include "RunReport.h"

#include "EngineNoise.h"

#include "StopSignals.h"

#include <VisibleText.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace QuorlaTest {

RunReport::RunReport(const std::vector<std::filesystem::path>& widgets, bool printText)
    : printText_(printText) {
    for (const auto& dir : widgets) {
        WidgetResult widget;
        widget.dir = dir;
        widget.id = widgetId(dir);
        widgets_.push_back(std::move(widget));
    }
}

void RunReport::start(std::size_t widget) {
    widgets_[widget].started = std::chrono::steady_clock::now();
}

void RunReport::pause(std::size_t widget) {
    auto& result = widgets_[widget];
    // With no running start there is nothing to count, so finishing an already paused widget adds
    // no time twice.
    if (!result.started)
        return;
    result.seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - *result.started).count();
    result.started.reset();
}

void RunReport::add(std::size_t widget, ReportLine line) {
    widgets_[widget].lines.push_back(std::move(line));
    if (widget == turn_)
        printTurns();
}

void RunReport::finish(std::size_t widget, bool pass, double seconds) {
    pause(widget);
    auto& result = widgets_[widget];
    result.ended = true;
    result.pass = pass;
    result.seconds += seconds;
    if (widget == turn_)
        printTurns();
}

bool RunReport::allPassed() const {
    for (const auto& widget : widgets_)
        if (!widget.pass)
            return false;
    return true;
}

void RunReport::printTurns() {
    while (turn_ < widgets_.size()) {
        const auto& widget = widgets_[turn_];
        // Zero means the header is not out yet; from then on turnPrinted_ is one more than the
        // lines printed.
        if (turnPrinted_ == 0) {
            print(QuorlaText::visibleText(headerLine(widget)));
            ++turnPrinted_;
        }
        // With two lines stored, lines[0] and lines[1] go out at turnPrinted_ 1 and 2, leaving it
        // at 3 for the next line added.
        for (; turnPrinted_ <= widget.lines.size(); ++turnPrinted_)
            print(shownText(widget.lines[turnPrinted_ - 1]));
        // A widget that has not ended holds back every later one, even those already finished.
        if (!widget.ended)
            return;
        print(resultLine(widget.pass));
        ++turn_;
        turnPrinted_ = 0;
    }
}

void RunReport::print(std::string_view text) {
    if (!printText_)
        return;
    std::string line(text);
    line += '\n';
    write(line);
}

void RunReport::write(std::string_view text) {
    // Nothing more goes out once a stop signal is being handled.
    QuorlaSystem::holdIfStopping();
    // Cleared so that a failure leaving errno unset is recorded as EIO.
    errno = 0;
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!written && firstError_ == 0)
        firstError_ = errno != 0 ? errno : EIO;
}

int RunReport::end() {
    if (widgets_.size() > 1)
        print(summaryLine(widgets_));
    if (firstError_ == 0)
        return allPassed() ? 0 : 1;
    const int error = ownStandardError();
    if (error >= 0)
        dprintf(error, "quorla-test: cannot write the report to standard output: %s\n",
                std::strerror(firstError_));
    return 1;
}

} // namespace QuorlaTest
