// The one set of UTF-8 rules: validity, white space, and cutting text
// without splitting a character.
#include "Unicode.h"

#include <gtest/gtest.h>

#include <string>

using QuorlaText::characterBoundary;
using QuorlaText::isUTF8;
using QuorlaText::isWhiteSpace;

TEST(Unicode, UTF8Validity) {
    EXPECT_TRUE(isUTF8(""));
    EXPECT_TRUE(isUTF8("plain caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_TRUE(isUTF8(std::string("a\0b", 3)));
    EXPECT_FALSE(isUTF8("\xC3"));         // cut short
    EXPECT_FALSE(isUTF8("\xC0\xAF"));     // overlong "/"
    EXPECT_FALSE(isUTF8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(isUTF8("a\x80z"));       // stray continuation byte
    EXPECT_FALSE(isUTF8("\xFF\xFE"));
}

TEST(Unicode, WhiteSpaceIsSeparatorsAndLineControls) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u2028',
                       U'\u2029', U'\u3000'})
        EXPECT_TRUE(isWhiteSpace(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'a', U'\0', U'\u200B', U'\uFEFF', U'-', char32_t(0x110000)})
        EXPECT_FALSE(isWhiteSpace(c)) << static_cast<unsigned>(c);
}

TEST(Unicode, CharacterBoundaryNeverSplitsASequence) {
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z"; // a é 😀 z
    const struct {
        std::size_t limit;
        std::size_t cut;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 7}, {8, 8}, {99, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(characterBoundary(text, c.limit), c.cut) << c.limit;
    // Stray bytes are characters of their own.
    EXPECT_EQ(characterBoundary("\x80\x80\x80\x80", 2), 2u);
    EXPECT_EQ(characterBoundary("\xC3\xA9\x80\x80", 3), 3u);
    EXPECT_EQ(characterBoundary("\xF0\x9F\x98", 2), 2u);
}
