/*
 * Supplies the error category for Cause values, throws filesystem_error from errno, and tests
 * whether any entry exists at a path.
 */
#include "Errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

class CauseCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "quorla"; }
    std::string message(int value) const override {
        switch (static_cast<Cause>(value)) {
        case Cause::notRegularFile:
            return "Not a regular file";
        case Cause::tooLarge:
            return "File too large";
        case Cause::notTheSame:
            return "Replaced while in use";
        }
        // A value outside Cause falls out of the switch to here.
        return "Unknown error";
    }
};

} // namespace

const std::error_category& causeCategory() {
    // One shared category object, so error codes built by make_error_code compare equal by
    // category.
    static const CauseCategory category;
    return category;
}

std::error_code make_error_code(Cause cause) {
    return {static_cast<int>(cause), causeCategory()};
}

void throwErrno(const std::string& operation, const fs::path& path) {
    // errno is read when this runs, so call it straight after the failing call.
    throw fs::filesystem_error(operation, path, std::error_code(errno, std::generic_category()));
}

bool somethingAt(const fs::path& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link counts.
    return lstat(path.c_str(), &info) == 0;
}

} // namespace QuorlaSystem
