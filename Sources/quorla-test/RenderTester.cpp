#include "RenderTester.h"
#include "GLibPtr.h"

#include "BlankFrame.h"
#include "Downloads.h"
#include "EngineContext.h"
#include "EngineRequests.h"
#include "HiddenWindow.h"
#include "HostAppearance.h"
#include "HostFonts.h"
#include "PageRelay.h"
#include "PageScript.h"
#include "Screenshot.h"
#include "Timings.h"
#include "Verdict.h"
#include "WidgetScheme.h"

#include <AtomicWrite.h>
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

// The data call's body, run by the engine itself in the page's world: the
// data is written into it as a literal, never handed through anything the
// page could replace (eval, Function, call, apply). When the function
// returns a promise, the call waits until it settles; a rejection stays the
// page's own unhandled one, as it would be without the wait.
std::string dataCall(const std::string& dataJSON) {
    return "const result = window.__setQuorlaData(" + dataJSON +
           ");\n"
           "try {\n"
           "  if (result !== null && (typeof result === 'object' || typeof result === 'function') "
           "&&\n"
           "      typeof result.then === 'function')\n"
           "    await new Promise(function (settled) { Promise.resolve(result).finally(settled); "
           "});\n"
           "} catch (e) {}";
}

constexpr const char* probeExpression =
    "JSON.stringify({body:(document.body.innerText||'').trim().length, "
    "kids:document.body.childElementCount})";

constexpr guint renderTimeoutSeconds = 10;
// The most console lines a verbose report lists; the rest are counted.
constexpr std::size_t consoleKept = 1000;
constexpr guint settleMilliseconds = 300;
constexpr guint snapshotLimitSeconds = 5;
constexpr guint frameCheckLimitMilliseconds = 2000;
constexpr double largestSide = 16384;
// The most pixels a frame may have. Rendering and capturing a frame takes
// about 50 bytes a pixel over the whole process tree (the page's layers,
// the view's surfaces, the snapshot and its PNG): 4096×4096 pixels stay
// under 1 GB with a screenshot, where 16384×16384 took 4 to 5 GB.
constexpr double largestArea = 4096.0 * 4096.0;
const ReportLine failedCapture = failLine("screenshot: failed to capture ✗");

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

RenderTester::RenderTester(const RenderRequest& request, const RenderSettings& settings,
                           WebKitWebContext* context, std::function<void()> reported)
    : dir(request.dir), dataJSON(request.dataJSON), commandOK(request.commandOK),
      dataDriven(request.dataDriven), size{request.width, request.height},
      screenshotPath(request.screenshotPath), settings(settings), context(context),
      reported(std::move(reported)), requests(this->dir) {}

RenderTester::~RenderTester() = default;

std::optional<std::string> RenderTester::sizeProblem(ViewSize size, int scale) {
    auto fits = [](double side) { return std::isfinite(side) && side > 0 && side <= largestSide; };
    const std::string cannot =
        "  cannot render at " + shownNumber(size.width) + "×" + shownNumber(size.height) + " — ";
    if (!fits(size.width) || !fits(size.height))
        return cannot + "width and height must be above 0 and at most " + shownNumber(largestSide) +
               " ✗";
    // The engine draws, and the picture holds, scale² device pixels for
    // each pixel of the frame.
    if (static_cast<double>(pixels(size.width)) * pixels(size.height) * scale * scale > largestArea)
        return cannot + "a frame may have at most " + shownNumber(largestArea) +
               " pixels (4096×4096)" +
               (scale > 1 ? ", counted at scale " + std::to_string(scale) : std::string()) + " ✗";
    return std::nullopt;
}

