/*
 * Makes a folder and checks, through a descriptor opened without following links, that the name
 * still bears that folder, owned by the effective user and empty. stillNamed compares a held
 * descriptor's device and inode with whatever a name now points at.
 */
#include "OwnFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace QuorlaSystem {

namespace {

// Opens a descriptor of its own so that closedir leaves `fd` open; if that open fails, the folder
// counts as not empty.
bool isEmptyFolder(int fd) {
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (!dir) {
        if (copy >= 0)
            close(copy);
        return false;
    }
    bool empty = true;
    while (const struct dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    closedir(dir);
    return empty;
}

} // namespace

int makeOwnFolder(int dirFd, const char* name, FileDescriptor& folder) {
    if (mkdirat(dirFd, name, S_IRWXU) != 0)
        return errno;
    FileDescriptor fd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0)
        return errno;
    if (info.st_uid != geteuid() || !isEmptyFolder(fd.get()))
        return EEXIST;
    // The umask may have taken bits of the owner's own.
    if ((info.st_mode & 07777) != S_IRWXU && fchmod(fd.get(), S_IRWXU) != 0)
        return errno;
    // `folder` takes the descriptor only on success, and every error leaves it as it was.
    folder = std::move(fd);
    return 0;
}

bool stillNamed(int fd, int dirFd, const std::string& name) {
    struct stat held {
    }, named{};
    return fstat(fd, &held) == 0 &&
           fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace QuorlaSystem
