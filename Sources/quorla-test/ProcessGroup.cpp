#include "ProcessGroup.h"

#include "RawDirectory.h"
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace QuorlaTest::ProcessGroup {

namespace {

// Parses a decimal number at `text`, moving past it; -1 when there is none.
long long takeNumber(const char*& text) {
    if (*text < '0' || *text > '9')
        return -1;
    long long value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + (*text++ - '0');
    return value;
}

// Whether the process whose /proc entry is `name` is in `group` and not a
// zombie. Its stat line reads "pid (name) state ppid pgrp ...", and the
// name may itself hold spaces and parentheses.
bool isLiveMember(int proc, const char* name, pid_t group) {
    char path[64] = {0};
    std::strncpy(path, name, 40);
    std::strcat(path, "/stat");
    int fd = openat(proc, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char stat[512];
    ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0)
        return false;
    stat[got] = '\0';
    const char* close = std::strrchr(stat, ')');
    if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ')
        return false;
    const char state = close[2];
    const char* field = close + 4;
    if (takeNumber(field) < 0 || *field++ != ' ')
        return false;
    return takeNumber(field) == group && state != 'Z' && state != 'X';
}

void pause(std::chrono::milliseconds length) {
    struct timespec span {};
    span.tv_sec = static_cast<time_t>(length.count() / 1000);
    span.tv_nsec = static_cast<long>(length.count() % 1000) * 1000000L;
    nanosleep(&span, nullptr);
}

} // namespace

void leadOwnGroup(gpointer fd) {
    setpgid(0, 0);
    unblockStopSignals();
    const pid_t self = getpid();
    if (write(GPOINTER_TO_INT(fd), &self, sizeof self) != sizeof self)
        _exit(127);
}

bool hasLiveMembers(pid_t group) {
    if (group <= 0 || kill(-group, 0) != 0)
        return false;
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return true; // cannot tell: the group still exists
    bool live = false;
    forEachRawEntry(proc, [&](const char* name) {
        live = name[0] >= '1' && name[0] <= '9' && isLiveMember(proc, name, group);
        return !live;
    });
    close(proc);
    return live;
}

void end(pid_t group, int signal, std::chrono::milliseconds grace) {
    if (!hasLiveMembers(group))
        return;
    kill(-group, signal);
    kill(-group, SIGCONT);
    constexpr std::chrono::milliseconds step{10};
    for (auto waited = std::chrono::milliseconds{0}; waited < grace; waited += step) {
        if (!hasLiveMembers(group))
            return;
        pause(step);
    }
    kill(-group, SIGKILL);
}

} // namespace QuorlaTest::ProcessGroup
