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

using namespace QuorlaWidgetPackage;

namespace {

// Running, as opposed to gone or a zombie that nobody has reaped yet.
bool alive(pid_t pid) {
    std::string stat = TestSupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ChildProcess, EndsWhenTheProgramIsKilledOutright) {
    TestSupport::ScratchDir scratch;
    const auto pidFile = scratch.path() / "child.pid";
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        runChild({"/bin/sh", "-c", "echo $$ >'" + pidFile.string() + "'; exec sleep 60"});
        _exit(0);
    }
    std::string text;
    for (int i = 0; i < 100 && text.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = TestSupport::readFile(pidFile);
    }
    ASSERT_FALSE(text.empty()) << "the child did not start";
    const pid_t child = static_cast<pid_t>(std::stol(text));
    ASSERT_TRUE(alive(child));

    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    for (int i = 0; i < 100 && alive(child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive(child)) << "the child outlived the program that started it";
    kill(child, SIGKILL); // in case it did
}

} // namespace
