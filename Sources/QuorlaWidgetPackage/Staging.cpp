#include "Staging.h"
#include "TextRules.h"

#include "AtomicWrite.h"
#include "CopyTree.h"
#include "Errors.h"
#include "ModeChange.h"
#include "PrivateTemporaries.h"
#include "ReadFile.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>

namespace fs = std::filesystem;
using nlohmann::json;

namespace QuorlaWidgetPackage {

using QuorlaSystem::changeModeNoFollow;
using QuorlaSystem::makePrivateFolder;
using QuorlaSystem::throwErrno;

using QuorlaSystem::copyItem;
using QuorlaSystem::readFileBytes;
using QuorlaSystem::writeFileAtomically;

namespace {

// Writing the manifest back recurses once per level, and every level adds
// indentation to each line below it: a manifest nested many thousand levels
// deep would exhaust the stack or blow up into gigabytes. No manifest needs
// more than a handful of levels.
constexpr int deepestNesting = 512;

json readManifestObject(const fs::path& manifest) {
    Bytes bytes = readFileBytes(manifest, {.limit = UINT64_MAX});
    json root = json::parse(bytes.begin(), bytes.end(), [](int depth, json::parse_event_t, json&) {
        if (depth >= deepestNesting) // the top level is depth 0
            throw PackageError::invalidManifest("nested more than " +
                                                std::to_string(deepestNesting) + " levels deep");
        return true;
    });
    if (!root.is_object())
        throw PackageError::invalidManifest("root must be an object");
    return root;
}

// A frame size member when it is a JSON number (booleans are not), else the default.
json sizeOr(const json& frame, const char* key, int fallback) {
    auto member = frame.find(key);
    return member != frame.end() && member->is_number() ? *member : json(fallback);
}

void rewriteManifest(const fs::path& manifest) {
    json root = readManifestObject(manifest);
    json width = 280, height = 160;
    auto frame = root.find("frame");
    if (frame != root.end() && frame->is_object()) {
        width = sizeOr(*frame, "width", 280);
        height = sizeOr(*frame, "height", 160);
    }
    root["frame"] = json{{"x", 40}, {"y", 400}, {"width", width}, {"height", height}};
    root.erase("screen");
    root["onQuorla"] = true;
    // json objects keep their members sorted by key, at every depth.
    std::string text = root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    writeFileAtomically(manifest, Bytes(text.begin(), text.end()), /*durable=*/false);
}

} // namespace

fs::path makeStagingCopy(const fs::path& source, const std::string& id,
                         const fs::path& stagingRoot) {
    struct stat original {};
    if (stat(source.c_str(), &original) != 0)
        throwErrno("cannot read", source);
    fs::path folder = stagingRoot / id;
    makePrivateFolder(stagingRoot);
    makePrivateFolder(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(".") || excludedNames().contains(name))
            continue;
        copyItem(entry.path(), folder / name);
    }
    rewriteManifest(folder / "widget.json");
    // The copy's own folder travels with the mode of the original.
    if (int error = changeModeNoFollow(AT_FDCWD, folder.c_str(), original.st_mode & 07777)) {
        errno = error;
        throwErrno("cannot copy", folder);
    }
    return folder;
}

Advert readAdvert(const fs::path& manifest, const std::string& id) {
    json root = readManifestObject(manifest);
    auto type = root.find("type");
    if (type == root.end() || !type->is_string())
        throw PackageError::invalidManifest("missing type");
    Advert advert{id, id, type->get<std::string>()};
    auto title = root.find("title");
    if (title != root.end() && title->is_string()) {
        std::string trimmed = trimWhitespace(title->get<std::string>());
        if (!trimmed.empty())
            advert.title = trimmed;
    }
    return advert;
}

} // namespace QuorlaWidgetPackage
