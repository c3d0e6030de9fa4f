#include "HostFonts.h"

#include "RunFolder.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace QuorlaTest {

namespace {

constexpr const char* sansFace = "Liberation Sans";
constexpr const char* serifFace = "Liberation Serif";
constexpr const char* monoFace = "Liberation Mono";
constexpr const char* interfaceFace = "Inter";
constexpr const char* interfaceFontName = "Inter 10";

struct FamilyGroup {
    const char* face;
    std::initializer_list<std::string_view> names;
};

// Each name a page may ask for, and the face that stands in for it. The
// display cut of the interface face stands in for the host's display cut.
const FamilyGroup groups[] = {
    {sansFace, {"sans-serif", "Helvetica", "Arial"}},
    {serifFace, {"serif", "Times", "Times New Roman"}},
    {monoFace, {"monospace", "Courier", "Courier New"}},
    {interfaceFace,
     {"system-ui", "-apple-system", "BlinkMacSystemFont", "Helvetica Neue", "SF Pro Text"}},
    {"Inter Display", {"SF Pro Display"}},
};

} // namespace

std::string hostFontConfiguration() {
    std::string text = "<?xml version=\"1.0\"?>\n"
                       "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                       "<fontconfig>\n"
                       "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n";
    for (const auto& group : groups) {
        for (auto name : group.names) {
            text += "  <match target=\"pattern\">\n"
                    "    <test name=\"family\" ignore-blanks=\"true\"><string>";
            text += name;
            text += "</string></test>\n"
                    "    <edit name=\"family\" mode=\"assign\" binding=\"same\"><string>";
            text += group.face;
            text += "</string></edit>\n"
                    "  </match>\n";
        }
    }
    // The host draws text with grayscale antialiasing and without hinting,
    // whatever the machine's own settings say.
    text += "  <match target=\"font\">\n"
            "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
            "    <edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>\n"
            "    <edit name=\"autohint\" mode=\"assign\"><bool>false</bool></edit>\n"
            "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit>\n"
            "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
            "    <edit name=\"lcdfilter\" mode=\"assign\"><const>lcdnone</const></edit>\n"
            "  </match>\n"
            "</fontconfig>\n";
    return text;
}

void provideHostFontConfiguration() {
    // The engine's sandbox shows its processes the user's font configuration
    // folder, so the configuration lives in a private one of that shape.
    const fs::path config = RunFolder::makePrivateFolder("config");
    const fs::path file = RunFolder::makePrivateFolder("config/fontconfig") / "quorla-test.conf";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << hostFontConfiguration();
    out.close();
    if (!out)
        throw fs::filesystem_error("cannot write", file,
                                   std::error_code(errno, std::generic_category()));
    g_setenv("XDG_CONFIG_HOME", config.c_str(), TRUE);
    g_setenv("FONTCONFIG_FILE", file.c_str(), TRUE);
}

void useHostFonts(WebKitSettings* settings) {
    webkit_settings_set_default_font_family(settings, sansFace);
    webkit_settings_set_sans_serif_font_family(settings, sansFace);
    webkit_settings_set_serif_font_family(settings, serifFace);
    webkit_settings_set_monospace_font_family(settings, monoFace);
    // The engine takes the face for "system-ui" and how text is drawn from
    // GTK's settings, which a desktop session may set otherwise; these win.
    g_object_set(gtk_settings_get_default(), "gtk-font-name", interfaceFontName,
                 "gtk-xft-antialias", 1, "gtk-xft-hinting", 0, "gtk-xft-hintstyle", "hintnone",
                 "gtk-xft-rgba", "none", nullptr);
}

} // namespace QuorlaTest
