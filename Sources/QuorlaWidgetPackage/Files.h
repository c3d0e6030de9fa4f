// File helpers of the library: fresh names, existence without following
// links, and the temporary directory's own entries.
#pragma once

#include <filesystem>
#include <string>

namespace QuorlaWidgetPackage {

// A fresh random UUID in canonical upper-case text form (8-4-4-4-12).
std::string makeUUID();

// True when anything, even a dangling symbolic link, is at `path`.
bool somethingAt(const std::filesystem::path& path);

// The platform's temporary directory joined with prefix + UUID + suffix.
std::filesystem::path freshTemporaryPath(const std::string& prefix, const std::string& suffix = "");

// Throws the filesystem_error for `errno` after an operation on `path`.
[[noreturn]] void throwErrno(const std::string& operation, const std::filesystem::path& path);

} // namespace QuorlaWidgetPackage
