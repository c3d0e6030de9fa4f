// Temporaries nobody else may look into or change: folders are 0700 and
// files 0600 from the moment they exist, whatever the umask. The folder that
// is to hold them (the temporary directory) must exist: it is never made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace QuorlaSystem {

// Makes the new folder `path`, 0700. Throws filesystem_error naming the
// folder above when that is missing, else naming `path`.
void makePrivateFolder(const std::filesystem::path& path);

// Writes `data` to the new file `path`, 0600. Throws filesystem_error as
// makePrivateFolder does; what was written stays for the caller to remove.
void writePrivateFile(const std::filesystem::path& path, std::span<const std::uint8_t> data);

} // namespace QuorlaSystem
