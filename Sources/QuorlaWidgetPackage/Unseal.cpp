#include "Cipher.h"
#include "Envelope.h"
#include "ExtractCheck.h"
#include "Install.h"
#include "PrivateTemporaries.h"
#include "Tar.h"
#include "TextRules.h"

#include "ReadFile.h"
#include "Temporaries.h"

#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::makePrivateFolder;

using QuorlaSystem::freshTemporaryPath;
using QuorlaSystem::readFileBytes;
using QuorlaSystem::TemporaryPath;

namespace {

// The first visible folder at the top of the unpacked archive, in listing
// order. Links, files and hidden entries do not count.
std::optional<fs::path> findWidgetFolder(const fs::path& workingFolder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(workingFolder)) {
        if (entry.path().filename().string().starts_with("."))
            continue;
        std::error_code ec;
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            return entry.path();
    }
    return std::nullopt;
}

// Unseals a share file whose buffer it may overwrite: the payload is
// decrypted in place.
UnsealResult unsealBuffer(Bytes& data, const fs::path& into,
                          const std::optional<std::string>& preferredID, bool replaceExisting) {
    ParsedEnvelope envelope = parseEnvelope(data);
    std::size_t payloadOffset = data.size() - envelope.ciphertext.size();
    auto archive = openPayloadInPlace(std::span(data).subspan(payloadOffset));

    TemporaryPath workingFolder(freshTemporaryPath("qwgt-extract-"));
    makePrivateFolder(workingFolder.path());
    untarGzip(archive, workingFolder.path());
    data = Bytes(); // the share file is not needed any more

    std::optional<fs::path> widget = findWidgetFolder(workingFolder.path());
    if (!widget)
        throw PackageError::emptyArchive();
    checkExtractedFolder(*widget);

    std::string candidate = preferredID                   ? *preferredID
                            : envelope.advert.has_value() ? envelope.advert->id
                                                          : widget->filename().string();
    // Only a widget about to be installed makes the folders it goes into.
    fs::create_directories(into);
    Installation installed = installFolder(*widget, into, sanitizeID(candidate), replaceExisting);
    return {into / installed.id, envelope.advert, installed.id, installed.oldWidgetLeft};
}

} // namespace

UnsealResult unseal(const Bytes& data, const fs::path& into,
                    const std::optional<std::string>& preferredID, bool replaceExisting) {
    Bytes copy = data;
    return unsealBuffer(copy, into, preferredID, replaceExisting);
}

UnsealResult unseal(const fs::path& file, const fs::path& into,
                    const std::optional<std::string>& preferredID, bool replaceExisting) {
    Bytes data = readFileBytes(file, {.limit = UINT64_MAX, .regularOnly = false});
    return unsealBuffer(data, into, preferredID, replaceExisting);
}

} // namespace QuorlaWidgetPackage
