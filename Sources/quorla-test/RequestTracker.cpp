#include "RequestTracker.h"
#include "GLibPtr.h"

#include "PageScript.h"
#include "WidgetScheme.h"

#include <VisibleText.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaTest {

using QuorlaGLib::GText;

namespace {

// The longest address or path shown, in bytes; a page may ask for
// addresses of any length.
constexpr std::size_t longestShown = 200;

// The most entries of each list that the report shows, and that are kept:
// a page may make any number of requests.
constexpr std::size_t mostListed = 100;
constexpr std::size_t mostKept = 1000;

// Marks a resource as waiting for its answer.
constexpr const char* waitingKey = "quorla-waiting";

std::string shown(std::string_view text) {
    if (text.size() <= longestShown)
        return QuorlaText::visibleText(text);
    std::size_t cut = longestShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return QuorlaText::visibleText(text.substr(0, cut)) + "…";
}

bool isInside(const fs::path& root, const fs::path& candidate) {
    auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return r == root.end();
}

} // namespace

void RequestTracker::Findings::add(std::string entry) {
    if (entries.size() < mostKept || entries.count(entry) != 0)
        entries.insert(std::move(entry));
    else
        ++beyond;
}

std::size_t RequestTracker::Findings::count() const {
    return entries.size() + beyond;
}

// The entries in sorted order, so that requests answered in another order
// give the same report, cut after mostListed of them.
void RequestTracker::Findings::appendTo(std::vector<std::string>& lines,
                                        const std::string& prefix) const {
    std::size_t listed = 0;
    for (auto it = entries.begin(); it != entries.end() && listed < mostListed; ++it, ++listed)
        lines.push_back(prefix + *it);
    if (count() > listed)
        lines.push_back(prefix + "… and " + std::to_string(count() - listed) + " more");
}

std::string whyNotServed(const fs::path& root, const std::string& encodedPath) {
    const std::string notAPath = "not a path of the widget folder";
    GText decoded(g_uri_unescape_string(encodedPath.c_str(), "/"));
    if (!decoded)
        return notAPath;
    fs::path relative = fs::path(decoded.get()).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..")
        return notAPath;
    std::error_code ec;
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec)
        return "not found in the widget folder";
    // Walk the path as the folder has it: a link anywhere on the way may
    // lead out, and whatever is missing is missing inside the folder.
    fs::path reached = realRoot;
    for (const auto& part : relative) {
        fs::path next = reached / part;
        if (!fs::exists(fs::symlink_status(next, ec)))
            return "not found in the widget folder";
        fs::path real = fs::canonical(next, ec);
        if (ec)
            return "not found in the widget folder";
        if (!isInside(realRoot, real))
            return "leads outside the widget folder";
        reached = real;
    }
    if (!fs::is_regular_file(reached, ec))
        return "not a regular file";
    return "not readable";
}

RequestTracker::RequestTracker(fs::path widgetDir) : widgetDir(std::move(widgetDir)) {}

void RequestTracker::watch(WebKitWebView* view) {
    g_signal_connect(view, "resource-load-started",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebResource* resource,
                                    WebKitURIRequest*, gpointer self) {
                         // The page itself: the load's own signals follow it.
                         if (webkit_web_view_get_main_resource(view) != resource)
                             static_cast<RequestTracker*>(self)->started(resource);
                     }),
                     this);
}

void RequestTracker::started(WebKitWebResource* resource) {
    ++started_;
    ++waiting;
    g_object_set_data(G_OBJECT(resource), waitingKey, GINT_TO_POINTER(1));
    g_signal_connect(resource, "notify::response",
                     G_CALLBACK(+[](WebKitWebResource* resource, GParamSpec*, gpointer self) {
                         static_cast<RequestTracker*>(self)->answered(resource);
                     }),
                     this);
    g_signal_connect(resource, "finished",
                     G_CALLBACK(+[](WebKitWebResource* resource, gpointer self) {
                         static_cast<RequestTracker*>(self)->answered(resource);
                     }),
                     this);
    g_signal_connect(resource, "failed",
                     G_CALLBACK(+[](WebKitWebResource* resource, GError* error, gpointer self) {
                         auto* tracker = static_cast<RequestTracker*>(self);
                         tracker->failed(resource, error);
                         tracker->answered(resource);
                     }),
                     this);
}

void RequestTracker::answered(WebKitWebResource* resource) {
    if (g_object_get_data(G_OBJECT(resource), waitingKey) == nullptr)
        return;
    g_object_set_data(G_OBJECT(resource), waitingKey, nullptr);
    if (--waiting > 0 || idleWaiters.empty())
        return;
    // Outside the engine's signal: the waiters run scripts in the page.
    after(0, [this] {
        if (waiting > 0)
            return;
        auto waiters = std::move(idleWaiters);
        idleWaiters.clear();
        for (auto& then : waiters)
            then(true);
    });
}

void RequestTracker::whenIdle(std::function<void(bool)> then) {
    if (waiting == 0)
        then(false);
    else
        idleWaiters.push_back(std::move(then));
}

void RequestTracker::failed(WebKitWebResource* resource, const GError* error) {
    // Stopped on purpose: by the page (an aborted fetch, window.stop), by a
    // navigation, or by the checker (a refused download).
    if ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR)
        return;
    const char* uri = webkit_web_resource_get_uri(resource);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
    if (parsed != nullptr && std::strcmp(g_uri_get_scheme(parsed), WidgetScheme::scheme) == 0) {
        std::string path = g_uri_get_path(parsed);
        std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        g_uri_unref(parsed);
        GText decoded(g_uri_unescape_string(path.c_str(), nullptr));
        std::string name = decoded ? decoded.get() : path;
        if (name.starts_with("/"))
            name.erase(0, 1);
        std::string reason = host == WidgetScheme::host ? whyNotServed(widgetDir, path)
                                                        : "not a path of the widget folder";
        missing.add(shown(name) + ": " + reason);
        return;
    }
    if (parsed != nullptr)
        g_uri_unref(parsed);
    failures.add(shown(uri ? uri : "") + " — " + QuorlaText::visibleText(error->message));
}

std::vector<std::string> RequestTracker::missingFileLines() const {
    std::vector<std::string> lines;
    if (missing.count() == 0)
        return lines;
    lines.push_back("  missing files: " + std::to_string(missing.count()) + " ✗");
    missing.appendTo(lines, "    - ");
    return lines;
}

std::vector<std::string> RequestTracker::failedRequestLines() const {
    std::vector<std::string> lines;
    failures.appendTo(lines, "  warning: request failed: ");
    return lines;
}

} // namespace QuorlaTest
