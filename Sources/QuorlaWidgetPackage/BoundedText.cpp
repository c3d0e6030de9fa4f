#include "BoundedText.h"

#include "Unicode.h"

#include <algorithm>

namespace QuorlaWidgetPackage {

namespace {

// Beyond the limit, the rest of a character that may straddle it.
constexpr std::size_t longestSequence = 4;

} // namespace

void BoundedText::add(std::span<const char> piece) {
    total_ += piece.size();
    const std::size_t room = limit_ + longestSequence;
    if (kept_.size() < room)
        kept_.append(piece.data(), std::min(piece.size(), room - kept_.size()));
}

std::string BoundedText::text() const {
    std::string text = kept_.substr(0, QuorlaText::characterBoundary(kept_, limit_));
    if (!QuorlaText::isUTF8(text))
        return {};
    if (total_ > text.size())
        text += "… (" + std::to_string(total_ - text.size()) + " more bytes left out)";
    return text;
}

} // namespace QuorlaWidgetPackage
