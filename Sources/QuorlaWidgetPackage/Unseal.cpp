#include "Cipher.h"
#include "Envelope.h"
#include "ExtractCheck.h"
#include "Install.h"
#include "PrivateTemporaries.h"
#include "Tar.h"
#include "TextRules.h"
#include "UnpackBounds.h"

#include <sys/stat.h>

#include <algorithm>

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

// The widget folder at the top of the unpacked archive: its one folder
// (links do not count), which must hold a regular widget.json. Hidden
// folders count as folders but are never the widget.
fs::path findWidgetFolder(const fs::path& workingFolder) {
    std::vector<std::string> folders;
    std::optional<fs::path> widget;
    for (const fs::directory_entry& entry : fs::directory_iterator(workingFolder)) {
        std::error_code ec;
        if (!entry.is_directory(ec) || entry.is_symlink(ec))
            continue;
        std::string name = entry.path().filename().string();
        folders.push_back(name);
        if (!name.starts_with("."))
            widget = entry.path();
    }
    if (!widget)
        throw PackageError::emptyArchive();
    if (folders.size() > 1) {
        std::sort(folders.begin(), folders.end());
        std::string names;
        for (const std::string& name : folders)
            names += (names.empty() ? "" : ", ") + name;
        throw PackageError::extractFailed("the archive holds " + std::to_string(folders.size()) +
                                          " top-level folders (" + names +
                                          "); a share file holds one widget folder");
    }
    struct stat manifest {};
    if (lstat((*widget / "widget.json").c_str(), &manifest) != 0 || !S_ISREG(manifest.st_mode))
        throw PackageError::extractFailed(
            widget->filename().string() +
            ": no widget.json file in the folder; it is not a widget");
    return *widget;
}

// What the unpacking may take: the widget's bounds, and the room free in
// the temporary directory and, when it lies on another file system, in
// the store that the widget is then copied to.
UnpackLimits limitsFor(const fs::path& workingFolder, const fs::path& into) {
    UnpackLimits limits;
    limits.rooms.push_back(freeRoomFor(workingFolder));
    limits.rooms.back().where = workingFolder.parent_path();
    FreeRoom store = freeRoomFor(into);
    if (store.device != limits.rooms.back().device)
        limits.rooms.push_back(store);
    return limits;
}

// Unseals a share file whose buffer it may overwrite: the payload is
// decrypted in place.
UnsealResult unsealBuffer(Bytes& data, const fs::path& into,
                          const std::optional<std::string>& preferredID, bool replaceExisting) {
    ParsedEnvelope envelope = parseEnvelope(data);
    if (data.size() > maxShareFileBytes)
        refuseShareFileSize(data.size(), true);
    std::size_t payloadOffset = data.size() - envelope.ciphertext.size();
    auto archive = openPayloadInPlace(std::span(data).subspan(payloadOffset));

    TemporaryPath workingFolder(freshTemporaryPath("qwgt-extract-"));
    makePrivateFolder(workingFolder.path());
    untarGzip(archive, workingFolder.path(), limitsFor(workingFolder.path(), into));
    data = Bytes(); // the share file is not needed any more

    fs::path widget = findWidgetFolder(workingFolder.path());
    checkExtractedFolder(widget);

    std::string candidate = preferredID                   ? *preferredID
                            : envelope.advert.has_value() ? envelope.advert->id
                                                          : widget.filename().string();
    // Any id names a folder: one longer than a folder name may be is cut short.
    std::string id = shortenedID(sanitizeID(candidate));
    // Only a widget about to be installed makes the folders it goes into.
    fs::create_directories(into);
    Installation installed = installFolder(widget, into, id, replaceExisting);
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
    Bytes data = readShareFile(file);
    return unsealBuffer(data, into, preferredID, replaceExisting);
}

} // namespace QuorlaWidgetPackage
