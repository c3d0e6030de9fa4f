// The window that holds the page's view: the widget's size, never on a
// screen anybody sees.
#pragma once

#include <gtk/gtk.h>

namespace QuorlaTest {

// On an X display, a real window at (-30000, -30000) in device pixels
// (whatever the display's scale), outside every screen
// and outside the window manager's care: the engine treats a view in it as
// on screen, so media elements load and play. Elsewhere (a Wayland
// compositor places windows itself) an off-screen window, in which the
// engine starts no media. The caller adds the view and shows the window.
GtkWidget* makeHiddenWindow(int width, int height);

} // namespace QuorlaTest
