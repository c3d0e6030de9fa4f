#include "Render.h"

#include "Display.h"
#include "RenderTester.h"

#include "StopSignals.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace QuorlaTest {

RenderOutcome runRender(const RenderRequest& request) {
    // The harness lives as long as the process: callbacks of the engine may
    // still be queued when its outcome is taken.
    static std::unique_ptr<RenderTester> tester;
    tester = std::make_unique<RenderTester>(
        request.dir, request.dataJSON, request.commandOK, request.dataDriven,
        ViewSize{request.width, request.height}, request.screenshotPath);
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
