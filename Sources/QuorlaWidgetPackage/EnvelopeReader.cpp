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

class ReadOnlyFile {
  public:
    explicit ReadOnlyFile(const fs::path& file) : file_(file) {
        fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throwErrno("cannot read", file);
    }
    ~ReadOnlyFile() { close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Fills `into` and returns how much it got: less only at the end.
    std::size_t read(std::span<std::uint8_t> into) {
        std::size_t got = 0;
        while (got < into.size()) {
            ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throwErrno("cannot read", file_);
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    // The size of a regular file; nothing for a pipe, a device and the like.
    std::optional<std::uint64_t> regularSize() const {
        struct stat info {};
        if (fstat(fd_, &info) != 0)
            throwErrno("cannot read", file_);
        if (!S_ISREG(info.st_mode))
            return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    }

  private:
    fs::path file_;
    int fd_ = -1;
};

} // namespace

std::optional<Advert> peekAdvert(const fs::path& file) {
    ReadOnlyFile in(file);
    std::uint8_t prefix[envelopePrefixSize];
    std::uint64_t headerLength = headerLengthIn(std::span(prefix, in.read(prefix)));

    // The header and the payload's first byte. A regular file shows at once
    // whether they are there; from anything else the buffer grows only with
    // what arrives, so a header length beyond the end costs nothing.
    const std::uint64_t wanted = headerLength + 1;
    if (auto size = in.regularSize(); size && *size < envelopePrefixSize + wanted)
        throw PackageError::truncatedEnvelope();
    Bytes header;
    while (header.size() < wanted) {
        std::size_t chunk = std::min<std::uint64_t>(wanted - header.size(),
                                                    std::max<std::size_t>(header.size(), 1 << 16));
        std::size_t at = header.size();
        header.resize(at + chunk);
        if (in.read(std::span(header).subspan(at)) < chunk)
            throw PackageError::truncatedEnvelope();
    }
    if (headerLength == 0)
        return std::nullopt;
    return decodeAdvert(std::span(header).first(headerLength));
}

} // namespace QuorlaWidgetPackage
