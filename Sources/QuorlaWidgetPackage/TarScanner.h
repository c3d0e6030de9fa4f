// Reading a tar stream's headers as the stream passes, the way tar reads
// them, to add up what it unpacks to before tar has written it.
#pragma once

#include "UnpackBounds.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace QuorlaWidgetPackage {

class TarScanner {
  public:
    // `fits` is asked about the tally that each member's header brings.
    explicit TarScanner(std::function<bool(const UnpackTally&)> fits);

    // Reads the next piece of the stream and returns how much of it may go
    // to tar: all of it, or what comes before the header of the first
    // member that does not fit (from then on 0), or up to the end of the
    // archive. After a member that does not fit, the headers that follow
    // are still counted.
    std::size_t scan(std::span<const std::uint8_t> piece);

    const UnpackTally& tally() const { return tally_; }
    bool overLimit() const { return over_; }
    // Set when a header is damaged or of a kind tar would read otherwise
    // than counted here; nothing from that header on may go to tar.
    const std::optional<std::string>& damage() const { return damage_; }
    // The end-of-archive marker has passed; tar reads nothing after it.
    bool ended() const { return ended_; }

  private:
    void readHeader(std::uint64_t at);
    void readExtended();
    void readSparseMap();
    void countMember(std::uint64_t at, std::uint64_t size, std::uint64_t room);
    void refuse(std::uint64_t at, const std::string& why);

    std::function<bool(const UnpackTally&)> fits_;
    UnpackTally tally_;
    std::uint64_t offset_ = 0;     // of the next byte of the stream
    std::uint8_t block_[512] = {}; // a header being gathered
    std::size_t blockFill_ = 0;
    std::uint64_t skip_ = 0;         // data and padding left of the current member
    char collecting_ = 0;            // 'x' or 'g' while gathering extended header data
    std::string extended_;           // that data
    std::size_t extendedWanted_ = 0; // its size
    bool over_ = false;
    bool sparseMapFollows_ = false;         // blocks of a sparse file's map come next
    std::uint64_t sparseData_ = 0;          // the data that follows them
    std::optional<std::uint64_t> nextSize_; // from an extended header, for the next member
    std::optional<std::uint64_t> stopAt_;   // stream offset nothing at or after may go to tar
    std::optional<std::string> damage_;
    bool ended_ = false;
    std::uint64_t endAt_ = 0; // stream offset after which tar reads nothing
};

} // namespace QuorlaWidgetPackage
