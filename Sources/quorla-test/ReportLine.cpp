/*
 * Turns report lines into their printed text, names their marks, and gathers their texts.
 */
#include "ReportLine.h"

#include <VisibleText.h>

namespace QuorlaTest {

std::string shownText(const ReportLine& line) {
    // Only a line flagged keepsLineBreaks keeps its line breaks; every other line has them
    // escaped.
    return QuorlaText::visibleText(line.text, line.keepsLineBreaks
                                                  ? QuorlaText::LineBreaks::Keep
                                                  : QuorlaText::LineBreaks::Escape);
}

const char* markName(Mark mark) {
    switch (mark) {
    case Mark::pass:
        return "pass";
    case Mark::fail:
        return "fail";
    case Mark::warning:
        return "warning";
    case Mark::info:
        // Info breaks out to the closing return, which also answers any value outside the four
        // marks.
        break;
    }
    return "info";
}

std::vector<std::string> textsOf(const std::vector<ReportLine>& lines) {
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const auto& line : lines)
        texts.push_back(line.text);
    return texts;
}

} // namespace QuorlaTest
