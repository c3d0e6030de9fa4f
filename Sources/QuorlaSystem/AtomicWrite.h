// Writing a file so that readers see either the old file or the whole new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace QuorlaSystem {

// Writes `data` to `to` through a side file of fixed-length name beside it
// (".qwgt-<UUID>", so that any name a file may have can be written), made
// 0600 and registered for removal on a stop signal. The side file is
// flushed to disk first when `durable`, given the mode a new file gets
// under the umask, then renamed over `to`; on every failure it is removed
// and filesystem_error naming `to` is thrown.
void writeFileAtomically(const std::filesystem::path& to, std::span<const std::uint8_t> data,
                         bool durable = true);
void writeFileAtomically(const std::filesystem::path& to, std::string_view data,
                         bool durable = true);

// The process's file-creation mask, read without changing it.
mode_t currentUmask();

} // namespace QuorlaSystem
