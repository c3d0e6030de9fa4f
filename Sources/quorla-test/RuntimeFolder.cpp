#include "RuntimeFolder.h"

#include "RunFolder.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace QuorlaTest {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = g_getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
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
    if (geteuid() != 0 && isUsableRuntimeFolder(current))
        return;
    const auto wayland = variable("WAYLAND_DISPLAY");
    if (wayland && wayland->front() != '/' && current)
        g_setenv("WAYLAND_DISPLAY", (std::filesystem::path(*current) / *wayland).c_str(), TRUE);
    const auto folder = RunFolder::makePrivateFolder("runtime");
    g_setenv("XDG_RUNTIME_DIR", folder.c_str(), TRUE);
}

} // namespace QuorlaTest
