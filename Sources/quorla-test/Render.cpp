#include "Render.h"

#include "PrivateDisplay.h"
#include "RenderTester.h"
#include "Timings.h"

#include "StopSignals.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace QuorlaTest {

namespace {

enum class DisplayState { Session, Starting, Unavailable };

DisplayState displayState = DisplayState::Session;
std::string displayProblem;

constexpr std::chrono::milliseconds displayStartLimit{5000};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::string displayName() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        name = std::getenv("WAYLAND_DISPLAY");
    return name ? name : "(none)";
}

} // namespace

void prepareDisplay() {
    Timings::mark("start");
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"))
        return;
    if (!PrivateDisplay::start(displayProblem)) {
        displayState = DisplayState::Unavailable;
        return;
    }
    displayState = DisplayState::Starting;
}

void stopDisplay() {
    PrivateDisplay::stop();
}

RenderOutcome runRender(const RenderRequest& request) {
    // The harness lives as long as the process: callbacks of the engine may
    // still be queued when its outcome is taken.
    static std::unique_ptr<RenderTester> tester;
    tester = std::make_unique<RenderTester>(
        request.dir, request.dataJSON, request.commandOK, request.dataDriven,
        ViewSize{request.width, request.height}, request.screenshotPath);
    auto withoutDisplay = [&](const std::string& reason) {
        tester->report(false, {"  no display available — " + reason + " ✗"}, std::nullopt);
        return *tester->outcome();
    };
    if (displayState == DisplayState::Unavailable)
        return withoutDisplay(displayProblem);
    std::string problem;
    if (displayState == DisplayState::Starting &&
        !PrivateDisplay::waitUntilReady(displayStartLimit, problem))
        return withoutDisplay(problem);
    Timings::mark("display ready");

    // The window is never shown, so nobody reads its accessibility tree.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr))
        return withoutDisplay("cannot open display " + displayName());
    Timings::mark("gtk init");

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
