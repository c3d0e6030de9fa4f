#include "RenderTester.h"
#include "GLibPtr.h"

#include "Downloads.h"
#include "EngineContext.h"
#include "EngineRequests.h"
#include "HostFonts.h"
#include "PageRelay.h"
#include "PageScript.h"
#include "PrivateDisplay.h"
#include "Screenshot.h"
#include "Timings.h"
#include "WidgetScheme.h"

#include <VisibleText.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace QuorlaTest {

using QuorlaGLib::GObjectPtr;

namespace {

// Waits, in the harness's world, until the document is complete and its
// load event has fired: module graphs, deferred and async scripts have run
// by then, even when the engine reports the load finished earlier.
constexpr const char* loadWait =
    "if (document.readyState !== 'complete')\n"
    "  await new Promise(function (done) { window.addEventListener('load', done, {once: true}); "
    "});";

constexpr const char* probeExpression =
    "JSON.stringify({body:(document.body.innerText||'').trim().length, "
    "kids:document.body.childElementCount})";

constexpr guint renderTimeoutSeconds = 10;
constexpr guint settleMilliseconds = 300;
constexpr guint snapshotLimitSeconds = 5;
constexpr double largestSide = 16384;
// The most pixels a frame may have. Rendering and capturing a frame takes
// about 50 bytes a pixel over the whole process tree (the page's layers,
// the view's surfaces, the snapshot and its PNG): 4096×4096 pixels stay
// under 1 GB with a screenshot, where 16384×16384 took 4 to 5 GB.
constexpr double largestArea = 4096.0 * 4096.0;
const std::string failedCapture = "screenshot: failed to capture ✗";

// What the probe found in the page: characters of body text and element
// children of the body; 0 for whatever could not be read.
struct Counts {
    long long body = 0;
    long long kids = 0;
};

Counts countsOf(const std::optional<std::string>& probeText) {
    Counts counts;
    if (!probeText)
        return counts;
    auto parsed = nlohmann::json::parse(*probeText, nullptr, false);
    if (!parsed.is_object())
        return counts;
    auto take = [&parsed](const char* key, long long& into) {
        auto member = parsed.find(key);
        if (member != parsed.end() && member->is_number_integer())
            into = member->get<long long>();
    };
    take("body", counts.body);
    take("kids", counts.kids);
    return counts;
}

struct Verdict {
    std::vector<std::string> lines;
    bool renderOK = false;
};

// The render lines and verdict from what the probe found. Takes the relayed
// errors over rather than copying them: a flooding page may have sent many.
Verdict judge(bool dataDriven, bool hasFn, const std::optional<std::string>& threw, Counts counts,
              std::vector<std::string> jsErrors) {
    bool populated = counts.kids >= 1 || counts.body >= 1;
    Verdict verdict;
    auto& lines = verdict.lines;
    if (dataDriven) {
        lines.push_back(std::string("  __setQuorlaData defined: ") +
                        (hasFn ? "yes ✓" : "NO — data-driven widget won't receive its data ✗"));
        if (threw)
            lines.push_back("  __setQuorlaData threw: " + QuorlaText::visibleText(*threw) + " ✗");
    } else {
        lines.push_back(std::string("  __setQuorlaData: ") +
                        (hasFn ? "defined ✓" : "not defined (ok — self-contained widget)"));
    }
    lines.push_back("  DOM populated: " +
                    (populated ? "yes ✓ (" + std::to_string(counts.kids) + " elements, " +
                                     std::to_string(counts.body) + " chars)"
                               : std::string("NO — renders blank ✗")));
    lines.push_back("  JS errors: " + (jsErrors.empty() ? std::string("none ✓")
                                                        : std::to_string(jsErrors.size()) + " ✗"));
    const bool clean = jsErrors.empty();
    for (auto& entry : jsErrors)
        lines.push_back("    - " + std::move(entry));
    verdict.renderOK = dataDriven ? hasFn && populated && !threw && clean : populated && clean;
    return verdict;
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

} // namespace

RenderTester::RenderTester(std::filesystem::path dir, std::string dataJSON, bool commandOK,
                           bool dataDriven, ViewSize size,
                           std::optional<std::string> screenshotPath)
    : dir(std::move(dir)), dataJSON(std::move(dataJSON)), commandOK(commandOK),
      dataDriven(dataDriven), size(size), screenshotPath(std::move(screenshotPath)) {}

std::optional<std::string> RenderTester::sizeProblem(ViewSize size) {
    auto fits = [](double side) { return std::isfinite(side) && side > 0 && side <= largestSide; };
    const std::string cannot =
        "  cannot render at " + shownNumber(size.width) + "×" + shownNumber(size.height) + " — ";
    if (!fits(size.width) || !fits(size.height))
        return cannot + "width and height must be above 0 and at most " + shownNumber(largestSide) +
               " ✗";
    if (static_cast<double>(pixels(size.width)) * pixels(size.height) > largestArea)
        return cannot + "a frame may have at most " + shownNumber(largestArea) +
               " pixels (4096×4096) ✗";
    return std::nullopt;
}

void RenderTester::run() {
    if (auto problem = sizeProblem(size)) {
        finalize(false, {*problem});
        return;
    }
    // The user content: the "quorla" channel and the relay scripts.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(
        content, "script-message-received::quorla",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
            static_cast<RenderTester*>(self)->didReceiveScriptMessage(message);
        }),
        this);
    installRelay(content);

    // The web view, exactly the frame's size.
    GObjectPtr<WebKitWebContext> context(makeEngineContext(dir));
    refuseDownloads(context.get());
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "default-charset", "utf-8", "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-developer-extras", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr);
    useHostFonts(settings);
    webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    int width = pixels(size.width);
    int height = pixels(size.height);
    gtk_widget_set_size_request(GTK_WIDGET(webView), width, height);
    ignoreUndisplayableResponses(webView);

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
    // Nobody is there to answer dialogs, print or pick files.
    answerEngineRequests(webView);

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
    if (auto text = relayedText(webkit_javascript_result_get_js_value(message)))
        jsErrors.push_back(std::move(*text));
}

