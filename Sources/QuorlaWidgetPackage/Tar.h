// Archiving through the system tar: a folder to gzip-compressed tar bytes and
// back. The archive passes through a pipe, never through a temporary file.
#pragma once

#include "UnpackBounds.h"
#include "WidgetPackage.h"

#include <filesystem>
#include <span>
#include <string>

namespace QuorlaWidgetPackage {

inline constexpr const char* tarProgram = "/usr/bin/tar";

// Appends to `out` the archive of `folderName` (an entry of `ofContentsIn`)
// and everything below it; member names begin with folderName + "/".
// Throws PackageError::archiveFailed with tar's complaint when tar fails.
void tarGzipInto(Bytes& out, const std::filesystem::path& ofContentsIn,
                 const std::string& folderName, const char* program = tarProgram);

// As above, into a buffer of its own.
Bytes tarGzip(const std::filesystem::path& ofContentsIn, const std::string& folderName,
              const char* program = tarProgram);

// Extracts `archive` into the existing folder `into`, decompressing it here
// and reading every header before tar does: an archive that unpacks to more
// than `limits` allow is refused before tar writes the member that crosses
// them (before tar starts, when the gzip trailer already says so), as is one
// whose headers cannot be read the way tar reads them. Throws
// PackageError::extractFailed naming the figure and the limit, or with
// tar's complaint (at most 4 KB of it) when tar fails; what was extracted
// before the failure stays in `into`.
void untarGzip(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
               const UnpackLimits& limits = {}, const char* program = tarProgram);

} // namespace QuorlaWidgetPackage
