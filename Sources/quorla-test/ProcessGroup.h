// A child process that leads a process group of its own, so that it and
// everything it starts can be ended together.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>

namespace QuorlaTest::ProcessGroup {

// Child-setup function for a GSubprocessLauncher: the child becomes the
// leader of a new process group, takes the stop signals again and writes
// its process id (a pid_t) to the file descriptor GPOINTER_TO_INT(fd), so
// that the parent knows the group even when the child has already ended.
void leadOwnGroup(gpointer fd);

// True while a process of `group` runs; ended processes that wait to be
// reaped do not count. Async-signal-safe.
bool hasLiveMembers(pid_t group);

// Ends what runs in `group`: sends it `signal` (and SIGCONT, so that a
// stopped process sees it), waits up to `grace` for it to go, then kills
// what is left. Async-signal-safe.
void end(pid_t group, int signal, std::chrono::milliseconds grace);

} // namespace QuorlaTest::ProcessGroup
