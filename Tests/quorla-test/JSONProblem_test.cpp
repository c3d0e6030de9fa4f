/*
 * Tests findJSONProblem and problemLines. findJSONProblem returns nothing for a valid document or
 * empty text. Otherwise its result says where reading stopped (line and column in characters),
 * why, and gives an excerpt: the text before and after that point as quoted, escaped strings
 * joined by " ▶ ". Long excerpts are trimmed at character boundaries and marked with "…". Text
 * with a byte-order mark, and text in UTF-16LE, are read in their own encoding. problemLines
 * formats one problem under a label.
 */
#include "JSONProblem.h"

#include <gtest/gtest.h>

#include <string>

using QuorlaTest::findJSONProblem;
using QuorlaTest::JSONProblem;
using QuorlaTest::problemLines;

TEST(JSONProblem, SaysWhereReadingStoppedAndShowsTheTextThere) {
    struct Case {
        std::string text, where, reason, excerpt;
    };
    // A top-level scalar is reported at its first character (column 3 after two spaces). Text that
    // is only white space has no place and no excerpt.
    const Case cases[] = {
        // What a shell prints instead of, before or after the JSON.
        {"temp=19\n", "line 1, column 1", "expected \"{\" or \"[\" to begin the document",
         R"("" ▶ "temp=19\n")"},
        {"{\"temp\": 19}\ndone\n", "line 2, column 1", "text after the end of the JSON document",
         R"("{\"temp\": 19}\n" ▶ "done\n")"},
        {"Welcome back, ada!\n[1]\n", "line 1, column 1",
         "expected \"{\" or \"[\" to begin the document", R"("" ▶ "Welcome back, ada!\n[1]\n")"},
        {"{\"a\":1}{\"b\":2}", "line 1, column 8", "text after the end of the JSON document",
         R"("{\"a\":1}" ▶ "{\"b\":2}")"},
        {"  \"hello\"\n", "line 1, column 3", "a single value, not an object or an array",
         R"("  " ▶ "\"hello\"\n")"},
        // Errors inside the document, in the reader's words; columns count
        // characters, not bytes (the "}" is byte 13).
        {"{\"caf\xC3\xA9\": 1,}", "line 1, column 12", "unexpected '}'; expected string literal",
         "\"{\\\"caf\xC3\xA9\\\": 1,\" ▶ \"}\""},
        {"[1,2", "line 1, column 5", "unexpected end of input; expected ']'", R"("[1,2" ▶ "")"},
        {"{\"a\": \"x\x1by\"}", "line 1, column 9",
         "invalid string: control character U+001B (ESC) must be escaped to \\u001B",
         R"("{\"a\": \"x" ▶ "\x1by\"}")"},
        {" \n\t", "", "nothing but white space", ""},
    };
    for (const auto& c : cases) {
        auto problem = findJSONProblem(c.text);
        ASSERT_TRUE(problem) << c.text;
        EXPECT_EQ(problem->where, c.where) << c.text;
        EXPECT_EQ(problem->reason, c.reason) << c.text;
        EXPECT_EQ(problem->excerpt, c.excerpt) << c.text;
    }
}

TEST(JSONProblem, DocumentsAndEmptyTextHaveNone) {
    // The third text is a UTF-8 byte-order mark followed by a document; the mark is not reported.
    for (std::string text : {"{}", "[1, {\"a\": null}]\n", "\xEF\xBB\xBF{\"bom\": 1}", ""})
        EXPECT_FALSE(findJSONProblem(text)) << text;
    // Putting a NUL after each ASCII byte gives UTF-16LE text without a mark; the test expects it
    // to be read as a valid document.
    std::string utf16;
    for (char c : std::string(R"({"n": 1})"))
        utf16 += std::string{c, '\0'};
    EXPECT_FALSE(findJSONProblem(utf16));
}

TEST(JSONProblem, LongTextIsCutAroundThePlaceAtCharacterBoundaries) {
    // "é" is two bytes; 200 of them on each side cannot all be shown.
    std::string before, after;
    for (int i = 0; i < 200; ++i) {
        before += "\xC3\xA9";
        after += "\xC3\xA9";
    }
    const std::string text = "{\"k\": \"" + before + "\"}\nx" + after;
    auto problem = findJSONProblem(text);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->where, "line 2, column 1");
    const std::string& excerpt = problem->excerpt;
    // After trimming, the excerpt starts with "…" followed by whole characters from inside the
    // string value, and ends with whole characters before "…".
    EXPECT_TRUE(excerpt.starts_with("…\"\xC3\xA9")) << excerpt;
    EXPECT_TRUE(excerpt.ends_with("\xC3\xA9\"…")) << excerpt;
    EXPECT_NE(excerpt.find("\\\"}\\n\" ▶ \"x\xC3\xA9"), std::string::npos) << excerpt;
    EXPECT_LE(excerpt.size(), 2 * QuorlaTest::excerptSide + 20);
    // A trim in the middle of "é" would leave a stray byte, which the excerpt would show as a \x
    // escape.
    EXPECT_EQ(excerpt.find("\\x"), std::string::npos) << "a character was split: " << excerpt;
}

TEST(JSONProblem, TextInAnotherEncodingIsReadAsSuch) {
    std::string utf16;
    for (char c : std::string("{\"n\": 1} x"))
        utf16 += std::string{c, '\0'};
    auto problem = findJSONProblem(utf16);
    ASSERT_TRUE(problem);
    // The "x" is the tenth character of "{"n": 1} x", so the column counts UTF-16 characters, not
    // bytes. The excerpt is shown as UTF-8.
    EXPECT_EQ(problem->where, "line 1, column 10");
    EXPECT_EQ(problem->excerpt, R"("{\"n\": 1} " ▶ "x")");

    // Five bytes cannot all be whole two-byte code units, so there is only a reason and no
    // excerpt.
    auto broken = findJSONProblem(std::string("{\0\"\0\xD8", 5));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->reason, "not valid UTF-16LE text");
    EXPECT_EQ(broken->excerpt, "");
}

TEST(JSONProblem, LinesLeadWithTheirLabel) {
    // With an excerpt there are two lines: the label, the place and the reason, then an indented
    // excerpt line. With no place and no excerpt only the label and the reason remain.
    EXPECT_EQ(
        problemLines("  JSON error: ", JSONProblem{"line 1, column 2", "why", "\"a\" ▶ \"b\""}),
        (std::vector<std::string>{"  JSON error: line 1, column 2: why",
                                  "  excerpt: \"a\" ▶ \"b\""}));
    EXPECT_EQ(problemLines("  JSON error: ", JSONProblem{"", "nothing but white space", ""}),
              (std::vector<std::string>{"  JSON error: nothing but white space"}));
}
