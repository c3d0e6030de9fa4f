#include "Render.h"

#include "FatalErrors.h"
#include "PrivateDisplay.h"
#include "RenderTester.h"
#include "RunFolder.h"
#include "Timings.h"

#include <VisibleText.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace QuorlaTest {

namespace {

enum class DisplayState { Session, Starting, Unavailable };

DisplayState displayState = DisplayState::Session;
std::string displayProblem;

// The harness of this run; it lives until the process exits.
RenderTester* tester = nullptr;

constexpr std::chrono::milliseconds displayStartLimit{5000};
constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Before the main loop runs (manifest checks, data command): stop the
// private display with async-signal-safe calls only, then die of the signal.
void onSignalBeforeLoop(int signal) {
    PrivateDisplay::stopFromSignalHandler();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// Inside the main loop: end the engine and the display properly first.
gboolean onSignalInLoop(gpointer data) {
    int signal = GPOINTER_TO_INT(data);
    if (tester != nullptr)
        tester->stopEngine();
    PrivateDisplay::stop();
    RunFolder::remove();
    ::signal(signal, SIG_DFL);
    raise(signal);
    return G_SOURCE_REMOVE;
}

void stopAtExit() {
    if (tester != nullptr)
        tester->stopEngine();
    PrivateDisplay::stop();
}

[[noreturn]] void failWithoutDisplay(const std::string& reason) {
    tester->report(false, {"  no display available — " + reason + " ✗"}, std::nullopt);
}

// A display or engine that fails for good (the page's process cannot start,
// the display goes away) ends the run with a FAIL line, not a trap.
[[noreturn]] void failOnFatalError(const std::string& message) {
    tester->report(false, {"  web engine failed — " + QuorlaText::visibleText(message) + " ✗"},
                   std::nullopt);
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
    struct sigaction action {};
    action.sa_handler = onSignalBeforeLoop;
    sigemptyset(&action.sa_mask);
    for (int signal : stopSignals)
        sigaction(signal, &action, nullptr);
    std::atexit(stopAtExit);
}

void runRender(const RenderRequest& request) {
    tester = new RenderTester(request.dir, request.dataJSON, request.commandOK, request.dataDriven,
                              ViewSize{request.width, request.height}, request.screenshotPath);
    if (displayState == DisplayState::Unavailable)
        failWithoutDisplay(displayProblem);
    std::string problem;
    if (displayState == DisplayState::Starting &&
        !PrivateDisplay::waitUntilReady(displayStartLimit, problem))
        failWithoutDisplay(problem);
    Timings::mark("display ready");

    FatalErrors::catchWith(failOnFatalError);
    // The window is never shown, so nobody reads its accessibility tree.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0')
            name = std::getenv("WAYLAND_DISPLAY");
        failWithoutDisplay(std::string("cannot open display ") + (name ? name : "(none)"));
    }
    Timings::mark("gtk init");
    if (displayState == DisplayState::Session)
        std::atexit(stopAtExit);
    for (int signal : stopSignals)
        g_unix_signal_add(signal, onSignalInLoop, GINT_TO_POINTER(signal));

    tester->run();
    gtk_main();
    // The harness ends the process; the loop only returns if someone quits it.
    tester->report(false, {"  render stopped before it finished ✗"}, std::nullopt);
}

} // namespace QuorlaTest
