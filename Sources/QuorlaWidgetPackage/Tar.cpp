#include "Tar.h"
#include "Unicode.h"

#include "AtomicWrite.h"
#include "ChildProcess.h"
#include "Errors.h"
#include "PrivateTemporaries.h"
#include "ReadFile.h"
#include "Temporaries.h"

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::writePrivateFile;

using QuorlaSystem::ChildResult;
using QuorlaSystem::freshTemporaryPath;
using QuorlaSystem::readFileBytes;
using QuorlaSystem::runChild;
using QuorlaSystem::TemporaryPath;
using QuorlaSystem::writeFileAtomically;

namespace {

// Why tar failed: its standard error as written, or "tar exit N" when that
// is empty or not UTF-8.
std::string failureText(const ChildResult& result) {
    if (!result.standardError.empty() && QuorlaText::isUTF8(result.standardError))
        return result.standardError;
    return "tar exit " + std::to_string(result.status.value);
}

} // namespace

Bytes tarGzip(const fs::path& ofContentsIn, const std::string& folderName, const char* program) {
    TemporaryPath archive(freshTemporaryPath("qwgt-", ".tgz"));
    writePrivateFile(archive.path(), {}); // tar writes into it and keeps its mode
    // "--" keeps a folder named like an option ("-x", "--to-command=...") a
    // name; "--force-local" keeps a temporary path with a colon a local file.
    ChildResult result = runChild({program, "-czf", archive.path().string(), "--force-local", "-C",
                                   ofContentsIn.string(), "--", folderName});
    if (!result.status.succeeded())
        throw PackageError::archiveFailed(failureText(result));
    return readFileBytes(archive.path(), {.limit = UINT64_MAX, .followFinalLink = false});
}

void untarGzip(std::span<const std::uint8_t> archive, const fs::path& into, const char* program) {
    TemporaryPath file(freshTemporaryPath("qwgt-", ".tgz"));
    writePrivateFile(file.path(), archive);
    // Extracted files belong to the user who unseals, never to an owner
    // named inside a share file from someone else, and get their modes the
    // same way for root as for anybody else.
    ChildResult result = runChild({program, "-xzf", file.path().string(), "--force-local", "-C",
                                   into.string(), "--no-same-owner", "--no-same-permissions"});
    if (!result.status.succeeded())
        throw PackageError::extractFailed(failureText(result));
}

} // namespace QuorlaWidgetPackage
