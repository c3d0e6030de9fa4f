#include "RenderTester.h"

#include "PrivateDisplay.h"
#include "Timings.h"
#include "WidgetScheme.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace QuorlaTest {

namespace {

// Installed at document start in the top frame: relays the page's errors on
// the "quorla" channel, one text message per event.
constexpr char relayScript[] =
    "(function () {\n"
    "  function send(t, a) {\n"
    "    try { window.webkit.messageHandlers.quorla.postMessage(t + ': ' + "
    "Array.from(a).join(' ')); } catch (e) {}\n"
    "  }\n"
    "  var oe = console.error;\n"
    "  console.error = function () { send('console.error', arguments); oe.apply(console, "
    "arguments); };\n"
    "  window.addEventListener('error', function (e) { send('error', [e.message]); });\n"
    "  window.addEventListener('unhandledrejection', function (e) { send('unhandledrejection', "
    "[e.reason]); });\n"
    "})();";
static_assert(sizeof relayScript - 1 == 473, "the relay script is 473 bytes");

constexpr const char* probeExpression =
    "JSON.stringify({body:(document.body.innerText||'').trim().length, "
    "kids:document.body.childElementCount})";

constexpr guint renderTimeoutSeconds = 10;
constexpr guint settleMilliseconds = 300;
constexpr guint snapshotLimitSeconds = 5;
constexpr double largestSide = 16384;
const std::string failedCapture = "screenshot: failed to capture ✗";

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Outcome of one script run in the page: the result as text when it is
// text, or the engine's error message.
struct ScriptOutcome {
    std::optional<std::string> text;
    std::optional<std::string> error;
};

ScriptOutcome finishScript(GObject* view, GAsyncResult* result) {
    ScriptOutcome outcome;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value == nullptr) {
        outcome.error = error ? error->message : "unknown script error";
        if (error)
            g_error_free(error);
        return outcome;
    }
    if (jsc_value_is_string(value)) {
        GText text(jsc_value_to_string(value));
        outcome.text = text ? text.get() : "";
    }
    g_object_unref(value);
    return outcome;
}

// Runs `body` as the body of an async function in the page's own world,
// with `arguments` (a{sv} or null) as its named parameters. What the body
// throws reaches only the completion, never the page's error event.
template <typename Done>
void runScript(WebKitWebView* view, const std::string& body, GVariant* arguments, Done done) {
    auto* callback = new Done(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> call(static_cast<Done*>(data));
            (*call)(finishScript(source, result));
        },
        callback);
}

template <typename Done> void runScript(WebKitWebView* view, const std::string& body, Done done) {
    runScript(view, body, nullptr, std::move(done));
}

template <typename Fire> void after(guint milliseconds, Fire fire) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
            (*static_cast<Fire*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Fire(std::move(fire)), [](gpointer data) { delete static_cast<Fire*>(data); });
}

// Whether the engine's process sandbox can work here: it needs the kernel
// to grant new namespaces, which some containers refuse.
bool sandboxWorks() {
    const char* argv[] = {"bwrap",         "--ro-bind",         "/",         "/",
                          "--unshare-all", "--die-with-parent", "/bin/true", nullptr};
    int status = 0;
    gboolean ran =
        g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, nullptr);
    return ran && g_spawn_check_wait_status(status, nullptr);
}

WebKitWebContext* makeContext(const std::filesystem::path& dir) {
    bool sandbox = sandboxWorks();
    if (!sandbox)
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    // A page nobody sees reads no accessibility tree; without a bus address
    // its process does not complain about a bus it cannot reach.
    g_setenv("WEBKIT_A11Y_BUS_ADDRESS", "", TRUE);
    // Run as root, the engine's sandboxed D-Bus proxy leaves a file in the
    // root directory that makes later runs take this machine for a Flatpak
    // and skip the sandbox; a page needs no session services, so as root the
    // engine gets none.
    if (geteuid() == 0) {
        for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"})
            g_setenv(name, "", TRUE);
        g_unsetenv("XDG_RUNTIME_DIR");
    }
    Timings::note(sandbox ? "engine sandbox: on" : "engine sandbox: off (no namespaces here)");
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, sandbox);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WidgetScheme::install(context, dir);
    return context;
}

int pixels(double points) {
    return static_cast<int>(std::ceil(points));
}

std::string shownNumber(double value) {
    if (!std::isfinite(value))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Writes `bytes` to `path` through a side file, so that a failed write
// leaves any earlier file untouched. Returns the failure, or "".
std::string writeAtomically(const std::string& path, const std::string& bytes) {
    GText uuid(g_uuid_string_random());
    std::string side = path + ".part-" + uuid.get();
    int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::strerror(errno);
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = errno;
            close(fd);
            unlink(side.c_str());
            return std::strerror(saved);
        }
        written += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || std::rename(side.c_str(), path.c_str()) != 0) {
        int saved = errno;
        unlink(side.c_str());
        return std::strerror(saved);
    }
    return {};
}

} // namespace

