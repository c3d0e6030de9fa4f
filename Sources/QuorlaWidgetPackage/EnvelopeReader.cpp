
#include "Errors.h"
#include "FileDescriptor.h"
// Reading a share file's envelope from disk without its payload: the fixed
// prefix, the header it announces and one byte to show that a payload exists.
#include "Envelope.h"
#include "UnpackBounds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::FileDescriptor;
using QuorlaSystem::throwErrno;

namespace {

// Fills `into` from `fd` and returns how much it got: less only at the end.
std::size_t readUpTo(int fd, std::span<std::uint8_t> into, const fs::path& file) {
    std::size_t got = 0;
    while (got < into.size()) {
        ssize_t n = read(fd, into.data() + got, into.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwErrno("cannot read", file);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// The size of a regular file when it can be believed: files of /proc and the
// like call themselves regular and empty whatever they hold.
std::optional<std::uint64_t> knownSize(int fd, const fs::path& file, std::uint64_t alreadyRead) {
    struct stat info {};
    if (fstat(fd, &info) != 0)
        throwErrno("cannot read", file);
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) < alreadyRead)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

} // namespace

std::optional<Advert> peekAdvert(int fd, const fs::path& file) {
    std::uint8_t prefix[envelopePrefixSize];
    std::uint64_t headerLength = headerLengthIn(std::span(prefix, readUpTo(fd, prefix, file)));

    // The header and the payload's first byte must be there. A regular file
    // shows it at once; anything else is read to find out, a piece at a
    // time, so neither a header length beyond the end nor a long header
    // takes memory of its size.
    const std::optional<std::uint64_t> size = knownSize(fd, file, envelopePrefixSize);
    if (size && *size < envelopePrefixSize + headerLength + 1)
        throw PackageError::truncatedEnvelope();
    std::uint64_t unread = headerLength;
    auto readHeader = [&](std::span<std::uint8_t> into) -> std::size_t {
        into = into.first(std::min<std::uint64_t>(into.size(), unread));
        if (readUpTo(fd, into, file) < into.size())
            throw PackageError::truncatedEnvelope();
        unread -= into.size();
        return into.size();
    };
    std::optional<Advert> advert;
    if (headerLength > 0)
        advert = decodeAdvert(readHeader);
    if (!size) {
        // The decoder stops at the first fault: the rest of the header and a
        // payload byte still have to arrive.
        std::uint8_t rest[1 << 12];
        while (unread > 0)
            readHeader(rest);
        if (readUpTo(fd, std::span(rest, 1), file) == 0)
            throw PackageError::truncatedEnvelope();
    }
    return advert;
}

std::optional<Advert> peekAdvert(const fs::path& file) {
    FileDescriptor in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno("cannot read", file);
    return peekAdvert(in.get(), file);
}

} // namespace QuorlaWidgetPackage

namespace QuorlaWidgetPackage {

Bytes readShareFile(const fs::path& file) {
    FileDescriptor in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno("cannot read", file);
    Bytes data(envelopePrefixSize);
    data.resize(readUpTo(in.get(), data, file));
    headerLengthIn(data);
    if (std::optional<std::uint64_t> size = knownSize(in.get(), file, data.size())) {
        if (*size > maxShareFileBytes)
            refuseShareFileSize(*size, true);
        data.resize(static_cast<std::size_t>(*size) + 1); // one more shows a file that grew
    } else {
        data.resize(1 << 20);
    }
    std::size_t used = envelopePrefixSize;
    for (;;) {
        std::size_t got = readUpTo(in.get(), std::span(data).subspan(used), file);
        used += got;
        if (used < data.size())
            break;
        if (used > maxShareFileBytes)
            refuseShareFileSize(used, false);
        data.resize(std::min<std::size_t>(data.size() * 2, maxShareFileBytes + 1));
    }
    data.resize(used);
    return data;
}

} // namespace QuorlaWidgetPackage
