// Walking a folder tree of any depth with a bounded number of open
// descriptors: one for the folder being looked at, going down by name and
// back up by "..", checked to be the folder we came from. Symbolic links are
// never followed.
#pragma once

#include "FileDescriptor.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace QuorlaSystem {

// One open folder and the way back up from it.
class FolderCursor {
  public:
    // Opens `root`, which must be a folder and not a link; throws when it cannot.
    explicit FolderCursor(const std::filesystem::path& root);
    // Starts at the folder open as `fd` (a descriptor of its own), known as `root`.
    FolderCursor(int fd, const std::filesystem::path& root);
    int fd() const { return fd_.get(); }
    // Opens the sub-folder `name` (never through a link); returns 0 or errno.
    int down(const std::string& name);
    // Goes back to the folder above; throws when ".." is not the folder we
    // came down from (the tree was moved meanwhile).
    void up();

  private:
    FileDescriptor fd_;
    std::filesystem::path root_;
    std::vector<struct stat> above_;
};

struct WalkEntry {
    int parentFd;            // the folder that holds the entry
    const std::string& name; // its name in that folder
    const struct stat& info; // as it was when first seen, links not followed
    const std::string& path; // relative to the root, "/"-separated
};

class TreeVisitor {
  public:
    virtual ~TreeVisitor() = default;
    // Every entry below the root, a folder before its contents. Returning
    // true for a folder goes into it (the visitor may change its mode first).
    virtual bool enter(const WalkEntry& entry) = 0;
    // A folder gone into, after its contents.
    virtual void leave(const WalkEntry&) {}
    // An entry that could not be looked at, or a folder that could not be
    // opened or listed (relative path, errno). The walk goes on without it
    // when this returns.
    virtual void failed(const std::string& path, int error) = 0;
};

// Walks everything below the folder `root` (not `root` itself).
void walkTree(const std::filesystem::path& root, TreeVisitor& visitor);

} // namespace QuorlaSystem
