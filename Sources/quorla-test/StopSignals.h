// Clean-up for the stop signals (SIGINT, SIGTERM, SIGHUP) that arrive while
// the checker is not yet in its main loop: the data command, the start of
// the display and of the engine.
//
// A guard runs its action when one of those signals arrives, then hands the
// signal on to whatever handled it before (another guard, a handler of the
// program, or the default action, which ends the process). Signals the
// process ignores stay ignored. Guards nest: each restores on destruction
// what was there when it was made.
#pragma once

#include <signal.h>

#include <array>

namespace QuorlaTest {

class StopSignalGuard {
  public:
    // `action` gets the signal and runs inside the handler: it may only make
    // async-signal-safe calls.
    explicit StopSignalGuard(void (*action)(int signal));
    ~StopSignalGuard();
    StopSignalGuard(const StopSignalGuard&) = delete;
    StopSignalGuard& operator=(const StopSignalGuard&) = delete;

  private:
    std::array<struct sigaction, 3> previous{};
    std::array<bool, 3> installed{};
    int slot = -1;
};

// Holds SIGINT, SIGTERM and SIGHUP back in this thread while it lives; one
// that arrives meanwhile is handled when it goes.
class StopSignalsBlocked {
  public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

  private:
    sigset_t old;
};

// Lets the stop signals through again in a new child process, which
// inherits the mask of the thread that started it. Async-signal-safe.
void unblockStopSignals();

// Removes the tree at `path` (a file, or a folder and everything in it)
// without following symbolic links, with async-signal-safe calls only.
// Gives up quietly on what it cannot remove.
void removeTreeFromSignalHandler(const char* path);

} // namespace QuorlaTest
