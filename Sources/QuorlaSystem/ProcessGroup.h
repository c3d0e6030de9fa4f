// Process groups and the processes a program adopts: ending everything a
// child process started, even what left the child's group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace QuorlaSystem::ProcessGroup {

// True while a process of `group` runs; ended processes that wait to be
// reaped do not count.
bool hasLiveMembers(pid_t group);

// Ends what runs in `group`: sends it `signal` (and SIGCONT, so that a
// stopped process sees it), waits up to `grace` for it to go, then kills
// what is left.
void end(pid_t group, int signal, std::chrono::milliseconds grace);

// Makes this process the reaper of its descendants: a process whose parent
// ends (a daemon that left its group, say) becomes a child of this one
// instead of init's, so that endAdoptedChildren() can find it.
void becomeSubreaper();

// Gives the role back: from now on orphans go to init again. Processes
// this one did not start and does not watch (the inner process of a
// sandbox whose outer one has ended, say) would otherwise stay here as
// zombies until the program ends.
void stopBeingSubreaper();

// Ends every child of this process that is not registered as its own
// (ChildGuard): SIGTERM, then SIGKILL once `grace` has passed, reaping
// each, until no such child is left (what they leave is adopted in turn).
void endAdoptedChildren(std::chrono::milliseconds grace);

// The children of this process, as the kernel lists them.
std::vector<pid_t> childrenOfThisProcess();

// `roots` and every process below them (children of children, also those in
// namespaces of their own, as seen from here).
std::vector<pid_t> descendantsOf(const std::vector<pid_t>& roots);

} // namespace QuorlaSystem::ProcessGroup
