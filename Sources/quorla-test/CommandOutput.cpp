/*
 * Decides whether a data command's stdout is a JSON object or array, and builds the excerpt of its
 * error output. isJSONDocument picks the encoding with jsonEncoding, converts any encoding other
 * than UTF-8 through g_convert, then checks the first non-space character and parses strictly.
 * errorExcerpt counts grapheme clusters with utf8proc to find where to cut, makes the kept part
 * visible and indents the lines after the first.
 */
#include "CommandOutput.h"
#include "GLibPtr.h"

#include <Unicode.h>
#include <VisibleText.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <utf8proc.h>

#include <memory>

namespace QuorlaTest {

using QuorlaGLib::GText;

namespace {

// Lines of the excerpt after the first start under its first character.
constexpr std::string_view continuationIndent = "          ";

unsigned char at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

const char* jsonEncoding(std::string_view b) {
    const std::size_t n = b.size();
    // Byte order marks are tested before zero patterns, and the UTF-32LE mark before the UTF-16LE
    // mark it begins with.
    if (n >= 4 && at(b, 0) == 0 && at(b, 1) == 0 && at(b, 2) == 0xFE && at(b, 3) == 0xFF)
        return "UTF-32BE";
    if (n >= 4 && at(b, 0) == 0xFF && at(b, 1) == 0xFE && at(b, 2) == 0 && at(b, 3) == 0)
        return "UTF-32LE";
    if (n >= 3 && at(b, 0) == 0xEF && at(b, 1) == 0xBB && at(b, 2) == 0xBF)
        return "UTF-8";
    if (n >= 2 && at(b, 0) == 0xFE && at(b, 1) == 0xFF)
        return "UTF-16BE";
    if (n >= 2 && at(b, 0) == 0xFF && at(b, 1) == 0xFE)
        return "UTF-16LE";
    // Without a mark, the zeros sit where an ASCII character's upper bytes go: "{" is 7B 00 in
    // UTF-16LE and 00 00 00 7B in UTF-32BE.
    if (n >= 4 && at(b, 0) == 0 && at(b, 1) == 0 && at(b, 2) == 0 && at(b, 3) != 0)
        return "UTF-32BE";
    if (n >= 4 && at(b, 0) != 0 && at(b, 1) == 0 && at(b, 2) == 0 && at(b, 3) == 0)
        return "UTF-32LE";
    if (n >= 2 && at(b, 0) == 0 && at(b, 1) != 0)
        return "UTF-16BE";
    if (n >= 2 && at(b, 0) != 0 && at(b, 1) == 0)
        return "UTF-16LE";
    return "UTF-8";
}

namespace {

bool isStrictJSONContainer(std::string_view utf8) {
    std::size_t i = 0;
    if (utf8.starts_with("\xEF\xBB\xBF"))
        i = 3;
    while (i < utf8.size() &&
           (utf8[i] == ' ' || utf8[i] == '\t' || utf8[i] == '\n' || utf8[i] == '\r'))
        ++i;
    if (i == utf8.size() || (utf8[i] != '{' && utf8[i] != '['))
        return false;
    // Scalars such as 42 are valid JSON but fail the check above. Passing false keeps comments
    // from being ignored, so commented text is rejected.
    return nlohmann::json::accept(utf8.begin(), utf8.end(), false);
}

} // namespace

bool isJSONDocument(std::string_view bytes) {
    if (bytes.empty())
        return false;
    const char* encoding = jsonEncoding(bytes);
    if (std::string_view(encoding) == "UTF-8")
        return isStrictJSONContainer(bytes);
    gsize written = 0;
    // g_convert returns null on bad input, such as an odd byte count in UTF-16. The view needs
    // written, the converted length.
    GText utf8(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", encoding,
                         nullptr, &written, nullptr));
    return utf8 && isStrictJSONContainer(std::string_view(utf8.get(), written));
}

std::optional<std::string> errorExcerpt(std::string_view bytes, std::size_t limit) {
    if (!QuorlaText::isUTF8(bytes))
        return std::nullopt;
    auto start = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    const auto size = static_cast<utf8proc_ssize_t>(bytes.size());
    utf8proc_ssize_t offset = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t clusters = 0;
    // For limit 2 and "héllo" with é written as e plus a combining accent, clusters start at bytes
    // 0, 1 and 4, so cut is 4 and "hé" is kept.
    std::optional<std::size_t> cut;
    bool blank = true;
    while (offset < size) {
        utf8proc_int32_t c;
        auto used = utf8proc_iterate(start + offset, size - offset, &c);
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) {
            if (clusters == limit && !cut)
                cut = static_cast<std::size_t>(offset);
            ++clusters;
        }
        // The loop runs past the cut, so blank judges the whole text.
        blank = blank && QuorlaText::isWhiteSpace(static_cast<char32_t>(c));
        previous = c;
        offset += used;
    }
    if (blank)
        return std::nullopt;
    const std::string visible = QuorlaText::visibleText(bytes.substr(0, cut.value_or(bytes.size())),
                                                        QuorlaText::LineBreaks::Keep);
    std::string excerpt;
    excerpt.reserve(visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i) {
        excerpt += visible[i];
        // Only a line feed followed by something other than a line feed gets the indent, so empty
        // lines and a trailing line feed add none.
        if (visible[i] == '\n' && i + 1 < visible.size() && visible[i + 1] != '\n')
            excerpt += continuationIndent;
    }
    return excerpt;
}

} // namespace QuorlaTest
