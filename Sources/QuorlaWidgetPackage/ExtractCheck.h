// What a share file from a stranger may not plant in the widget store.
#pragma once

#include <filesystem>

namespace QuorlaWidgetPackage {

// Checks an extracted widget folder before it is installed. Throws
// PackageError::extractFailed naming the entry when it holds a symbolic link
// that leads outside the folder, a hard link to a file outside it, or a
// device, FIFO or socket. Clears set-user-ID and set-group-ID bits.
void checkExtractedFolder(const std::filesystem::path& folder);

} // namespace QuorlaWidgetPackage
