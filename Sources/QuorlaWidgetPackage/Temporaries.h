// Temporary files and folders, and child processes, that must not outlive
// the operation that made them — not even when the program is interrupted.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace QuorlaWidgetPackage {

// Removes a path (with everything below it) when the guard goes, and on an
// interrupting signal once removeTemporariesOnSignals() is in force.
class TemporaryPath {
  public:
    explicit TemporaryPath(std::filesystem::path path);
    ~TemporaryPath();
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path no longer needs removing (it was moved into place).
    void release();

  private:
    std::filesystem::path path_;
    bool active_ = true;
};

// Registers a running child process so an interrupting signal stops it
// before the temporaries it may be writing are removed.
class ChildGuard {
  public:
    explicit ChildGuard(pid_t pid);
    ~ChildGuard();
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

  private:
    pid_t pid_;
};

// For a child process's setup: undo the signal blocking the library uses, so
// that the child reacts to signals as usual.
void restoreChildSignals();

} // namespace QuorlaWidgetPackage
