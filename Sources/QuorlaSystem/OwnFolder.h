// A folder we made, held by its descriptor: in a folder that others may
// write, its name can be taken away and given to something else at any
// moment, the descriptor cannot.
#pragma once

#include "FileDescriptor.h"

#include <string>

namespace QuorlaSystem {

// Makes the folder `name` in the folder open as `dirFd` (AT_FDCWD: a path),
// mode 0700 whatever the umask, and opens it into `folder` without
// following a link. What is opened must be ours and empty, else it is not
// the folder just made (EEXIST). Returns 0 or errno.
int makeOwnFolder(int dirFd, const char* name, FileDescriptor& folder);

// True when `name` in the folder open as `dirFd` still is the folder open
// as `fd` (the same device and inode), not a link or anything else.
bool stillNamed(int fd, int dirFd, const std::string& name);

} // namespace QuorlaSystem
