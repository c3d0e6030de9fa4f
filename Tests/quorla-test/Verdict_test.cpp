// The rules from what the probe found to the render lines and verdict.
#include "Verdict.h"

#include <gtest/gtest.h>

using QuorlaTest::countsOf;
using QuorlaTest::judge;
using QuorlaTest::ProbeFindings;

// Absent text, a JSON array, a body given as a string and text that is not JSON all give zero
// counts rather than an error, so a probe that reported nothing reads as an empty page.
TEST(Verdict, ProbeTextBecomesCounts) {
    EXPECT_EQ(countsOf(R"({"body": 5, "kids": 2})").body, 5);
    EXPECT_EQ(countsOf(R"({"body": 5, "kids": 2})").kids, 2);
    for (const auto& text : {std::optional<std::string>(), std::optional<std::string>("[]"),
                             std::optional<std::string>("{\"body\": \"5\"}"),
                             std::optional<std::string>("not json")}) {
        EXPECT_EQ(countsOf(text).body, 0);
        EXPECT_EQ(countsOf(text).kids, 0);
    }
}

// Each case gives the findings in the order the cases use them: whether the widget is data-driven,
// whether its data function is defined, what the data call threw, the counts as body then kids,
// script errors, missing-file lines and failed-request lines.
TEST(Verdict, LinesAndVerdictFollowTheFindings) {
    const std::string defined = "  __setQuorlaData defined: yes ✓";
    // Counts {5, 2} print as 2 elements and 5 chars, so kids are the elements and body the
    // characters.
    const std::string drawn = "  DOM populated: yes ✓ (2 elements, 5 chars)";
    const std::string blank = "  DOM populated: NO — renders blank ✗";
    const std::string clean = "  JS errors: none ✓";
    // The thrown text is quoted as given, trailing newline included, and it only fails a
    // data-driven widget; a self-contained page with one element and no characters still counts as
    // drawn.
    const struct {
        std::string label;
        ProbeFindings findings;
        std::vector<std::string> lines;
        bool renderOK;
    } cases[] = {
        {"data-driven, all well",
         {true, true, {}, {5, 2}, {}, {}, {}},
         {defined, drawn, clean},
         true},
        {"data-driven without its function",
         {true, false, {}, {5, 2}, {}, {}, {}},
         {"  __setQuorlaData defined: NO — data-driven widget won't receive its data ✗", drawn,
          clean},
         false},
        {"the data call threw",
         {true, true, "TypeError: x\n", {5, 2}, {}, {}, {}},
         {defined, "  __setQuorlaData threw: TypeError: x\n ✗", drawn, clean},
         false},
        {"self-contained, what it throws is not counted",
         {false, true, "TypeError: x", {0, 1}, {}, {}, {}},
         {"  __setQuorlaData: defined ✓", "  DOM populated: yes ✓ (1 elements, 0 chars)", clean},
         true},
        {"self-contained and blank",
         {false, false, {}, {0, 0}, {}, {}, {}},
         {"  __setQuorlaData: not defined (ok — self-contained widget)", blank, clean},
         false},
        {"script errors",
         {false, false, {}, {5, 2}, {"boom", "bang"}, {}, {}},
         {"  __setQuorlaData: not defined (ok — self-contained widget)", drawn, "  JS errors: 2 ✗",
          "    - boom", "    - bang"},
         false},
        {"missing files count, failed requests do not",
         {true, true, {}, {5, 2}, {}, {"  missing files: 1 ✗", "    - a.js: not found"}, {}},
         {defined, drawn, clean, "  missing files: 1 ✗", "    - a.js: not found"},
         false},
        {"failed requests are only shown",
         {true, true, {}, {5, 2}, {}, {}, {"  warning: request failed: x"}},
         {defined, drawn, clean, "  warning: request failed: x"},
         true},
    };
    // Missing-file and failed-request lines follow the script-error lines unchanged, and only the
    // missing files turn renderOK false.
    for (const auto& c : cases) {
        auto verdict = judge(c.findings);
        EXPECT_EQ(QuorlaTest::textsOf(verdict.lines), c.lines) << c.label;
        EXPECT_EQ(verdict.renderOK, c.renderOK) << c.label;
    }
}

TEST(Verdict, EachLineSaysWhetherItPassedFailedOrWarns) {
    using QuorlaTest::Mark;
    // A page's message that ends in a pass mark stays a failing line.
    auto verdict = judge({true,
                          true,
                          "oops ✓",
                          {5, 2},
                          {"error: fine ✓"},
                          {"  missing files: 1 ✗"},
                          {"  warning: request failed: x"}});
    std::vector<Mark> marks;
    for (const auto& line : verdict.lines)
        marks.push_back(line.mark);
    // Seven lines in order: defined, threw, drawn, the error count, its one entry, missing files,
    // then the failed request as the only warning.
    EXPECT_EQ(marks, (std::vector<Mark>{Mark::pass, Mark::fail, Mark::pass, Mark::fail, Mark::fail,
                                        Mark::fail, Mark::warning}));
    // A self-contained widget without the function opens with an info line, neither pass nor fail.
    auto plain = judge({false, false, {}, {5, 2}, {}, {}, {}});
    EXPECT_EQ(plain.lines.front().mark, Mark::info);
}
