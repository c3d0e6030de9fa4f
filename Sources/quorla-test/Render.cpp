#include "Render.h"

#include "Display.h"
#include "FatalErrors.h"
#include "RenderTester.h"

#include "StopSignals.h"

#include <VisibleText.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace QuorlaTest {

namespace {

// The harness lives as long as the process: callbacks of the engine may
// still be queued when its outcome is taken.
std::unique_ptr<RenderTester> tester;
void (*endNow)(const RenderOutcome&) = nullptr;

// A display or engine that fails for good (the page's process cannot start,
// the display goes away) ends the run with a FAIL line, not a trap. GLib
// does not let the error return, so the run ends here.
void failOnFatalError(const std::string& message) {
    tester->report(false, {"  web engine failed — " + QuorlaText::visibleText(message) + " ✗"},
                   std::nullopt);
    endNow(*tester->outcome());
}

} // namespace

RenderOutcome runRender(const RenderRequest& request,
                        [[noreturn]] void (*endAfterFatalError)(const RenderOutcome&)) {
    tester = std::make_unique<RenderTester>(
        request.dir, request.dataJSON, request.commandOK, request.dataDriven,
        ViewSize{request.width, request.height}, request.screenshotPath);
    endNow = endAfterFatalError;
    FatalErrors::catchWith(failOnFatalError);
    if (auto problem = Display::open()) {
        tester->report(false, {"  no display available — " + *problem + " ✗"}, std::nullopt);
        return *tester->outcome();
    }
    tester->run();
    if (!tester->outcome()) {
        // A stop signal is dealt with from the loop from now on: the engine
        // cannot react to its processes going while they are ended.
        QuorlaSystem::UndoInMainLoop inLoop;
        gtk_main();
    }
    tester->stopEngine();
    if (!tester->outcome())
        tester->report(false, {"  render stopped before it finished ✗"}, std::nullopt);
    return *tester->outcome();
}

} // namespace QuorlaTest
