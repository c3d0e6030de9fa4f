/*
 * Walks the text once, copying printable ASCII and valid multi-byte UTF-8 sequences as they stand
 * and writing control bytes, C1 characters and stray bytes as backslash escapes, so each input
 * byte yields at least one output byte.
 */
#include "VisibleText.h"
#include "Unicode.h"

#include <cstdint>
#include <cstdio>

namespace QuorlaText {

namespace {

void appendEscape(std::string& out, const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

} // namespace

std::string visibleText(std::string_view text, LineBreaks lineBreaks) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte < 0x80) {
            if (byte == '\n' && lineBreaks == LineBreaks::Keep)
                out += '\n';
            else if (byte == '\n')
                out += "\\n";
            else if (byte == '\r')
                out += "\\r";
            else if (byte == '\t')
                out += "\\t";
            else if (byte < 0x20 || byte == 0x7F)
                appendEscape(out, "\\x%02x", byte);
            else
                out += static_cast<char>(byte);
            ++at;
            continue;
        }
        std::size_t length = sequenceLength(text, at);
        if (length == 0) {
            appendEscape(out, "\\x%02x", byte);
            ++at;
        } else if (byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) <= 0x9F) {
            appendEscape(out, "\\u%04x", static_cast<std::uint8_t>(text[at + 1]));
            at += 2;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

} // namespace QuorlaText
