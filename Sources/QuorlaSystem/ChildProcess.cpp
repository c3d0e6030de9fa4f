#include "ChildProcess.h"
#include "FileDescriptor.h"
#include "ProcessGroup.h"
#include "StopSignals.h"
#include "Temporaries.h"

#include "GLibPtr.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace QuorlaSystem {

namespace {

using QuorlaGLib::GErrorPtr;
using QuorlaGLib::GObjectPtr;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds groupGrace{1000};

// The errno behind a launch failure, so the message reads like any other
// platform error.
int launchErrno(const GError* error) {
    if (error != nullptr && error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_NOT_FOUND:
            return ENOENT;
        case G_IO_ERROR_PERMISSION_DENIED:
            return EACCES;
        case G_IO_ERROR_IS_DIRECTORY:
            return EISDIR;
        case G_IO_ERROR_NOT_DIRECTORY:
            return ENOTDIR;
        case G_IO_ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        default:
            return EIO;
        }
    }
    if (error == nullptr || error->domain != G_SPAWN_ERROR)
        return EIO;
    switch (error->code) {
    case G_SPAWN_ERROR_NOENT:
        return ENOENT;
    case G_SPAWN_ERROR_ACCES:
        return EACCES;
    case G_SPAWN_ERROR_PERM:
        return EPERM;
    case G_SPAWN_ERROR_NOMEM:
        return ENOMEM;
    case G_SPAWN_ERROR_NOEXEC:
        return ENOEXEC;
    case G_SPAWN_ERROR_ISDIR:
        return EISDIR;
    case G_SPAWN_ERROR_NOTDIR:
        return ENOTDIR;
    default:
        return EIO;
    }
}

struct Setup {
    pid_t parent = 0;
    bool ownGroup = false;
    int idPipe = -1; // where a group leader writes its id
    int deathSignal = SIGKILL;
};

// Runs in the child between fork and exec. The child must not outlive the
// program, not even when the program is killed outright: it gets SIGKILL
// when the thread that started it ends.
void childSetup(gpointer data) {
    const auto* setup = static_cast<const Setup*>(data);
    restoreSignalsInChild();
    prctl(PR_SET_PDEATHSIG, setup->deathSignal);
    if (getppid() != setup->parent)
        _exit(127); // the program ended before the request took hold
    if (setup->ownGroup) {
        setpgid(0, 0);
        // The parent learns the group even when the child is gone (and its
        // id with it) by the time the spawn call returns.
        const pid_t self = getpid();
        if (write(setup->idPipe, &self, sizeof self) != sizeof self)
            _exit(127);
    }
}

int pipeOf(GInputStream* stream) {
    return g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(stream));
}

// Reads what is there on `fd` into `into`, keeping at most `keep` bytes of
// it in all; false at the end of the stream.
bool drain(int fd, std::string& into, std::size_t keep, std::size_t& leftOut) {
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN; // nothing more for now; any other error ends the stream
        }
        if (n == 0)
            return false;
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = into.size() < keep ? keep - into.size() : 0;
        into.append(buffer, std::min(got, room));
        leftOut += got - std::min(got, room);
        if (got < sizeof buffer)
            return true;
    }
}

} // namespace

LaunchError::LaunchError(int code, const std::string& program, std::string description)
    : std::system_error(code, std::generic_category(), "cannot start " + program),
      description_(std::move(description)) {}

namespace {

GSubprocess* spawn(const std::vector<std::string>& argv, int flags,
                   const std::optional<std::filesystem::path>& directory, Setup& setup) {
    std::vector<const char*> args;
    for (const auto& arg : argv)
        args.push_back(arg.c_str());
    args.push_back(nullptr);
    GObjectPtr<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags)));
    if (directory)
        g_subprocess_launcher_set_cwd(launcher.get(), directory->c_str());
    g_subprocess_launcher_set_child_setup(launcher.get(), childSetup, &setup, nullptr);
    GError* rawError = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher.get(), args.data(), &rawError);
    GErrorPtr error(rawError);
    if (child == nullptr)
        throw LaunchError(launchErrno(error.get()), argv.front(),
                          error ? error->message : "unknown error");
    return child;
}

} // namespace

