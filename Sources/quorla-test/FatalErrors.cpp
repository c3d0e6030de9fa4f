/*
 * Installs a GLib log writer that passes ordinary messages on to GLib's default writer. A fatal
 * message is written here instead, and its text goes to the handler kept in file-wide state.
 */
#include "FatalErrors.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace QuorlaTest::FatalErrors {

namespace {

void (*fatalHandler)(const std::string&) = nullptr;
std::atomic_flag handling = ATOMIC_FLAG_INIT;

std::string messageOf(const GLogField* fields, gsize count) {
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr)
            continue;
        const char* text = static_cast<const char*>(fields[i].value);
        // A negative length marks a NUL-terminated value; otherwise the value holds exactly that
        // many bytes, with no terminator needed.
        return fields[i].length < 0 ? std::string(text)
                                    : std::string(text, static_cast<size_t>(fields[i].length));
    }
    return "unknown error";
}

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    const bool fatal = (level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) != 0;
    // The flag is never cleared, so only the first fatal message reaches the handler; any later
    // one, even from another thread, goes to GLib's writer and its trap.
    if (!fatal || fatalHandler == nullptr || handling.test_and_set())
        return g_log_writer_default(level, fields, count, data);
    // Written here: GLib's own writer would trap after writing it.
    gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    g_free(text);
    fatalHandler(messageOf(fields, count));
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void catchWith(void (*handler)(const std::string& message)) {
    fatalHandler = handler;
    g_log_set_writer_func(write, nullptr, nullptr);
}

} // namespace QuorlaTest::FatalErrors
