/*
 * Small filesystem helpers: random UUID names, an existence test that does not follow links, fresh
 * temporary paths, errno turned into an exception, whole-file reading and atomic writing.
 * writeFileAtomically writes into a hidden sibling named with makeUUID and renames it over the
 * target, while a TemporaryPath guard removes the sibling if anything throws first. readWholeFile
 * reads to end of file, whatever size fstat reported.
 */
#include "Files.h"
#include "FileDescriptor.h"
#include "Temporaries.h"
#include "WidgetPackage.h"

#include "Paths.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

std::string makeUUID() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool somethingAt(const fs::path& path) {
    struct stat info {};
    // Any lstat failure, including permission denied on a parent, reads as nothing there.
    return lstat(path.c_str(), &info) == 0;
}

fs::path freshTemporaryPath(const std::string& prefix, const std::string& suffix) {
    return QuorlaPaths::temporaryDirectory() / (prefix + makeUUID() + suffix);
}

// It reads the current errno, so it must be called before anything else can change it.
void throwErrno(const std::string& operation, const fs::path& path) {
    throw fs::filesystem_error(operation, path, std::error_code(errno, std::generic_category()));
}

Bytes readWholeFile(const fs::path& file) {
    FileDescriptor in(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno("cannot read", file);
    struct stat info {};
    if (fstat(in.get(), &info) != 0)
        throwErrno("cannot read", file);
    // Read straight into the buffer; it grows only when the file does.
    Bytes data(S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) + 1 : 1 << 16);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size())
            data.resize(data.size() * 2);
        ssize_t n = read(in.get(), data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("cannot read", file);
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
    return data;
}

void writeFileAtomically(const fs::path& to, std::span<const std::uint8_t> data, bool durable) {
    fs::path target = to;
    // A path with a trailing slash such as "dir/name/" has no filename, so "dir/name" is written
    // instead.
    if (!target.has_filename())
        target = target.parent_path();
    // A name of fixed length, so that any name a file can have can be written.
    fs::path side = target.parent_path() / (".qwgt-" + makeUUID());
    TemporaryPath guard(side);
    // O_EXCL never opens an existing name, so the sibling is always a new file; 0666 is further
    // limited by the umask.
    FileDescriptor out(open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0)
        throwErrno("cannot write", target);
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = write(out.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("cannot write", target);
        }
        written += static_cast<std::size_t>(n);
    }
    // With `durable`, the data reaches the disk before the rename makes it visible under the
    // target's name.
    if (durable && fdatasync(out.get()) != 0)
        throwErrno("cannot write", target);
    if (close(out.release()) != 0)
        throwErrno("cannot write", target);
    // rename replaces the target in one step, so readers see either the old content or the whole
    // new one.
    if (rename(side.c_str(), target.c_str()) != 0)
        throwErrno("cannot write", target);
    // After the rename the sibling name is gone, so the guard must not remove anything there.
    guard.release();
}

} // namespace QuorlaWidgetPackage
