// How the checker reads what a data command wrote: whether its output is a
// JSON document, and the excerpt of its error output that the report shows.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace QuorlaTest {

// Whether `bytes` hold one strict JSON document whose top level is an object
// or an array, in UTF-8, UTF-16 or UTF-32 (big or little endian, with or
// without a byte order mark), told apart by the byte order mark or by the
// pattern of zero bytes at the start.
bool isJSONDocument(std::string_view bytes);

// The encoding of a JSON text, as iconv names it ("UTF-8", "UTF-16LE", ...):
// by its byte order mark, or by where the zero bytes fall in its first four
// bytes (the first two characters of a JSON text are ASCII).
const char* jsonEncoding(std::string_view bytes);

// The report's excerpt of a command's error output: the first `limit`
// user-perceived characters (grapheme clusters) of the text, untrimmed,
// with its line feeds kept and every other control character shown as a
// visible escape ("\x1b", "\r"). Each line after the first that holds
// text is indented to line up under the first ("  stderr: " is ten columns
// wide), so that no line of it can pass for a line of the report.
// Absent when the bytes are not UTF-8 or hold nothing but white space and
// line breaks.
std::optional<std::string> errorExcerpt(std::string_view bytes, std::size_t limit = 500);

} // namespace QuorlaTest
