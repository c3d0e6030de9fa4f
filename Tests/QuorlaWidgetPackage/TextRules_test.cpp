/*
 * Tests the text rules behind store folder names. sanitizeID maps any name to a folder-safe id,
 * and trimWhitespace strips Unicode whitespace. shortenedID caps an id at 255 bytes without
 * splitting a UTF-8 character. uniqueID picks the first free numbered name in a folder, shortening
 * the base so the number still fits.
 */
#include "TextRules.h"

#include "RunProgram.h"

#include <gtest/gtest.h>

using namespace QuorlaWidgetPackage;

namespace {

TEST(TextRules, SanitizeID) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"clock", "clock"},
        {"  My Widget!  ", "My-Widget-"},
        {"../evil", "---evil"},
        {"a/b", "a-b"},
        {"widget.json", "widget-json"},
        {"", "widget"},
        {"   ", "widget"},
        {"\t\n\u00a0\u2028", "widget"},
        {"Ünïcödé_名前-١٢", "Ünïcödé_名前-١٢"}, // letters, marks and numbers of any script
        {"e\u0301", "e\u0301"},                 // a combining mark stays
        {"👍🏽", "--"},                     // two symbols, two scalars, two dashes
        {"Case", "Case"},
        {"a\xff"
         "b",
         "a-b"}, // a byte that is not UTF-8
        {"--replace", "--replace"},
        {"\u0085x\u0085", "x"},
        // Default-ignorable code points show as nothing: fillers, a variation
        // selector, a grapheme joiner, a zero-width space.
        {"clock\u3164", "clock-"},
        {"\u3164\u3164", "--"},
        {"clock\uFE0F", "clock-"},
        {"c\u034Flock", "c-lock"},
        {"\u115F\u1160clock", "--clock"},
        {"clock\uFFA0", "clock-"},
        {"clock\U000E0100", "clock-"},
        {"clock\u200B", "clock-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeID(c.in), c.out) << c.in;
}

TEST(TextRules, TrimWhitespace) {
    EXPECT_EQ(trimWhitespace(" \n Clock \t\r\n"), "Clock");
    // Unicode whitespace such as U+3000 and U+2029 is trimmed, while the inner space stays.
    EXPECT_EQ(trimWhitespace("\u3000a b\u2029"), "a b");
    EXPECT_EQ(trimWhitespace("   "), "");
}

TEST(TextRules, UniqueIDTakesTheFirstFreeNumber) {
    TestSupport::ScratchDir dir;
    auto make = [&](const std::string& name) {
        std::filesystem::create_directory(dir.path() / name);
    };
    // Even with "clock" absent, the answer is "clock-2": uniqueID is for names that already clash,
    // and numbering starts at 2.
    EXPECT_EQ(uniqueID("clock", dir.path()), "clock-2");
    make("clock");
    make("clock-2");
    make("clock-4");
    // Numbering takes the first gap, 3, not one past the highest, 4.
    EXPECT_EQ(uniqueID("clock", dir.path()), "clock-3");
    make("clock-3");
    EXPECT_EQ(uniqueID("clock", dir.path()), "clock-5");
    // A dangling link takes its name too.
    std::filesystem::create_symlink("nowhere", dir.path() / "clock-5");
    // A dangling symbolic link still occupies its name, so the check must not follow links.
    EXPECT_EQ(uniqueID("clock", dir.path()), "clock-6");
}

TEST(TextRules, ShortenedIDFitsAFolderNameOnACharacterBoundary) {
    EXPECT_EQ(shortenedID("clock"), "clock");
    // 255 bytes is the cap on one folder-name component.
    EXPECT_EQ(shortenedID(std::string(300, 'i')), std::string(255, 'i'));
    std::string accents; // 150 two-byte letters: 300 bytes
    for (int i = 0; i < 150; ++i)
        accents += "é";
    // 150 two-byte letters make 300 bytes. Byte 255 would split a letter, so the cut falls at 254
    // bytes, 127 whole letters.
    EXPECT_EQ(shortenedID(accents), accents.substr(0, 254)); // 127 whole letters
    // With a leading "a", 1 + 127 × 2 = 255 bytes ends exactly on a boundary, so nothing more is
    // cut.
    EXPECT_EQ(shortenedID("a" + accents), ("a" + accents).substr(0, 255));
}

TEST(TextRules, UniqueIDCutsALongIdSoTheNameFits) {
    TestSupport::ScratchDir dir;
    // The base is cut so that base plus suffix fits: 253 + "-2" = 255 bytes.
    EXPECT_EQ(uniqueID(std::string(255, 'i'), dir.path()), std::string(253, 'i') + "-2");
    std::string accents; // 127 two-byte letters: 254 bytes
    for (int i = 0; i < 127; ++i)
        accents += "é";
    // 254 bytes plus "-2" is too long. 253 bytes would split a letter, so the base is cut to 252
    // bytes, 126 letters.
    std::string cut = accents.substr(0, 252) + "-2"; // 126 whole letters
    EXPECT_EQ(uniqueID(accents, dir.path()), cut);
    std::filesystem::create_directory(dir.path() / cut);
    EXPECT_EQ(uniqueID(accents, dir.path()), accents.substr(0, 252) + "-3");
    // 250 + "-2" = 252 bytes already fits, so nothing is cut.
    EXPECT_EQ(uniqueID(std::string(250, 'i'), dir.path()), std::string(250, 'i') + "-2");
}

} // namespace
