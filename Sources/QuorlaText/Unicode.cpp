#include "Unicode.h"

#include <utf8proc.h>

namespace QuorlaText {

std::size_t sequenceLength(std::string_view text, std::size_t at) {
    utf8proc_int32_t codepoint = -1;
    auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                 static_cast<utf8proc_ssize_t>(text.size() - at), &codepoint);
    return used > 0 ? static_cast<std::size_t>(used) : 0;
}

bool isUTF8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = sequenceLength(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool isWhiteSpace(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    if (c > 0x10FFFF)
        return false;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
           category == UTF8PROC_CATEGORY_ZP;
}

std::size_t characterBoundary(std::string_view text, std::size_t limit) {
    if (limit >= text.size())
        return text.size();
    // Back to where the sequence that holds text[limit] starts; when that
    // is no valid sequence, or one that ends before `limit`, the bytes in
    // between are stray and each is a character of its own.
    auto continuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    std::size_t start = limit;
    for (int back = 0; back < 3 && start > 0 && continuation(start); ++back)
        --start;
    std::size_t length = sequenceLength(text, start);
    return length == 0 || start + length <= limit ? limit : start;
}

} // namespace QuorlaText
