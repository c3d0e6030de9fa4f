// The display the render draws on: the session's own (DISPLAY or
// WAYLAND_DISPLAY), or else a private one started for this run.
#pragma once

#include <optional>
#include <string>

namespace QuorlaTest::Display {

// Makes sure a display will be there for the render: when the session has
// none, starts a private one in the background. With `needsX` the display
// must be an X display: a Wayland compositor draws pages at the scale of
// its outputs, whatever the page is asked to be drawn at, so a session
// with Wayland alone gets a private X display too. Call once, as early as
// possible, so that it starts while the checks run.
void prepare(bool needsX = false);

// Waits for the display prepare() chose and opens it for GTK. Returns the
// reason when there is none to draw on.
std::optional<std::string> open();

// Ends the private display, if one was started (a stop signal does too).
void stop();

} // namespace QuorlaTest::Display