void RenderTester::run() {
    started = std::chrono::steady_clock::now();
    if (auto problem = sizeProblem(size, settings.scale)) {
        finalize(false, {failLine(*problem)});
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
    if (settings.verbose) {
        g_signal_connect(content, "script-message-received::quorla-console",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* message,
                                        gpointer self) {
                             static_cast<RenderTester*>(self)->didReceiveConsoleMessage(message);
                         }),
                         this);
        installConsoleRelay(content);
    }

    // The web view, exactly the frame's size, in the run's shared context.
    // An ephemeral view of a context that is not itself ephemeral gets a
    // data manager of its own, kept in memory: nothing another page stored
    // (storage, cookies, caches) is there to see, and nothing it stores
    // outlives it.
    WebKitSettings* engineSettings = webkit_settings_new_with_settings(
        "default-charset", "utf-8", "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-developer-extras", FALSE,
        "enable-write-console-messages-to-stdout", FALSE, nullptr);
    useHostFonts(engineSettings);
    webView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "is-ephemeral", TRUE, "user-content-manager", content,
                                           "settings", engineSettings, nullptr));
    routeThroughPageProxy(webkit_web_view_get_website_data_manager(webView));
    g_object_unref(engineSettings);
    g_object_unref(content);
    WidgetScheme::serveFrom(webView, dir);
    int width = pixels(size.width);
    int height = pixels(size.height);
    gtk_widget_set_size_request(GTK_WIDGET(webView), width, height);
    ignoreUndisplayableResponses(webView);
    requests.watch(webView);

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
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gchar* uri,
                                    GError* error, gpointer data) -> gboolean {
                         auto* self = static_cast<RenderTester*>(data);
                         self->currentLoadFailed = true;
                         // A load that fails before it commits has no handler
                         // of its own: the time-out ends the run, unless it
                         // is the widget's own page that is not there.
                         if (event == WEBKIT_LOAD_COMMITTED)
                             self->didFailNavigation(error);
                         else
                             self->didFailBeforeCommit(uri);
                         return TRUE;
                     }),
                     this);
    // Nobody is there to answer dialogs, print or pick files.
    answerEngineRequests(webView);

    // The window holding the view; it never reaches a screen.
    window = makeHiddenWindow(width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webView));
    gtk_widget_show_all(window);

    // The time-out, counted from before the load starts.
    after(renderTimeoutSeconds * 1000, [this] {
        finalize(false,
                 {failLine("  timed out after " + std::to_string(renderTimeoutSeconds) + "s ✗")});
    });

    // The page, served from the widget folder only.
    webkit_web_view_load_uri(webView, WidgetScheme::addressOf("render.html").c_str());
    Timings::mark("engine setup");
}

void RenderTester::didReceiveScriptMessage(WebKitJavascriptResult* message) {
    if (auto text = relayedText(webkit_javascript_result_get_js_value(message)))
        jsErrors.push_back(std::move(*text));
}

void RenderTester::didReceiveConsoleMessage(WebKitJavascriptResult* message) {
    // Lines that come after the probe were not part of what was checked.
    if (countedErrors)
        return;
    if (console.size() >= consoleKept) {
        ++consoleBeyond;
        return;
    }
    if (auto text = relayedText(webkit_javascript_result_get_js_value(message)))
        console.push_back(std::move(*text));
}

void RenderTester::didFailNavigation(const GError* error) {
    // The engine's words may quote the page's own address.
    finalize(false, {failLine("  navigation failed — " + std::string(error->message) + " ✗")});
}

void RenderTester::didFailBeforeCommit(const char* uri) {
    const std::string page = "render.html";
    if (uri == nullptr || uri != WidgetScheme::addressOf(page))
        return;
    std::string why = whyNotServed(dir, "/" + page);
    finalize(false, {failLine("  " + page + ": " + why + " ✗")});
}

void RenderTester::didFinishNavigation() {
    Timings::mark("page load");
    requestsBeforeProbing = requests.startedCount();
    // The type test and the data call run in the page's world, where its
    // function lives; should the wait fail, the test runs all the same.
    runHarnessScript(webView, loadWait, [this](ScriptOutcome) {
        runPageScript(webView, "return typeof window.__setQuorlaData",
                      [this](ScriptOutcome outcome) {
                          if (outcome.text && *outcome.text == "function")
                              deliverData();
                          else
                              probeWhenQuiet(false, std::nullopt, false);
                      });
    });
}

