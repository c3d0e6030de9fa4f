/*
 * Starts programs through GIO's GSubprocessLauncher with a child-setup hook that ties each child's
 * life to the thread that started it, and turns spawn failures into std::system_error carrying an
 * errno. runChild builds on startChild: it drains stdout and stderr into memory, waits for the end
 * and reports the exit status or terminating signal.
 */
#include "ChildProcess.h"
#include "Temporaries.h"

#include "GLibPtr.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace QuorlaWidgetPackage {

namespace {

using QuorlaGLib::GBytesPtr;
using QuorlaGLib::GErrorPtr;
using QuorlaGLib::GObjectPtr;

std::string toString(GBytes* bytes) {
    if (bytes == nullptr)
        return {};
    gsize size = 0;
    auto data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Keeps a null data pointer from reaching the std::string constructor.
    return std::string(data ? data : "", size);
}

// The errno behind a launch failure, so the message reads like any other
// platform error.
int launchErrno(const GError* error) {
    // Errors outside the spawn domain, and spawn codes with no listed counterpart, all become EIO.
    if (error->domain != G_SPAWN_ERROR)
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

// Runs in the child between fork and exec. The child must not outlive the
// program, not even when the program is killed outright (SIGKILL leaves it
// no chance to stop its children): it gets SIGKILL when the thread that
// started it ends.
void childSetup(gpointer parent) {
    restoreChildSignals();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The starter's pid came in as setup data; a different parent now means the starter died
    // before prctl ran, so no death signal would ever arrive and the child ends itself instead of
    // running on.
    if (getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent)))
        _exit(127); // the program ended before the request took hold
}

} // namespace

GSubprocess* startChild(const std::vector<std::string>& argv, int flags) {
    std::vector<const char*> args;
    for (const auto& arg : argv)
        args.push_back(arg.c_str());
    // The launcher expects a null-terminated argv; these pointers stay valid while `argv` lives,
    // which covers the spawn call.
    args.push_back(nullptr);

    GObjectPtr<GSubprocessLauncher> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(flags)));
    // The starter's pid travels packed into the setup pointer, for childSetup to compare with
    // getppid.
    g_subprocess_launcher_set_child_setup(launcher.get(), childSetup,
                                          GINT_TO_POINTER(static_cast<int>(getpid())), nullptr);
    GError* rawError = nullptr;
    GObjectPtr<GSubprocess> child(
        g_subprocess_launcher_spawnv(launcher.get(), args.data(), &rawError));
    // The error is owned from here on, so it is freed whether or not the spawn failed.
    GErrorPtr error(rawError);
    if (!child)
        throw std::system_error(launchErrno(error.get()), std::generic_category(),
                                "cannot start " + argv.front());
    // Hands the caller the child's reference; the launcher's own reference is dropped when
    // `launcher` goes out of scope.
    return child.release();
}

ChildResult runChild(const std::vector<std::string>& argv) {
    GObjectPtr<GSubprocess> child(
        startChild(argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    GError* rawError = nullptr;
    GErrorPtr error;
    const char* identifier = g_subprocess_get_identifier(child.get());
    ChildGuard guard(identifier ? static_cast<pid_t>(std::atoi(identifier)) : 0);
    GBytes* rawOut = nullptr;
    GBytes* rawErr = nullptr;
    gboolean drained =
        g_subprocess_communicate(child.get(), nullptr, nullptr, &rawOut, &rawErr, &rawError);
    GBytesPtr out(rawOut), err(rawErr);
    // Taken into ownership before the throw below, so the error is freed on both paths.
    error.reset(rawError);
    if (!drained)
        throw std::system_error(EIO, std::generic_category(),
                                "cannot read the output of " + argv.front());
    // Waiting before the status is read ensures the child has ended.
    g_subprocess_wait(child.get(), nullptr, nullptr);

    ChildResult result;
    // A normal exit gives its status, otherwise the number of the signal that ended it, e.g. 9 for
    // SIGKILL.
    result.status = g_subprocess_get_if_exited(child.get())
                        ? g_subprocess_get_exit_status(child.get())
                        : g_subprocess_get_term_sig(child.get());
    result.standardOutput = toString(out.get());
    result.standardError = toString(err.get());
    return result;
}

bool isValidUTF8(const std::string& text) {
    // With an explicit length, g_utf8_validate counts any zero byte within the text as invalid.
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

} // namespace QuorlaWidgetPackage
