/*
 * Moves and closes owned descriptors; -1 marks none held.
 */
#include "FileDescriptor.h"

#include <unistd.h>

#include <utility>

namespace QuorlaSystem {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // A self-move keeps the descriptor, since release empties it before reset runs.
    reset(other.release());
    return *this;
}

int FileDescriptor::release() {
    return std::exchange(fd_, -1);
}

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0)
        close(fd_);
    fd_ = fd;
}

} // namespace QuorlaSystem
