// The language the page is told (navigator.language, and the default of
// Intl and toLocale…String): always a valid BCP 47 tag, made from the
// user's locale the way the C library picks it (LC_ALL, else LC_MESSAGES,
// else LANG), and "en-US" for the C and POSIX locales and for values that
// name no language.
#pragma once

#include <string>
#include <string_view>

namespace QuorlaTest {

// The tag for the first non-empty of the three values: "language_REGION"
// with an optional ".codeset" and "@modifier" gives "language-REGION"
// ("de_DE.UTF-8" gives "de-DE", "pt_BR" gives "pt-BR", "de" gives "de",
// "sr_RS@latin" gives "sr-Latn-RS"); anything else gives "en-US".
std::string pageLanguage(std::string_view lcAll, std::string_view lcMessages,
                         std::string_view lang);

// The same from this process's environment.
std::string pageLanguageFromEnvironment();

} // namespace QuorlaTest
