// How the page's screen looks to it, the same on every machine: one CSS
// pixel per device pixel (devicePixelRatio 1, unless DeviceScale asks for
// another) and the colour scheme the checker was asked for
// (prefers-color-scheme), whatever scale and theme the desktop session has
// chosen.
#pragma once

namespace QuorlaTest {

// What the page's prefers-color-scheme media query matches.
enum class ColorScheme { light, dark };

// What the engine takes the colour scheme from: the theme named in the
// environment (GTK_THEME) and GTK's dark-theme preference. The theme stays
// the plain light one in both schemes, so that the scheme changes what the
// page's media query matches and nothing else: the dark variant of the
// theme would also give checked boxes and radio buttons its own accent
// colour.
struct AppearanceSettings {
    const char* theme;
    bool preferDark;
};

AppearanceSettings appearanceSettings(ColorScheme scheme);

// Sets the scale and theme in this process's environment, which GTK and the
// engine's processes read when they start. Call before GTK starts, after the
// data command has run.
void provideHostAppearance(ColorScheme scheme = ColorScheme::light);

// Sets the colour scheme in GTK's settings, over what a desktop session
// sends. Call after GTK has started, before the first web view.
void useHostAppearance(ColorScheme scheme = ColorScheme::light);

} // namespace QuorlaTest
