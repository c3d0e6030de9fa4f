// Child processes of the library end with the program, however it ends.
#include "ChildProcess.h"
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace QuorlaSystem;

namespace {

// Running, as opposed to gone or a zombie that nobody has reaped yet.
bool alive(pid_t pid) {
    std::string stat = TestSupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in /proc/<pid>/stat is in parentheses and may itself hold spaces or ')', so
    // the last ')' is searched for. The state letter sits two characters after it, past the space.
    // An empty read gives false.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ChildProcess, EndsWhenTheProgramIsKilledOutright) {
    TestSupport::ScratchDir scratch;
    const auto pidFile = scratch.path() / "child.pid";
    // The forked process plays the program, so it can be killed with SIGKILL without running any
    // of its own cleanup.
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The shell writes its own pid and then execs sleep, so the pid in the file is the pid of
        // the long-running child.
        runChild({"/bin/sh", "-c", "echo $$ >'" + pidFile.string() + "'; exec sleep 60"});
        _exit(0);
    }
    std::string text;
    // Polls for up to 100 × 50 ms = 5 s for the shell to write its pid.
    for (int i = 0; i < 100 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = TestSupport::readFile(pidFile);
    }
    ASSERT_FALSE(text.empty()) << "the child did not start";
    const pid_t child = static_cast<pid_t>(std::stol(text));
    ASSERT_TRUE(alive(child));

    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    // Gives the child up to 100 × 20 ms = 2 s to go after the program is reaped.
    for (int i = 0; i < 100 && alive(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(child)) << "the child outlived the program that started it";
    kill(child, SIGKILL); // in case it did
}

TEST(ChildProcess, TellsAnExitCodeFromASignalAndDrainsBothPipes) {
    const struct {
        std::string script;
        ExitStatus status;
    } cases[] = {
        {"exit 0", {ExitStatus::Kind::exited, 0}},
        {"exit 9", {ExitStatus::Kind::exited, 9}},
        {"kill -9 $$", {ExitStatus::Kind::signaled, 9}},
        {"kill -TERM $$", {ExitStatus::Kind::signaled, 15}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runChild({"/bin/sh", "-c", c.script}).status, c.status) << c.script;
    // Far more than a pipe holds, on both streams at once.
    ChildResult both = runChild(
        {"/bin/sh", "-c", "head -c 3000000 /dev/zero >&2 & head -c 3000000 /dev/zero; wait"});
    EXPECT_EQ(both.standardOutput.size(), 3000000u);
    EXPECT_EQ(both.standardError.size(), 3000000u);
    EXPECT_TRUE(both.status.succeeded());
}

TEST(ChildProcess, BoundsWhatItKeeps) {
    // stderr is written in full before `yes` starts, so its count is final. `yes` never ends, so
    // the call returning at all shows the child is stopped once stdout reaches its limit.
    ChildResult result =
        runChild({"/bin/sh", "-c", "head -c 100000 /dev/zero >&2; yes"},
                 {.ownProcessGroup = true, .outputLimit = 1 << 20, .errorLimit = 4096});
    EXPECT_TRUE(result.outputCut);
    EXPECT_EQ(result.standardOutput.size(), 1u << 20);
    EXPECT_EQ(result.standardError.size(), 4096u);
    // 100000 − 4096 = 95904 bytes were dropped beyond errorLimit and are counted, not kept.
    EXPECT_EQ(result.errorLeftOut, 100000u - 4096u);
}

TEST(ChildProcess, StopsReadingShortlyAfterTheChildEndsAndEndsItsGroup) {
    TestSupport::ScratchDir scratch;
    const auto pidFile = scratch.path() / "left.pid";
    // What the child leaves behind holds the output pipe open for longer
    // than the test may run.
    ChildResult result =
        runChild({"/bin/sh", "-c", "sleep 600 & echo $! >'" + pidFile.string() + "'; echo done"},
                 {.ownProcessGroup = true, .readAfterEnd = std::chrono::milliseconds(300)});
    EXPECT_EQ(result.standardOutput, "done\n");
    EXPECT_TRUE(result.status.succeeded());
    const pid_t left = static_cast<pid_t>(std::stol(TestSupport::readFile(pidFile)));
    // Allows up to 2 s for the group member to go.
    for (int i = 0; i < 100 && alive(left); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(left)) << "what the child left in its group still runs";
}

} // namespace
