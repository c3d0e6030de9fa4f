#include "VisibleText.h"

#include <gtest/gtest.h>

#include <string>

using QuorlaText::LineBreaks;
using QuorlaText::visibleText;

namespace {

// One input and its expected escaped output.
struct Case {
    std::string in;
    std::string out;
};

TEST(VisibleText, EscapesEveryControlCharacterAndKeepsOrdinaryText) {
    const Case cases[] = {
        {"clock", "clock"},
        {"", ""},
        {"Météo ☀️ 天気 🦊", "Météo ☀️ 天気 🦊"},
        {"back\\slash \\n", "back\\slash \\n"},
        {"a\nid=evil", "a\\nid=evil"},
        {"a\r\n", "a\\r\\n"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2K\x1b[1A", "\\x1b[2K\\x1b[1A"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},                                         // C1 CSI as UTF-8
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"}, // C1 bounds; NBSP kept
        {"\x9b"
         "31m",
         "\\x9b31m"}, // a lone C1 byte is not UTF-8
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // surrogate
        {"\xe2\x82", "\\xe2\\x82"},                   // cut short
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // beyond U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(visibleText(c.in), c.out) << c.in;
}

TEST(VisibleText, CanKeepLineBreaksButNothingElse) {
    EXPECT_EQ(visibleText("one\ntwo\r\n\x1b[2Kthree", LineBreaks::Keep),
              "one\ntwo\\r\n\\x1b[2Kthree");
}

} // namespace