void RenderTester::deliverData() {
    auto settle = [this](ScriptOutcome outcome) { probeWhenQuiet(true, outcome.error, true); };
    // Only data that is a JSON document reaches the page. Other text (a
    // data.json that is no JSON) would be taken as script: it is not
    // passed on, as a call that failed, which for a widget without a
    // command is neither shown nor counted.
    // An empty data text calls the function with no argument.
    if (!dataJSON.empty() && !nlohmann::json::accept(dataJSON)) {
        settle(ScriptOutcome{std::nullopt, std::string("SyntaxError: the data is not JSON")});
        return;
    }
    runPageScript(webView, dataCall(dataJSON), settle);
}

void RenderTester::probeWhenQuiet(bool hasFn, std::optional<std::string> threw, bool settle) {
    requests.whenIdle([this, hasFn, threw, settle](bool waited) {
        // A request answered since the load (a refused connection is
        // answered at once) may still have the page's reaction on its way.
        bool answeredLately = requests.startedCount() > requestsBeforeProbing;
        if (!waited && !answeredLately && !settle) {
            probe(hasFn, threw);
            return;
        }
        after(settleMilliseconds, [this, hasFn, threw] {
            if (requests.idle())
                probe(hasFn, threw);
            else
                probeWhenQuiet(hasFn, threw, true);
        });
    });
}

void RenderTester::probe(bool hasFn, std::optional<std::string> threw) {
    // Measured in the harness's world: same document, the engine's own
    // built-ins, whatever the page has replaced in its world.
    runHarnessScript(webView, std::string("return ") + probeExpression,
                     [this, hasFn, threw](ScriptOutcome outcome) {
                         Timings::mark("probe");
                         // Errors that arrive from now on do not count.
                         const ProbeCounts counts = countsOf(outcome.text);
                         countedErrors = jsErrors;
                         Verdict verdict =
                             judge({dataDriven, hasFn, threw, counts, jsErrors,
                                    requests.missingFileLines(), requests.failedRequestLines()});
                         if (settings.verbose)
                             for (auto& line : consoleLines())
                                 verdict.lines.push_back(std::move(line));
                         // Elements without any text may well draw nothing:
                         // the picture tells.
                         if (counts.kids >= 1 && counts.body == 0)
                             checkFrameThenFinalize(verdict.renderOK, std::move(verdict.lines));
                         else
                             finalize(verdict.renderOK, std::move(verdict.lines));
                     });
}

void RenderTester::requestSnapshot(void (RenderTester::*arrived)(cairo_surface_t*)) {
    struct Request {
        RenderTester* self;
        void (RenderTester::*arrived)(cairo_surface_t*);
    };
    snapshotCancellable.reset(g_cancellable_new());
    webkit_web_view_get_snapshot(
        webView, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        snapshotCancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            cairo_surface_t* image =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            (request->self->*request->arrived)(image);
        },
        new Request{this, arrived});
}

void RenderTester::checkFrameThenFinalize(bool renderOK, std::vector<ReportLine> lines) {
    awaitedFrame = AwaitedSnapshot{renderOK, std::move(lines)};
    // A page that blocks its process after the probe would hold the
    // snapshot; the verdict does not wait long for a warning.
    after(frameCheckLimitMilliseconds, [this] { giveUpFrameCheck(); });
    requestSnapshot(&RenderTester::frameArrived);
}

void RenderTester::frameArrived(cairo_surface_t* image) {
    FramePtr frame(image, cairo_surface_destroy);
    if (!awaitedFrame)
        return;
    Timings::mark("frame check");
    AwaitedSnapshot verdict = std::move(*awaitedFrame);
    awaitedFrame.reset();
    if (frame) {
        auto drawn = shareDrawn(frame.get(), pixels(size.width), pixels(size.height));
        if (auto warning = drawn ? blankFrameWarning(*drawn) : std::nullopt)
            verdict.lines.push_back(warningLine(*warning));
        finalFrame = std::move(frame);
    }
    finalize(verdict.renderOK, std::move(verdict.lines));
}

