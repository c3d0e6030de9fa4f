// Whole-file reads for the checker.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace QuorlaTest {

// The bytes of `path`, or nothing when it cannot be read for any reason.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

} // namespace QuorlaTest