RenderTester::RenderTester(std::filesystem::path dir, std::string dataJSON, bool commandOK,
                           bool dataDriven, ViewSize size,
                           std::optional<std::string> screenshotPath)
    : dir(std::move(dir)), dataJSON(std::move(dataJSON)), commandOK(commandOK),
      dataDriven(dataDriven), size(size), screenshotPath(std::move(screenshotPath)) {}

std::optional<std::string> RenderTester::sizeProblem(ViewSize size) {
    auto fits = [](double side) { return std::isfinite(side) && side > 0 && side <= largestSide; };
    if (fits(size.width) && fits(size.height))
        return std::nullopt;
    return "  cannot render at " + shownNumber(size.width) + "×" + shownNumber(size.height) +
           " — width and height must be above 0 and at most " + shownNumber(largestSide) + " ✗";
}

void RenderTester::run() {
    if (auto problem = sizeProblem(size)) {
        finalize(false, {*problem});
        return;
    }
    // The user content: the "quorla" channel and the relay script.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(
        content, "script-message-received::quorla",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
            static_cast<RenderTester*>(self)->didReceiveScriptMessage(message);
        }),
        this);
    webkit_user_content_manager_register_script_message_handler(content, "quorla");
    WebKitUserScript* relay =
        webkit_user_script_new(relayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);

    // The web view, exactly the frame's size.
    std::unique_ptr<WebKitWebContext, GObjectUnref> context(makeContext(dir));
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "default-charset", "utf-8", "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-developer-extras", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr);
    webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    int width = pixels(size.width);
    int height = pixels(size.height);
    gtk_widget_set_size_request(GTK_WIDGET(webView), width, height);

    g_signal_connect(webView, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* self = static_cast<RenderTester*>(data);
                         if (event == WEBKIT_LOAD_STARTED)
                             self->currentLoadFailed = false;
                         if (event == WEBKIT_LOAD_COMMITTED)
                             Timings::mark("page commit");
                         if (event == WEBKIT_LOAD_FINISHED && !self->currentLoadFailed)
                             self->didFinishNavigation();
                     }),
                     this);
    g_signal_connect(webView, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<RenderTester*>(data);
                         self->currentLoadFailed = true;
                         // A load that fails before it commits has no handler
                         // of its own: the time-out ends the run.
                         if (event == WEBKIT_LOAD_COMMITTED)
                             self->didFailNavigation(error);
                         return TRUE;
                     }),
                     this);
    // Dialogs (alert, confirm, prompt) are dismissed at once: nobody is there
    // to answer them.
    g_signal_connect(
        webView, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }),
        nullptr);

    // The off-screen window holding the view; it never reaches a screen.
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webView));
    gtk_widget_show_all(window);

    // The time-out, counted from before the load starts.
    after(renderTimeoutSeconds * 1000, [this] {
        finalize(false, {"  timed out after " + std::to_string(renderTimeoutSeconds) + "s ✗"});
    });

    // The page, served from the widget folder only.
    webkit_web_view_load_uri(webView, WidgetScheme::addressOf("render.html").c_str());
    Timings::mark("engine setup");
}

void RenderTester::didReceiveScriptMessage(WebKitJavascriptResult* message) {
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (value == nullptr || !jsc_value_is_string(value))
        return;
    GText text(jsc_value_to_string(value));
    jsErrors.emplace_back(text ? text.get() : "");
}

void RenderTester::didFailNavigation(const GError* error) {
    finalize(false, {std::string("  navigation failed — ") + error->message + " ✗"});
}

void RenderTester::didFinishNavigation() {
    Timings::mark("page load");
    runScript(webView, "return typeof window.__setQuorlaData", [this](ScriptOutcome outcome) {
        if (outcome.text && *outcome.text == "function")
            deliverData();
        else
            probe(false, std::nullopt);
    });
}

void RenderTester::deliverData() {
    // The call text is handed over as a string and run by an indirect eval,
    // so that data that is no valid expression fails as an exception of
    // this call instead of a syntax error the page would see as its own.
    std::string call = "window.__setQuorlaData(" + dataJSON + "); void 0;";
    auto settle = [this](ScriptOutcome outcome) {
        std::optional<std::string> threw = outcome.error;
        after(settleMilliseconds, [this, threw] { probe(true, threw); });
    };
    if (call.find('\0') != std::string::npos ||
        !g_utf8_validate(call.data(), static_cast<gssize>(call.size()), nullptr)) {
        runScript(webView, call, settle);
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "call", g_variant_new_string(call.c_str()));
    runScript(webView, "(0, eval)(call);", g_variant_dict_end(&arguments),
              [this, call, settle](ScriptOutcome outcome) {
                  // A page whose security policy forbids eval gets the call
                  // as a plain script.
                  if (outcome.error && outcome.error->rfind("EvalError", 0) == 0)
                      runScript(webView, call, settle);
                  else
                      settle(std::move(outcome));
              });
}

