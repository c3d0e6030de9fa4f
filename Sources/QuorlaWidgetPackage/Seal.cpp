#include "Cipher.h"
#include "Envelope.h"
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

    TemporaryPath stagingRoot(freshTemporaryPath("qwgt-seal-"));
    fs::path staged = makeStagingCopy(folder, id, stagingRoot.path());
    Advert advert = readAdvert(staged / "widget.json", id);
    Bytes archive = tarGzip(stagingRoot.path(), id);

    // The share file is built in one buffer: envelope head, then the payload
    // sealed straight into it.
    Bytes data = envelopeHead(advert);
    data.reserve(data.size() + sealOverhead + archive.size());
    appendSealedPayload(data, archive);
    return {std::move(data), std::move(advert)};
}

} // namespace QuorlaWidgetPackage
