/*
 * Runs tar as a GLib subprocess, with one pipe for the archive and one for standard error. While
 * the archive moves through its pipe, the error pipe is drained, so tar never blocks on it. The
 * constructor picks which end of tar carries the archive. write feeds a non-blocking input pipe
 * and readAll drains the output pipe; both wait through waitForArchive, which polls both
 * descriptors. finish closes the input, reads the rest of the complaint and waits, while stop
 * kills tar and waits; wait sets waited_, so the destructor kills tar only when neither has run.
 */
#include "TarProcess.h"
#include "Errors.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace QuorlaWidgetPackage {

using QuorlaSystem::ChildGuard;
using QuorlaSystem::startChild;

namespace {

// While it lives, a write to a pipe that nobody reads fails with EPIPE
// instead of killing the program; a SIGPIPE it caused is taken back.
class PipeSignalHeld {
  public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        // Blocks SIGPIPE for the calling thread only, saving the previous mask to restore.
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalHeld() {
        const timespec now{0, 0};
        // Takes any SIGPIPE left pending by the writes, with a zero timeout so it never waits,
        // before unblocking; otherwise restoring the mask would deliver it.
        while (sigtimedwait(&pipe_, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t pipe_, old_;
};

[[noreturn]] void pipeFailed(const char* what) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " tar");
}

} // namespace

TarProcess::TarProcess(const std::vector<std::string>& argv, Archive archive) {
    // With the archive on input, tar's standard output is discarded; standard error is piped in
    // both cases.
    auto flags = archive == Archive::onInput
                     ? G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE
                     : G_SUBPROCESS_FLAGS_STDOUT_PIPE;
    child_.reset(startChild(argv, flags | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    const char* identifier = g_subprocess_get_identifier(child_.get());
    // The subprocess identifier is the pid as text; when there is none, the guard gets 0.
    guard_ =
        std::make_unique<ChildGuard>(identifier ? static_cast<pid_t>(std::atoi(identifier)) : 0);
    if (archive == Archive::onInput) {
        archiveFd_ = g_unix_output_stream_get_fd(
            G_UNIX_OUTPUT_STREAM(g_subprocess_get_stdin_pipe(child_.get())));
        // Non-blocking, so a full pipe gives EAGAIN instead of blocking, and waitForArchive keeps
        // reading tar's complaint in between.
        fcntl(archiveFd_, F_SETFL, fcntl(archiveFd_, F_GETFL) | O_NONBLOCK);
    } else {
        archiveFd_ = g_unix_input_stream_get_fd(
            G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(child_.get())));
    }
    // Fewer, larger hand-overs between the two processes (the system may
    // refuse; the default size works too).
    fcntl(archiveFd_, F_SETPIPE_SZ, 1 << 20);
    complaintFd_ =
        g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stderr_pipe(child_.get())));
}

TarProcess::~TarProcess() {
    if (!waited_)
        stop();
}

void TarProcess::readComplaint() {
    char buffer[1 << 14];
    ssize_t n = read(complaintFd_, buffer, sizeof buffer);
    // End of file, or an error other than EINTR or EAGAIN, sets complaintFd_ to -1, which also
    // removes it from polling.
    if (n > 0)
        complaint_.add(std::span(buffer, static_cast<std::size_t>(n)));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        complaintFd_ = -1; // closed; GLib closes the descriptor
}

short TarProcess::waitForArchive(short events) {
    for (;;) {
        pollfd fds[2] = {{archiveFd_, events, 0}, {complaintFd_, POLLIN, 0}};
        // Only the archive descriptor is polled once the complaint pipe has closed; the timeout of
        // -1 waits without limit.
        if (poll(fds, complaintFd_ >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            pipeFailed("cannot wait for");
        }
        // The complaint is read whenever it is ready, so a full error pipe cannot stall tar and,
        // with it, this loop.
        if (fds[1].revents)
            readComplaint();
        if (fds[0].revents)
            return fds[0].revents;
    }
}

bool TarProcess::write(std::span<const std::uint8_t> data) {
    PipeSignalHeld held;
    while (!data.empty()) {
        const short ready = waitForArchive(POLLOUT);
        // An error or hang-up means tar has closed its input; the caller learns why from finish.
        if (ready & (POLLERR | POLLHUP))
            return false;
        if (!(ready & POLLOUT))
            continue;
        ssize_t n = ::write(archiveFd_, data.data(), data.size());
        if (n < 0 && errno == EPIPE)
            return false;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            pipeFailed("cannot write to");
        if (n > 0)
            data = data.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

void TarProcess::readAll(Bytes& out) {
    std::size_t used = out.size();
    while (archiveFd_ >= 0) {
        waitForArchive(POLLIN);
        // Keeps at least 64 KB free before each read, growing to double the size or to 1 MB past
        // what is used, whichever is larger; an empty `out` first grows to 1 MB.
        if (out.size() - used < (1 << 16))
            out.resize(std::max<std::size_t>(out.size() * 2, used + (1 << 20)));
        ssize_t n = read(archiveFd_, out.data() + used, out.size() - used);
        if (n > 0)
            used += static_cast<std::size_t>(n);
        else if (n == 0)
            archiveFd_ = -1;
        else if (errno != EINTR && errno != EAGAIN)
            pipeFailed("cannot read from");
    }
    // Cuts off the unused space left by the growth.
    out.resize(used);
}

int TarProcess::finish() {
    // Closing the input gives tar end of file; with the archive on output there is no input pipe
    // to close.
    if (GOutputStream* input = g_subprocess_get_stdin_pipe(child_.get()))
        g_output_stream_close(input, nullptr, nullptr);
    // The error pipe is drained to its end before waiting, so tar cannot block writing to it while
    // this waits.
    while (complaintFd_ >= 0) {
        pollfd fd{complaintFd_, POLLIN, 0};
        if (poll(&fd, 1, -1) < 0 && errno != EINTR)
            pipeFailed("cannot wait for");
        readComplaint();
    }
    return wait();
}

void TarProcess::stop() {
    if (waited_)
        return;
    g_subprocess_force_exit(child_.get());
    wait();
}

int TarProcess::wait() {
    g_subprocess_wait(child_.get(), nullptr, nullptr);
    waited_ = true;
    // The guard is released only after the child has been waited for.
    guard_.reset();
    // One int carries both cases, so 9 may be an exit status or the signal number of a kill.
    return g_subprocess_get_if_exited(child_.get()) ? g_subprocess_get_exit_status(child_.get())
                                                    : g_subprocess_get_term_sig(child_.get());
}

std::string TarProcess::failureText(int status) const {
    std::string text = complaint_.text();
    return text.empty() ? "tar exit " + std::to_string(status) : text;
}

} // namespace QuorlaWidgetPackage
