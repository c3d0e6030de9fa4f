// The start of a text that may be very long (a program's complaint), kept
// within a bound as it arrives.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace QuorlaWidgetPackage {

// The start of a text that may be long: at most `limit` bytes kept, cut
// where a UTF-8 character begins, and a count of what was left out.
class BoundedText {
  public:
    explicit BoundedText(std::size_t limit) : limit_(limit) {}
    void add(std::span<const char> piece);
    std::uint64_t total() const { return total_; }
    // The kept text, with a note of the bytes left out when there were any.
    // Empty when the kept part is not UTF-8.
    std::string text() const;

  private:
    std::size_t limit_;
    std::string kept_;
    std::uint64_t total_ = 0;
};

} // namespace QuorlaWidgetPackage
