#include "RunFolder.h"

#include "Leftovers.h"
#include "Paths.h"
#include "StopSignals.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaTest::RunFolder {

namespace {

fs::path folder;
// The same path for the signal handler, which may not touch `folder`.
char folderForSignal[4096] = {0};

void removeOnSignal(int) {
    removeTreeFromSignalHandler(folderForSignal);
}

void makeDirectory(const fs::path& path) {
    if (mkdir(path.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot create folder", path,
                                   std::error_code(errno, std::generic_category()));
    // The mode must not depend on the umask.
    chmod(path.c_str(), 0700);
}

} // namespace

const fs::path& create() {
    if (!folder.empty())
        return folder;
    gchar* uuid = g_uuid_string_random();
    fs::path path = QuorlaPaths::temporaryDirectory() / (std::string("quorla-test-") + uuid);
    g_free(uuid);
    if (path.native().size() >= sizeof folderForSignal)
        throw fs::filesystem_error("cannot create folder", path,
                                   std::make_error_code(std::errc::filename_too_long));
    // Runs killed outright left their folders behind.
    Leftovers::removeStaleOnce();
    {
        // Made and recorded before a stop signal can look for it.
        StopSignalsBlocked blocked;
        Leftovers::makeLockedFolder(path);
        folder = path;
        std::memcpy(folderForSignal, path.c_str(), path.native().size() + 1);
    }
    static StopSignalGuard guard(removeOnSignal);
    std::atexit(remove);
    return folder;
}

void remove() {
    if (folder.empty())
        return;
    folderForSignal[0] = '\0';
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    folder.clear();
}

fs::path makePrivateFolder(const fs::path& name) {
    fs::path path = create() / name;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    makeDirectory(path);
    return path;
}

} // namespace QuorlaTest::RunFolder
