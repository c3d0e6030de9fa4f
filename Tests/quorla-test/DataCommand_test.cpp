/*
 * Tests the data step of the widget checker. resolveCommand picks the widget's command.sh over the
 * manifest's inline command, and runDataStep runs the result through zsh as a login shell in the
 * widget folder. runDataStep then reports exit status, stdout size, JSON validity and, for output
 * that is not JSON, an error explanation and a stderr excerpt. With no command it falls back to
 * data.json, used only when that is a regular file inside the folder. Each test runs against a
 * fresh widget folder and a scratch HOME that the fixture installs and restores.
 */
#include "DataCommand.h"

#include "RunProgram.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using QuorlaTest::DataOutcome;
using QuorlaTest::Manifest;
using QuorlaTest::resolveCommand;
using QuorlaTest::runDataStep;
using QuorlaTest::textsOf;
using TestSupport::readFile;
using TestSupport::ScratchDir;
using TestSupport::writeFile;

namespace {

// Each test gets a widget folder and a scratch HOME, so that the login
// shell reads no start-up files of the user running the tests.
class DataStep : public ::testing::Test {
  protected:
    void SetUp() override {
        // HOME is saved before it is replaced, and a missing HOME is kept as nullopt so TearDown
        // unsets it instead of setting it to an empty string.
        if (const char* home = std::getenv("HOME"))
            savedHome_ = home;
        fs::create_directories(scratch_.path() / "home");
        // The command inherits this process's environment, as the QUORLA_PROBE test shows, so
        // pointing HOME at an empty folder keeps the login shell from reading the real user's
        // start-up files.
        setenv("HOME", (scratch_.path() / "home").c_str(), 1);
        fs::create_directories(dir());
    }
    void TearDown() override {
        if (savedHome_)
            setenv("HOME", savedHome_->c_str(), 1);
        else
            unsetenv("HOME");
    }

    fs::path dir() const { return scratch_.path() / "widget"; }

    // Only type and command are set; every other manifest field keeps its default, so the tests
    // exercise the command alone.
    static Manifest withCommand(std::optional<std::string> command) {
        Manifest manifest;
        manifest.type = "web";
        manifest.command = std::move(command);
        return manifest;
    }

    // Every run uses dir(); the launch-failure test calls runDataStep directly to pass a folder
    // that does not exist.
    DataOutcome run(std::optional<std::string> command) {
        return runDataStep(dir(), withCommand(std::move(command)));
    }

  private:
    ScratchDir scratch_;
    std::optional<std::string> savedHome_;
};

} // namespace

TEST_F(DataStep, ScriptFileWinsOverInlineCommand) {
    // Both an absent command and an empty string resolve to nothing.
    EXPECT_FALSE(resolveCommand(dir(), withCommand(std::nullopt)));
    EXPECT_FALSE(resolveCommand(dir(), withCommand("")));

    auto inlineOnly = resolveCommand(dir(), withCommand("echo '{}'"));
    ASSERT_TRUE(inlineOnly);
    EXPECT_EQ(inlineOnly->label, "inline");
    // An inline command is passed as one argument after -lc, so the shell is a login shell and
    // parses the text itself.
    EXPECT_EQ(inlineOnly->args, (std::vector<std::string>{"-lc", "echo '{}'"}));

    // Not executable and without a first line naming the shell: zsh runs it anyway.
    writeFile(dir() / "command.sh", "print -r -- '{\"from\": \"script\"}'\n");
    auto script = resolveCommand(dir(), withCommand("echo '[\"inline\"]'"));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->label, "command.sh");
    // The script is passed by absolute path after -l with no -c, so the shell reads the file
    // itself and its mode bits and first line do not matter.
    EXPECT_EQ(script->args, (std::vector<std::string>{"-l", (dir() / "command.sh").string()}));

    // The inline command is given too but is ignored. The 19 bytes are the 18 characters of
    // {"from": "script"} plus the line break print adds.
    DataOutcome outcome = run("echo '[\"inline\"]'");
    EXPECT_EQ(
        textsOf(outcome.lines),
        std::vector<std::string>{"command (command.sh): exit 0 ✓, stdout 19 bytes, JSON valid ✓"});
    EXPECT_EQ(outcome.dataJSON, "{\"from\": \"script\"}\n");
    EXPECT_TRUE(outcome.commandOK);
    EXPECT_TRUE(outcome.dataDriven);
}

