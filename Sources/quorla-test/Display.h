// The display the render draws on: the session's own (DISPLAY or
// WAYLAND_DISPLAY), or else a private one started for this run.
#pragma once

#include <optional>
#include <string>

namespace QuorlaTest::Display {

// Makes sure a display will be there for the render: when the session has
// none, starts a private one in the background. Call once, as early as
// possible, so that it starts while the checks run.
void prepare();

// Waits for the display prepare() chose and opens it for GTK. Returns the
// reason when there is none to draw on.
std::optional<std::string> open();

// Ends the private display, if one was started (a stop signal does too).
void stop();

} // namespace QuorlaTest::Display
