// The render harness: loads a widget's page off screen, relays its script
// errors, hands it its data, probes what it drew, and settles the render
// section of the report with the verdict, which it hands back through
// outcome() once report() has run, telling its owner so.
//
// Everything runs on the main thread, in callbacks of the GTK main loop.
#pragma once

#include "Render.h"
#include "RequestTracker.h"

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorlaTest {

// The widget's frame size in points, as the manifest gives it.
struct ViewSize {
    double width = 0;
    double height = 0;
};

using FramePtr = std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)>;

class RenderTester {
  public:
    // `reported` is called once, from report(); the context is shared with
    // the other pages of the run.
    RenderTester(const RenderRequest& request, const RenderSettings& settings,
                 WebKitWebContext* context, std::function<void()> reported);
    ~RenderTester();
    RenderTester(const RenderTester&) = delete;
    RenderTester& operator=(const RenderTester&) = delete;

    // Builds the web view in its off-screen window, arms the 10-second
    // time-out and starts loading render.html. Returns at once; the rest
    // happens in callbacks. Needs GTK to be initialised.
    void run();

    // The first call starts the end of the run: takes the screenshot when
    // one is wanted, then reports. Later calls do nothing.
    void finalize(bool renderOK, std::vector<ReportLine> lines);

    // Settles the outcome ("render:", the lines, the screenshot line if any
    // and the verdict) and tells the owner. Later calls do nothing.
    void report(bool renderOK, const std::vector<ReportLine>& lines,
                const std::optional<ReportLine>& shot);

    // The outcome, once report() has run.
    const std::optional<RenderOutcome>& outcome() const { return outcome_; }

    // Ends the page's engine process now, if there is one, and lets go of
    // the view, its window and its pictures. The outcome stays.
    void release();

    // The render line for a frame size that cannot be rendered at `scale`
    // (not finite, below one pixel, or beyond the engine's limits); absent
    // when it can.
    static std::optional<std::string> sizeProblem(ViewSize size, int scale = 1);

  private:
    // Engine callbacks.
    void didReceiveScriptMessage(WebKitJavascriptResult* message);
    void didReceiveConsoleMessage(WebKitJavascriptResult* message);
    void didFailNavigation(const GError* error);
    void didFinishNavigation();
    void probe(bool hasFn, std::optional<std::string> threw);
    void deliverData();
    // Waits until no request of the page waits for its answer, then the
    // settle delay (skipped when `settle` is false and the page has made
    // no request since its load finished), and probes; again while
    // requests start during the delay.
    void probeWhenQuiet(bool hasFn, std::optional<std::string> threw, bool settle);
    void didFailBeforeCommit(const char* uri);
    // Takes the final frame, adds a warning when it looks blank, and
    // finalizes; the frame serves as the screenshot too. For a page whose
    // body has elements but no text.
    // Asks the engine for a picture of the view; `arrived` gets it (null
    // when none came) and owns it.
    void requestSnapshot(void (RenderTester::*arrived)(cairo_surface_t*));
    void checkFrameThenFinalize(bool renderOK, std::vector<ReportLine> lines);
    void frameArrived(cairo_surface_t* image);
    void giveUpFrameCheck();

    // Screenshot end of finalize(): take it, or give up on it and report.
    void takeScreenshot(bool renderOK, std::vector<ReportLine> lines);
    void shotArrived(cairo_surface_t* image);
    void giveUpSnapshot();
    ReportLine savePNG(cairo_surface_t* snapshot);
    // The console lines, for a verbose run.
    std::vector<ReportLine> consoleLines() const;

    // Fields of the harness.
    const std::filesystem::path dir;
    const std::string dataJSON;
    const bool commandOK;
    const bool dataDriven;
    const ViewSize size;
    const std::optional<std::string> screenshotPath;
    const RenderSettings settings;
    WebKitWebContext* const context;
    std::function<void()> reported;
    WebKitWebView* webView = nullptr;  // owned by window
    GtkWidget* window = nullptr;       // off-screen, never shown on a screen
    std::vector<std::string> jsErrors; // as the page sent them, long ones cut
    std::vector<std::string> console;  // the page's console lines, when verbose
    std::size_t consoleBeyond = 0;     // console lines beyond those kept
    std::optional<std::string> writtenShot;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // The script errors the verdict counted, once the probe has run.
    std::optional<std::vector<std::string>> countedErrors;
    bool done = false;
    std::optional<RenderOutcome> outcome_;

    // Engine bookkeeping.
    bool currentLoadFailed = false;
    RequestTracker requests;
    std::size_t requestsBeforeProbing = 0; // started when the load finished
    struct AwaitedSnapshot {
        bool renderOK = false;
        std::vector<ReportLine> lines;
    };
    std::optional<AwaitedSnapshot> awaitedSnapshot; // while finalize() waits for it
    std::optional<AwaitedSnapshot> awaitedFrame;    // while the blank check waits for it
    FramePtr finalFrame{nullptr, cairo_surface_destroy};
    std::unique_ptr<GCancellable, void (*)(gpointer)> snapshotCancellable{nullptr, g_object_unref};
};

} // namespace QuorlaTest
