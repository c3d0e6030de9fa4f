// How the page's screen looks to it, the same on every machine: one CSS
// pixel per device pixel (devicePixelRatio 1) and the light colour scheme
// (prefers-color-scheme: light), whatever scale and theme the desktop
// session has chosen.
#pragma once

namespace QuorlaTest {

// Sets the scale and theme in this process's environment, which GTK and the
// engine's processes read when they start. Call before GTK starts, after the
// data command has run.
void provideHostAppearance();

// Sets the same in GTK's settings, over what a desktop session sends. Call
// after GTK has started, before the first web view.
void useHostAppearance();

} // namespace QuorlaTest
