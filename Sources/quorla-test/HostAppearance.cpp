#include "HostAppearance.h"

#include <gtk/gtk.h>

namespace QuorlaTest {

AppearanceSettings appearanceSettings(ColorScheme scheme) {
    // The engine takes a theme whose name ends in ":dark" or "-dark" for
    // the dark scheme, so the theme's name is set even for the light one:
    // a session's dark theme would otherwise show through.
    return {"Adwaita", scheme == ColorScheme::dark};
}

void provideHostAppearance(ColorScheme scheme) {
    g_setenv("GDK_SCALE", "1", TRUE);
    g_setenv("GDK_DPI_SCALE", "1", TRUE);
    g_setenv("GTK_THEME", appearanceSettings(scheme).theme, TRUE);
}

void useHostAppearance(ColorScheme scheme) {
    const gboolean preferDark = appearanceSettings(scheme).preferDark ? TRUE : FALSE;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", preferDark,
                 nullptr);
}

} // namespace QuorlaTest
