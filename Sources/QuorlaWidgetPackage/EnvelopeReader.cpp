// Reading a share file's envelope from disk without its payload: the fixed
// prefix, the header it announces and one byte to show that a payload exists.
#include "Envelope.h"
#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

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

    // The header and the payload's first byte. A regular file shows at once
    // whether they are there; from anything else the buffer grows only with
    // what arrives, so a header length beyond the end costs nothing.
    const std::uint64_t wanted = headerLength + 1;
    if (auto size = knownSize(fd, file, envelopePrefixSize);
        size && *size < envelopePrefixSize + wanted)
        throw PackageError::truncatedEnvelope();
    Bytes header;
    while (header.size() < wanted) {
        std::size_t chunk = std::min<std::uint64_t>(wanted - header.size(),
                                                    std::max<std::size_t>(header.size(), 1 << 16));
        std::size_t at = header.size();
        header.resize(at + chunk);
        if (readUpTo(fd, std::span(header).subspan(at), file) < chunk)
            throw PackageError::truncatedEnvelope();
    }
    if (headerLength == 0)
        return std::nullopt;
    return decodeAdvert(std::span(header).first(headerLength));
}

std::optional<Advert> peekAdvert(const fs::path& file) {
    struct OpenFile {
        int fd;
        ~OpenFile() {
            if (fd >= 0)
                close(fd);
        }
    } in{open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        throwErrno("cannot read", file);
    return peekAdvert(in.fd, file);
}

} // namespace QuorlaWidgetPackage
