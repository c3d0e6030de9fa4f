#include "BoundedText.h"
#include "ChildProcess.h"

namespace QuorlaWidgetPackage {

void BoundedText::add(std::span<const char> piece) {
    total_ += piece.size();
    if (kept_.size() < limit_)
        kept_.append(piece.data(), std::min(piece.size(), limit_ - kept_.size()));
}

std::string BoundedText::text() const {
    std::string text = kept_;
    if (total_ > kept_.size()) {
        // Back to where the last character that may be cut begins.
        std::size_t end = text.size();
        std::size_t lead = end;
        while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80 &&
               end - lead < 3)
            --lead;
        if (lead > 0) {
            auto first = static_cast<unsigned char>(text[lead - 1]);
            std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
            if (end - (lead - 1) < length)
                text.resize(lead - 1);
        }
    }
    if (!isValidUTF8(text))
        return {};
    if (total_ > text.size())
        text += "… (" + std::to_string(total_ - text.size()) + " more bytes left out)";
    return text;
}

} // namespace QuorlaWidgetPackage
