#include "Temporaries.h"
#include "RemoveTree.h"
#include "WidgetPackage.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace QuorlaWidgetPackage {

namespace {

// What an interrupting signal must clean up. Guarded by `registryMutex`; the
// signal thread takes the mutex and never gives it back, so no new temporary
// can appear while it cleans up and the process dies.
std::mutex registryMutex;
std::vector<fs::path>& registeredPaths() {
    static std::vector<fs::path> paths;
    return paths;
}
std::vector<pid_t>& registeredChildren() {
    static std::vector<pid_t> children;
    return children;
}

sigset_t interruptSignals;
bool signalsBlocked = false;

void removeQuietly(const fs::path& path) {
    // Another try catches what a dying child was still writing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            removeTree(path);
            return;
        } catch (const std::exception&) {
        }
    }
}

[[noreturn]] void cleanUpAndDie(int signal) {
    registryMutex.lock();
    for (pid_t child : registeredChildren())
        if (child > 0)
            kill(child, SIGKILL);
    // A second pass catches what was being created as the first ran: a file
    // a dying child was opening, or a registered path being made.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const fs::path& path : registeredPaths())
            removeQuietly(path);
    }
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

} // namespace

TemporaryPath::TemporaryPath(fs::path path) : path_(std::move(path)) {
    std::lock_guard lock(registryMutex);
    registeredPaths().push_back(path_);
}

TemporaryPath::~TemporaryPath() {
    if (active_)
        removeQuietly(path_);
    release();
}

void TemporaryPath::release() {
    if (!active_)
        return;
    active_ = false;
    std::lock_guard lock(registryMutex);
    auto& paths = registeredPaths();
    auto found = std::find(paths.rbegin(), paths.rend(), path_);
    if (found != paths.rend())
        paths.erase(std::next(found).base());
}

ChildGuard::ChildGuard(pid_t pid) : pid_(pid) {
    std::lock_guard lock(registryMutex);
    registeredChildren().push_back(pid_);
}

ChildGuard::~ChildGuard() {
    std::lock_guard lock(registryMutex);
    auto& children = registeredChildren();
    children.erase(std::remove(children.begin(), children.end(), pid_), children.end());
}

void restoreChildSignals() {
    if (signalsBlocked)
        pthread_sigmask(SIG_UNBLOCK, &interruptSignals, nullptr);
}

void removeTemporariesOnSignals() {
    sigemptyset(&interruptSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the caller's parent chose to ignore (nohup) stays ignored.
        struct sigaction current {};
        sigaction(signal, nullptr, &current);
        if (current.sa_handler != SIG_IGN)
            sigaddset(&interruptSignals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &interruptSignals, nullptr);
    signalsBlocked = true;
    std::thread([] {
        int signal = 0;
        while (sigwait(&interruptSignals, &signal) != 0) {
        }
        cleanUpAndDie(signal);
    }).detach();
}

} // namespace QuorlaWidgetPackage
