// Copying a file, a link or a folder tree: the staging copy of a seal, and
// the move of an unpacked widget into a store on another file system.
#pragma once

#include <filesystem>

namespace QuorlaSystem {

// Copies `from` to the new path `to`: a file with its mode and its holes
// (a sparse file takes no more room than the original), a symbolic link as
// a link, a folder with everything below it, each folder getting its own
// mode only once its contents are in (so read-only folders copy). Works
// with a bounded number of open descriptors. Throws filesystem_error naming
// the source and the copy of the entry that failed; what was copied stays.
void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace QuorlaSystem
