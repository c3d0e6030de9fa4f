// The library's one way of removing a file or a folder with everything
// below it: temporaries, staging and extraction folders, leftovers of a
// copy, and the old widget that --replace swapped out.
#pragma once

#include <filesystem>

namespace QuorlaSystem {

// Removes whatever is at `path` (nothing there is fine). Links are removed,
// never followed; folders are made writable and searchable on the way, so
// a tree from a hostile archive (no permissions, any depth) goes too, with
// a bounded number of open descriptors. Goes on past what it cannot remove
// and then throws filesystem_error naming the first path that stayed.
void removeTree(const std::filesystem::path& path);

} // namespace QuorlaSystem
