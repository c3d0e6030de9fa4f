/*
 * Tests parseOptions, which turns an argument vector into an action (check, help, version or usage
 * error) plus options and resolved widget paths. The fixture points HOME at a fresh scratch folder
 * before each test, so bare widget ids resolve under a known store folder, and restores the
 * caller's HOME afterwards. parse puts the program name in front, as argv would have it.
 */
#include "Options.h"

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using QuorlaTest::ColorScheme;
using QuorlaTest::Parsed;
using QuorlaTest::parseOptions;

namespace {

class Options : public ::testing::Test {
  protected:
    // HOME is saved first so TearDown can restore it, or unset it if it was unset.
    void SetUp() override {
        if (const char* value = std::getenv("HOME"))
            savedHome_ = value;
        setenv("HOME", home().c_str(), 1);
    }
    void TearDown() override {
        if (savedHome_)
            setenv("HOME", savedHome_->c_str(), 1);
        else
            unsetenv("HOME");
        // One test sets POSIXLY_CORRECT, so it is cleared here to keep it from reaching later
        // tests.
        unsetenv("POSIXLY_CORRECT");
    }
    fs::path home() const { return scratch_.path() / "home"; }
    // Where bare widget ids resolve, beneath the scratch home.
    fs::path store() const { return home() / "Library/Application Support/Quorla/widgets"; }

    static Parsed parse(std::vector<std::string> args) {
        args.insert(args.begin(), "quorla-test");
        return parseOptions(args);
    }

  private:
    // gtest builds a new fixture for each test, so each test gets its own scratch folder.
    TestSupport::ScratchDir scratch_;
    std::optional<std::string> savedHome_;
};

} // namespace

TEST_F(Options, WidgetsAreIdsOrPathsInOrder) {
    const fs::path cwd = fs::current_path();
    struct Case {
        std::vector<std::string> args;
        std::vector<fs::path> widgets;
    };
    // A bare name, even ~, is an id under the store; names starting with ./, ~/ or / are paths,
    // made absolute and normalized, with a trailing slash and .. removed; repeats are kept in
    // order.
    const std::vector<Case> cases = {
        {{"clock"}, {store() / "clock"}},
        {{"~"}, {store() / "~"}},
        {{"./clock"}, {cwd / "clock"}},
        {{"~/w/clock/"}, {home() / "w/clock"}},
        {{"/srv/x/../clock"}, {"/srv/clock"}},
        {{"b/", "a", "b/"}, {cwd / "b", store() / "a", cwd / "b"}},
        // Options may stand anywhere; after "--" everything is a widget.
        {{"a", "--json", "b"}, {store() / "a", store() / "b"}},
        {{"a", "--", "--json", "-v"}, {store() / "a", store() / "--json", store() / "-v"}},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        ASSERT_EQ(parsed.action, Parsed::Action::check) << c.args[0] << parsed.error;
        EXPECT_EQ(parsed.options.widgets, c.widgets) << c.args[0];
    }
    // Order holds whatever POSIXLY_CORRECT says.
    setenv("POSIXLY_CORRECT", "1", 1);
    // -v after a widget is still read as an option, and both widgets keep their order.
    auto parsed = parse({"a", "-v", "b"});
    EXPECT_EQ(parsed.options.widgets, (std::vector<fs::path>{store() / "a", store() / "b"}));
    EXPECT_TRUE(parsed.options.verbose);
}

