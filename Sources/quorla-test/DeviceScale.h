// How many device pixels the page gets per CSS pixel (its
// devicePixelRatio), and whether the display in use can give it that many.
//
// On an X display GTK takes the scale from the environment (GDK_SCALE) when
// it starts, and the engine draws the page and its snapshot at that scale.
// A Wayland compositor sets the scale of its outputs itself: the engine
// draws at the scale of the output, whatever the environment says, so a
// page can only be drawn at the scale the compositor's outputs have.
#pragma once

namespace QuorlaTest {

inline constexpr int smallestScale = 1;
inline constexpr int largestScale = 4;

// Sets `scale` (smallestScale to largestScale) in this process's
// environment, for GTK to read when it starts. Call before GTK starts, after
// provideHostAppearance (which sets scale 1).
void provideDeviceScale(int scale);

// The devicePixelRatio that pages get on the display GTK has opened: the
// scale of its screens when they all have the same; 0 when they differ, as
// the scale a page gets then depends on where the compositor puts it. Call
// after GTK has started.
int displayScale();

// Whether pages on the display GTK has opened get `scale`. Call after GTK
// has started.
bool scaleHonoured(int scale);

} // namespace QuorlaTest
