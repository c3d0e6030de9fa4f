// What the page asks for while it renders: which requests are still
// waiting for an answer, so that the probe can wait for them, and which
// ones failed, so that the report can name them.
//
// A request counts as waiting from its start until its response arrives or
// it ends; a stream that has answered (an event source, say) does not hold
// the probe back. Everything runs on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace QuorlaTest {

// Why the widget folder has no file for `encodedPath` (the path of a
// request of the widget's scheme, percent-encoded as in the address):
// "not found in the widget folder", "leads outside the widget folder",
// "not a regular file" or "not a path of the widget folder".
std::string whyNotServed(const std::filesystem::path& root, const std::string& encodedPath);

class RequestTracker {
  public:
    explicit RequestTracker(std::filesystem::path widgetDir);
    RequestTracker(const RequestTracker&) = delete;
    RequestTracker& operator=(const RequestTracker&) = delete;

    // Follows every request that `view` makes from now on.
    void watch(WebKitWebView* view);

    // Whether no request is waiting for its answer.
    bool idle() const { return waiting == 0; }

    // How many requests have started so far.
    std::size_t startedCount() const { return started_; }

    // Calls `then(false)` at once when no request is waiting, else
    // `then(true)` from the main loop once none is.
    void whenIdle(std::function<void(bool waited)> then);

    // Requests for files of the widget folder that it could not serve, as
    // report lines: "  missing files: N ✗", then "    - path: reason" for
    // each (the same path and reason once), sorted. Empty when there is none.
    std::vector<std::string> missingFileLines() const;

    // Other requests that failed, one warning line each:
    // "  warning: request failed: <address> — <the engine's reason>", sorted.
    // Requests the page or the checker cancelled are not listed.
    std::vector<std::string> failedRequestLines() const;

  private:
    void started(WebKitWebResource* resource);
    void answered(WebKitWebResource* resource);
    void failed(WebKitWebResource* resource, const GError* error);

    const std::filesystem::path widgetDir;
    int waiting = 0;
    std::size_t started_ = 0;
    std::vector<std::function<void(bool)>> idleWaiters;
    // Findings of one kind, each once; beyond a thousand, only counted.
    struct Findings {
        std::set<std::string> entries;
        std::size_t beyond = 0;
        void add(std::string entry);
        std::size_t count() const;
        void appendTo(std::vector<std::string>& lines, const std::string& prefix) const;
    };
    Findings missing;  // "path: reason"
    Findings failures; // "address — reason"
};

} // namespace QuorlaTest
