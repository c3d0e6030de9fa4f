// Reading a whole file, bounded: the one reader of both programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace QuorlaSystem {

struct ReadRules {
    std::uint64_t limit = 0;     // the most bytes accepted
    bool followFinalLink = true; // false: a symbolic link at the last name is refused (ELOOP)
    bool regularOnly = true;     // false: pipes and devices are read too, up to `limit`
};

// The bytes of `file`. The file is opened without blocking (a FIFO with no
// writer does not hang the reader) and checked through its descriptor.
// Throws filesystem_error naming `file`: an errno, Cause::notRegularFile
// for anything but a regular file (unless allowed), Cause::tooLarge once it
// holds more than `rules.limit` bytes, whatever its size claimed.
std::string readFile(const std::filesystem::path& file, const ReadRules& rules);
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& file, const ReadRules& rules);

} // namespace QuorlaSystem