GSubprocess* startChild(const std::vector<std::string>& argv, int flags, int deathSignal) {
    // The setup runs in the child before spawn returns.
    Setup setup{getpid(), false, -1, deathSignal};
    return spawn(argv, flags, std::nullopt, setup);
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    auto flags = G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE;
    if (options.inheritInput)
        flags = flags | G_SUBPROCESS_FLAGS_STDIN_INHERIT;
    int idPipe[2] = {-1, -1};
    if (options.ownProcessGroup && pipe2(idPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot start " + argv.front());
    FileDescriptor idRead(idPipe[0]), idWrite(idPipe[1]);
    Setup setup{getpid(), options.ownProcessGroup, idPipe[1], SIGKILL};
    GObjectPtr<GSubprocess> child(spawn(argv, flags, options.directory, setup));
    const char* identifier = g_subprocess_get_identifier(child.get());
    const pid_t pid = identifier ? static_cast<pid_t>(std::atoi(identifier)) : 0;
    ChildGuard childGuard(pid);
    pid_t group = 0;
    if (options.ownProcessGroup) {
        idWrite.reset();
        if (read(idRead.get(), &group, sizeof group) != sizeof group)
            group = 0;
    }
    std::optional<GroupGuard> groupGuard;
    if (group > 0)
        groupGuard.emplace(group);

    // Both pipes and the child's end are watched together.
    const int out = pipeOf(g_subprocess_get_stdout_pipe(child.get()));
    const int err = pipeOf(g_subprocess_get_stderr_pipe(child.get()));
    for (int fd : {out, err})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    FileDescriptor ended(pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1);
    bool childEnded = ended.get() < 0; // gone already: its status says how
    std::optional<Clock::time_point> endedAt;
    if (childEnded)
        endedAt = Clock::now();

    ChildResult result;
    std::size_t ignored = 0;
    // One byte beyond the limit tells that there was more.
    const std::size_t outputKept = options.outputLimit + (options.outputLimit < SIZE_MAX ? 1 : 0);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        int timeout = -1;
        if (endedAt && options.readAfterEnd) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *endedAt + *options.readAfterEnd - Clock::now());
            if (left.count() <= 0)
                break;
            timeout = static_cast<int>(left.count());
        }
        pollfd watched[3] = {{outOpen ? out : -1, POLLIN, 0},
                             {errOpen ? err : -1, POLLIN, 0},
                             {childEnded ? -1 : ended.get(), POLLIN, 0}};
        if (poll(watched, 3, timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents != 0)
            outOpen = drain(out, result.standardOutput, outputKept, ignored);
        if (watched[1].revents != 0)
            errOpen = drain(err, result.standardError, options.errorLimit, result.errorLeftOut);
        if (watched[2].revents != 0) {
            childEnded = true;
            endedAt = Clock::now();
        }
        if (result.standardOutput.size() > options.outputLimit) {
            result.standardOutput.resize(options.outputLimit);
            result.outputCut = true;
            if (group > 0)
                kill(-group, SIGKILL);
            g_subprocess_force_exit(child.get());
            break;
        }
    }
    g_subprocess_wait(child.get(), nullptr, nullptr);
    if (group > 0)
        ProcessGroup::end(group, SIGTERM, groupGrace);

    if (g_subprocess_get_if_signaled(child.get()))
        result.status = {ExitStatus::Kind::signaled, g_subprocess_get_term_sig(child.get())};
    else
        result.status = {ExitStatus::Kind::exited, g_subprocess_get_exit_status(child.get())};
    return result;
}

} // namespace QuorlaSystem
