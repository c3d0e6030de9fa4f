#include "HostAppearance.h"

#include <gtk/gtk.h>

namespace QuorlaTest {

void provideHostAppearance() {
    g_setenv("GDK_SCALE", "1", TRUE);
    g_setenv("GDK_DPI_SCALE", "1", TRUE);
    g_setenv("GTK_THEME", "Adwaita", TRUE);
}

void useHostAppearance() {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

} // namespace QuorlaTest
