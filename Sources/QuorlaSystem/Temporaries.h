// What must not outlive the operation that made it, not even when the
// program is stopped by a signal: temporary files and folders, child
// processes and their process groups. One registry for the whole program;
// StopSignals.h undoes everything in it before the program dies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace QuorlaSystem {

// Removes a path (with everything below it) when the guard goes, and on a
// stop signal.
class TemporaryPath {
  public:
    explicit TemporaryPath(std::filesystem::path path);
    ~TemporaryPath();
    TemporaryPath(const TemporaryPath&) = delete;
    TemporaryPath& operator=(const TemporaryPath&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path no longer needs removing (it was moved into place, or the
    // owner removed it itself).
    void release();

  private:
    std::filesystem::path path_;
    bool active_ = true;
};

// A running child process of the program's own, which endAdoptedChildren()
// leaves alone. On a stop signal it gets SIGKILL before the temporaries it
// may be writing are removed, or, with another `stopSignal`, that signal
// once they are.
class ChildGuard {
  public:
    explicit ChildGuard(pid_t pid, int stopSignal = 9 /* SIGKILL */);
    ~ChildGuard();
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;

  private:
    pid_t pid_;
};

// A process group of the program's: on a stop signal it gets that same
// signal, then SIGKILL after a grace of one second.
class GroupGuard {
  public:
    explicit GroupGuard(pid_t group);
    ~GroupGuard();
    GroupGuard(const GroupGuard&) = delete;
    GroupGuard& operator=(const GroupGuard&) = delete;

  private:
    pid_t group_;
};

// The temporary directory joined with prefix + UUID + suffix.
std::filesystem::path freshTemporaryPath(const std::string& prefix, const std::string& suffix = "");

// True when `pid` is a registered child of this program.
bool isRegisteredChild(pid_t pid);

// For the stop-signal waiter: ends every registered group with `signal`,
// kills every other child process of this program, removes every
// registered path, then sends the children registered with a gentler stop
// signal theirs. Keeps the registry locked, so that nothing new is
// registered while the program dies.
void undoEverything(int signal);

} // namespace QuorlaSystem
