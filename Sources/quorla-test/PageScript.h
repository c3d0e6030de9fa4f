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

// Runs `body` as the body of an async function in the page's own world,
// with `arguments` (a{sv}, or null) as its named parameters, then calls
// `done(ScriptOutcome)`. What the body throws reaches only the outcome,
// never the page's error event.
template <typename Done>
void runPageScript(WebKitWebView* view, const std::string& body, GVariant* arguments, Done done) {
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> call(static_cast<Done*>(data));
            (*call)(finishPageScript(source, result));
        },
        new Done(std::move(done)));
}

template <typename Done>
void runPageScript(WebKitWebView* view, const std::string& body, Done done) {
    runPageScript(view, body, nullptr, std::move(done));
}

// Calls `fire()` once, `milliseconds` from now.
template <typename Fire> void after(guint milliseconds, Fire fire) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            (*static_cast<Fire*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fire(std::move(fire)), [](gpointer data) { delete static_cast<Fire*>(data); });
}

} // namespace QuorlaTest
