// Decompressing gzip data held in memory a piece at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <zlib.h>

namespace QuorlaWidgetPackage {

class Gunzip {
  public:
    explicit Gunzip(std::span<const std::uint8_t> compressed);
    ~Gunzip();
    Gunzip(const Gunzip&) = delete;
    Gunzip& operator=(const Gunzip&) = delete;

    // Fills `out` with the next decompressed bytes and says how many; 0 at
    // the end. Several gzip members in a row read as one stream. Throws
    // PackageError::extractFailed when the data is not gzip, is damaged or
    // ends early.
    std::size_t read(std::span<std::uint8_t> out);

    // What the last gzip member's trailer claims its data to be (modulo
    // 4 GiB); a hint only, since anybody can write it.
    static std::optional<std::uint32_t> claimedSize(std::span<const std::uint8_t> compressed);

  private:
    z_stream stream_{};
    std::span<const std::uint8_t> input_;
    bool ended_ = false;
    std::optional<std::string> failure_; // reported on the next read
};

} // namespace QuorlaWidgetPackage
