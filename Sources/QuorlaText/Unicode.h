// The project's one set of rules for UTF-8 text: what is valid, what is
// white space, and where text may be cut.
#pragma once

#include <cstddef>
#include <string_view>

namespace QuorlaText {

// Whether `bytes` are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. A zero byte is a valid character.
bool isUTF8(std::string_view bytes);

// The length of the valid UTF-8 sequence that starts at text[at], or 0 when
// the byte there does not start one.
std::size_t sequenceLength(std::string_view text, std::size_t at);

// White space and line breaks as a reader means them: Unicode separators
// (Zs, Zl, Zp), the ASCII controls from tab to carriage return, and NEXT LINE.
bool isWhiteSpace(char32_t c);

// The longest length up to `limit` at which `text` can be cut without
// splitting a UTF-8 sequence (a byte that is not UTF-8 counts as one).
std::size_t characterBoundary(std::string_view text, std::size_t limit);

} // namespace QuorlaText
