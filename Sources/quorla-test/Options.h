// What the command line of quorla-test asks for: the widgets to check, in
// order, and how to check and report them.
#pragma once

#include "HostAppearance.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QuorlaTest {

struct Options {
    std::vector<std::filesystem::path> widgets; // absolute folders, in argument order
    bool screenshot = false;                    // a picture of each rendered widget is wanted
    // Where it goes: for one widget the PNG's path, for several a folder;
    // absent for each widget's own preview.png.
    std::optional<std::string> screenshotPath;
    bool json = false;
    std::optional<std::string> junitPath;
    std::optional<std::string> dataPath;
    std::optional<std::pair<double, double>> size; // width, height
    int scale = 1;
    bool scaleGiven = false; // --scale was given, even as 1
    ColorScheme colorScheme = ColorScheme::light;
    int jobs = 0; // 0: as many as the machine has cores for
    bool verbose = false;
};

struct Parsed {
    enum class Action { check, help, version, usageError };
    Action action = Action::check;
    Options options;
    std::string error; // for usageError: what is wrong, one line without a line feed
};

// The first line of the help, and all that a usage error adds after its
// message on standard error.
inline constexpr std::string_view usageText =
    "usage: quorla-test [options] <widget-id-or-path>...\n";

// The full help: the usage line and every option.
extern const std::string_view helpText;

// The version line, "quorla-test <version>\n".
std::string versionText();

// Reads the full argument vector, the program's path first. A widget
// argument holding a "/" is a path (tilde expanded, relative to the current
// directory); any other is an id in the widget store. Options may come
// before, between or after widgets; "--" ends them. "--screenshot" takes
// the argument after it as its path unless that is missing or begins with
// "-"; "--screenshot=PATH" takes any PATH.
Parsed parseOptions(const std::vector<std::string>& args);

// The widget folder an argument names.
std::filesystem::path widgetFolder(const std::string& argument);

} // namespace QuorlaTest
