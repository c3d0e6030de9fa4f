/*
 * Validates a decoded manifest's values and builds the report lines for it. checkManifest checks
 * the widget type, then the interaction mode, then each region through hotspotFailure when the
 * mode is "hotspots", and returns at the first broken rule with only a failure message set.
 * isUsableURL percent-encodes what a URI cannot hold and lets uriparser judge only the structure.
 * frameSideText turns a frame side into the whole number the report prints. Manifest strings
 * quoted in messages pass through shown, so control characters cannot break the one-line report.
 */
#include "ManifestChecks.h"

#include <VisibleText.h>
#include <uriparser/Uri.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace QuorlaTest {

namespace {

// The accepted words, compared exactly and case-sensitively by listed, so "Web" fails.
constexpr std::array<const char*, 2> widgetTypes{"web", "terminal"};
constexpr std::array<const char*, 4> interactionModes{"passive", "handle", "hotspots", "full"};
constexpr std::array<const char*, 2> regionActions{"openURL", "beep"};

template <size_t N> bool listed(const std::array<const char*, N>& list, const std::string& value) {
    return std::any_of(list.begin(), list.end(), [&](const char* entry) { return value == entry; });
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters RFC 3986 allows in a URI reference: unreserved, reserved and
// the "%" that starts an escape.
bool isURICharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The '\0' test is needed because strchr also finds the string's terminating null, which would
    // count a NUL byte as allowed.
    return c != '\0' && std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
}

std::string percentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A "%" is kept only when two hex digits follow it; otherwise it is itself encoded. For
        // example, "a b%zz" gives "a%20b%25zz", since the space is 0x20 and "%z" is no escape.
        bool escape =
            c == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
        if (isURICharacter(c) || escape) {
            out += c;
            continue;
        }
        // The cast comes first so that a byte above 0x7F gives nibble indexes from 8 to 15 rather
        // than shifting a negative char.
        auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

// Manifest text as the report shows it: one line, control characters as
// visible escapes.
std::string shown(const std::string& value) {
    return QuorlaText::visibleText(value);
}

std::string hotspotFailure(const Hotspot& region) {
    const std::string name = "manifest: hotspot \"" + shown(region.id) + "\" ";
    // The negated comparisons also reject a value that compares false with 0 either way, such as
    // NaN for a floating type.
    if (!(region.width > 0) || !(region.height > 0))
        return name + "needs positive width/height ✗";
    if (!listed(regionActions, region.action))
        return name + "action must be openURL or beep, got \"" + shown(region.action) + "\" ✗";
    // An absent url fails before isUsableURL is called; a url on a "beep" region is not checked at
    // all.
    if (region.action == "openURL" && !(region.url && isUsableURL(*region.url)))
        return name + "openURL requires a valid url ✗";
    return {};
}

} // namespace

bool isUsableURL(const std::string& text) {
    if (text.empty())
        return false;
    std::string encoded = percentEncoded(text);
    UriUriA uri;
    const char* errorPos = nullptr;
    int rc = uriParseSingleUriExA(&uri, encoded.data(), encoded.data() + encoded.size(), &errorPos);
    // The parsed parts are never read; only whether parsing succeeded matters.
    if (rc == URI_SUCCESS)
        uriFreeUriMembersA(&uri);
    return rc == URI_SUCCESS;
}

std::string frameSideText(double value) {
    if (!std::isfinite(value))
        return "?";
    // Positive values round up and others truncate: 320.5 gives "321", 0.4 gives "1", and -2.7
    // gives "-2".
    double whole = value > 0 ? std::ceil(value) : std::trunc(value);
    // -2^63 is representable; 2^63 is the first value beyond the range.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0)
        return "?";
    return std::to_string(static_cast<std::int64_t>(whole));
}

ManifestVerdict checkManifest(const Manifest& manifest) {
    ManifestVerdict verdict;
    if (!listed(widgetTypes, manifest.type)) {
        verdict.failure = "manifest: type must be \"web\" or \"terminal\", got \"" +
                          shown(manifest.type) + "\" ✗";
        return verdict;
    }

    std::string interactionNote;
    if (const auto& mode = manifest.interaction) {
        if (!listed(interactionModes, *mode)) {
            verdict.failure = "manifest: interaction must be \"passive\", \"handle\", "
                              "\"hotspots\", or \"full\", got \"" +
                              shown(*mode) + "\" ✗";
            return verdict;
        }
        if (*mode == "hotspots") {
            // An absent hotspots list counts as none and is reported as "(0 regions)"; exactly one
            // region gives the singular "region".
            const auto regions = manifest.hotspots.value_or(std::vector<Hotspot>{});
            for (const Hotspot& region : regions) {
                if (std::string failure = hotspotFailure(region); !failure.empty()) {
                    verdict.failure = failure;
                    return verdict;
                }
            }
            verdict.lines.push_back("hotspots: OK ✓  (" + std::to_string(regions.size()) +
                                    " region" + (regions.size() == 1 ? "" : "s") + ")");
        }
        interactionNote = ", interaction=" + *mode;
    }

    // type and mode go in unescaped because they already matched the fixed word lists, as in
    // "manifest: OK ✓  (type=web, 321×200, interaction=hotspots)".
    verdict.lines.push_back("manifest: OK ✓  (type=" + manifest.type + ", " +
                            frameSideText(manifest.frame.width) + "×" +
                            frameSideText(manifest.frame.height) + interactionNote + ")");
    return verdict;
}

} // namespace QuorlaTest
