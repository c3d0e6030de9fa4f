// quorla-seal's command dispatch: usage text, help words, unknown words.
#include "SealCli.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using namespace SealCli;

struct DispatchCase {
    std::vector<std::string> args;
    Outcome expected;
};

TEST(Dispatch, CommandWordsGiveTheUsageTextAndStatus) {
    const std::vector<DispatchCase> cases = {
        {{}, {2, "", usageText}},
        {{"help"}, {0, "", usageText}},
        {{"-h"}, {0, "", usageText}},
        {{"--help"}, {0, "", usageText}},
        // A help word ends the run even with further words after it.
        {{"help", "seal"}, {0, "", usageText}},
        // Words are matched exactly and case-sensitively.
        {{"Seal", "clock"}, {2, "", "unknown command: Seal\n" + usageText}},
        {{"HELP"}, {2, "", "unknown command: HELP\n" + usageText}},
        {{"--version"}, {2, "", "unknown command: --version\n" + usageText}},
        {{""}, {2, "", "unknown command: \n" + usageText}},
        {{"seal "}, {2, "", "unknown command: seal \n" + usageText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(c.args));
        Sandbox box;
        expectOutcome(box.run(c.args), c.expected);
        // Nothing is created for a usage or help run, not even the store.
        EXPECT_EQ(TestSupport::listNames(box.home()), std::vector<std::string>{});
        EXPECT_EQ(TestSupport::listNames(box.work()), std::vector<std::string>{});
    }
}

TEST(Dispatch, OperationErrorsArePrintedAsOneErrorLineWithStatusOne) {
    // A handler's failure: "error: " + description, nothing on standard output.
    Sandbox box;
    RunResult result = box.run({"peek", "missing.qwgt"});
    expectOutcome(result, {1, "",
                           "error: " + (box.work() / "missing.qwgt").string() +
                               ": No such file or directory\n"});
}

// Runs quorla-seal with its standard output on /dev/full; returns the exit
// status and standard error.
std::pair<int, std::string> runIntoFullDisk(const Sandbox& box, std::vector<std::string> args) {
    std::string home = "HOME=" + box.home().string(), tmp = "TMPDIR=" + box.tmp().string();
    std::vector<char*> envp{home.data(), tmp.data(), nullptr};
    args.insert(args.begin(), QUORLA_SEAL_BIN);
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    TestSupport::ScratchDir capture;
    fs::path errPath = capture.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, box.work().c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {-1, "cannot start"};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
            TestSupport::readFile(errPath)};
}

TEST(Dispatch, ResultsThatCannotBeWrittenAreAFailure) {
    Sandbox box;
    sealClock(box);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"peek", "clock.qwgt"},
          std::vector<std::string>{"seal", "./clock", "-o", "again.qwgt"},
          std::vector<std::string>{"unseal", "clock.qwgt"}}) {
        SCOPED_TRACE("quorla-seal " + Sandbox::joined(args));
        auto [status, err] = runIntoFullDisk(box, args);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err, "error: standard output: No space left on device\n");
        EXPECT_EQ(TestSupport::listNames(box.tmp()), std::vector<std::string>{});
    }
    // Usage text goes to standard error, so a full standard output is no matter.
    EXPECT_EQ(runIntoFullDisk(box, {"--help"}).first, 0);
}

} // namespace
