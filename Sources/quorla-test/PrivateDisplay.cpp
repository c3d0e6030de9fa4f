#include "PrivateDisplay.h"
#include "GLibPtr.h"

#include "Leftovers.h"

#include "ChildProcess.h"
#include "Temporaries.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace QuorlaTest::PrivateDisplay {

using QuorlaGLib::GObjectPtr;

namespace {

// State of the one private display. A stop signal ends the server (SIGTERM,
// so that it removes its own socket and lock) and removes the authority file.
GObjectPtr<GSubprocess> server;
std::unique_ptr<QuorlaSystem::ChildGuard> serverGuard;
std::string authorityPath;
std::unique_ptr<QuorlaSystem::TemporaryPath> authorityGuard;
int authorityLock = -1; // holds the file's lock while the file exists

constexpr std::string_view cookieName = "MIT-MAGIC-COOKIE-1";

void appendCounted(std::string& out, std::string_view bytes) {
    out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out.append(bytes);
}

// One authority entry for any address and any display number (family
// "wild", empty display number), so it matches whatever number the server
// picks; the server itself loads every cookie of the file.
std::string authorityEntry(std::string_view cookie) {
    std::string entry;
    entry.push_back(static_cast<char>(0xff));
    entry.push_back(static_cast<char>(0xff));
    appendCounted(entry, "");
    appendCounted(entry, "");
    appendCounted(entry, cookieName);
    appendCounted(entry, cookie);
    return entry;
}

bool writeAuthorityFile(std::string& reason) {
    std::array<char, 16> cookie{};
    if (getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size())) {
        reason = std::string("cannot make an X authority cookie: ") + std::strerror(errno);
        return false;
    }
    // Killed runs may have left their files behind.
    Leftovers::removeStaleOnce();
    auto path = QuorlaSystem::freshTemporaryPath(std::string(Leftovers::authorityPrefix));
    authorityGuard = std::make_unique<QuorlaSystem::TemporaryPath>(path);
    std::string entry = authorityEntry(std::string_view(cookie.data(), cookie.size()));
    int fd = Leftovers::makeLockedFile(path, entry);
    if (fd < 0) {
        reason = "cannot create " + path.string() + ": " + std::strerror(errno);
        authorityGuard->release();
        authorityGuard.reset();
        return false;
    }
    authorityLock = fd;
    authorityPath = path.string();
    return true;
}

void removeAuthorityFile() {
    authorityGuard.reset();
    authorityPath.clear();
    close(authorityLock);
    authorityLock = -1;
}

struct LineRead {
    GMainLoop* loop = nullptr;
    std::string line;
    bool gotLine = false;
    bool timedOut = false;
};

void onLineRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<LineRead*>(data);
    gsize length = 0;
    char* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (line != nullptr) {
        read->line.assign(line, length);
        read->gotLine = true;
        g_free(line);
    }
    g_main_loop_quit(read->loop);
}

gboolean onReadTimeout(gpointer data) {
    auto* read = static_cast<LineRead*>(data);
    read->timedOut = true;
    g_main_loop_quit(read->loop);
    return G_SOURCE_REMOVE;
}

bool isDisplayNumber(const std::string& text) {
    return !text.empty() && text.size() < 6 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

bool start(std::string& reason) {
    if (server)
        return true;
    if (!writeAuthorityFile(reason))
        return false;

    // The server prints its display number on standard output once it is
    // ready. Should the checker end first, however it ends, the server gets
    // SIGTERM, so that it still removes its socket and lock.
    GSubprocess* process = nullptr;
    try {
        process = QuorlaSystem::startChild({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-auth",
                                            authorityPath, "-screen", "0", "1280x1024x24"},
                                           G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                               G_SUBPROCESS_FLAGS_STDERR_SILENCE |
                                               G_SUBPROCESS_FLAGS_STDIN_INHERIT,
                                           SIGTERM);
    } catch (const QuorlaSystem::LaunchError& error) {
        reason = "cannot start Xvfb: " + error.description();
        removeAuthorityFile();
        return false;
    }
    server.reset(process);
    const char* id = g_subprocess_get_identifier(process);
    if (id != nullptr)
        serverGuard = std::make_unique<QuorlaSystem::ChildGuard>(std::atoi(id), SIGTERM);
    return true;
}

bool running() {
    return static_cast<bool>(server);
}

bool waitUntilReady(std::chrono::milliseconds limit, std::string& reason) {
    if (!server) {
        reason = "the private display was not started";
        return false;
    }
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    LineRead read;
    read.loop = g_main_loop_new(context, FALSE);
    GObjectPtr<GDataInputStream> lines(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(server.get())));
    // The pipe stays open for the server's life: closing it could end the
    // server with SIGPIPE should it ever print again.
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(lines.get()), FALSE);
    GCancellable* cancellable = g_cancellable_new();
    g_data_input_stream_read_line_async(lines.get(), G_PRIORITY_DEFAULT, cancellable, onLineRead,
                                        &read);
    GSource* timeout = g_timeout_source_new(static_cast<guint>(limit.count()));
    g_source_set_callback(timeout, onReadTimeout, &read, nullptr);
    g_source_attach(timeout, context);
    g_main_loop_run(read.loop);
    g_source_destroy(timeout);
    g_source_unref(timeout);
    if (read.timedOut) {
        // Let the cancelled read finish before its state goes away.
        g_cancellable_cancel(cancellable);
        g_main_loop_run(read.loop);
    }
    g_object_unref(cancellable);
    g_main_loop_unref(read.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    if (read.gotLine && isDisplayNumber(read.line)) {
        std::string display = ":" + read.line;
        g_setenv("DISPLAY", display.c_str(), TRUE);
        g_setenv("XAUTHORITY", authorityPath.c_str(), TRUE);
        g_setenv("GDK_BACKEND", "x11", TRUE);
        return true;
    }
    if (read.timedOut)
        reason = "Xvfb did not become ready within " + std::to_string(limit.count() / 1000) + " s";
    else
        reason = "Xvfb ended before it was ready";
    stop();
    return false;
}

void stop() {
    if (server) {
        serverGuard.reset();
        g_subprocess_send_signal(server.get(), SIGTERM);
        g_subprocess_wait(server.get(), nullptr, nullptr);
        server.reset();
    }
    removeAuthorityFile();
}

} // namespace QuorlaTest::PrivateDisplay
