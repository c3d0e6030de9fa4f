// End-to-end runs of the built quorla-test for the reports that end before
// anything is rendered.
#include "CheckerScratch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::listNames;
using TestSupport::RunResult;
using TestSupport::writeFile;

namespace {

// The shared frame is reported as "400×300" in the manifest lines below.
const std::string frame = R"("frame": {"x": 0, "y": 0, "width": 400, "height": 300})";

class CheckerDriver : public TestSupport::CheckerRunTest {
  protected:
    // A bare widget id is looked up in this folder under the test's home.
    fs::path store() const { return home() / "Library/Application Support/Quorla/widgets"; }

    RunResult check(const std::vector<std::string>& args) const { return runChecker(args); }

    // Builds the expected first report line. For example, a folder …/widgets/clock gives "WIDGET:
    // clock  (…/widgets/clock)\n", with two spaces before the parenthesis.
    static std::string header(const fs::path& dir) {
        return "WIDGET: " + dir.filename().string() + "  (" + dir.string() + ")\n";
    }
};

} // namespace

// With no arguments, the checker prints only the usage line, on standard error, and exits with 2.
TEST_F(CheckerDriver, NoArgumentPrintsUsageOnStandardError) {
    RunResult result = check({});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usage: quorla-test [options] <widget-id-or-path>...\n");
}

