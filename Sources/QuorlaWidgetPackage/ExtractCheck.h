// What a share file from a stranger may not plant in the widget store.
#pragma once

#include <filesystem>
#include <string>

namespace QuorlaWidgetPackage {

// Checks an extracted widget folder before it is installed, with a bounded
// number of open descriptors whatever its depth. First gives every entry
// but links the same safe mode, whoever unseals: the owner may read and
// write files and read, write and search folders; nobody else may write;
// set-user-ID and set-group-ID bits go; executable bits stay. Then throws
// PackageError::extractFailed naming the entry when the folder holds a
// symbolic link that is absolute or whose target, followed from where it
// stands through any links on the way, ever climbs above the folder; a hard
// link to a file outside it; or a device, FIFO or socket.
void checkExtractedFolder(const std::filesystem::path& folder);

} // namespace QuorlaWidgetPackage

namespace QuorlaWidgetPackage {

enum class LinkEnd { inside, outside, unresolvable };

// Where the symbolic link at `path` (relative to the folder open as
// `rootFd`) with `target` leads: followed one name at a time from where it
// stands, every link met on the way replaced by its own target. Climbing
// above the folder is leaving it, even to come back in by its name.
LinkEnd whereLinkLeads(int rootFd, const std::string& path, const std::string& target);

} // namespace QuorlaWidgetPackage