void RenderTester::didFailNavigation(const GError* error) {
    // The engine's words may quote the page's own address.
    finalize(false, {"  navigation failed — " + QuorlaText::visibleText(error->message) + " ✗"});
}

void RenderTester::didFinishNavigation() {
    Timings::mark("page load");
    // The type test and the data call run in the page's world, where its
    // function lives; should the wait fail, the test runs all the same.
    runHarnessScript(webView, loadWait, [this](ScriptOutcome) {
        runPageScript(webView, "return typeof window.__setQuorlaData",
                      [this](ScriptOutcome outcome) {
                          if (outcome.text && *outcome.text == "function")
                              deliverData();
                          else
                              probe(false, std::nullopt);
                      });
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
        runPageScript(webView, call, settle);
        return;
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "call", g_variant_new_string(call.c_str()));
    runPageScript(webView, "(0, eval)(call);", g_variant_dict_end(&arguments),
                  [this, call, settle](ScriptOutcome outcome) {
                      // A page whose security policy forbids eval gets the call
                      // as a plain script.
                      if (outcome.error && outcome.error->rfind("EvalError", 0) == 0)
                          runPageScript(webView, call, settle);
                      else
                          settle(std::move(outcome));
                  });
}

void RenderTester::probe(bool hasFn, std::optional<std::string> threw) {
    // Measured in the harness's world: same document, the engine's own
    // built-ins, whatever the page has replaced in its world.
    runHarnessScript(webView, std::string("return ") + probeExpression,
                     [this, hasFn, threw](ScriptOutcome outcome) {
                         Timings::mark("probe");
                         // Errors that arrive from now on do not count.
                         Verdict verdict = judge(dataDriven, hasFn, threw, countsOf(outcome.text),
                                                 std::move(jsErrors));
                         finalize(verdict.renderOK, std::move(verdict.lines));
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
    std::string png = encodePNG(snapshot, pixels(size.width), pixels(size.height));
    if (png.empty())
        return failedCapture;
    std::string problem = writeFileAtomically(*screenshotPath, png);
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
