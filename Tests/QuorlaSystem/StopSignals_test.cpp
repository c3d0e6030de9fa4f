// A stop signal undoes what the program registered, then the program dies
// of that signal; a SIGHUP that nohup ignored stays ignored, while SIGINT is
// taken even when a shell started the program with it ignored.
#include "PrivateTemporaries.h"
#include "StopSignals.h"
#include "Temporaries.h"

#include "RunProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A program of its own (a forked child) that starts with SIGHUP and SIGINT
// ignored, as `nohup cmd &` in a script gives them, registers a temporary
// folder, a child process and a process group, and waits.
pid_t startProgram(const fs::path& folder, int ready) {
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    QuorlaSystem::handleStopSignals();
    QuorlaSystem::TemporaryPath temporary(folder);
    QuorlaSystem::makePrivateFolder(folder);
    TestSupport::writeFile(folder / "inside", "x");
    pid_t helper = fork();
    if (helper == 0) {
        setpgid(0, 0);
        execl("/bin/sleep", "sleep", "1005", static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(helper, helper);
    QuorlaSystem::GroupGuard group(helper);
    char byte = 'r';
    if (write(ready, &byte, 1) != 1)
        _exit(3);
    for (;;)
        pause();
}

bool running(pid_t pid) {
    std::string stat = TestSupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace

TEST(StopSignals, UndoEverythingThenDieOfTheSignal) {
    for (int stop : {SIGTERM, SIGINT}) {
        TestSupport::ScratchDir scratch;
        const fs::path folder = scratch.path() / "temporary";
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        pid_t program = startProgram(folder, pipeEnds[1]);
        close(pipeEnds[1]);
        char byte = 0;
        ASSERT_EQ(read(pipeEnds[0], &byte, 1), 1);
        close(pipeEnds[0]);
        ASSERT_TRUE(fs::exists(folder / "inside"));
        const std::string children = TestSupport::readFile(
            "/proc/" + std::to_string(program) + "/task/" + std::to_string(program) + "/children");
        const pid_t helper = static_cast<pid_t>(std::stol(children));

        // Ignored by nohup: nothing happens.
        kill(program, SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(running(program));

        kill(program, stop);
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, 0), program);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << status;
        EXPECT_FALSE(fs::exists(folder));
        for (int i = 0; i < 100 && running(helper); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(running(helper)) << "the registered group outlived the program";
        kill(helper, SIGKILL);
    }
}
