/*
 * Checks how parseInvocation turns the command line into a widget folder and an optional
 * screenshot path. A bare name resolves under the widget store in HOME, "./" resolves against the
 * working folder, "~/" against HOME, and absolute paths are normalised. "--screenshot" takes the
 * next argument as the path unless that argument starts with "--". Otherwise the path defaults to
 * preview.png in the widget folder. Only the first "--screenshot" counts, and the option is
 * matched case-sensitively.
 */
#include "Invocation.h"

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using QuorlaTest::parseInvocation;

TEST(Invocation, WidgetFolderAndScreenshotPath) {
    TestSupport::ScratchDir scratch;
    const fs::path home = scratch.path() / "home";
    // HOME is pointed at a scratch folder so that the store and "~/" resolve to known paths. Its
    // old value, or its absence, is put back at the end.
    std::optional<std::string> savedHome;
    if (const char* value = std::getenv("HOME"))
        savedHome = value;
    setenv("HOME", home.c_str(), 1);

    const fs::path store = home / "Library/Application Support/Quorla/widgets";
    const fs::path cwd = fs::current_path();
    struct Case {
        std::vector<std::string> args;
        fs::path widgetDir;
        std::optional<std::string> shot;
    };
    // A lone "~" is taken as a widget name, not as HOME. "/srv/x/../clock" shows that ".." is
    // collapsed, and "~/w/clock/" shows that a trailing slash is dropped. "-x.png" is taken as the
    // path because it starts with a single dash.
    const std::vector<Case> cases = {
        {{"quorla-test", "clock"}, store / "clock", std::nullopt},
        {{"quorla-test", "~"}, store / "~", std::nullopt},
        {{"quorla-test", "./clock"}, cwd / "clock", std::nullopt},
        {{"quorla-test", "~/w/clock/"}, home / "w/clock", std::nullopt},
        {{"quorla-test", "/srv/x/../clock"}, "/srv/clock", std::nullopt},
        {{"quorla-test", "clock", "--verbose"}, store / "clock", std::nullopt},
        {{"quorla-test", "clock", "--screenshot"},
         store / "clock",
         (store / "clock/preview.png").string()},
        {{"quorla-test", "./c", "--screenshot", "--other"},
         cwd / "c",
         (cwd / "c/preview.png").string()},
        {{"quorla-test", "clock", "--screenshot", "-x.png"}, store / "clock", "-x.png"},
        {{"quorla-test", "clock", "--screenshot", "shots/out.png"},
         store / "clock",
         "shots/out.png"},
        {{"quorla-test", "clock", "--screenshot", "~/a.png"},
         store / "clock",
         (home / "a.png").string()},
        {{"quorla-test", "clock", "--screenshot", "a.png", "--screenshot", "b.png"},
         store / "clock",
         "a.png"},
        {{"quorla-test", "clock", "--Screenshot", "a.png"}, store / "clock", std::nullopt},
        // The widget argument is always the first; the scan for the option
        // starts at the very first element.
        {{"quorla-test", "--screenshot", "x.png"}, store / "--screenshot", "x.png"},
    };
    // The widget argument labels each failing case.
    for (const auto& c : cases) {
        auto invocation = parseInvocation(c.args);
        EXPECT_EQ(invocation.widgetDir, c.widgetDir) << c.args[1];
        EXPECT_EQ(invocation.screenshotPath, c.shot) << c.args[1];
    }

    if (savedHome)
        setenv("HOME", savedHome->c_str(), 1);
    else
        unsetenv("HOME");
}
