/*
 * Splits UTF-8 text into scalars with their byte offsets using utf8proc, then trims, sanitizes and
 * shortens ids on those scalars, copying the original bytes of each kept scalar. Trimming and
 * sanitizing both go through trimmedScalars, so they drop the same ends. uniqueID builds on
 * shortenedID to keep every numbered name within longestFolderName bytes.
 */
#include "TextRules.h"

#include "Errors.h"

#include "Unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <vector>

namespace QuorlaWidgetPackage {

using QuorlaSystem::somethingAt;

namespace {

struct Scalar {
    utf8proc_int32_t codepoint; // -1 for a byte that is not UTF-8
    std::size_t offset;
    std::size_t length;
};

// Offsets are byte positions in `text`, so callers can copy a scalar's own bytes back out. A byte
// that does not start a valid sequence becomes a one-byte scalar of -1, and the loop always
// advances: "a\xFFb" gives scalars at offsets 0, 1 and 2.
std::vector<Scalar> scalars(const std::string& text) {
    std::vector<Scalar> out;
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t codepoint = -1;
        utf8proc_ssize_t length = utf8proc_iterate(
            bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &codepoint);
        if (length <= 0) {
            codepoint = -1;
            length = 1;
        }
        out.push_back({codepoint, offset, static_cast<std::size_t>(length)});
        offset += static_cast<std::size_t>(length);
    }
    return out;
}

bool isWhitespace(utf8proc_int32_t c) {
    return c >= 0 && QuorlaText::isWhiteSpace(static_cast<char32_t>(c));
}

bool isAllowedInID(utf8proc_int32_t c) {
    // '-' and '_' are punctuation, which the switch below would reject, so they are let through
    // first; -1 is refused before any property lookup.
    if (c == '-' || c == '_')
        return true;
    if (c < 0 || utf8proc_get_property(c)->ignorable)
        return false;
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

// The scalars of `text` with leading and trailing white space removed.
std::vector<Scalar> trimmedScalars(const std::string& text) {
    std::vector<Scalar> all = scalars(text);
    std::size_t first = 0, last = all.size();
    while (first < last && isWhitespace(all[first].codepoint))
        ++first;
    while (last > first && isWhitespace(all[last - 1].codepoint))
        --last;
    return {all.begin() + static_cast<std::ptrdiff_t>(first),
            all.begin() + static_cast<std::ptrdiff_t>(last)};
}

} // namespace

std::string trimWhitespace(const std::string& text) {
    std::vector<Scalar> kept = trimmedScalars(text);
    if (kept.empty())
        return {};
    // The result runs from the first kept scalar's offset to the end of the last: " ab " gives
    // begin 1, end 3, "ab".
    std::size_t begin = kept.front().offset;
    std::size_t end = kept.back().offset + kept.back().length;
    return text.substr(begin, end - begin);
}

std::string sanitizeID(const std::string& candidate) {
    std::string id;
    for (const Scalar& scalar : trimmedScalars(candidate)) {
        if (isAllowedInID(scalar.codepoint))
            id.append(candidate, scalar.offset, scalar.length);
        else
            id.push_back('-');
    }
    // Only an empty or all-white-space candidate gives an empty id, since every other scalar adds
    // at least one byte.
    return id.empty() ? "widget" : id;
}

std::string shortenedID(const std::string& id, std::size_t room) {
    std::size_t keep = std::min(id.size(), room);
    // Backs up over continuation bytes (10xxxxxx) so the cut lands before a lead byte. For "aé"
    // (61 C3 A9) with room 2, id[2] is a continuation byte, so "a" is kept.
    while (keep > 0 && keep < id.size() && (static_cast<unsigned char>(id[keep]) & 0xC0) == 0x80)
        --keep; // a continuation byte: the cut would split a character
    return id.substr(0, keep);
}

std::string uniqueID(const std::string& id, const std::filesystem::path& directory) {
    for (unsigned long n = 2;; ++n) {
        std::string suffix = "-" + std::to_string(n);
        // "-2" takes 2 bytes, leaving 253 for the id. The loop has no upper bound and returns the
        // first free name.
        std::string name = shortenedID(id, longestFolderName - suffix.size()) + suffix;
        if (!somethingAt(directory / name))
            return name;
    }
}

} // namespace QuorlaWidgetPackage
