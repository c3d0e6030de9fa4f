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
        {{"--version"}, {0, "quorla-seal 1.0.0\n", ""}},
        {{"--Version"}, {2, "", "unknown command: --Version\n" + usageText}},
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
    TestSupport::ScratchDir capture;
    TestSupport::Launch how{QUORLA_SEAL_BIN,
                            std::move(args),
                            box.work(),
                            {{"HOME", box.home().string()}, {"TMPDIR", box.tmp().string()}},
                            /*wholeEnvironment=*/true,
                            "/dev/full",
                            capture.path() / "err"};
    int status = TestSupport::waitFor(TestSupport::launch(how));
    return {status, TestSupport::readFile(how.err)};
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
