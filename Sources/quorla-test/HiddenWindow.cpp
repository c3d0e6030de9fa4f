#include "HiddenWindow.h"

#include <gdk/gdkx.h>

namespace QuorlaTest {

namespace {

// In device pixels: X keeps a window's position in 16 bits, and GTK
// multiplies the position it is given by the display's scale.
constexpr int farAway = -30000;

} // namespace

GtkWidget* makeHiddenWindow(int width, int height) {
    GtkWidget* window = nullptr;
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        window = gtk_window_new(GTK_WINDOW_POPUP);
        const int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
        gtk_window_move(GTK_WINDOW(window), farAway / scale, farAway / scale);
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    } else {
        window = gtk_offscreen_window_new();
    }
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    return window;
}

} // namespace QuorlaTest
