// Running a program to its end with both output streams captured: the one
// child-process runner of both programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace QuorlaSystem {

// How a child process ended.
struct ExitStatus {
    enum class Kind { exited, signaled };
    Kind kind = Kind::exited;
    int value = 0; // the exit code, or the number of the signal that ended it

    bool succeeded() const { return kind == Kind::exited && value == 0; }
    bool operator==(const ExitStatus&) const = default;
};

struct ChildOptions {
    std::optional<std::filesystem::path> directory = std::nullopt; // else the caller's
    bool inheritInput = true; // false: standard input reads /dev/null
    // The child leads a process group of its own; what is left in it when
    // the child ends gets SIGTERM, then SIGKILL after a second. On a stop
    // signal the group gets that signal instead.
    bool ownProcessGroup = false;
    // Once the child itself has ended, its output is read for this long
    // more at most: a process it left behind may hold the pipes open.
    std::optional<std::chrono::milliseconds> readAfterEnd = std::nullopt;
    // Standard output beyond this many bytes ends the child (SIGKILL, its
    // group too) and sets `outputCut`.
    std::size_t outputLimit = std::numeric_limits<std::size_t>::max();
    // Standard error keeps its first this many bytes; the rest is counted.
    std::size_t errorLimit = std::numeric_limits<std::size_t>::max();
};

struct ChildResult {
    ExitStatus status;
    std::string standardOutput;
    std::string standardError;
    bool outputCut = false;       // standard output went beyond outputLimit
    std::size_t errorLeftOut = 0; // bytes of standard error beyond errorLimit
};

// A program that could not be started: what() names it and the errno's
// text; description() is the launcher's own sentence, which also names
// what it was doing (changing to the folder, running the program).
class LaunchError : public std::system_error {
  public:
    LaunchError(int code, const std::string& program, std::string description);
    const std::string& description() const { return description_; }

  private:
    std::string description_;
};

// Starts argv[0] (a path, or a name looked up in PATH) with the caller's
// environment, drains both pipes together while it runs (neither can stall
// it) and waits for its end. The child gets SIGKILL should this program end
// first, even by SIGKILL. A launch failure throws LaunchError.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts argv[0] with the same guarantees, with the pipes that `flags`
// (GSubprocessFlags) ask for, for a caller that streams through them itself:
// it registers the child (ChildGuard), waits for it and drops the reference
// it gets. Should this program end first, the child gets `deathSignal`
// (SIGKILL unless it has a cleaner way out of its own). Throws LaunchError.
GSubprocess* startChild(const std::vector<std::string>& argv, int flags, int deathSignal = 9);

} // namespace QuorlaSystem
