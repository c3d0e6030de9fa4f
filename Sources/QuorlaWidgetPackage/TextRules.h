// Unicode rules for names: trimming and making a widget id safe as a folder name.
#pragma once

#include <filesystem>
#include <string>

namespace QuorlaWidgetPackage {

// `text` without white space and line breaks (Unicode separators, tab, line
// feed, vertical tab, form feed, carriage return, next line) at either end.
std::string trimWhitespace(const std::string& text);

// A candidate id made safe to name exactly one folder: ends trimmed, then
// every scalar that is not a letter, mark or number (any script), "-" or "_",
// and every default-ignorable one (fillers, joiners, variation selectors,
// which show as nothing), replaced by "-" (a byte that is not UTF-8 counts
// as one scalar). An empty result becomes "widget".
std::string sanitizeID(const std::string& candidate);

inline constexpr std::size_t longestFolderName = 255; // bytes

// `id` cut to at most `room` bytes, never inside a UTF-8 sequence.
std::string shortenedID(const std::string& id, std::size_t room = longestFolderName);

// The first of id-2, id-3, ... at which nothing exists inside `directory`.
// An id too long for the number to fit in a folder name (255 bytes) is cut
// short before it, never inside a UTF-8 sequence.
std::string uniqueID(const std::string& id, const std::filesystem::path& directory);

} // namespace QuorlaWidgetPackage
