/*
 * Creates run folders and authority files under a staging name, locks them with flock, and only
 * then renames them into place. It also sweeps the temporary directory for such entries whose lock
 * no process holds. makeLockedFolder and makeLockedFile do the creating. removeStale lists the
 * directory through one descriptor and passes each name to removeIfStale. That function checks the
 * name, owner, type and age, then opens the entry and tries the lock without waiting, so an entry
 * a live run holds fails the try and stays. removeStaleOnce limits the sweep to the first call in
 * a process.
 */
#include "Leftovers.h"

#include "Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaTest::Leftovers {

namespace {

constexpr std::string_view stagingSuffix = ".new";
// A staged entry younger than this may belong to a live run that has not yet locked or renamed it,
// so the sweep keeps it.
constexpr std::time_t stagingAgeSeconds = 60;

// Exactly 36 characters: hex digits of either case, with dashes at positions 8, 13, 18 and 23.
// Anything else makes the name not one of ours.
bool isUUID(std::string_view text) {
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (dash ? c != '-' : !hex)
            return false;
    }
    return true;
}

enum class Kind { None, RunFolder, Authority };

// What the entry `name` would be by its name, and whether it is staged.
Kind kindOf(std::string_view name, bool& staged) {
    // The suffix is taken off first, so "quorla-xauth-<UUID>.new" passes the same prefix and UUID
    // test as the final name, with staged set to true.
    staged = name.ends_with(stagingSuffix);
    if (staged)
        name.remove_suffix(stagingSuffix.size());
    for (auto [prefix, kind] :
         {std::pair{runFolderPrefix, Kind::RunFolder}, std::pair{authorityPrefix, Kind::Authority}})
        if (name.starts_with(prefix) && isUUID(name.substr(prefix.size())))
            return kind;
    return Kind::None;
}

fs::path staging(const fs::path& path) {
    return fs::path(path.native() + std::string(stagingSuffix));
}

// Gives `staged` its final name, never replacing what has that name.
bool moveIntoPlace(const fs::path& staged, const fs::path& path) {
    // RENAME_NOREPLACE makes the rename fail rather than replace an existing entry. Plain rename
    // is used only when errno is EINVAL or ENOSYS, meaning the flag is not supported.
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without that flag: the random names do not collide.
    return rename(staged.c_str(), path.c_str()) == 0;
}

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Removes the entry `name` of `directory` (an open descriptor) if it is a
// leftover of this user's ended run.
void removeIfStale(int directory, const fs::path& directoryPath, const char* name) {
    bool staged = false;
    Kind kind = kindOf(name, staged);
    if (kind == Kind::None)
        return;
    struct stat seen {};
    // The entry is looked at without following links, so a symbolic link carrying our name is
    // never judged by its target. An entry of another user, or one that cannot be looked at, is
    // left alone.
    if (fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || seen.st_uid != geteuid())
        return;
    if (kind == Kind::RunFolder ? !S_ISDIR(seen.st_mode) : !S_ISREG(seen.st_mode))
        return;
    if (staged && std::time(nullptr) - seen.st_mtime < stagingAgeSeconds)
        return;
    // O_NOFOLLOW and O_NONBLOCK keep the open from following a link or waiting if the entry was
    // swapped after fstatat. The device and inode check below catches any such swap.
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                (kind == Kind::RunFolder ? O_DIRECTORY : 0);
    int fd = openat(directory, name, flags);
    if (fd < 0)
        return;
    struct stat opened {};
    // The entry is the one looked at, and no run holds it.
    if (fstat(fd, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The lock stays held while removing and is released by the close below. Errors from
        // either removal are dropped.
        std::error_code ignored;
        if (kind == Kind::RunFolder)
            fs::remove_all(directoryPath / name, ignored);
        else
            unlinkat(directory, name, 0);
    }
    close(fd);
}

} // namespace

// The order matters: create the staged folder, lock it, then rename it. A sweeping run meanwhile
// sees only a young staged name, which it skips. On failure, errno is saved before close and rmdir
// can change it, and the staged folder is removed.
void makeLockedFolder(const fs::path& path) {
    const fs::path staged = staging(path);
    if (mkdir(staged.c_str(), 0700) != 0)
        fail("cannot create folder", path, errno);
    // The mode must not depend on the umask.
    chmod(staged.c_str(), 0700);
    int fd = open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || !moveIntoPlace(staged, path)) {
        int error = errno;
        if (fd >= 0)
            close(fd);
        rmdir(staged.c_str());
        fail("cannot create folder", path, error);
    }
    // `fd` stays open, and the lock held, until the process ends.
}

int makeLockedFile(const fs::path& path, std::string_view contents) {
    const fs::path staged = staging(path);
    // O_EXCL means an existing staged file is never reused. The contents must go out in a single
    // write, then the lock is taken, then the rename.
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    bool made =
        write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()) &&
        flock(fd, LOCK_EX) == 0 && moveIntoPlace(staged, path);
    if (!made) {
        // errno is saved across close and unlink, so the caller sees the first cause.
        int error = errno;
        close(fd);
        unlink(staged.c_str());
        errno = error;
        return -1;
    }
    return fd;
}

void removeStale(const fs::path& temporaryDirectory) {
    int directory = open(temporaryDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return;
    // The listing gets a duplicate descriptor because closedir closes the one it owns. directory
    // stays open for the fstatat, openat and unlinkat calls in removeIfStale.
    DIR* listing = fdopendir(fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (listing == nullptr) {
        close(directory);
        return;
    }
    while (dirent* entry = readdir(listing))
        removeIfStale(directory, temporaryDirectory, entry->d_name);
    closedir(listing);
    close(directory);
}

void removeStaleOnce() {
    static bool done = false;
    if (done)
        return;
    // done is set before the sweep, so every later call returns at once, whatever the first one
    // did.
    done = true;
    removeStale(QuorlaPaths::temporaryDirectory());
}

} // namespace QuorlaTest::Leftovers