TEST_F(Options, ScreenshotTakesTheNextArgumentUnlessItIsAnOption) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> path;
        std::size_t widgets;
    };
    // --screenshot takes the next argument as its path only when it does not start with -; the =
    // form lets a path start with -, and -- is never taken.
    const std::vector<Case> cases = {
        {{"clock", "--screenshot"}, std::nullopt, 1},
        {{"clock", "--screenshot", "shots/out.png"}, "shots/out.png", 1},
        {{"--screenshot", "out.png", "clock"}, "out.png", 1},
        {{"clock", "--screenshot", "-v"}, std::nullopt, 1},
        {{"clock", "--screenshot=-x.png"}, "-x.png", 1},
        {{"a", "b", "--screenshot", "shots"}, "shots", 2},
        {{"a", "--screenshot", "--", "b"}, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        ASSERT_EQ(parsed.action, Parsed::Action::check) << c.args.back() << parsed.error;
        EXPECT_TRUE(parsed.options.screenshot);
        EXPECT_EQ(parsed.options.screenshotPath, c.path) << c.args.back();
        EXPECT_EQ(parsed.options.widgets.size(), c.widgets) << c.args.back();
    }
    EXPECT_FALSE(parse({"clock"}).options.screenshot);
}

TEST_F(Options, KnobsAndTheirValues) {
    auto parsed = parse({"a", "--json", "--junit", "r.xml", "--data", "d.json", "--size",
                         "640x400.5", "--scale", "2", "--color-scheme", "dark", "-j", "3", "-v"});
    ASSERT_EQ(parsed.action, Parsed::Action::check) << parsed.error;
    const auto& o = parsed.options;
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.junitPath, "r.xml");
    EXPECT_EQ(o.dataPath, "d.json");
    ASSERT_TRUE(o.size);
    EXPECT_EQ(o.size->first, 640);
    // --size accepts fractional sides, here a height of 400.5.
    EXPECT_EQ(o.size->second, 400.5);
    EXPECT_EQ(o.scale, 2);
    EXPECT_EQ(o.colorScheme, ColorScheme::dark);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_TRUE(o.verbose);
    // Value options also take the --name=value form.
    EXPECT_EQ(parse({"--jobs=2", "--verbose", "a"}).options.jobs, 2);
}

TEST_F(Options, HelpVersionAndUsageErrors) {
    EXPECT_EQ(parse({"--help"}).action, Parsed::Action::help);
    EXPECT_EQ(parse({"clock", "-h"}).action, Parsed::Action::help);
    EXPECT_EQ(parse({"--version"}).action, Parsed::Action::version);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Short options may be bundled, so -vx accepts v and reports x; names match whole, never as
    // prefixes; a flag given a value, a value option with nothing after it or an empty = value,
    // numbers out of range and sides that are zero or negative are all errors.
    const std::vector<Case> cases = {
        {{"clock", "--screnshot", "x.png"}, "unknown option --screnshot"},
        {{"clock", "--screnshot=x.png"}, "unknown option --screnshot"},
        {{"-x", "clock"}, "unknown option -x"},
        {{"-vx", "clock"}, "unknown option -x"},
        {{"clock", "--screenshot", "-x.png"}, "unknown option -x"},
        {{"clock", "--junit"}, "option --junit wants a value"},
        {{"clock", "-j"}, "option -j wants a value"},
        {{"clock", "--json=yes"}, "option --json takes no value"},
        {{"clock", "--jso"}, "unknown option --jso"},
        {{"--json"}, "no widget to check"},
        {{"clock", "--size", "640"}, "--size wants WIDTHxHEIGHT, such as 640x400, not \"640\""},
        {{"clock", "--size", "0x10"}, "--size wants WIDTHxHEIGHT, such as 640x400, not \"0x10\""},
        {{"clock", "--size", "-5x10"}, "--size wants WIDTHxHEIGHT, such as 640x400, not \"-5x10\""},
        {{"clock", "--scale", "5"}, "--scale wants a whole number from 1 to 4, not \"5\""},
        {{"clock", "--scale", "1.5"}, "--scale wants a whole number from 1 to 4, not \"1.5\""},
        {{"clock", "--color-scheme", "Dark"}, "--color-scheme wants light or dark, not \"Dark\""},
        {{"clock", "-j", "0"}, "--jobs wants a whole number from 1 to 64, not \"0\""},
        {{"clock", "--data="}, "--data wants a file name"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.args);
        EXPECT_EQ(parsed.action, Parsed::Action::usageError) << c.args[0];
        EXPECT_EQ(parsed.error, c.error) << c.args[0];
    }
}
