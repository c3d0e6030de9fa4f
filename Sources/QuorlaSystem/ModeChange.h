// Changing a mode without following links, so that nobody who may rename
// entries beside ours can turn the change onto a file of their choosing.
#pragma once

#include <sys/types.h>

namespace QuorlaSystem {

// Gives the entry `name` of the folder open as `dirFd` (AT_FDCWD: a path)
// the mode `mode`, through a descriptor opened with O_NOFOLLOW, never by
// name. A symbolic link keeps its own and its target's mode (ELOOP). For an
// entry its owner may not read, through a path-only descriptor of it.
// Returns 0 or errno.
int changeModeNoFollow(int dirFd, const char* name, mode_t mode);

} // namespace QuorlaSystem
