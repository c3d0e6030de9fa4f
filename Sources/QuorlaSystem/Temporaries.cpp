#include "Temporaries.h"
#include "Errors.h"
#include "FileDescriptor.h"
#include "ProcessGroup.h"
#include "RemoveTree.h"
#include "UUID.h"

#include "Paths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace QuorlaSystem {

namespace {

// What a stop signal must undo. Guarded by `registryMutex`; undoEverything()
// takes the mutex and never gives it back, so that nothing new can appear
// while it cleans up and the program dies.
std::mutex registryMutex;
struct Registry {
    std::vector<fs::path> paths;
    std::vector<std::pair<pid_t, int>> children; // pid, signal that stops it
    std::vector<pid_t> groups;
};
Registry& registry() {
    static Registry instance;
    return instance;
}

template <typename T> void eraseLast(std::vector<T>& items, const T& item) {
    auto found = std::find(items.rbegin(), items.rend(), item);
    if (found != items.rend())
        items.erase(std::next(found).base());
}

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

constexpr std::chrono::milliseconds groupGrace{1000};

} // namespace

TemporaryPath::TemporaryPath(fs::path path) : path_(std::move(path)) {
    std::lock_guard lock(registryMutex);
    registry().paths.push_back(path_);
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
    eraseLast(registry().paths, path_);
}

ChildGuard::ChildGuard(pid_t pid, int stopSignal) : pid_(pid) {
    std::lock_guard lock(registryMutex);
    registry().children.emplace_back(pid_, stopSignal);
}

ChildGuard::~ChildGuard() {
    std::lock_guard lock(registryMutex);
    auto& children = registry().children;
    children.erase(std::remove_if(children.begin(), children.end(),
                                  [this](const auto& child) { return child.first == pid_; }),
                   children.end());
}

GroupGuard::GroupGuard(pid_t group) : group_(group) {
    std::lock_guard lock(registryMutex);
    registry().groups.push_back(group_);
}

GroupGuard::~GroupGuard() {
    std::lock_guard lock(registryMutex);
    eraseLast(registry().groups, group_);
}

fs::path freshTemporaryPath(const std::string& prefix, const std::string& suffix) {
    return QuorlaPaths::temporaryDirectory() / (prefix + makeUUID() + suffix);
}

bool isRegisteredChild(pid_t pid) {
    std::lock_guard lock(registryMutex);
    const auto& children = registry().children;
    return std::any_of(children.begin(), children.end(),
                       [pid](const auto& child) { return child.first == pid; });
}

void undoEverything(int signal) {
    registryMutex.lock();
    const Registry& now = registry();
    for (pid_t group : now.groups)
        ProcessGroup::end(group, signal, groupGrace);
    // Every other child and all below it first (the engine's processes in
    // their sandboxes, tar, what a command left behind), so that nothing writes into the
    // temporaries as they go; a child with a gentler way out of its own (a display server that
    // removes its socket on SIGTERM) goes last, once the files are gone, so
    // that the program's other threads do not see it vanish before then.
    auto gentle = [&](pid_t pid) {
        return std::any_of(now.children.begin(), now.children.end(), [pid](const auto& child) {
            return child.first == pid && child.second != SIGKILL;
        });
    };
    std::vector<pid_t> others = ProcessGroup::childrenOfThisProcess();
    std::erase_if(others, gentle);
    for (pid_t process : ProcessGroup::descendantsOf(others))
        kill(process, SIGKILL);
    // A second pass catches what was being created as the first ran: a file
    // a dying child was opening, or a registered path being made.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const fs::path& path : now.paths)
            removeQuietly(path);
    }
    for (const auto& [pid, stopSignal] : now.children)
        if (pid > 0 && stopSignal != SIGKILL)
            kill(pid, stopSignal);
}

} // namespace QuorlaSystem
