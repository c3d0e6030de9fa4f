#include "CopyTree.h"
#include "ModeChange.h"
#include "OwnFolder.h"
#include "TreeWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

[[noreturn]] void copyFailed(const fs::path& from, const fs::path& to, int error) {
    throw fs::filesystem_error("cannot copy", from, to,
                               std::error_code(error, std::generic_category()));
}

// Copies the bytes [at, end) of `in` to the same place in `out`; returns 0 or errno.
int copyRange(int in, int out, off_t at, off_t end) {
    while (at < end) {
        off_t outAt = at;
        ssize_t n = copy_file_range(in, &at, out, &outAt, static_cast<std::size_t>(end - at), 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0; // the file shrank meanwhile
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            return errno;
        // No copy inside the kernel between these file systems: by hand.
        std::vector<char> buffer(1 << 18);
        while (at < end) {
            ssize_t got =
                pread(in, buffer.data(),
                      std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(end - at)), at);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return got < 0 ? errno : 0;
            for (ssize_t done = 0; done < got;) {
                ssize_t put = pwrite(out, buffer.data() + done,
                                     static_cast<std::size_t>(got - done), at + done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    return errno;
                done += put;
            }
            at += got;
        }
    }
    return 0;
}

// Copies the data of `in` to the empty file `out`, leaving holes as holes.
int copyData(int in, int out, off_t size) {
    off_t at = 0;
    while (at < size) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        if (data < 0)
            return errno;
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        if (int error = copyRange(in, out, data, std::min(hole, size)))
            return error;
        at = hole;
    }
    return ftruncate(out, size) == 0 ? 0 : errno;
}

// Copies one entry that is not a folder from `fromDir`/`name` to `toDir`/`name`.
void copyEntry(int fromDir, const char* fromName, int toDir, const char* toName,
               const struct stat& info, const fs::path& from, const fs::path& to) {
    if (S_ISLNK(info.st_mode)) {
        std::string target(static_cast<std::size_t>(info.st_size) + 1, '\0');
        ssize_t length = readlinkat(fromDir, fromName, target.data(), target.size());
        if (length < 0)
            copyFailed(from, to, errno);
        target.resize(std::min(static_cast<std::size_t>(length), target.size() - 1));
        if (symlinkat(target.c_str(), toDir, toName) != 0)
            copyFailed(from, to, errno);
        return;
    }
    if (!S_ISREG(info.st_mode))
        copyFailed(from, to, ENOTSUP);
    FileDescriptor in(openat(fromDir, fromName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        copyFailed(from, to, errno);
    FileDescriptor out(openat(toDir, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        copyFailed(from, to, errno);
    if (int error = copyData(in.get(), out.get(), info.st_size))
        copyFailed(from, to, error);
    if (fchmod(out.get(), info.st_mode & 07777) != 0)
        copyFailed(from, to, errno);
}

class Copier : public TreeVisitor {
  public:
    Copier(const fs::path& from, const fs::path& to, int toFd)
        : from_(from), to_(to), toFd_(toFd), copy_(toFd, to) {}

    bool enter(const WalkEntry& entry) override {
        const char* name = entry.name.c_str();
        if (!S_ISDIR(entry.info.st_mode)) {
            if (!linkToEarlierCopy(entry))
                copyEntry(entry.parentFd, name, copy_.fd(), name, entry.info, from_ / entry.path,
                          to_ / entry.path);
            return false;
        }
        // Writable until its contents are in; its own mode comes on leaving.
        if (mkdirat(copy_.fd(), name, S_IRWXU) != 0)
            failed(entry.path, errno);
        if (int error = copy_.down(entry.name))
            failed(entry.path, error);
        return true;
    }

    void leave(const WalkEntry& entry) override {
        copy_.up();
        if (int error =
                changeModeNoFollow(copy_.fd(), entry.name.c_str(), entry.info.st_mode & 07777))
            failed(entry.path, error);
    }

    void failed(const std::string& path, int error) override {
        copyFailed(from_ / path, to_ / path, error);
    }

  private:
    // A file with several names inside the tree is copied once; its other
    // names become links to that copy, so that the copy takes no more room
    // than the original. Returns false for the first name (to be copied).
    bool linkToEarlierCopy(const WalkEntry& entry) {
        if (!S_ISREG(entry.info.st_mode) || entry.info.st_nlink < 2)
            return false;
        auto [first, isFirst] =
            firstCopies_.try_emplace({entry.info.st_dev, entry.info.st_ino}, entry.path);
        if (isFirst)
            return false;
        if (linkat(toFd_, first->second.c_str(), copy_.fd(), entry.name.c_str(), 0) == 0)
            return true;
        if (errno == EMLINK)
            return false; // as many names as the file system allows: a copy of its own
        failed(entry.path, errno);
        return true;
    }

    fs::path from_, to_;
    int toFd_;
    FolderCursor copy_;
    std::map<std::pair<dev_t, ino_t>, std::string> firstCopies_; // relative paths
};

} // namespace

FileDescriptor copyFolder(const fs::path& from, int intoFd, const std::string& name,
                          const fs::path& to) {
    struct stat info {};
    if (lstat(from.c_str(), &info) != 0)
        copyFailed(from, to, errno);
    if (!S_ISDIR(info.st_mode))
        copyFailed(from, to, ENOTDIR);
    FileDescriptor copy;
    if (int error = makeOwnFolder(intoFd, name.c_str(), copy))
        copyFailed(from, to, error);
    {
        Copier copier(from, to, copy.get());
        walkTree(from, copier);
    }
    if (fchmod(copy.get(), info.st_mode & 07777) != 0)
        copyFailed(from, to, errno);
    return copy;
}

void copyItem(const fs::path& from, const fs::path& to) {
    struct stat info {};
    if (lstat(from.c_str(), &info) != 0)
        copyFailed(from, to, errno);
    if (S_ISDIR(info.st_mode))
        copyFolder(from, AT_FDCWD, to.string(), to);
    else
        copyEntry(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), info, from, to);
}

} // namespace QuorlaSystem
