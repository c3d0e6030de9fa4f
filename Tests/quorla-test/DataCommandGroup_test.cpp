// The data command and everything it starts end with the data step, and
// with the checker when a signal stops it while the command runs.
#include "CheckerScratch.h"

#include <gtest/gtest.h>

#include <csignal>

namespace fs = std::filesystem;
using TestSupport::leftRunning;
using TestSupport::listNames;
using TestSupport::RunResult;
using TestSupport::ScratchDir;

namespace {

class CommandGroup : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& dir : {home(), tmp(), cwd()})
            fs::create_directories(dir);
    }
    fs::path home() const { return scratch_.path() / "home"; }
    fs::path tmp() const { return scratch_.path() / "tmp"; }
    fs::path cwd() const { return scratch_.path() / "work"; }

    RunResult runShell(const std::string& script) const {
        return TestSupport::runProgram("/bin/sh", {"-c", script}, cwd(),
                                       {{"HOME", home().string()},
                                        {"TMPDIR", tmp().string()},
                                        {"DISPLAY", ""},
                                        {"WAYLAND_DISPLAY", ""}});
    }

  private:
    ScratchDir scratch_;
};

// A command that leaves a child in the background (deaf to SIGINT, as a
// non-interactive shell makes it) and then waits in the foreground.
const std::string lingeringCommand = "sleep 1000 >/dev/null 2>&1 &\n"
                                     "print started > started\n"
                                     "sleep 1001\n";

} // namespace

TEST_F(CommandGroup, LeftoversEndWithTheDataStep) {
    TestSupport::writeWebWidget(cwd(), "bg", "<p>x</p>",
                                "sleep 1000 >/dev/null 2>&1 &\nprint -r -- '{}'\n");
    RunResult result = runShell(std::string("'") + QUORLA_TEST_BIN + "' ./bg");
    EXPECT_EQ(result.status, 1) << result.out; // no __setQuorlaData
    EXPECT_NE(result.out.find("command (command.sh): exit 0 ✓, stdout 3 bytes, JSON valid ✓\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(leftRunning(home()), std::vector<std::string>{});
    EXPECT_EQ(listNames(tmp()), std::vector<std::string>{});
}

// SIGTERM and SIGHUP to the checker alone, and SIGINT to its process group
// as a terminal's Ctrl-C sends it: the checker dies of the signal and the
// command's group, in the background or not, goes with it.
TEST_F(CommandGroup, StopSignalEndsTheCommandAndItsChildren) {
    const struct {
        const char* name;
        int signal;
        const char* target;
    } cases[] = {
        {"TERM", SIGTERM, "$!"},
        {"HUP", SIGHUP, "$!"},
        {"INT", SIGINT, "-$!"},
    };
    for (const auto& c : cases) {
        const fs::path dir =
            TestSupport::writeWebWidget(cwd(), "slow", "<p>x</p>", lingeringCommand);
        fs::remove(dir / "started");
        // setsid gives the checker a process group of its own, as a shell
        // with job control does.
        const std::string script =
            std::string("setsid '") + QUORLA_TEST_BIN +
            "' ./slow >/dev/null & "
            "for i in $(seq 1 100); do [ -e slow/started ] && break; sleep 0.1; done; "
            "kill -" +
            c.name + " " + c.target + "; wait $!";
        RunResult result = runShell(script);
        EXPECT_EQ(result.status, 128 + c.signal) << c.name;
        EXPECT_TRUE(fs::exists(dir / "started")) << c.name;
        EXPECT_EQ(leftRunning(home()), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(listNames(tmp()), std::vector<std::string>{}) << c.name;
    }
}

// A daemon that left the command's process group (and its session) is
// found and ended all the same, and output it holds open is not waited for
// once the command itself is done.
TEST_F(CommandGroup, ADaemonThatLeftTheGroupIsEnded) {
    TestSupport::writeWebWidget(cwd(), "daemon", "<p>x</p>",
                                "setsid sleep 1003 &\n"
                                "setsid sh -c 'sleep 1004 >/dev/null 2>&1 </dev/null' &\n"
                                "print '{}'\n");
    RunResult result = runShell(std::string("'") + QUORLA_TEST_BIN + "' ./daemon");
    EXPECT_EQ(result.status, 1) << result.out; // no __setQuorlaData
    EXPECT_NE(result.out.find("command (command.sh): exit 0 ✓, stdout 3 bytes, JSON valid ✓\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(leftRunning(home()), std::vector<std::string>{});
    EXPECT_EQ(listNames(tmp()), std::vector<std::string>{});
}

// What is kept of a command's output is bounded; beyond it the command fails.
TEST_F(CommandGroup, EndlessOutputIsStopped) {
    TestSupport::writeWebWidget(cwd(), "flood", "<p>x</p>", "yes\n");
    RunResult result = runShell(std::string("'") + QUORLA_TEST_BIN + "' ./flood");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("command (command.sh): stopped: stdout went beyond 64 MiB ✗\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(leftRunning(home()), std::vector<std::string>{});
}

// Run from a terminal, the command (outside the terminal's foreground
// group) reads an empty input instead of being stopped by the terminal.
TEST_F(CommandGroup, CommandReadingATerminalIsNotStopped) {
    TestSupport::writeWebWidget(cwd(), "reader", "<p>x</p>",
                                "read -r line\nprint -r -- \"[\\\"$line\\\"]\"\n");
    // script gives the checker a terminal of its own, as its controlling
    // terminal and its stdin.
    RunResult result = runShell(std::string("script -qec \"timeout -s KILL 60 '") +
                                QUORLA_TEST_BIN + "' ./reader\" /dev/null");
    EXPECT_EQ(result.status, 1) << result.out; // no __setQuorlaData
    EXPECT_NE(result.out.find("command (command.sh): exit 0 ✓, stdout 5 bytes, JSON valid ✓"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(leftRunning(home()), std::vector<std::string>{});
}
