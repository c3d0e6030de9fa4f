// How the system layer reports failures: std::filesystem::filesystem_error
// naming the path, with an errno or one of the few causes of its own.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace QuorlaSystem {

// Causes that no errno describes.
enum class Cause {
    notRegularFile = 1, // a FIFO, device, socket or folder where a file was wanted
    tooLarge,           // more bytes than the reader's limit
    notTheSame,         // a name no longer leads to what was made there
};
const std::error_category& causeCategory();
std::error_code make_error_code(Cause cause);

// Throws the filesystem_error for `errno` after `operation` on `path`.
[[noreturn]] void throwErrno(const std::string& operation, const std::filesystem::path& path);

// True when anything, even a dangling symbolic link, is at `path`.
bool somethingAt(const std::filesystem::path& path);

} // namespace QuorlaSystem

template <> struct std::is_error_code_enum<QuorlaSystem::Cause> : std::true_type {};
