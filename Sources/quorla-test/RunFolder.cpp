#include "RunFolder.h"
#include "Leftovers.h"

#include "PrivateTemporaries.h"
#include "Temporaries.h"

#include <memory>

namespace fs = std::filesystem;

namespace QuorlaTest::RunFolder {

namespace {

std::unique_ptr<QuorlaSystem::TemporaryPath> folder;

} // namespace

const fs::path& create() {
    if (!folder) {
        // Runs killed outright left their folders behind.
        Leftovers::removeStaleOnce();
        // Registered before it exists, so that a stop signal finds it.
        auto made = std::make_unique<QuorlaSystem::TemporaryPath>(
            QuorlaSystem::freshTemporaryPath(std::string(Leftovers::runFolderPrefix)));
        Leftovers::makeLockedFolder(made->path());
        folder = std::move(made);
    }
    return folder->path();
}

void remove() {
    folder.reset();
}

fs::path makePrivateFolder(const fs::path& name) {
    fs::path path = create() / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    QuorlaSystem::makePrivateFolder(path);
    return path;
}

} // namespace QuorlaTest::RunFolder
