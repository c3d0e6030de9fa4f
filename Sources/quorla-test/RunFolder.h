// The run's own temporary folder: "quorla-test-" and a random UUID in the
// temporary directory, mode 0700, holding what the engine is given for this
// run only (its runtime folder, its font configuration). It is registered
// for removal on a stop signal, and main removes it at the end of the run.
#pragma once

#include <filesystem>

namespace QuorlaTest::RunFolder {

// Makes the folder on the first call and returns its path; later calls
// return the same path. Throws std::filesystem::filesystem_error when it
// cannot be made.
const std::filesystem::path& create();

// Removes the folder and everything in it, if there is one. Safe to call
// more than once; failures are ignored.
void remove();

// Makes `name` inside the folder, mode 0700 whatever the umask, and returns
// its path.
std::filesystem::path makePrivateFolder(const std::filesystem::path& name);

} // namespace QuorlaTest::RunFolder
