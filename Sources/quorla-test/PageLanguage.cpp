/*
 * Derives a BCP 47 language tag from POSIX locale strings. pageLanguage picks the first non-empty
 * of the three values and strips the modifier, the codeset and the region with cutAt, in that
 * order. It then checks the shapes of the language and the region, and falls back to "en-US" on
 * any mismatch.
 */
#include "PageLanguage.h"

#include <algorithm>
#include <cstdlib>

namespace QuorlaTest {

namespace {

constexpr const char* fallback = "en-US";

bool allOf(std::string_view text, bool (*test)(char)) {
    return std::all_of(text.begin(), text.end(), test);
}

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Splits off what follows the first of `separators`, if any.
std::string_view cutAt(std::string_view& text, std::string_view separators) {
    // Shortens text in place to what precedes the separator. If there is no separator, text is
    // unchanged and the result is empty.
    auto at = text.find_first_of(separators);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at + 1);
    text = text.substr(0, at);
    return rest;
}

} // namespace

std::string pageLanguage(std::string_view lcAll, std::string_view lcMessages,
                         std::string_view lang) {
    std::string_view locale = !lcAll.empty() ? lcAll : !lcMessages.empty() ? lcMessages : lang;
    // language[_REGION][.codeset][@modifier]; a tag written with "-" is taken too.
    std::string_view modifier = cutAt(locale, "@");
    // The modifier comes off first because it stands last: "sr_RS.UTF-8@latin" loses "latin", then
    // ".UTF-8", which leaves region "RS" and language "sr".
    cutAt(locale, ".");
    std::string_view region = cutAt(locale, "_-");
    const std::string_view language = locale;

    // "C" and "POSIX" are one or five letters, so they fail here too.
    if (language.size() < 2 || language.size() > 3 || !allOf(language, isLetter))
        return fallback;
    // A region is either two letters or three digits, so "es_419" gives "es-419" while "en_USA"
    // falls back to "en-US".
    const bool regionOK = region.empty() || (region.size() == 2 && allOf(region, isLetter)) ||
                          (region.size() == 3 && allOf(region, isDigit));
    if (!regionOK)
        return fallback;

    std::string tag = lower(language);
    // Only these two modifiers become script subtags; any other, such as "euro", is dropped.
    if (modifier == "latin")
        tag += "-Latn";
    else if (modifier == "cyrillic")
        tag += "-Cyrl";
    if (!region.empty())
        tag += "-" + upper(region);
    return tag;
}

std::string pageLanguageFromEnvironment() {
    // An unset variable and an empty one are treated alike, so an empty LC_ALL passes over to
    // LC_MESSAGES.
    auto value = [](const char* name) {
        const char* text = std::getenv(name);
        return std::string_view(text != nullptr ? text : "");
    };
    return pageLanguage(value("LC_ALL"), value("LC_MESSAGES"), value("LANG"));
}

} // namespace QuorlaTest