TEST_F(CheckerDriver, HelpAndVersionGoToStandardOutput) {
    // Help is honoured even after a widget id, and it must name every option listed here.
    for (const std::string word : {"-h", "--help"}) {
        RunResult result = check({"clock", word});
        EXPECT_EQ(result.status, 0) << word;
        EXPECT_TRUE(result.out.starts_with("usage: quorla-test [options] <widget-id-or-path>...\n"))
            << word;
        for (const char* option : {"--screenshot", "--json", "--junit", "--data", "--size",
                                   "--scale", "--color-scheme", "--jobs", "--verbose", "--version"})
            EXPECT_NE(result.out.find(option), std::string::npos) << option;
        EXPECT_EQ(result.err, "") << word;
    }
    RunResult version = check({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quorla-test 1.0.0\n");
    // Help and version wrote nothing to the temporary or working folder.
    EXPECT_TRUE(listNames(tmp()).empty());
    EXPECT_TRUE(listNames(cwd()).empty());
}

TEST_F(CheckerDriver, UnknownOptionsAreRefusedBeforeAnythingIsChecked) {
    // A widget that would pass: a typo must not make a passing run without
    // what was asked for.
    writeFile(store() / "clock/widget.json", R"({"type": "terminal", )" + frame + "}");
    // After the one-line complaint, both usage lines follow on standard error.
    const std::string usage = "usage: quorla-test [options] <widget-id-or-path>...\n"
                              "Try 'quorla-test --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The cases are a misspelt long option, an unknown short one, a --scale outside 1 to 4,
    // options without a widget, and a control character echoed as \x1b instead of raw.
    const std::vector<Case> cases = {
        {{"clock", "--screnshot", "x.png"}, "unknown option --screnshot"},
        {{"-x", "clock"}, "unknown option -x"},
        {{"clock", "--scale", "9"}, "--scale wants a whole number from 1 to 4, not \"9\""},
        {{"--json"}, "no widget to check"},
        {{"clock", "--\x1b[2J"}, "unknown option --\\x1b[2J"},
    };
    for (const auto& c : cases) {
        RunResult result = check(c.args);
        EXPECT_EQ(result.status, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_EQ(result.err, "quorla-test: " + c.message + "\n" + usage) << c.message;
    }
    // A refused command line leaves no scratch files.
    EXPECT_TRUE(listNames(tmp()).empty());

    // Words that only look like help are widgets.
    RunResult help = check({"help"});
    // "help" without dashes is taken as a widget id, looked up in the store and reported as not
    // found.
    EXPECT_EQ(help.status, 1);
    EXPECT_EQ(help.out, header(store() / "help") + "manifest: widget.json not found at " +
                            (store() / "help/widget.json").string() + " ✗\nRESULT: FAIL ✗\n");
}

TEST_F(CheckerDriver, MissingOrUnreadableManifest) {
    RunResult missing = check({"nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, header(store() / "nope") + "manifest: widget.json not found at " +
                               (store() / "nope/widget.json").string() + " ✗\nRESULT: FAIL ✗\n");

    // A bare "~" is an id, not the home directory.
    writeFile(home() / "widget.json", "{\"type\": \"terminal\", " + frame + "}");
    // HOME does hold a widget.json, but "~" alone is looked up as store()/~.
    RunResult tilde = check({"~"});
    EXPECT_EQ(tilde.status, 1);
    EXPECT_EQ(tilde.out, header(store() / "~") + "manifest: widget.json not found at " +
                             (store() / "~/widget.json").string() + " ✗\nRESULT: FAIL ✗\n");

    // A folder named widget.json is reported as not found, the same as a missing file.
    fs::create_directories(store() / "dir/widget.json");
    RunResult directory = check({"dir"});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.out, header(store() / "dir") + "manifest: widget.json not found at " +
                                 (store() / "dir/widget.json").string() + " ✗\nRESULT: FAIL ✗\n");
}

TEST_F(CheckerDriver, ManifestProblemsFailWithOneLine) {
    const std::string region =
        R"({"id": "go", "x": 0, "y": 0, "width": 5, "height": 5, "action": "openURL"})";
    struct Case {
        std::string json;
        std::string line;
    };
    // Each problem gives one ✗ line. JSON syntax errors carry line and column, and the type must
    // match "web" or "terminal" exactly, case included.
    const std::vector<Case> cases = {
        {"{\"type\": \"web\",\n}",
         "manifest: widget.json is invalid — not valid JSON: line 2, column 1: syntax error while "
         "parsing object key - unexpected '}'; expected string literal ✗"},
        {"[]",
         "manifest: widget.json is invalid — top level: expected an object, found an array ✗"},
        {R"({"type": "web", "frame": {"y": 0, "width": 1, "height": 1}})",
         "manifest: widget.json is invalid — frame.x: required key is missing ✗"},
        {R"({"type": "web", "frame": {"x": 0, "y": 0, "width": "400", "height": 1}})",
         "manifest: widget.json is invalid — frame.width: expected a number, found a string ✗"},
        {R"({"type": "Web", )" + frame + "}",
         "manifest: type must be \"web\" or \"terminal\", got \"Web\" ✗"},
        {R"({"type": "terminal", "interaction": "click", )" + frame + "}",
         "manifest: interaction must be \"passive\", \"handle\", \"hotspots\", or \"full\", got "
         "\"click\" ✗"},
        {R"({"type": "web", "interaction": "hotspots", "hotspots": [)" + region + "], " + frame +
             "}",
         "manifest: hotspot \"go\" openURL requires a valid url ✗"},
        {R"({"type": "web", "interaction": "hotspots", "hotspots": [)"
         R"({"id": "a", "x": 0, "y": 0, "width": 5, "height": 0, "action": "beep"}], )" +
             frame + "}",
         "manifest: hotspot \"a\" needs positive width/height ✗"},
        {R"({"type": "web", "interaction": "hotspots", "hotspots": [)"
         R"({"id": "a", "x": 0, "y": 0, "width": 5, "height": 5, "action": "Beep"}], )" +
             frame + "}",
         "manifest: hotspot \"a\" action must be openURL or beep, got \"Beep\" ✗"},
    };
    // One folder is reused, and each case overwrites its manifest.
    const fs::path dir = store() / "w";
    for (const auto& c : cases) {
        writeFile(dir / "widget.json", c.json);
        writeFile(dir / "command.sh", "touch ran.marker\n");
        RunResult result = check({"w"});
        EXPECT_EQ(result.status, 1) << c.json;
        EXPECT_EQ(result.out, header(dir) + c.line + "\nRESULT: FAIL ✗\n") << c.json;
        EXPECT_EQ(result.err, "") << c.json;
        // A manifest that fails runs nothing: command.sh never leaves its marker.
        EXPECT_FALSE(fs::exists(dir / "ran.marker")) << c.json;
    }
}

TEST_F(CheckerDriver, TerminalWidgetPassesWithoutRunningItsCommand) {
    const fs::path dir = store() / "term";
    // The fractional width 400.9 is reported as 401.
    writeFile(dir / "widget.json",
              R"({"type": "terminal", "command": "touch inline.marker", "interaction": "hotspots",)"
              R"( "hotspots": [{"id": "b", "x": 0, "y": 0, "width": 1, "height": 1,)"
              R"( "action": "beep"}],)"
              R"( "frame": {"x": 0, "y": 0, "width": 400.9, "height": 300}})");
    writeFile(dir / "command.sh", "touch ran.marker\n");

    // --screenshot is accepted for a terminal widget but produces no file, and neither command.sh
    // nor the inline command runs.
    RunResult result = check({"term", "--screenshot"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header(dir) +
                              "hotspots: OK ✓  (1 region)\n"
                              "manifest: OK ✓  (type=terminal, 401×300, interaction=hotspots)\n"
                              "render: n/a (terminal widget)\n"
                              "RESULT: PASS ✓\n");
    EXPECT_EQ(listNames(dir), (std::vector<std::string>{"command.sh", "widget.json"}));

    // Even with a file name, nothing is written to the working folder or the widget folder.
    RunResult named = check({"term", "--screenshot", "shot.png"});
    EXPECT_EQ(named.status, 0);
    EXPECT_TRUE(listNames(cwd()).empty());
    EXPECT_EQ(listNames(dir), (std::vector<std::string>{"command.sh", "widget.json"}));
}

TEST_F(CheckerDriver, HotspotsAreNotCheckedWithoutInteraction) {
    const fs::path dir = store() / "free";
    // The hotspot is invalid on purpose. Without an interaction it is not checked, and the odd
    // frame is still reported, as "?×-7".
    writeFile(dir / "widget.json",
              R"({"type": "terminal", "hotspots": [{"id": "x", "x": 0, "y": 0, "width": 0,)"
              R"( "height": 0, "action": "fly"}], "frame": {"x": 0, "y": 0, "width": 1e300,)"
              R"( "height": -7.5}})");
    RunResult result = check({"free"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, header(dir) + "manifest: OK ✓  (type=terminal, ?×-7)\n"
                                        "render: n/a (terminal widget)\n"
                                        "RESULT: PASS ✓\n");
}

// Unknown members are ignored but named, with the member they most likely
// meant; the warnings change no verdict, and they stand above the line of
// a manifest that fails because of the misspelling.
TEST_F(CheckerDriver, MisspeltMembersAreWarnedAbout) {
    const fs::path dir = store() / "typos";
    // "interation" gets a suggestion. "version" has no close match, so it is only named.
    writeFile(dir / "widget.json",
              R"({"type": "terminal", "interation": "hotspots", )" + frame + R"(, "version": 2})");
    RunResult passing = check({"typos"});
    EXPECT_EQ(passing.status, 0);
    EXPECT_EQ(passing.out, header(dir) +
                               "warning: widget.json has an unknown member \"interation\" — did "
                               "you mean \"interaction\"?\n"
                               "warning: widget.json has an unknown member \"version\"\n"
                               "manifest: OK ✓  (type=terminal, 400×300)\n"
                               "render: n/a (terminal widget)\n"
                               "RESULT: PASS ✓\n");

    // The misspelt "frmae" is warned about before the failure its absence causes.
    writeFile(dir / "widget.json", R"({"type": "web", "frmae": {"x": 0, "y": 0, "width": 4, )"
                                   R"("height": 3}})");
    RunResult failing = check({"typos"});
    EXPECT_EQ(failing.status, 1);
    EXPECT_EQ(failing.out,
              header(dir) +
                  "warning: widget.json has an unknown member \"frmae\" — did you mean \"frame\"?\n"
                  "manifest: widget.json is invalid — frame: required key is missing ✗\n"
                  "RESULT: FAIL ✗\n");
}

TEST_F(CheckerDriver, WidgetArgumentIsAnIdOrAPath) {
    const std::string manifest = R"({"type": "terminal", )" + frame + "}";
    const std::string report = "manifest: OK ✓  (type=terminal, 400×300)\n"
                               "render: n/a (terminal widget)\n"
                               "RESULT: PASS ✓\n";
    // The same manifest is placed in the store, in the working folder and under HOME, so the
    // header line shows which one was picked.
    for (const fs::path& dir : {store() / "clock", cwd() / "clock", home() / "mine/clock"})
        writeFile(dir / "widget.json", manifest);

    struct Case {
        std::string target;
        fs::path dir;
    };
    // A bare id goes to the store, "./" or a trailing slash to the working folder, and "~/" to
    // HOME. An absolute path has its ".." removed in the header.
    const std::vector<Case> cases = {
        {"clock", store() / "clock"},
        {"./clock", cwd() / "clock"},
        {"clock/", cwd() / "clock"},
        {"~/mine/clock", home() / "mine/clock"},
        {(home() / "mine/../mine/clock").string(), home() / "mine/clock"},
    };
    for (const auto& c : cases) {
        RunResult result = check({c.target});
        EXPECT_EQ(result.status, 0) << c.target;
        EXPECT_EQ(result.out, header(c.dir) + report) << c.target;
    }
}

TEST_F(CheckerDriver, WebWidgetReportsItsDataStepBeforeRendering) {
    const fs::path dir = store() / "data";
    // The command prints `{"a":1}` plus a newline, 8 bytes of valid JSON, and then exits with 3.
    writeFile(dir / "widget.json",
              R"({"type": "web", "command": "print -r -- '{\"a\":1}'; exit 3", )" + frame + "}");
    writeFile(dir / "render.html", "<!doctype html><p>hello</p>");
    RunResult result = check({"data"});
    // The command failed, so whatever the render finds the verdict is FAIL.
    EXPECT_EQ(result.status, 1);
    const std::string start = header(dir) + "manifest: OK ✓  (type=web, 400×300)\n"
                                            "command (inline): exit 3 ✗, stdout 8 bytes, JSON "
                                            "valid ✓\n";
    // Only the start is compared, because the render lines that follow may differ.
    EXPECT_EQ(result.out.substr(0, start.size()), start);
    EXPECT_TRUE(result.out.ends_with("RESULT: FAIL ✗\n")) << result.out;
    // The report holds exactly one RESULT line.
    EXPECT_EQ(result.out.find("RESULT:"), result.out.rfind("RESULT:")) << result.out;
}

// Text from outside the checker in the report's first lines (folder names,
// paths) cannot break a line or talk to the terminal.
TEST_F(CheckerDriver, FolderNamesInTheReportAreEscaped) {
    // The folder name holds an escape sequence and a newline.
    const fs::path dir = cwd() / "a\x1b[2Jb\nc";
    writeFile(dir / "widget.json", "{\"type\": \"terminal\", " + frame + "}");
    RunResult result = check({"./a\x1b[2Jb\nc"});
    EXPECT_EQ(result.status, 0);
    // The header shows them escaped as \x1b and \n, in both the name and the path.
    const std::string shown = (cwd() / "a\\x1b[2Jb\\nc").string();
    EXPECT_EQ(result.out, "WIDGET: a\\x1b[2Jb\\nc  (" + shown +
                              ")\nmanifest: OK ✓  (type=terminal, 400×300)\n"
                              "render: n/a (terminal widget)\nRESULT: PASS ✓\n");
}

// A report that never reaches standard output is no pass.
TEST_F(CheckerDriver, AReportThatCannotBeWrittenIsAFailure) {
    writeFile(cwd() / "term/widget.json", "{\"type\": \"terminal\", " + frame + "}");
    // Standard output goes to /dev/full, so every write of the report fails. Standard error is
    // kept in tmp()/err.
    TestSupport::Launch how{QUORLA_TEST_BIN,
                            {"./term"},
                            cwd(),
                            {{"HOME", home().string()}, {"TMPDIR", tmp().string()}},
                            /*wholeEnvironment=*/true,
                            "/dev/full",
                            tmp() / "err"};
    // A passing widget still exits with 1 when its report cannot be written.
    EXPECT_EQ(TestSupport::waitFor(TestSupport::launch(how)), 1);
    EXPECT_EQ(TestSupport::readFile(how.err),
              "quorla-test: cannot write the report to standard output: No space left on device\n");
    // The error file is removed before the check, so the listing shows only what the checker left
    // in tmp().
    fs::remove(how.err);
    EXPECT_EQ(listNames(tmp()), std::vector<std::string>{});
}

// The manifest is read only as a regular file of the widget folder, and
// only so much of it: no FIFO to hang on, no device to flood memory, no link
// out of the folder.
TEST_F(CheckerDriver, OnlyARegularManifestInsideTheFolderIsRead) {
    const fs::path outside = cwd() / "outside.json";
    writeFile(outside, "{\"type\": \"terminal\", " + frame + "}");
    const struct {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string why;
    } cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
         "not a regular file"},
        {"zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "leads outside the widget folder"},
        {"out", [&](const fs::path& f) { fs::create_symlink(outside, f); },
         "leads outside the widget folder"},
        {"huge", [](const fs::path& f) { writeFile(f, std::string(2 << 20, ' ')); },
         "larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        const fs::path dir = cwd() / c.name;
        fs::create_directories(dir);
        c.make(dir / "widget.json");
        RunResult result = check({"./" + c.name});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, header(dir) + "manifest: widget.json not used at " +
                                  (dir / "widget.json").string() + " — " + c.why +
                                  " ✗\nRESULT: FAIL ✗\n")
            << c.name;
    }
    // A link that stays inside the folder is the folder's own file.
    fs::create_directories(cwd() / "inside/config");
    writeFile(cwd() / "inside/config/real.json", "{\"type\": \"terminal\", " + frame + "}");
    // A relative link whose target stays inside the widget folder is accepted.
    fs::create_symlink("config/real.json", cwd() / "inside/widget.json");
    EXPECT_EQ(check({"./inside"}).status, 0);
}

TEST_F(CheckerDriver, AJUnitFileThatCannotBeWrittenFailsTheRun) {
    writeFile(store() / "clock/widget.json", R"({"type": "terminal", )" + frame + "}");
    const std::string report = header(store() / "clock") +
                               "manifest: OK ✓  (type=terminal, 400×300)\n"
                               "render: n/a (terminal widget)\nRESULT: PASS ✓\n";
    RunResult written = check({"clock", "--junit", "report.xml"});
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, report);
    // The JUnit file is written to the working folder and holds a testcase element.
    EXPECT_NE(TestSupport::readFile(cwd() / "report.xml").find("<testcase "), std::string::npos);

    // When the JUnit path cannot be created, the report still prints, but the run exits with 1 and
    // names the path and the system error.
    RunResult unwritable = check({"clock", "--junit", "no/such/folder/report.xml"});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.out, report);
    EXPECT_EQ(unwritable.err,
              "quorla-test: cannot write no/such/folder/report.xml: No such file or directory\n");
    EXPECT_TRUE(listNames(tmp()).empty());
}
