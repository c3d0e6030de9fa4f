#include "RuntimeFolder.h"

#include "RunFolder.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace QuorlaTest {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = g_getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// The compositor's socket that WAYLAND_DISPLAY names, absolute or relative
// to the session's runtime folder, when it is there.
std::optional<fs::path> waylandSocket(const std::optional<std::string>& display,
                                      const std::optional<std::string>& runtimeFolder) {
    if (!display)
        return std::nullopt;
    fs::path path = *display;
    if (path.is_relative()) {
        if (!runtimeFolder || runtimeFolder->front() != '/')
            return std::nullopt;
        path = fs::path(*runtimeFolder) / path;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return std::nullopt;
    return path;
}

} // namespace

bool isUsableRuntimeFolder(const std::optional<std::string>& path) {
    if (!path || path->front() != '/')
        return false;
    struct stat status {};
    if (stat(path->c_str(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077) == 0 &&
           access(path->c_str(), W_OK | X_OK) == 0;
}

void provideRuntimeFolder() {
    const auto current = variable("XDG_RUNTIME_DIR");
    const auto wayland = variable("WAYLAND_DISPLAY");
    // The engine's sandbox shows its processes only the display socket named
    // relative to the runtime folder; one named by its absolute path needs a
    // runtime folder of our own to be seen from there.
    const bool waylandElsewhere = wayland && wayland->front() == '/';
    if (geteuid() != 0 && isUsableRuntimeFolder(current) && !waylandElsewhere)
        return;
    const auto socket = waylandSocket(wayland, current);
    const auto folder = RunFolder::makePrivateFolder("runtime");
    if (socket) {
        const fs::path name = socket->filename();
        fs::create_symlink(*socket, folder / name);
        g_setenv("WAYLAND_DISPLAY", name.c_str(), TRUE);
    }
    g_setenv("XDG_RUNTIME_DIR", folder.c_str(), TRUE);
}

} // namespace QuorlaTest
