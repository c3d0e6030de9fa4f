/*
 * Writes a whole buffer to a freshly named side file in the target's folder and renames it over
 * the target, so readers see either the old content or the new. A TemporaryPath guard holds the
 * side name until the rename succeeds.
 */
#include "AtomicWrite.h"
#include "Errors.h"
#include "FileDescriptor.h"
#include "Temporaries.h"
#include "UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace QuorlaSystem {

mode_t currentUmask() {
    // Reads the mask from /proc/self/status, because umask() can only be read by setting it.
    // "Umask:\t0022" parses in base 8 to 022.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    // Used when no Umask line is found: umask sets and returns together, so the old value is put
    // back at once.
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}

void writeFileAtomically(const fs::path& to, std::span<const std::uint8_t> data, bool durable) {
    fs::path target = to;
    // A target written as "dir/f/" is treated as "dir/f".
    if (!target.has_filename())
        target = target.parent_path();
    fs::path side = target.parent_path() / (".qwgt-" + makeUUID());
    TemporaryPath guard(side);
    FileDescriptor out(
        open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0)
        throwErrno("cannot write", target);
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop resumes at the offset reached and retries
    // on EINTR.
    while (written < data.size()) {
        ssize_t n = write(out.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("cannot write", target);
        }
        written += static_cast<std::size_t>(n);
    }
    if (durable && fdatasync(out.get()) != 0)
        throwErrno("cannot write", target);
    // With umask 022 this gives 0644.
    if (fchmod(out.get(), 0666 & ~currentUmask()) != 0)
        throwErrno("cannot write", target);
    // Releasing first keeps the destructor from closing again, and a close failure is still
    // reported before the rename.
    if (close(out.release()) != 0)
        throwErrno("cannot write", target);
    if (rename(side.c_str(), target.c_str()) != 0)
        throwErrno("cannot write", target);
    guard.release();
}

void writeFileAtomically(const fs::path& to, std::string_view data, bool durable) {
    writeFileAtomically(
        to, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), durable);
}

} // namespace QuorlaSystem
