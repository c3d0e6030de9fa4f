/*
 * Factory functions for PackageError, each pairing its Code with a fixed English message and any
 * detail the caller gives, plus the set of file names that excludedNames hands out.
 */
#include "WidgetPackage.h"

namespace QuorlaWidgetPackage {

using Code = PackageError::Code;

// The folder is appended exactly as the caller passed it, without normalising.
PackageError PackageError::notADirectory(const std::filesystem::path& folder) {
    return {Code::notADirectory, "Not a widget folder: " + folder.string()};
}
PackageError PackageError::missingManifest(const std::filesystem::path& folder) {
    return {Code::missingManifest, "Missing widget.json in " + folder.string()};
}
PackageError PackageError::invalidManifest(const std::string& reason) {
    return {Code::invalidManifest, "Invalid widget.json: " + reason};
}
PackageError PackageError::unsupportedVersion(std::uint32_t version) {
    return {Code::unsupportedVersion, "Unsupported .qwgt version " + std::to_string(version)};
}
PackageError PackageError::archiveFailed(const std::string& reason) {
    return {Code::archiveFailed, "Archive failed: " + reason};
}
PackageError PackageError::extractFailed(const std::string& reason) {
    return {Code::extractFailed, "Extract failed: " + reason};
}
PackageError PackageError::badMagic() {
    return {Code::badMagic, "Not a .qwgt file (bad magic)"};
}
PackageError PackageError::truncatedEnvelope() {
    return {Code::truncatedEnvelope, "Truncated .qwgt envelope"};
}
PackageError PackageError::decryptFailed() {
    return {Code::decryptFailed, "Failed to decrypt .qwgt payload"};
}
PackageError PackageError::encryptFailed() {
    return {Code::encryptFailed, "Failed to encrypt .qwgt payload"};
}
PackageError PackageError::emptyArchive() {
    return {Code::emptyArchive, "Archive contained no widget files"};
}

// The set is built once, on the first call, and each call returns a reference to that same set;
// names are matched exactly, so case matters.
const std::set<std::string>& excludedNames() {
    static const std::set<std::string> names{"data.json", "last-run.log", ".DS_Store"};
    return names;
}

} // namespace QuorlaWidgetPackage
