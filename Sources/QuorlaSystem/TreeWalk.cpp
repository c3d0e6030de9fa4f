/*
 * Walks a folder tree depth first through one moving descriptor. FolderCursor holds that
 * descriptor and the stat of each folder above it: down opens a child with O_NOFOLLOW, and up
 * opens ".." and checks it against the recorded stat. walkTree stats each entry without following
 * links and calls enter, descending only when enter returns true and the entry is a folder. It
 * calls leave once the folder's contents are done.
 */
#include "TreeWalk.h"
#include "Errors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Names in a folder, "." and ".." left out; throws naming `path`.
std::vector<std::string> listFolder(int fd, const fs::path& path) {
    // A descriptor of its own, so that closing the listing leaves `fd` open.
    int copy = openat(fd, ".", folderFlags);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (!dir) {
        int error = errno;
        if (copy >= 0)
            close(copy);
        errno = error;
        throwErrno("cannot list", path);
    }
    std::vector<std::string> names;
    // errno is cleared before each readdir because a null return means either the end or an error,
    // and only errno tells them apart.
    errno = 0;
    while (const struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
        errno = 0;
    }
    int error = errno;
    closedir(dir);
    if (error != 0) {
        errno = error;
        throwErrno("cannot list", path);
    }
    return names;
}

} // namespace

FolderCursor::FolderCursor(const fs::path& root)
    : fd_(open(root.c_str(), folderFlags)), root_(root) {
    if (fd_.get() < 0)
        throwErrno("cannot open", root);
}

FolderCursor::FolderCursor(int fd, const fs::path& root)
    : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)), root_(root) {
    if (fd_.get() < 0)
        throwErrno("cannot open", root);
}

int FolderCursor::down(const std::string& name) {
    struct stat here {};
    if (fstat(fd_.get(), &here) != 0)
        return errno;
    FileDescriptor child(openat(fd_.get(), name.c_str(), folderFlags));
    if (child.get() < 0)
        return errno;
    // The current folder's stat is pushed only after the child opened, so a failed down leaves the
    // cursor unchanged.
    above_.push_back(here);
    fd_ = std::move(child);
    return 0;
}

void FolderCursor::up() {
    FileDescriptor parent(openat(fd_.get(), "..", folderFlags));
    struct stat info {};
    // If ".." is not the folder recorded on the way down, a folder was moved during the walk and
    // going on would act on another tree; ESTALE reports that.
    if (parent.get() < 0 || fstat(parent.get(), &info) != 0 || !sameFile(info, above_.back())) {
        errno = parent.get() < 0 ? errno : ESTALE;
        throwErrno("a folder was moved while walking", root_);
    }
    above_.pop_back();
    fd_ = std::move(parent);
}

void walkTree(const fs::path& root, TreeVisitor& visitor) {
    FolderCursor cursor(root);
    // Each folder gone into, with the names in it still to visit; listing a
    // folder whole before going deeper keeps one descriptor open at a time.
    struct Level {
        std::vector<std::string> pending;
        std::string name, path;
        struct stat info;
    };
    std::vector<Level> levels;
    levels.push_back({listFolder(cursor.fd(), root), "", "", {}});
    for (;;) {
        if (levels.back().pending.empty()) {
            if (levels.size() == 1)
                return;
            Level done = std::move(levels.back());
            levels.pop_back();
            cursor.up();
            // leave gets the parent's descriptor, so the visitor can act on the finished folder by
            // name.
            visitor.leave({cursor.fd(), done.name, done.info, done.path});
            continue;
        }
        Level& level = levels.back();
        // Names are taken from the back, so each folder's entries are visited in reverse listing
        // order.
        std::string name = std::move(level.pending.back());
        level.pending.pop_back();
        std::string path = level.path.empty() ? name : level.path + "/" + name;
        struct stat info {};
        if (fstatat(cursor.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                visitor.failed(path, errno);
            continue;
        }
        if (!visitor.enter({cursor.fd(), name, info, path}) || !S_ISDIR(info.st_mode))
            continue;
        if (int error = cursor.down(name)) {
            visitor.failed(path, error);
            continue;
        }
        std::vector<std::string> names;
        try {
            names = listFolder(cursor.fd(), root / path);
        } catch (const fs::filesystem_error& error) {
            // Steps back out so that the cursor stays on the level whose pending names come next.
            cursor.up();
            visitor.failed(path, error.code().value());
            continue;
        }
        levels.push_back({std::move(names), std::move(name), std::move(path), info});
    }
}

} // namespace QuorlaSystem