void RenderTester::probe(bool hasFn, std::optional<std::string> threw) {
    runScript(webView, std::string("return ") + probeExpression,
              [this, hasFn, threw](ScriptOutcome outcome) {
                  Timings::mark("probe");
                  long long body = 0;
                  long long kids = 0;
                  if (outcome.text) {
                      auto parsed = nlohmann::json::parse(*outcome.text, nullptr, false);
                      if (parsed.is_object()) {
                          auto count = [&parsed](const char* key, long long& into) {
                              auto member = parsed.find(key);
                              if (member != parsed.end() && member->is_number_integer())
                                  into = member->get<long long>();
                          };
                          count("body", body);
                          count("kids", kids);
                      }
                  }
                  bool populated = kids >= 1 || body >= 1;

                  std::vector<std::string> lines;
                  if (dataDriven) {
                      lines.push_back(
                          std::string("  __setQuorlaData defined: ") +
                          (hasFn ? "yes ✓" : "NO — data-driven widget won't receive its data ✗"));
                      if (threw)
                          lines.push_back("  __setQuorlaData threw: " + *threw + " ✗");
                  } else {
                      lines.push_back(
                          std::string("  __setQuorlaData: ") +
                          (hasFn ? "defined ✓" : "not defined (ok — self-contained widget)"));
                  }
                  lines.push_back("  DOM populated: " +
                                  (populated ? "yes ✓ (" + std::to_string(kids) + " elements, " +
                                                   std::to_string(body) + " chars)"
                                             : std::string("NO — renders blank ✗")));
                  lines.push_back("  JS errors: " + (jsErrors.empty()
                                                         ? std::string("none ✓")
                                                         : std::to_string(jsErrors.size()) + " ✗"));
                  for (const auto& entry : jsErrors)
                      lines.push_back("    - " + entry);

                  bool renderOK = dataDriven ? hasFn && populated && !threw && jsErrors.empty()
                                             : populated && jsErrors.empty();
                  finalize(renderOK, std::move(lines));
              });
}

void RenderTester::finalize(bool renderOK, std::vector<std::string> lines) {
    if (done)
        return;
    done = true;
    if (screenshotPath && webView != nullptr)
        takeScreenshot(renderOK, std::move(lines));
    else
        report(renderOK, lines, std::nullopt);
}

void RenderTester::takeScreenshot(bool renderOK, std::vector<std::string> lines) {
    awaitedSnapshot = AwaitedSnapshot{renderOK, std::move(lines)};
    // The snapshot waits for the page's process; a page stuck in a script
    // would hold it forever, so the wait is bounded.
    after(snapshotLimitSeconds * 1000, [this] { giveUpSnapshot(); });
    snapshotCancellable.reset(g_cancellable_new());
    webkit_web_view_get_snapshot(
        webView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        snapshotCancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<RenderTester*>(data);
            cairo_surface_t* image =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!self->awaitedSnapshot) {
                if (image != nullptr)
                    cairo_surface_destroy(image);
                return;
            }
            Timings::mark("snapshot");
            std::string line = image ? self->savePNG(image) : failedCapture;
            if (image != nullptr)
                cairo_surface_destroy(image);
            AwaitedSnapshot snapshot = std::move(*self->awaitedSnapshot);
            self->awaitedSnapshot.reset();
            self->report(snapshot.renderOK, snapshot.lines, line);
        },
        this);
}

void RenderTester::giveUpSnapshot() {
    if (!awaitedSnapshot)
        return;
    if (snapshotCancellable)
        g_cancellable_cancel(snapshotCancellable.get());
    AwaitedSnapshot snapshot = std::move(*awaitedSnapshot);
    awaitedSnapshot.reset();
    report(snapshot.renderOK, snapshot.lines, failedCapture);
}

std::string RenderTester::savePNG(cairo_surface_t* snapshot) const {
    // The picture has the frame's size whatever the view's scale factor.
    int width = pixels(size.width);
    int height = pixels(size.height);
    cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(canvas);
    cairo_set_source_surface(cr, snapshot, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(
        canvas,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    bool drawn = cairo_surface_status(canvas) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(canvas);
    if (!drawn || status != CAIRO_STATUS_SUCCESS || png.empty())
        return failedCapture;
    std::string problem = writeAtomically(*screenshotPath, png);
    if (!problem.empty())
        return "screenshot: cannot write " + *screenshotPath + " — " + problem + " ✗";
    return "screenshot: " + *screenshotPath + " ✓";
}

void RenderTester::report(bool renderOK, const std::vector<std::string>& lines,
                          const std::optional<std::string>& shot) {
    auto print = [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    print("render:");
    for (const auto& line : lines)
        print(line);
    if (shot)
        print(*shot);
    bool pass = renderOK && commandOK;
    print(pass ? "RESULT: PASS ✓" : "RESULT: FAIL ✗");
    stopEngine();
    PrivateDisplay::stop();
    Timings::mark("exit");
    std::exit(pass ? 0 : 1);
}

void RenderTester::stopEngine() {
    if (webView != nullptr)
        webkit_web_view_terminate_web_process(webView);
}

} // namespace QuorlaTest
