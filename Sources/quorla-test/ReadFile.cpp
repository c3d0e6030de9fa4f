/*
 * Reads a whole file through GLib and copies it into a std::string; any failure to read yields
 * nothing.
 */
#include "ReadFile.h"

#include <glib.h>

namespace QuorlaTest {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    // Copied by length, not up to a terminator, so any NUL bytes inside the file are kept.
    std::string bytes(contents, length);
    g_free(contents);
    return bytes;
}

} // namespace QuorlaTest
