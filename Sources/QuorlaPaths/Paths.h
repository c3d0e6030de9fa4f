// Where things live on this system: the home directory, the temporary
// directory, the widget store, and how a user's path argument becomes a path.
#pragma once

#include <filesystem>
#include <string>

namespace QuorlaPaths {

// $HOME when set and not empty, else the password database entry of the
// current user, else "/".
std::filesystem::path homeDirectory();

// $TMPDIR when set and not empty, else "/tmp".
std::filesystem::path temporaryDirectory();

// The widget store: home / "Library/Application Support" / "Quorla/widgets".
std::filesystem::path defaultWidgets();

// Expands a leading "~" (alone or before "/") to the home directory and a
// leading "~user" to that user's home directory. Text without a leading tilde,
// or naming an unknown user, is returned unchanged.
std::string expandTilde(const std::string& text);

// A user's path argument as an absolute path: tilde expanded, a relative path
// taken against the current directory, then lexically normalised. A trailing
// slash or "." is dropped, so the last component is the folder's own name.
std::filesystem::path absolutePath(const std::string& text);

// `path` made absolute and lexically normalised, without a trailing "/" or ".".
std::filesystem::path normalFolderPath(const std::filesystem::path& path);

} // namespace QuorlaPaths
