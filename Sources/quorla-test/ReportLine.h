// One line of a widget's report and what it says about the widget: a check
// that passed or failed, a warning, or a plain note.
//
// A line holds its text as it was found: text from outside the checker (a
// path, a page's message, the engine's words) stays as it is, and only the
// text report makes it safe to print (shownText). Machine-readable reports
// take the text as it is.
#pragma once

#include <string>
#include <vector>

namespace QuorlaTest {

enum class Mark { info, pass, fail, warning };

struct ReportLine {
    Mark mark = Mark::info;
    std::string text;
    // The line holds line breaks of its own, already made safe and
    // indented (a command's error output); only they are kept.
    bool keepsLineBreaks = false;

    bool operator==(const ReportLine&) const = default;
};

inline ReportLine infoLine(std::string text) {
    return {Mark::info, std::move(text)};
}
inline ReportLine passLine(std::string text) {
    return {Mark::pass, std::move(text)};
}
inline ReportLine failLine(std::string text) {
    return {Mark::fail, std::move(text)};
}
inline ReportLine warningLine(std::string text) {
    return {Mark::warning, std::move(text)};
}

// The line as the text report prints it: every control character written
// as a visible escape, so that no text from outside starts a line of its own.
std::string shownText(const ReportLine& line);

// "info", "pass", "fail" or "warning".
const char* markName(Mark mark);

// The texts of `lines`, in order (for tests and summaries).
std::vector<std::string> textsOf(const std::vector<ReportLine>& lines);

} // namespace QuorlaTest
