// Archiving through the system tar: a folder to gzip-compressed tar bytes and
// back. Each call works through one temporary archive of its own, removed
// again on every way out.
#pragma once

#include "WidgetPackage.h"

#include <filesystem>
#include <span>
#include <string>

namespace QuorlaWidgetPackage {

inline constexpr const char* tarProgram = "/usr/bin/tar";

// The archive of `folderName` (an entry of `ofContentsIn`) and everything
// below it; member names begin with folderName + "/". Throws
// PackageError::archiveFailed with tar's complaint when tar fails.
Bytes tarGzip(const std::filesystem::path& ofContentsIn, const std::string& folderName,
              const char* program = tarProgram);

// Extracts `archive` into the existing folder `into`. Throws
// PackageError::extractFailed with tar's complaint when tar fails; what was
// extracted before the failure stays in `into`.
void untarGzip(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
               const char* program = tarProgram);

} // namespace QuorlaWidgetPackage
