// What a run leaves in the temporary directory when it is killed outright
// (SIGKILL, a crash, the machine's out-of-memory killer): its run folder
// "quorla-test-<UUID>" and its display's authority file
// "quorla-xauth-<UUID>". Each run holds a lock (flock) on both while its
// process lives; the kernel lets go of it when the process goes, however
// it goes. A later run of the same user removes what nobody holds.
//
// Both are made under a staging name (the final name and ".new") and take
// their final name only once locked, so that no other run ever sees a
// live run's entry unlocked.
#pragma once

#include <filesystem>
#include <string_view>

namespace QuorlaTest::Leftovers {

inline constexpr std::string_view runFolderPrefix = "quorla-test-";
inline constexpr std::string_view authorityPrefix = "quorla-xauth-";

// Makes the folder `path`, mode 0700 whatever the umask, locked for the
// rest of this process's life. Throws std::filesystem::filesystem_error
// when it cannot be made.
void makeLockedFolder(const std::filesystem::path& path);

// Writes the file `path`, mode 0600, with `contents`, locked while it
// exists in this process. Returns the descriptor that holds the lock (the
// caller closes it after removing the file), or -1 with errno set.
int makeLockedFile(const std::filesystem::path& path, std::string_view contents);

// Removes from `temporaryDirectory` the run folders and authority files of
// this user whose run has ended: unlocked, owned by this user, of the
// right type and name (a staging name only once it is a minute old).
// Anything else is left alone: other users' entries, live runs', links,
// names that are not exactly ours. Failures are ignored.
void removeStale(const std::filesystem::path& temporaryDirectory);

// The same for the process's temporary directory, once per process.
void removeStaleOnce();

} // namespace QuorlaTest::Leftovers
