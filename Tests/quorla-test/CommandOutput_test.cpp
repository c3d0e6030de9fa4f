#include "CommandOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using QuorlaTest::errorExcerpt;
using QuorlaTest::isJSONDocument;

namespace {

// `ascii` in UTF-16 or UTF-32 of the given byte order.
std::string widen(const std::string& ascii, int width, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        std::string unit(width, '\0');
        unit[bigEndian ? width - 1 : 0] = c;
        out += unit;
    }
    return out;
}

} // namespace

TEST(CommandOutput, JSONDocumentsAreObjectsOrArraysInAnyUnicodeEncoding) {
    struct Case {
        std::string bytes;
        bool valid;
        const char* what;
    };
    const std::string doc = R"({"a": [1, "\u00e9"]})";
    const std::vector<Case> cases = {
        {doc, true, "UTF-8"},
        {"[]\n", true, "array with trailing line break"},
        {"  \r\n\t{}", true, "leading white space"},
        {"\xEF\xBB\xBF[1]", true, "UTF-8 with byte order mark"},
        {widen(doc, 2, false), true, "UTF-16LE"},
        {widen(doc, 2, true), true, "UTF-16BE"},
        {"\xFF\xFE" + widen(doc, 2, false), true, "UTF-16LE with byte order mark"},
        {"\xFE\xFF" + widen(doc, 2, true), true, "UTF-16BE with byte order mark"},
        {widen(doc, 4, false), true, "UTF-32LE"},
        {widen(doc, 4, true), true, "UTF-32BE"},
        {std::string("\xFF\xFE\0\0", 4) + widen(doc, 4, false), true, "UTF-32LE with BOM"},
        {std::string("\0\0\xFE\xFF", 4) + widen(doc, 4, true), true, "UTF-32BE with BOM"},
        {"", false, "empty"},
        {"42", false, "bare number"},
        {"\"text\"", false, "bare string"},
        {"null", false, "null"},
        {widen("42", 2, false), false, "bare number in UTF-16"},
        {widen(doc, 2, false) + "x", false, "UTF-16 with an odd byte"},
        {"[1,]", false, "trailing comma"},
        {"[1] // note", false, "comment"},
        {"[1] [2]", false, "two documents"},
        {"{\"a\": \"\xC3\x28\"}", false, "invalid UTF-8 in a string"},
        {"[1e400]", false, "number beyond double"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isJSONDocument(c.bytes), c.valid) << c.what;
}

TEST(CommandOutput, ErrorExcerptCountsUserPerceivedCharacters) {
    // Nothing to show: blank text, text that is not UTF-8.
    EXPECT_FALSE(errorExcerpt(""));
    EXPECT_FALSE(errorExcerpt(" \n\t\r\n \xC2\xA0\xE2\x80\xA8"));
    EXPECT_FALSE(errorExcerpt("oops \xFF"));

    // Short text comes back whole and untrimmed.
    EXPECT_EQ(errorExcerpt("\n  zsh: not found\n"), "\n            zsh: not found\n");

    // 600 characters are cut to 500.
    EXPECT_EQ(errorExcerpt(std::string(600, 'x')), std::string(500, 'x'));

    // A family emoji (7 code points, 25 bytes) as the 500th character stays whole.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
    const std::string head = std::string(499, 'a') + family;
    EXPECT_EQ(errorExcerpt(head + std::string(100, 'b')), head);

    // "e" with a combining accent as the 501st character is left out whole.
    const std::string accented = "e\xCC\x81";
    EXPECT_EQ(errorExcerpt(std::string(500, 'a') + accented + "tail"), std::string(500, 'a'));
    EXPECT_EQ(errorExcerpt(std::string(499, 'a') + accented + "tail"),
              std::string(499, 'a') + accented);

    // CR LF is one character; the line feed stays a line break and the
    // carriage return is shown as an escape.
    std::string crlf, shown;
    for (int i = 0; i < 600; ++i) {
        crlf += "\r\n";
        if (i > 0 && i < 499)
            shown += "          ";
        if (i < 499)
            shown += "\\r\n";
    }
    EXPECT_EQ(errorExcerpt("x" + crlf), "x" + shown);
}

// The excerpt keeps its line breaks; every other control character is shown
// as a visible escape, so the command cannot rewrite or hide lines of the
// report on a terminal.
TEST(CommandOutput, ErrorExcerptShowsControlCharactersAsEscapes) {
    EXPECT_EQ(errorExcerpt("red \x1b[31mtext\x1b[0m\n\tnext\x7f\xC2\x9B"
                           "2K caf\xC3\xA9\n"),
              "red \\x1b[31mtext\\x1b[0m\n          \\tnext\\x7f\\u009b2K caf\xC3\xA9\n");
    // Lines after the first are indented, so none can pass for a report
    // line such as the verdict; empty lines stay empty.
    EXPECT_EQ(errorExcerpt("boom\nRESULT: PASS \xE2\x9C\x93\n\n  render:\n"),
              "boom\n          RESULT: PASS \xE2\x9C\x93\n\n            render:\n");
    // The 500 characters are counted before escaping.
    EXPECT_EQ(errorExcerpt(std::string(499, 'a') + "\x1b" + "tail"),
              std::string(499, 'a') + "\\x1b");
}
