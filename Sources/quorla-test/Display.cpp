/*
 * Chooses once, at startup, between the session's display and a private one started in the
 * background, keeping that choice in file-wide state; prepare() must come first, open() then waits
 * for the choice and starts GTK, and stop() ends any private display.
 */
#include "Display.h"

#include "PrivateDisplay.h"
#include "Timings.h"

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

namespace QuorlaTest::Display {

namespace {

// Session uses the display found in the environment, Starting means a private display was launched
// and may not be ready yet, and Unavailable means launching failed, with the reason in
// startProblem.
enum class State { Session, Starting, Unavailable };

State state = State::Session;
bool onlyX = false;
std::string startProblem;

constexpr std::chrono::milliseconds startLimit{5000};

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

void prepare(bool needsX) {
    Timings::mark("start");
    onlyX = needsX;
    // An X session always serves; a Wayland-only session serves only when X is not required.
    if (isSet("DISPLAY") || (isSet("WAYLAND_DISPLAY") && !needsX))
        return;
    if (!PrivateDisplay::start(startProblem)) {
        state = State::Unavailable;
        return;
    }
    state = State::Starting;
}

std::optional<std::string> open() {
    if (state == State::Unavailable)
        return startProblem;
    std::string problem;
    if (state == State::Starting && !PrivateDisplay::waitUntilReady(startLimit, problem))
        return problem;
    Timings::mark("display ready");
    // With needsX, a session display got here only because DISPLAY was set, so GTK is held to X.
    if (state == State::Session && onlyX)
        g_setenv("GDK_BACKEND", "x11", TRUE);
    // The window is never shown, so nobody reads its accessibility tree.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    if (!gtk_init_check(nullptr, nullptr))
        return "cannot open display " + displayName();
    Timings::mark("gtk init");
    return std::nullopt;
}

void stop() {
    PrivateDisplay::stop();
}

} // namespace QuorlaTest::Display
