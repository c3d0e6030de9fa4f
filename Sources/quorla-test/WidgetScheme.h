// The address space a widget page lives in: a URI scheme of its own that
// serves the files of the widget folder and nothing else.
//
// Pages get a real origin this way (their script errors carry the real
// message, they may fetch their own files) while files outside the folder,
// symbolic links that lead out of it included, stay out of reach.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>

namespace QuorlaTest::WidgetScheme {

// The scheme's name and the host under which the folder is served.
inline constexpr const char* scheme = "quorla-widget";
inline constexpr const char* host = "widget";

// The address of `name` (a relative path inside the widget folder).
std::string addressOf(const std::string& name);

// Maps the path of a request (percent-encoded, as it stands in the address)
// to a regular file inside `root`. Absent when the path leaves the folder,
// names no regular file, or cannot be decoded.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root,
                                             const std::string& encodedPath);

// Whether `candidate` is `root` or lies below it (both canonical paths).
bool isInside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// Registers the scheme on `context` (secure, CORS-enabled). Each page is
// served from the folder its view was given with serveFrom(), and a
// request from anywhere else gets nothing. Call before the first page
// load of the context.
void install(WebKitWebContext* context);

// Serves the pages of `view` from `root`. Call before its first load.
void serveFrom(WebKitWebView* view, const std::filesystem::path& root);

} // namespace QuorlaTest::WidgetScheme
