#include "ProcessGroup.h"
#include "Temporaries.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace QuorlaSystem::ProcessGroup {

namespace {

constexpr std::chrono::milliseconds step{10};

// Whether the process with /proc entry `name` is in `group` and not a
// zombie. Its stat line reads "pid (name) state ppid pgrp ...", and the
// name may itself hold spaces and parentheses.
struct ProcessStat {
    char state = 0;
    long long parent = 0;
    long long group = 0;
};

// The process whose /proc entry is `name`. Its stat line reads "pid (name)
// state ppid pgrp ...", and the name may itself hold spaces and parentheses.
std::optional<ProcessStat> statOf(const std::string& name) {
    std::ifstream file("/proc/" + name + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return std::nullopt;
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    ProcessStat process;
    if (!(fields >> process.state >> process.parent >> process.group))
        return std::nullopt;
    return process;
}

bool isLiveMember(const std::string& name, pid_t group) {
    auto process = statOf(name);
    return process && process->group == group && process->state != 'Z' && process->state != 'X';
}

// Calls `visit(name)` for each process's entry in /proc until it returns true.
template <typename Visit> void forEachProcess(Visit visit) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return;
    while (dirent* entry = readdir(proc))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' && visit(entry->d_name))
            break;
    closedir(proc);
}

} // namespace

bool hasLiveMembers(pid_t group) {
    if (group <= 0 || kill(-group, 0) != 0)
        return false;
    if (access("/proc/self", F_OK) != 0)
        return true; // cannot tell: the group still exists
    bool live = false;
    forEachProcess([&](const char* name) { return live = isLiveMember(name, group); });
    return live;
}

void end(pid_t group, int signal, std::chrono::milliseconds grace) {
    if (!hasLiveMembers(group))
        return;
    kill(-group, signal);
    kill(-group, SIGCONT);
    for (auto waited = std::chrono::milliseconds{0}; waited < grace; waited += step) {
        if (!hasLiveMembers(group))
            return;
        std::this_thread::sleep_for(step);
    }
    kill(-group, SIGKILL);
}

void becomeSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void stopBeingSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

std::vector<pid_t> childrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return children;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream list(std::string("/proc/self/task/") + entry->d_name + "/children");
        for (long long pid; list >> pid;)
            children.push_back(static_cast<pid_t>(pid));
    }
    closedir(tasks);
    return children;
}

std::vector<pid_t> descendantsOf(const std::vector<pid_t>& roots) {
    std::vector<std::pair<pid_t, pid_t>> parents; // pid, parent
    forEachProcess([&](const char* name) {
        if (auto process = statOf(name))
            parents.emplace_back(static_cast<pid_t>(std::atoll(name)),
                                 static_cast<pid_t>(process->parent));
        return false;
    });
    std::vector<pid_t> found = roots;
    for (std::size_t at = 0; at < found.size(); ++at)
        for (const auto& [pid, parent] : parents)
            if (parent == found[at])
                found.push_back(pid);
    return found;
}

void endAdoptedChildren(std::chrono::milliseconds grace) {
    auto adopted = [] {
        auto children = childrenOfThisProcess();
        std::erase_if(children, isRegisteredChild);
        return children;
    };
    std::vector<pid_t> told;
    // A process the kernel cannot end at once (stuck in a device) is left
    // to init once the program ends, rather than waited for without end.
    const auto giveUp = grace + std::chrono::milliseconds{2000};
    for (auto waited = std::chrono::milliseconds{0}; waited < giveUp; waited += step) {
        auto children = adopted();
        if (children.empty())
            return;
        const bool late = waited >= grace;
        for (pid_t child : children) {
            if (late) {
                kill(child, SIGKILL);
            } else if (std::find(told.begin(), told.end(), child) == told.end()) {
                kill(child, SIGTERM);
                kill(child, SIGCONT);
                told.push_back(child);
            }
            waitpid(child, nullptr, WNOHANG);
        }
        std::this_thread::sleep_for(step);
    }
}

} // namespace QuorlaSystem::ProcessGroup
