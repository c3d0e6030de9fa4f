#include "DataCommand.h"
#include "GLibPtr.h"

#include "CommandOutput.h"
#include "JSONProblem.h"
#include "ProcessGroup.h"
#include "ReadFile.h"
#include "StopSignals.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace fs = std::filesystem;

namespace QuorlaTest {

using QuorlaGLib::GBytesPtr;
using QuorlaGLib::GErrorPtr;
using QuorlaGLib::GObjectPtr;

namespace {

struct Finished {
    std::string out;
    std::string err;
    int status = 0; // exit status, or the number of the signal that ended it
};

// How long what is left of a command may take to end after it was told to.
constexpr std::chrono::milliseconds endingGrace{1000};

// The process group of the running command, for the signal handler.
volatile sig_atomic_t runningGroup = 0;

// A stop signal while the command runs: the command's group gets the same
// signal, as it would from the terminal had it stayed in the checker's group.
void endCommandOnSignal(int signal) {
    ProcessGroup::end(static_cast<pid_t>(runningGroup), signal, endingGrace);
}

std::string bytesText(GBytes* bytes) {
    if (!bytes)
        return {};
    gsize size = 0;
    auto data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

// Runs /bin/zsh with `args` in `dir`, stdin and environment inherited, and
// collects both output streams to their end. Returns the launch error's
// description when the shell cannot be started.
//
// The shell leads a process group of its own, which is ended when the
// command is done and when the checker is stopped by a signal meanwhile:
// nothing the command started outlives the data step. Outside the
// terminal's foreground group a read from the terminal would stop the
// command for good, so a terminal on stdin is replaced by /dev/null.
std::optional<Finished> runShell(const fs::path& dir, const std::vector<std::string>& args,
                                 std::string& launchError) {
    const auto input =
        isatty(STDIN_FILENO) ? G_SUBPROCESS_FLAGS_NONE : G_SUBPROCESS_FLAGS_STDIN_INHERIT;
    GObjectPtr<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
            input | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    g_subprocess_launcher_set_cwd(launcher.get(), dir.c_str());
    // The child reports its id through a pipe: a fast command may be gone,
    // and its id with it, by the time the spawn call returns.
    int idPipe[2];
    if (pipe2(idPipe, O_CLOEXEC) != 0) {
        launchError = std::strerror(errno);
        return std::nullopt;
    }
    g_subprocess_launcher_set_child_setup(launcher.get(), ProcessGroup::leadOwnGroup,
                                          GINT_TO_POINTER(idPipe[1]), nullptr);

    std::vector<const gchar*> argv{"/bin/zsh"};
    for (const auto& arg : args)
        argv.push_back(arg.c_str());
    argv.push_back(nullptr);

    StopSignalGuard guard(endCommandOnSignal);
    GError* rawError = nullptr;
    GObjectPtr<GSubprocess> process;
    {
        // A stop signal waits until the group is known.
        StopSignalsBlocked blocked;
        process.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &rawError));
        close(idPipe[1]);
        pid_t group = 0;
        if (process && read(idPipe[0], &group, sizeof group) == sizeof group && group > 0)
            runningGroup = group;
        close(idPipe[0]);
    }
    GErrorPtr error(rawError);
    if (!process) {
        launchError = error ? error->message : "unknown error";
        return std::nullopt;
    }

    // Reads both pipes together until each is closed, so a command that
    // fills one while the other is still open cannot stall.
    GBytes* rawOut = nullptr;
    GBytes* rawErr = nullptr;
    rawError = nullptr;
    g_subprocess_communicate(process.get(), nullptr, nullptr, &rawOut, &rawErr, &rawError);
    GBytesPtr out(rawOut), err(rawErr);
    GErrorPtr readError(rawError);
    g_subprocess_wait(process.get(), nullptr, nullptr);
    ProcessGroup::end(static_cast<pid_t>(runningGroup), SIGTERM, endingGrace);
    runningGroup = 0;

    Finished finished;
    finished.out = bytesText(out.get());
    finished.err = bytesText(err.get());
    if (g_subprocess_get_if_exited(process.get()))
        finished.status = g_subprocess_get_exit_status(process.get());
    else if (g_subprocess_get_if_signaled(process.get()))
        finished.status = g_subprocess_get_term_sig(process.get());
    return finished;
}

void useExistingData(const fs::path& widgetDir, DataOutcome& outcome) {
    auto text = readWholeFile(widgetDir / "data.json");
    if (!text || !isUTF8(*text)) {
        outcome.lines.push_back("command: none (no data.json — rendering with null)");
        return;
    }
    outcome.lines.push_back("command: none (using existing data.json, " +
                            std::to_string(text->size()) + " bytes)");
    // Not counted: the page may take data that is no JSON document.
    if (auto problem = findJSONProblem(*text))
        for (auto& line : problemLines("  warning: data.json is not valid JSON data — ", *problem))
            outcome.lines.push_back(std::move(line));
    outcome.dataJSON = std::move(*text);
}

} // namespace

std::optional<ResolvedCommand> resolveCommand(const fs::path& dir, const Manifest& manifest) {
    std::error_code ec;
    fs::path script = dir / "command.sh";
    if (fs::exists(script, ec))
        return ResolvedCommand{{"-l", fs::absolute(script, ec).string()}, "command.sh"};
    if (manifest.command && !manifest.command->empty())
        return ResolvedCommand{{"-lc", *manifest.command}, "inline"};
    return std::nullopt;
}

DataOutcome runDataStep(const fs::path& widgetDir, const Manifest& manifest) {
    DataOutcome outcome;
    outcome.resolved = resolveCommand(widgetDir, manifest);
    outcome.dataDriven = outcome.resolved.has_value();
    if (!outcome.resolved) {
        useExistingData(widgetDir, outcome);
        return outcome;
    }

    const std::string head = "command (" + outcome.resolved->label + "): ";
    std::string launchError;
    auto finished = runShell(widgetDir, outcome.resolved->args, launchError);
    if (!finished) {
        outcome.commandOK = false;
        outcome.lines.push_back(head + "failed to launch — " + launchError + " ✗");
        return outcome;
    }

    const bool valid = isJSONDocument(finished->out);
    outcome.commandOK = valid && finished->status == 0;
    outcome.lines.push_back(head + "exit " + std::to_string(finished->status) +
                            (finished->status == 0 ? " ✓" : " ✗") + ", stdout " +
                            std::to_string(finished->out.size()) + " bytes, JSON " +
                            (valid ? "valid ✓" : "INVALID ✗"));
    if (!valid) {
        if (auto problem = findJSONProblem(finished->out))
            for (auto& line : problemLines("  JSON error: ", *problem))
                outcome.lines.push_back(std::move(line));
        if (auto excerpt = errorExcerpt(finished->err))
            outcome.lines.push_back("  stderr: " + *excerpt);
    } else if (isUTF8(finished->out) && finished->out.find('\0') == std::string::npos) {
        // JSON in UTF-8 holds no zero byte; one means UTF-16 or UTF-32,
        // which the page cannot take as it stands.
        outcome.dataJSON = std::move(finished->out);
    }
    return outcome;
}

} // namespace QuorlaTest
