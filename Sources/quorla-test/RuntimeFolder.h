// The runtime folder the engine gets (XDG_RUNTIME_DIR). Its helper
// processes keep sockets and sandbox records there and never remove them;
// without a usable one they fall back to a folder in the home directory.
#pragma once

#include <optional>
#include <string>

namespace QuorlaTest {

// Whether `path` can serve as the runtime folder: an absolute path to a
// folder of this user that only this user may enter, and may write to.
bool isUsableRuntimeFolder(const std::optional<std::string>& path);

// Gives the engine a private runtime folder inside the run's folder when
// XDG_RUNTIME_DIR is unset or unusable, and always when run as root (so the
// engine reaches none of the session's services). The compositor's socket
// stays reachable whatever folder the engine gets: when WAYLAND_DISPLAY names
// one by an absolute path, or the folder is a private one, the private folder
// holds a link to the socket and WAYLAND_DISPLAY names that link.
// Call before GTK starts, after the data command has run: the command gets
// the environment as it was. Throws std::filesystem::filesystem_error when
// the folder or the link cannot be made.
void provideRuntimeFolder();

} // namespace QuorlaTest