TEST_F(DataStep, FolderNamedCommandShCountsAsAScript) {
    // Only the name is checked when resolving, so a folder called command.sh still wins over the
    // inline command.
    fs::create_directories(dir() / "command.sh");
    auto resolved = resolveCommand(dir(), withCommand("echo '{}'"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->label, "command.sh");
}

TEST_F(DataStep, CommandRunsAsALoginShellInTheWidgetFolderWithTheCheckersEnvironment) {
    writeFile(dir() / "payload.json", "[1, 2, 3]");
    // The relative path works only because the shell starts in the widget folder.
    DataOutcome outcome = run("cat payload.json");
    EXPECT_EQ(outcome.dataJSON, "[1, 2, 3]");
    EXPECT_TRUE(outcome.commandOK);

    // The variable is set before the run so the command inherits it, and unset right after so
    // later tests do not see it.
    setenv("QUORLA_PROBE", "from-checker", 1);
    // The [[ -o login ]] guard prints nothing unless the shell really is a login shell, which
    // would leave dataJSON at null and fail the check below.
    writeFile(dir() / "command.sh",
              "[[ -o login ]] && print -r -- \"[\\\"$QUORLA_PROBE\\\", \\\"$PWD\\\"]\"\n");
    DataOutcome script = run(std::nullopt);
    unsetenv("QUORLA_PROBE");
    EXPECT_EQ(script.dataJSON, "[\"from-checker\", \"" + dir().string() + "\"]\n");
}

TEST_F(DataStep, ExitStatusOutputAndJSONAreJudged) {
    struct Case {
        std::string command;
        std::vector<std::string> lines;
        bool commandOK;
        std::string dataJSON;
    };
    // For print 42 the 3 bytes are "42\n". The explanation shows the place reading stopped as ▶
    // between the text before it (empty here) and the text after it. Whitespace-only stderr adds
    // no stderr line.
    const std::vector<Case> cases = {
        {"print -r -- '{\"ok\": true}'; exit 3",
         {"command (inline): exit 3 ✗, stdout 13 bytes, JSON valid ✓"},
         false,
         "{\"ok\": true}\n"},
        {"true", {"command (inline): exit 0 ✓, stdout 0 bytes, JSON INVALID ✗"}, false, "null"},
        // Output that is not JSON is explained: where reading stopped, and
        // the text around that place.
        {"print 42",
         {"command (inline): exit 0 ✓, stdout 3 bytes, JSON INVALID ✗",
          "  JSON error: line 1, column 1: a single value, not an object or an array",
          "  excerpt: \"\" ▶ \"42\\n\""},
         false,
         "null"},
        // Error output is shown only for output that is not JSON.
        {"print -r -- '[]'; print oops >&2; exit 1",
         {"command (inline): exit 1 ✗, stdout 3 bytes, JSON valid ✓"},
         false,
         "[]\n"},
        {"print 'not json'; print 'bad input\nsecond line' >&2",
         {"command (inline): exit 0 ✓, stdout 9 bytes, JSON INVALID ✗",
          "  JSON error: line 1, column 1: expected \"{\" or \"[\" to begin the document",
          "  excerpt: \"\" ▶ \"not json\\n\"", "  stderr: bad input\n          second line\n"},
         false,
         "null"},
        {"print -n '  \n\n' >&2; exit 2",
         {"command (inline): exit 2 ✗, stdout 0 bytes, JSON INVALID ✗"},
         false,
         "null"},
        // A command ended by a signal reports the signal number.
        {"kill -9 $$",
         {"command (inline): exit 9 ✗, stdout 0 bytes, JSON INVALID ✗"},
         false,
         "null"},
    };
    // dataDriven is true for every case because a command was resolved, whatever its result.
    for (const auto& c : cases) {
        DataOutcome outcome = run(c.command);
        EXPECT_EQ(textsOf(outcome.lines), c.lines) << c.command;
        EXPECT_EQ(outcome.commandOK, c.commandOK) << c.command;
        EXPECT_EQ(outcome.dataJSON, c.dataJSON) << c.command;
        EXPECT_TRUE(outcome.dataDriven) << c.command;
    }
}

TEST_F(DataStep, MissingProgramShowsTheShellsComplaint) {
    DataOutcome outcome = run("no-such-program-quorla");
    ASSERT_EQ(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.lines[0].text,
              "command (inline): exit 127 ✗, stdout 0 bytes, JSON INVALID ✗");
    // zsh's complaint reaches the report through the stderr line because exit 127 leaves stdout
    // empty and therefore not JSON.
    EXPECT_EQ(outcome.lines[1].text,
              "  stderr: zsh:1: command not found: no-such-program-quorla\n");
    EXPECT_FALSE(outcome.commandOK);
    EXPECT_EQ(outcome.dataJSON, "null");
}

TEST_F(DataStep, LongErrorOutputIsCutAt500Characters) {
    // 497 letters, a family emoji as characters 498, then "é" as one
    // character made of two code points (499), then more.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA7";
    const std::string accented = "e\xCC\x81";
    const std::string shown = std::string(497, 'a') + family + accented + "z";
    writeFile(dir() / "err.txt", shown + accented + std::string(99, 'b'));
    DataOutcome outcome = run("cat err.txt >&2; exit 1");
    ASSERT_EQ(outcome.lines.size(), 2u);
    EXPECT_EQ(outcome.lines[1].text, "  stderr: " + shown);
}

TEST_F(DataStep, MegabytesOnBothStreamsAreDrained) {
    // Fills the error pipe before writing any output, then writes a large array.
    const std::string command = "head -c 3000000 /dev/zero | tr '\\0' e >&2; print -n '[\"'; "
                                "head -c 3000000 /dev/zero | tr '\\0' o; print -n '\"]'; "
                                "head -c 1000000 /dev/zero | tr '\\0' e >&2";
    DataOutcome outcome = run(command);
    EXPECT_EQ(
        textsOf(outcome.lines),
        std::vector<std::string>{"command (inline): exit 0 ✓, stdout 3000004 bytes, JSON valid ✓"});
    EXPECT_EQ(outcome.dataJSON.size(), 3000004u);
    EXPECT_TRUE(outcome.commandOK);
}

// Each ASCII character is followed by a zero byte, giving UTF-16LE.
TEST_F(DataStep, JSONInUTF16IsValidButNotHandedToThePage) {
    std::string utf16;
    for (char c : std::string(R"({"n": 1})"))
        utf16 += std::string{c, '\0'};
    writeFile(dir() / "out.bin", utf16);
    DataOutcome outcome = run("cat out.bin");
    // The 16 bytes are the 8 characters times 2. They count as valid JSON and leave commandOK
    // true, yet the page gets null.
    EXPECT_EQ(
        textsOf(outcome.lines),
        std::vector<std::string>{"command (inline): exit 0 ✓, stdout 16 bytes, JSON valid ✓"});
    EXPECT_TRUE(outcome.commandOK);
    EXPECT_EQ(outcome.dataJSON, "null");
}

TEST_F(DataStep, WithoutACommandTheExistingDataFileIsUsedVerbatim) {
    // An empty command behaves like no command: nothing resolved, not data-driven, and commandOK
    // stays true.
    DataOutcome none = run("");
    EXPECT_EQ(textsOf(none.lines),
              std::vector<std::string>{"command: none (no data.json — rendering with null)"});
    EXPECT_EQ(none.dataJSON, "null");
    EXPECT_TRUE(none.commandOK);
    EXPECT_FALSE(none.dataDriven);
    EXPECT_FALSE(none.resolved);

    // The 16 bytes are 13 ASCII characters, two bytes for é and the line break. Text that is not
    // JSON is handed to the page unchanged with only a warning.
    writeFile(dir() / "data.json", "not json, caf\xC3\xA9\n");
    DataOutcome present = run(std::nullopt);
    // Said, but not counted.
    EXPECT_EQ(textsOf(present.lines),
              (std::vector<std::string>{
                  "command: none (using existing data.json, 16 bytes)",
                  "  warning: data.json is not valid JSON data — line 1, column 1: expected "
                  "\"{\" or \"[\" to begin the document",
                  "  excerpt: \"\" ▶ \"not json, caf\xC3\xA9\\n\""}));
    EXPECT_EQ(present.dataJSON, "not json, caf\xC3\xA9\n");
    EXPECT_TRUE(present.commandOK);
    EXPECT_FALSE(present.dataDriven);

    // Unlike text that merely is not JSON, invalid UTF-8 makes the file count as absent.
    writeFile(dir() / "data.json", "[\"\xFF\"]");
    EXPECT_EQ(textsOf(run(std::nullopt).lines),
              std::vector<std::string>{"command: none (no data.json — rendering with null)"});

    fs::remove(dir() / "data.json");
    // A folder named data.json also counts as absent.
    fs::create_directories(dir() / "data.json");
    EXPECT_EQ(textsOf(run(std::nullopt).lines),
              std::vector<std::string>{"command: none (no data.json — rendering with null)"});
}

// data.json is the widget's own regular file or nothing: never a FIFO, a
// device or anything outside the folder, and never more than 64 MiB.
TEST_F(DataStep, OnlyARegularDataFileInsideTheFolderIsUsed) {
    // The key file sits beside the widget folder, so any link to it leads outside.
    const fs::path secret = dir().parent_path() / "id_key";
    writeFile(secret, "-----BEGIN KEY-----\n");
    const struct {
        std::function<void(const fs::path&)> make;
        std::string why;
    } cases[] = {
        {[](const fs::path& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
        {[](const fs::path& f) { fs::create_symlink("/dev/urandom", f); },
         "leads outside the widget folder"},
        {[&](const fs::path& f) { fs::create_symlink(secret, f); },
         "leads outside the widget folder"},
        {[](const fs::path& f) { fs::create_symlink("../id_key", f); },
         "leads outside the widget folder"},
        {[](const fs::path& f) { fs::resize_file((writeFile(f, ""), f), (64u << 20) + 1); },
         "larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        // data.json is removed first so each case starts without the previous case's file or link.
        fs::remove(dir() / "data.json");
        c.make(dir() / "data.json");
        DataOutcome outcome = run(std::nullopt);
        EXPECT_EQ(textsOf(outcome.lines),
                  std::vector<std::string>{"command: none (data.json not used: " + c.why +
                                           " — rendering with null)"});
        EXPECT_EQ(outcome.dataJSON, "null");
        EXPECT_TRUE(outcome.commandOK);
    }
    // A link that stays inside is the folder's own file.
    fs::remove(dir() / "data.json");
    writeFile(dir() / "cache/latest.json", "[1]");
    // A relative link whose target stays inside the widget folder is followed and its content used
    // as is.
    fs::create_symlink("cache/latest.json", dir() / "data.json");
    EXPECT_EQ(run(std::nullopt).dataJSON, "[1]");
}

TEST_F(DataStep, ShellThatCannotStartIsALaunchFailure) {
    // The folder is gone by the time the command runs, so the shell cannot
    // be started in it.
    Manifest manifest = withCommand("print '{}'");
    // The folder does not exist, so the shell cannot start in it.
    DataOutcome outcome = runDataStep(dir() / "missing", manifest);
    ASSERT_EQ(outcome.lines.size(), 1u);
    // A launch failure gives a single line with the reason, which names the missing folder, and
    // still counts as data-driven with null data.
    EXPECT_TRUE(outcome.lines[0].text.starts_with("command (inline): failed to launch — "))
        << outcome.lines[0].text;
    EXPECT_TRUE(outcome.lines[0].text.ends_with(" ✗")) << outcome.lines[0].text;
    EXPECT_NE(outcome.lines[0].text.find("missing"), std::string::npos) << outcome.lines[0].text;
    EXPECT_FALSE(outcome.commandOK);
    EXPECT_TRUE(outcome.dataDriven);
    EXPECT_EQ(outcome.dataJSON, "null");
}
