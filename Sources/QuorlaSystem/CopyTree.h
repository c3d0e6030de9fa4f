// Copying a file, a link or a folder tree: the staging copy of a seal, and
// the move of an unpacked widget into a store on another file system.
#pragma once

#include "FileDescriptor.h"

#include <filesystem>
#include <string>

namespace QuorlaSystem {

// Copies `from` to the new path `to`: a file with its mode and its holes
// (a sparse file takes no more room than the original), a symbolic link as
// a link, a folder with everything below it, each folder getting its own
// mode only once its contents are in (so read-only folders copy), and a
// file with several names in the folder once, its other names hard links
// to that copy. Modes are changed through descriptors only. Works with a
// bounded number of open descriptors. Throws filesystem_error naming the
// source and the copy of the entry that failed; what was copied stays.
void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies the folder `from` as copyItem does, to the new folder `name` in the
// folder open as `intoFd` (`to` names it in messages), and returns the copy
// open: made 0700 and opened at once, so that the copy goes on in the
// folder made even when somebody renames it meanwhile.
FileDescriptor copyFolder(const std::filesystem::path& from, int intoFd, const std::string& name,
                          const std::filesystem::path& to);

} // namespace QuorlaSystem
