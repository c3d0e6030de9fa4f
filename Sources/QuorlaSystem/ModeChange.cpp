#include "ModeChange.h"
#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace QuorlaSystem {

int changeModeNoFollow(int dirFd, const char* name, mode_t mode) {
    FileDescriptor entry(
        openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (entry.get() >= 0)
        return fchmod(entry.get(), mode) == 0 ? 0 : errno;
    if (errno != EACCES)
        return errno;
    // Unreadable (a folder of mode 0000): a descriptor that only names the
    // entry, and the mode changed through the system's view of it, which
    // leads to that very inode whatever happens to the name meanwhile.
    entry.reset(openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (entry.get() < 0)
        return errno;
    struct stat info {};
    if (fstat(entry.get(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode))
        return ELOOP;
    std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    if (chmod(self.c_str(), mode) == 0)
        return 0;
    return errno == ENOENT ? EACCES : errno; // no /proc: the first cause stands
}

} // namespace QuorlaSystem
