/*
 * Reads a whole file into a string or a byte vector through one template, and refuses it once it
 * holds more than the limit. The descriptor is opened without blocking and checked with fstat for
 * its type and claimed size, then switched back to blocking reads. It is read into a buffer sized
 * from that claim, which doubles as needed up to one byte past the limit.
 */
#include "ReadFile.h"
#include "Errors.h"
#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

constexpr const char* operation = "cannot read";

template <typename Buffer> Buffer readBounded(const fs::path& file, const ReadRules& rules) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (!rules.followFinalLink)
        flags |= O_NOFOLLOW;
    FileDescriptor in(open(file.c_str(), flags));
    if (in.get() < 0)
        throwErrno(operation, file);
    struct stat info {};
    if (fstat(in.get(), &info) != 0)
        throwErrno(operation, file);
    const bool regular = S_ISREG(info.st_mode);
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        throwErrno(operation, file);
    }
    if (!regular && rules.regularOnly)
        throw fs::filesystem_error(operation, file, Cause::notRegularFile);
    if (regular && static_cast<std::uint64_t>(info.st_size) > rules.limit)
        throw fs::filesystem_error(operation, file, Cause::tooLarge);
    // Opened without blocking so that a FIFO cannot hold the open; reads block.
    fcntl(in.get(), F_SETFL, fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

    // Read straight into the buffer; it grows only when the file does, and
    // never by more than the limit allows (one byte beyond tells it is over).
    const std::uint64_t most = rules.limit + (rules.limit < UINT64_MAX ? 1 : 0);
    Buffer data;
    // A regular file starts at its claimed size plus one, so that reaching the end needs no
    // growth; anything else starts at 64 KiB, and both are capped at `most`. Example: a 100-byte
    // file under a limit of 1000 gets 101 bytes.
    data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
        regular ? static_cast<std::uint64_t>(info.st_size) + 1 : 1 << 16, most)));
    std::size_t used = 0;
    for (;;) {
        // A full buffer of `most` bytes means the file went past the limit; otherwise the buffer
        // doubles. Example with limit 10: `most` is 11, and at 11 bytes read it throws tooLarge.
        if (used == data.size()) {
            if (used >= most)
                throw fs::filesystem_error(operation, file, Cause::tooLarge);
            data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(used * 2, most)));
        }
        ssize_t n = read(in.get(), data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(operation, file);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    if (used > rules.limit)
        throw fs::filesystem_error(operation, file, Cause::tooLarge);
    data.resize(used);
    return data;
}

} // namespace

std::string readFile(const fs::path& file, const ReadRules& rules) {
    return readBounded<std::string>(file, rules);
}

std::vector<std::uint8_t> readFileBytes(const fs::path& file, const ReadRules& rules) {
    return readBounded<std::vector<std::uint8_t>>(file, rules);
}

} // namespace QuorlaSystem
