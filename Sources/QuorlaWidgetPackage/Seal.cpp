#include "Cipher.h"
#include "Envelope.h"
#include "SealCheck.h"
#include "Staging.h"
#include "Tar.h"

#include "Errors.h"
#include "Temporaries.h"

#include "Paths.h"

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

using QuorlaSystem::freshTemporaryPath;
using QuorlaSystem::somethingAt;
using QuorlaSystem::TemporaryPath;

SealResult seal(const fs::path& dir) {
    // "clock/", "clock/." and "/abs/clock" all name the widget clock.
    fs::path folder = QuorlaPaths::normalFolderPath(dir);
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw PackageError::notADirectory(folder);
    std::string id = folder.filename().string();
    if (!somethingAt(folder / "widget.json"))
        throw PackageError::missingManifest(folder);
    checkManifestLink(folder);

    TemporaryPath stagingRoot(freshTemporaryPath("qwgt-seal-"));
    fs::path staged = makeStagingCopy(folder, id, stagingRoot.path());
    checkStagedWidget(folder, staged);
    Advert advert = readAdvert(staged / "widget.json", id);

    // The share file is built in one buffer: envelope head, room for the
    // nonce, the archive as tar writes it, then sealed where it lies.
    Bytes data = envelopeHead(advert);
    std::size_t nonceAt = data.size();
    data.resize(nonceAt + nonceSize);
    tarGzipInto(data, stagingRoot.path(), id);
    data.reserve(data.size() + tagSize);
    sealPayloadInPlace(data, nonceAt);
    return {std::move(data), std::move(advert)};
}

} // namespace QuorlaWidgetPackage
