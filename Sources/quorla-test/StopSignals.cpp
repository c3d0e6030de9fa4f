/*
 * Installs nested handlers for SIGINT, SIGTERM and SIGHUP that run clean-up actions and then pass
 * the signal on. Each StopSignalGuard registers itself in the static slots array with pointers to
 * its saved handlers. onStopSignal reads that array from the innermost guard outwards. The array
 * and depth are changed only while StopSignalsBlocked holds the signals back, so the handler never
 * sees a half-written slot. The tree removal below uses only calls that a signal handler may make.
 */
#include "StopSignals.h"

#include "RawDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QuorlaTest {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int deepestNesting = 8;

// The guards alive now, innermost last. Written only with the stop signals
// blocked, read by the handler.
struct Slot {
    void (*action)(int) = nullptr;
    // These point into the guard's own members. The destructor lowers depth before those members
    // go away.
    const std::array<struct sigaction, 3>* previous = nullptr;
    const std::array<bool, 3>* installed = nullptr;
};
Slot slots[deepestNesting];
volatile sig_atomic_t depth = 0;

int indexOf(int signal) {
    for (int i = 0; i < 3; ++i)
        if (stopSignals[i] == signal)
            return i;
    return -1;
}

void onStopSignal(int signal, siginfo_t* info, void* context);

bool isOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == onStopSignal;
}

// Runs the actions from the innermost guard outwards, then hands the signal
// to the first handler that is not a guard's.
void onStopSignal(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    const int index = indexOf(signal);
    // If one guard's previous handler is another guard's, that outer guard's action also runs. The
    // walk stops at the first handler that is not a guard's.
    for (int i = depth - 1; i >= 0 && index >= 0; --i) {
        if (!(*slots[i].installed)[index])
            continue;
        slots[i].action(signal);
        const struct sigaction& before = (*slots[i].previous)[index];
        if (isOurs(before))
            continue;
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(signal, info, context);
        } else if (before.sa_handler == SIG_DFL) {
            // Dies of the signal once this handler returns and unblocks it.
            ::signal(signal, SIG_DFL);
            // The signal is blocked while its handler runs, so the raised copy waits until this
            // handler returns.
            raise(signal);
        } else if (before.sa_handler != SIG_IGN) {
            before.sa_handler(signal);
        }
        break;
    }
    errno = saved;
}

bool removeEntriesAt(int dir, int levelsLeft);

// unlinkat removes files and links, including links to folders. Only a real folder fails with
// EISDIR and is emptied, then removed. levelsLeft caps how deep this goes.
bool removeAt(int parent, const char* name, int levelsLeft) {
    if (unlinkat(parent, name, 0) == 0)
        return true;
    if (errno != EISDIR || levelsLeft <= 0)
        return false;
    int dir = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        removeEntriesAt(dir, levelsLeft - 1);
        close(dir);
    }
    return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// Removes what it can in `dir`; lists it again while a pass removed
// something, since removing entries may hide others from the listing.
bool removeEntriesAt(int dir, int levelsLeft) {
    for (int pass = 0; pass < 64; ++pass) {
        bool removedAny = false;
        // Each pass rewinds the descriptor so the listing starts again from the first entry.
        lseek(dir, 0, SEEK_SET);
        forEachRawEntry(dir, [&](const char* name) {
            removedAny = removeAt(dir, name, levelsLeft) || removedAny;
            return true;
        });
        if (!removedAny)
            return true;
    }
    // After 64 passes that each removed something, it stops and reports failure.
    return false;
}

} // namespace

static sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : stopSignals)
        sigaddset(&set, signal);
    return set;
}

StopSignalsBlocked::StopSignalsBlocked() {
    sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &old);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void unblockStopSignals() {
    sigset_t set = stopSignalSet();
    // This changes the process mask, not just one thread's. A freshly forked child has only one
    // thread.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

StopSignalGuard::StopSignalGuard(void (*action)(int)) {
    StopSignalsBlocked blocked;
    // Past eight nested guards, a guard stays inert with slot -1, and its destructor does nothing.
    if (depth >= deepestNesting)
        return;
    slot = depth;
    slots[slot] = Slot{action, &previous, &installed};
    struct sigaction ours {};
    ours.sa_sigaction = onStopSignal;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (int i = 0; i < 3; ++i) {
        sigaction(stopSignals[i], nullptr, &previous[i]);
        // Only a disposition of SIG_IGN is left alone, so ignored signals stay ignored.
        installed[i] =
            (previous[i].sa_flags & SA_SIGINFO) != 0 || previous[i].sa_handler != SIG_IGN;
        if (installed[i])
            sigaction(stopSignals[i], &ours, nullptr);
    }
    // Depth is raised only after all handlers are set, so the handler never reads this slot
    // half-filled.
    depth = slot + 1;
}

StopSignalGuard::~StopSignalGuard() {
    if (slot < 0)
        return;
    StopSignalsBlocked blocked;
    for (int i = 0; i < 3; ++i)
        if (installed[i])
            sigaction(stopSignals[i], &previous[i], nullptr);
    depth = slot;
}

void removeTreeFromSignalHandler(const char* path) {
    if (path == nullptr || *path == '\0')
        return;
    // The path is taken relative to the working directory when it is not absolute, with up to
    // eight nested folder levels below it.
    removeAt(AT_FDCWD, path, 8);
}

} // namespace QuorlaTest
