#include "Render.h"

#include "DeviceScale.h"
#include "Display.h"
#include "Downloads.h"
#include "EngineContext.h"
#include "FatalErrors.h"
#include "GLibPtr.h"
#include "HostAppearance.h"
#include "RenderTester.h"

#include "StopSignals.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace QuorlaTest {

namespace {

// The harnesses live as long as the process: callbacks of the engine and
// their timers may still be queued when an outcome is taken. Each lets go
// of its page as soon as it has its outcome.
std::vector<std::unique_ptr<RenderTester>> testers;
void (*endNow)(const std::string&) = nullptr;

// A display or engine that fails for good (the page's process cannot start,
// the display goes away) ends the run with a FAIL line, not a trap. GLib
// does not let the error return, so the run ends there.
void failOnFatalError(const std::string& message) {
    endNow(message);
}

RenderOutcome failedOutcome(std::string line) {
    return {{infoLine("render:"), failLine(std::move(line))}, false, {}, std::nullopt};
}

// Starts the renders in turn, at most `jobs` at once, and quits the main
// loop when the last one is done.
class Schedule {
  public:
    Schedule(const std::vector<RenderRequest>& requests, const RenderSettings& settings,
             WebKitWebContext* context,
             const std::function<void(std::size_t, RenderOutcome)>& finished)
        : requests(requests), settings(settings), context(context), finished(finished) {}

    void startMore() {
        while (running < settings.jobs && next < requests.size()) {
            const std::size_t index = next++;
            ++running;
            testers.push_back(std::make_unique<RenderTester>(requests[index], settings, context,
                                                             [this, index] { done(index); }));
            testers.back()->run();
        }
    }

    bool over() const { return running == 0 && next == requests.size(); }

    // Gives every render that has not had its outcome one that says so.
    void endUnfinished() {
        for (std::size_t index = 0; index < requests.size(); ++index)
            if (!collected[index]) {
                collected[index] = true;
                finished(index, failedOutcome("  render stopped before it finished ✗"));
            }
    }

  private:
    // The outcome is taken from the main loop, once the engine's callback
    // that settled it has returned: the page's view goes with it.
    void done(std::size_t index) {
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<std::pair<Schedule*, std::size_t>*>(data);
                call->first->collect(call->second);
                return G_SOURCE_REMOVE;
            },
            new std::pair<Schedule*, std::size_t>(this, index),
            [](gpointer data) { delete static_cast<std::pair<Schedule*, std::size_t>*>(data); });
    }

    void collect(std::size_t index) {
        RenderTester& tester = *testers[firstTester + index];
        tester.release();
        --running;
        collected[index] = true;
        finished(index, *tester.outcome());
        startMore();
        if (over() && gtk_main_level() > 0)
            gtk_main_quit();
    }

    const std::vector<RenderRequest>& requests;
    const RenderSettings& settings;
    WebKitWebContext* context;
    const std::function<void(std::size_t, RenderOutcome)>& finished;
    const std::size_t firstTester = testers.size();
    std::vector<bool> collected = std::vector<bool>(requests.size());
    std::size_t next = 0;
    int running = 0;
};

} // namespace

void runRenders(const std::vector<RenderRequest>& requests, const RenderSettings& settings,
                const std::function<void(std::size_t, RenderOutcome)>& finished,
                [[noreturn]] void (*endAfterFatalError)(const std::string& message)) {
    if (requests.empty())
        return;
    endNow = endAfterFatalError;
    FatalErrors::catchWith(failOnFatalError);
    if (auto problem = Display::open()) {
        for (std::size_t i = 0; i < requests.size(); ++i)
            finished(i, failedOutcome("  no display available — " + *problem + " ✗"));
        return;
    }
    if (settings.scaleGiven && !scaleHonoured(settings.scale)) {
        const std::string line = "  cannot render at scale " + std::to_string(settings.scale) +
                                 " — this display draws at scale " +
                                 std::to_string(displayScale()) + " ✗";
        for (std::size_t i = 0; i < requests.size(); ++i)
            finished(i, failedOutcome(line));
        return;
    }
    useHostAppearance(settings.colorScheme);
    QuorlaGLib::GObjectPtr<WebKitWebContext> context(makeEngineContext());
    refuseDownloads(context.get());

    Schedule schedule(requests, settings, context.get(), finished);
    schedule.startMore();
    if (!schedule.over()) {
        // A stop signal is dealt with from the loop from now on: the engine
        // cannot react to its processes going while they are ended.
        QuorlaSystem::UndoInMainLoop inLoop;
        gtk_main();
    }
    schedule.endUnfinished();
}

} // namespace QuorlaTest
