// The page's language is a valid BCP 47 tag whatever the locale says.
#include "PageLanguage.h"

#include <gtest/gtest.h>

using QuorlaTest::pageLanguage;

TEST(PageLanguage, LocaleNamesBecomeTags) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* tag;
    };
    const Case cases[] = {
        // What the locale names, in the C library's order of precedence.
        {"", "", "de_DE.UTF-8", "de-DE"},
        {"", "fr_CA.UTF-8", "de_DE.UTF-8", "fr-CA"},
        {"pt_BR", "fr_CA.UTF-8", "de_DE.UTF-8", "pt-BR"},
        {"", "", "en_GB", "en-GB"},
        {"", "", "de", "de"},
        {"", "", "ast_ES.UTF-8", "ast-ES"},
        {"", "", "es_419.UTF-8", "es-419"},
        {"", "", "de_DE.ISO-8859-15@euro", "de-DE"},
        {"", "", "sr_RS@latin", "sr-Latn-RS"},
        {"", "", "EN_us.utf8", "en-US"},
        {"", "", "nl-BE", "nl-BE"},
        // No language named: the host's default.
        {"", "", "", "en-US"},
        {"", "", "C", "en-US"},
        {"", "", "C.UTF-8", "en-US"},
        {"", "", "POSIX", "en-US"},
        {"C.UTF-8", "", "de_DE.UTF-8", "en-US"},
        {"", "", "english", "en-US"},
        {"", "", "en_USA", "en-US"},
        {"", "", "e1_US", "en-US"},
        {"", "", "en_U$", "en-US"},
        {"", "", "_DE", "en-US"},
        {"", "", "/etc/passwd", "en-US"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pageLanguage(c.lcAll, c.lcMessages, c.lang), c.tag)
            << "LC_ALL=" << c.lcAll << " LC_MESSAGES=" << c.lcMessages << " LANG=" << c.lang;
}
