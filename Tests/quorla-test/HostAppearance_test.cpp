#include "DeviceScale.h"
#include "HostAppearance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using QuorlaTest::ColorScheme;

namespace {

// The engine takes a theme whose name ends so for the dark scheme.
bool namesDarkTheme(std::string_view theme) {
    for (std::string_view suffix : {"-dark", "-Dark", ":dark"})
        if (theme.size() >= suffix.size() && theme.substr(theme.size() - suffix.size()) == suffix)
            return true;
    return false;
}

// Sets environment variables for one test and puts them back after it.
class SessionEnvironment {
  public:
    explicit SessionEnvironment(std::initializer_list<std::pair<const char*, const char*>> set) {
        for (const auto& [name, value] : set) {
            const char* old = std::getenv(name);
            saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            setenv(name, value, 1);
        }
    }
    ~SessionEnvironment() {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "(unset)";
}

} // namespace

// Only the dark-theme preference tells the schemes apart: the theme's own
// name never says dark, so a page's checkboxes look the same in both.
TEST(HostAppearance, SchemeSettings) {
    const struct {
        ColorScheme scheme;
        bool preferDark;
    } cases[] = {{ColorScheme::light, false}, {ColorScheme::dark, true}};
    for (const auto& c : cases) {
        const auto settings = QuorlaTest::appearanceSettings(c.scheme);
        EXPECT_EQ(settings.preferDark, c.preferDark);
        EXPECT_STREQ(settings.theme, "Adwaita");
        EXPECT_FALSE(namesDarkTheme(settings.theme));
    }
}

// A session's dark theme and scale do not reach the engine.
TEST(HostAppearance, EnvironmentOverridesTheSession) {
    SessionEnvironment session{
        {"GTK_THEME", "Adwaita:dark"}, {"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", "1.5"}};
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QuorlaTest::provideHostAppearance(scheme);
        EXPECT_EQ(variable("GTK_THEME"), "Adwaita");
        EXPECT_EQ(variable("GDK_SCALE"), "1");
        EXPECT_EQ(variable("GDK_DPI_SCALE"), "1");
    }
    QuorlaTest::provideDeviceScale(3);
    EXPECT_EQ(variable("GDK_SCALE"), "3");
    EXPECT_EQ(variable("GDK_DPI_SCALE"), "1");
}
