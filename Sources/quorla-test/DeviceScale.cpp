/*
 * Puts the requested scale in the environment for GTK to read when it starts, then, once GTK has
 * opened the display, reads back the scale its monitors really have so the two can be compared.
 */
#include "DeviceScale.h"

#include <gtk/gtk.h>

#include <string>

namespace QuorlaTest {

void provideDeviceScale(int scale) {
    g_setenv("GDK_SCALE", std::to_string(scale).c_str(), TRUE);
    // Text is scaled with the rest, not on its own.
    g_setenv("GDK_DPI_SCALE", "1", TRUE);
}

int displayScale() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return 0;
    const int monitors = gdk_display_get_n_monitors(display);
    // With no monitor listed, the root window's scale factor is taken instead.
    if (monitors == 0)
        return gdk_window_get_scale_factor(gdk_get_default_root_window());
    // Screens with factors 2, 2 and 1 give 0: the first screen sets the value, and any later one
    // that differs ends the loop.
    const int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0));
    for (int i = 1; i < monitors; ++i)
        if (gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, i)) != scale)
            return 0;
    return scale;
}

bool scaleHonoured(int scale) {
    return displayScale() == scale;
}

} // namespace QuorlaTest
