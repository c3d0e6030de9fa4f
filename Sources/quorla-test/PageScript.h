// Running the harness's own scripts in a widget page, and main-loop timers.
// Completions run on the main thread, from the GTK main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

namespace QuorlaTest {

// Outcome of one script run in the page: the result as text when it is
// text, or the engine's error message (for a throw, the page's own words,
// such as "TypeError: ...").
struct ScriptOutcome {
    std::optional<std::string> text;
    std::optional<std::string> error;
};

// Reads the outcome of webkit_web_view_call_async_javascript_function.
ScriptOutcome finishPageScript(GObject* view, GAsyncResult* result);

// The script world of the harness's own measurements: it shares the page's
// document but none of its scripts' globals, so built-ins there are the
// engine's own whatever the page has replaced.
inline constexpr const char* harnessWorld = "quorla-harness";

// Where a harness script runs: in the page's own world (where the page's
// functions live) or in the harness's isolated one.
enum class World { Page, Harness };

// Runs `body` as the body of an async function in `world`, with
// `arguments` (a{sv}, or null) as its named parameters, then calls
// `done(ScriptOutcome)`. What the body throws reaches only the outcome,
// never the page's error event.
template <typename Done>
void runScript(WebKitWebView* view, World world, const std::string& body, GVariant* arguments,
               Done done) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), arguments,
        world == World::Harness ? harnessWorld : nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> call(static_cast<Done*>(data));
            (*call)(finishPageScript(source, result));
        },
        new Done(std::move(done)));
}

template <typename Done>
void runPageScript(WebKitWebView* view, const std::string& body, GVariant* arguments, Done done) {
    runScript(view, World::Page, body, arguments, std::move(done));
}

template <typename Done>
void runPageScript(WebKitWebView* view, const std::string& body, Done done) {
    runScript(view, World::Page, body, nullptr, std::move(done));
}

template <typename Done>
void runHarnessScript(WebKitWebView* view, const std::string& body, Done done) {
    runScript(view, World::Harness, body, nullptr, std::move(done));
}

// Calls `fire()` once, `milliseconds` from now. The timer comes before the
// engine's own work in the main loop, so that a page flooding the checker
// with messages cannot hold the time-out back.
template <typename Fire> void after(guint milliseconds, Fire fire) {
    g_timeout_add_full(
        G_PRIORITY_HIGH, milliseconds,
        [](gpointer data) -> gboolean {
            (*static_cast<Fire*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fire(std::move(fire)), [](gpointer data) { delete static_cast<Fire*>(data); });
}

} // namespace QuorlaTest
