// How much a widget may hold, and the room an unpacking may take on the
// file systems it writes to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace QuorlaWidgetPackage {

inline constexpr std::uint64_t maxWidgetBytes = std::uint64_t{1} << 30; // 1 GiB of file data
inline constexpr std::uint64_t maxWidgetEntries = 100000;
// A widget within those bounds never seals to more than this: its archive
// is its data, a header of at least 512 bytes per entry and padding, and
// gzip adds almost nothing to data it cannot compress.
inline constexpr std::uint64_t maxShareFileBytes = maxWidgetBytes + (std::uint64_t{1} << 29);

// What an archive unpacks to, added up from its headers.
struct UnpackTally {
    std::uint64_t entries = 0; // files, folders and links
    std::uint64_t bytes = 0;   // the data of every member (long names and extended headers whole)
    std::uint64_t room = 0;    // an estimate of the disk space the members take
};

// The free space of one file system that an unpacking writes to.
struct FreeRoom {
    std::filesystem::path where; // a folder on it, as the user named it
    std::uint64_t bytes = 0;
    std::optional<std::uint64_t> entries; // free inodes, when the file system counts them
    std::uint64_t device = 0;             // which file system it is
};

struct UnpackLimits {
    std::uint64_t bytes = maxWidgetBytes;
    std::uint64_t entries = maxWidgetEntries;
    std::vector<FreeRoom> rooms;
};

// The free room of the file system that holds `folder`, or its nearest
// existing parent when it does not exist yet. Throws filesystem_error.
FreeRoom freeRoomFor(const std::filesystem::path& folder);

// The share file's size refused: larger than any widget within the bounds
// seals to. `known` says whether `bytes` is its whole size or as much as
// was read of it.
[[noreturn]] void refuseShareFileSize(std::uint64_t bytes, bool known);

// Why `tally` does not fit `limits`, as the end of an error message
// ("the widget unpacks to 2.0 GiB, more than the 1 GiB a widget may hold");
// absent when it fits. `complete` says whether the tally covers the whole
// archive or stops short of it.
std::optional<std::string> exceededLimit(const UnpackTally& tally, const UnpackLimits& limits,
                                         bool complete = true);

// A size for people: "812 bytes", "3.4 MiB", "2.0 GiB"; rounded to the
// nearest tenth, or down when `roundDown`.
std::string describeSize(std::uint64_t bytes, bool roundDown = false);

} // namespace QuorlaWidgetPackage
