// Text from outside the program (a share file's header, a manifest, a web
// page, a child's output) made safe to print on a terminal: every control
// character becomes a visible escape, so that the text cannot start a new
// line of our output, move the cursor, or send the terminal a command.
#pragma once

#include <string>
#include <string_view>

namespace QuorlaText {

enum class LineBreaks { Escape, Keep };

// `text` with each control character written as a visible escape: "\n", "\r",
// "\t", other C0 characters and DEL as "\x1b" style escapes, C1 characters
// (U+0080 to U+009F) as "\u009b" style escapes, and each byte that is not
// part of valid UTF-8 as "\xff" style escapes. Everything else, backslashes,
// non-ASCII letters and emoji included, is kept as it is. With
// LineBreaks::Keep, "\n" stays a real line break.
std::string visibleText(std::string_view text, LineBreaks lineBreaks = LineBreaks::Escape);

} // namespace QuorlaText
