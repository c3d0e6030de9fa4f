/*
 * Removes a file or a folder tree without following links. removeTree handles the top itself,
 * opening up its owner bits, then hands the inside to walkTree with a Remover. The Remover unlinks
 * non-folders on entry, opens up each folder's owner bits before it is descended, and removes each
 * folder on leaving it, once it is empty. Failures are collected, and only the first is thrown
 * after the walk.
 */
#include "RemoveTree.h"
#include "Errors.h"
#include "ModeChange.h"
#include "TreeWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

constexpr mode_t ownerAll = S_IRWXU;

class Remover : public TreeVisitor {
  public:
    explicit Remover(fs::path root) : root_(std::move(root)) {}

    bool enter(const WalkEntry& entry) override {
        if (!S_ISDIR(entry.info.st_mode)) {
            if (unlinkat(entry.parentFd, entry.name.c_str(), 0) != 0 && errno != ENOENT)
                failed(entry.path, errno);
            return false;
        }
        // Without owner read, write and search, the folder could be neither listed nor emptied;
        // the other bits are kept. Example: 0500 becomes 0700, and 0055 becomes 0755.
        if ((entry.info.st_mode & ownerAll) != ownerAll) {
            if (int error = changeModeNoFollow(entry.parentFd, entry.name.c_str(),
                                               (entry.info.st_mode | ownerAll) & 07777)) {
                failed(entry.path, error);
                return false;
            }
        }
        return true;
    }

    void leave(const WalkEntry& entry) override {
        if (unlinkat(entry.parentFd, entry.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            failed(entry.path, errno);
    }

    // Keeps only the first failure, named under the root; later ones are dropped so that the walk
    // goes on.
    void failed(const std::string& path, int error) override {
        if (!firstFailure_)
            firstFailure_ = fs::filesystem_error("cannot remove", root_ / path,
                                                 std::error_code(error, std::generic_category()));
    }

    void throwIfFailed() const {
        if (firstFailure_)
            throw *firstFailure_;
    }

  private:
    fs::path root_;
    std::optional<fs::filesystem_error> firstFailure_;
};

} // namespace

void removeTree(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throwErrno("cannot remove", path);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            throwErrno("cannot remove", path);
        return;
    }
    if ((info.st_mode & ownerAll) != ownerAll) {
        if (int error =
                changeModeNoFollow(AT_FDCWD, path.c_str(), (info.st_mode | ownerAll) & 07777)) {
            errno = error;
            throwErrno("cannot remove", path);
        }
    }
    Remover remover(path);
    walkTree(path, remover);
    remover.throwIfFailed();
    if (rmdir(path.c_str()) != 0 && errno != ENOENT)
        throwErrno("cannot remove", path);
}

} // namespace QuorlaSystem