void RenderTester::giveUpFrameCheck() {
    if (!awaitedFrame)
        return;
    if (snapshotCancellable)
        g_cancellable_cancel(snapshotCancellable.get());
    AwaitedSnapshot verdict = std::move(*awaitedFrame);
    awaitedFrame.reset();
    finalize(verdict.renderOK, std::move(verdict.lines));
}

void RenderTester::finalize(bool renderOK, std::vector<ReportLine> lines) {
    if (done)
        return;
    done = true;
    if (screenshotPath && webView != nullptr)
        takeScreenshot(renderOK, std::move(lines));
    else
        report(renderOK, lines, std::nullopt);
}

void RenderTester::takeScreenshot(bool renderOK, std::vector<ReportLine> lines) {
    // The frame the verdict was drawn from, when it was taken.
    if (finalFrame) {
        Timings::mark("snapshot");
        report(renderOK, lines, savePNG(finalFrame.get()));
        return;
    }
    awaitedSnapshot = AwaitedSnapshot{renderOK, std::move(lines)};
    // The snapshot waits for the page's process; a page stuck in a script
    // would hold it forever, so the wait is bounded.
    after(snapshotLimitSeconds * 1000, [this] { giveUpSnapshot(); });
    requestSnapshot(&RenderTester::shotArrived);
}

void RenderTester::shotArrived(cairo_surface_t* image) {
    FramePtr shot(image, cairo_surface_destroy);
    if (!awaitedSnapshot)
        return;
    Timings::mark("snapshot");
    AwaitedSnapshot snapshot = std::move(*awaitedSnapshot);
    awaitedSnapshot.reset();
    report(snapshot.renderOK, snapshot.lines, shot ? savePNG(shot.get()) : failedCapture);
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

ReportLine RenderTester::savePNG(cairo_surface_t* snapshot) {
    // The picture has the frame's size whatever the view's scale factor.
    std::string png = encodePNG(snapshot, pixels(size.width), pixels(size.height), settings.scale);
    if (png.empty())
        return failedCapture;
    try {
        QuorlaSystem::writeFileAtomically(*screenshotPath, png);
    } catch (const std::filesystem::filesystem_error& error) {
        return failLine("screenshot: cannot write " + *screenshotPath + " — " +
                        error.code().message() + " ✗");
    }
    writtenShot = *screenshotPath;
    return passLine("screenshot: " + *screenshotPath + " ✓");
}

std::vector<ReportLine> RenderTester::consoleLines() const {
    std::vector<ReportLine> lines;
    lines.push_back(infoLine(
        "  console: " + (console.empty()
                             ? std::string("none")
                             : std::to_string(console.size() + consoleBeyond) +
                                   (console.size() + consoleBeyond == 1 ? " line" : " lines"))));
    for (const auto& entry : console)
        lines.push_back(infoLine("    - " + entry));
    if (consoleBeyond > 0)
        lines.push_back(infoLine("    … and " + std::to_string(consoleBeyond) + " more"));
    return lines;
}

void RenderTester::report(bool renderOK, const std::vector<ReportLine>& lines,
                          const std::optional<ReportLine>& shot) {
    if (outcome_)
        return;
    RenderOutcome outcome;
    outcome.lines.push_back(infoLine("render:"));
    outcome.lines.insert(outcome.lines.end(), lines.begin(), lines.end());
    if (shot)
        outcome.lines.push_back(*shot);
    outcome.pass = renderOK && commandOK;
    outcome.errors = countedErrors.value_or(std::vector<std::string>{});
    outcome.screenshot = writtenShot;
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome_ = std::move(outcome);
    Timings::mark("exit");
    if (reported)
        reported();
}

void RenderTester::release() {
    if (snapshotCancellable)
        g_cancellable_cancel(snapshotCancellable.get());
    if (webView != nullptr)
        webkit_web_view_terminate_web_process(webView);
    if (window != nullptr)
        gtk_widget_destroy(window);
    window = nullptr;
    webView = nullptr;
    finalFrame.reset();
    jsErrors.clear();
    jsErrors.shrink_to_fit();
    console.clear();
    console.shrink_to_fit();
}

} // namespace QuorlaTest
