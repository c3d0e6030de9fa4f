#include "PrivateTemporaries.h"
#include "Errors.h"
#include "FileDescriptor.h"
#include "OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

// After creating `path` failed with `error`: names the folder that should
// have held it when that is what is missing, so that a wrong TMPDIR is
// named as such, never made.
[[noreturn]] void creationFailed(const std::string& operation, const fs::path& path, int error) {
    if (error == ENOENT || error == ENOTDIR) {
        fs::path above = path.parent_path();
        struct stat info {};
        if (stat(above.c_str(), &info) != 0)
            throwErrno(operation, above);
        if (!S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            throwErrno(operation, above);
        }
    }
    errno = error;
    throwErrno(operation, path);
}

} // namespace

void makePrivateFolder(const fs::path& path) {
    FileDescriptor folder;
    if (int error = makeOwnFolder(AT_FDCWD, path.c_str(), folder))
        creationFailed("cannot create", path, error);
}

void writePrivateFile(const fs::path& path, std::span<const std::uint8_t> data) {
    FileDescriptor out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        creationFailed("cannot write", path, errno);
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = write(out.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno("cannot write", path);
        written += static_cast<std::size_t>(n);
    }
    if (close(out.release()) != 0)
        throwErrno("cannot write", path);
}

} // namespace QuorlaSystem
