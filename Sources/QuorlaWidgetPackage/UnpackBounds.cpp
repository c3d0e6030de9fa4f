/*
 * Finds the free room of file systems, writes byte counts for people, and checks an UnpackTally
 * against UnpackLimits, giving the first limit crossed as message text. freeRoomFor builds the
 * FreeRoom entries that exceededLimit compares against. inUnits serves describeSize and also the
 * fixed limits quoted in messages, where a whole figure drops ".0".
 */
#include "UnpackBounds.h"
#include "Errors.h"
#include "WidgetPackage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::throwErrno;

namespace {

// `bytes` in the largest binary unit that keeps it at least 1, with one
// decimal (to the nearest, or down); without it when `exactWhole` and the figure is a whole number.
std::string inUnits(std::uint64_t bytes, bool roundDown, bool exactWhole) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    unsigned __int128 unit = 1024;
    int which = 0;
    // The unit grows while bytes reach the next one, stopping at EiB; 128-bit arithmetic keeps
    // unit * 1024 from overflowing past 2^60.
    while (which < 5 && bytes >= unit * 1024) {
        unit *= 1024;
        ++which;
    }
    unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
    // For 1536 bytes, scaled is 15360 and unit 1024, so tenths is 15 and the text is "1.5 KiB".
    // Rounding to the nearest adds half a unit first.
    auto tenths =
        static_cast<std::uint64_t>(roundDown ? scaled / unit : (scaled + unit / 2) / unit);
    // Only an exact multiple of the unit counts as whole: 2^30 gives "1 GiB" rather than "1.0
    // GiB".
    if (exactWhole && scaled % (unit * 10) == 0)
        return std::to_string(tenths / 10) + " " + units[which];
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[which];
}

} // namespace

std::string describeSize(std::uint64_t bytes, bool roundDown) {
    return inUnits(bytes, roundDown, false);
}

FreeRoom freeRoomFor(const fs::path& folder) {
    fs::path existing = folder;
    struct statvfs info {};
    // On ENOENT or ENOTDIR it climbs to the parent until a folder exists. Any other error, or a
    // path with nothing left to strip, throws.
    while (statvfs(existing.c_str(), &info) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || !existing.has_relative_path())
            throwErrno("cannot find the free space of", existing);
        existing = existing.parent_path();
    }
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    FreeRoom room{folder, static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize, std::nullopt};
    if (info.f_files > 0) // file systems without a count of inodes report 0
        room.entries = info.f_favail;
    struct stat where {};
    // The device of the existing ancestor lets callers tell whether two folders share a file
    // system.
    if (stat(existing.c_str(), &where) != 0)
        throwErrno("cannot find the free space of", existing);
    room.device = where.st_dev;
    return room;
}

void refuseShareFileSize(std::uint64_t bytes, bool known) {
    throw PackageError::extractFailed(
        std::string("the share file is ") + (known ? "" : "over ") + describeSize(bytes) +
        ", more than the " + inUnits(maxShareFileBytes, true, true) + " that a widget of at most " +
        inUnits(maxWidgetBytes, true, true) + " seals to");
}

std::optional<std::string> exceededLimit(const UnpackTally& tally, const UnpackLimits& limits,
                                         bool complete) {
    // An incomplete tally only bounds the archive from below, hence "over".
    const std::string to = complete ? " " : " over ";
    if (tally.bytes > limits.bytes)
        return "the widget unpacks to" + to + describeSize(tally.bytes) + ", more than the " +
               inUnits(limits.bytes, true, true) + " a widget may hold";
    if (tally.entries > limits.entries)
        return "the widget holds" + to + std::to_string(tally.entries) +
               " entries, more than the " + std::to_string(limits.entries) + " a widget may hold";
    // Checked in order: bytes, entries, then each room's bytes and inodes. Free space is rounded
    // down so that it is never overstated.
    for (const FreeRoom& room : limits.rooms) {
        if (tally.room > room.bytes)
            return "No space left on " + room.where.string() + ": the widget needs" + to +
                   describeSize(tally.room) + ", only " + describeSize(room.bytes, true) +
                   " are free there";
        if (room.entries && tally.entries > *room.entries)
            return "No space left on " + room.where.string() + ": the widget needs" + to +
                   std::to_string(tally.entries) + " entries, only " +
                   std::to_string(*room.entries) + " are free there";
    }
    return std::nullopt;
}

} // namespace QuorlaWidgetPackage
