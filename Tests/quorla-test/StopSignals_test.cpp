// Clean-up on a stop signal: guards run their actions innermost first, then
// hand the signal on to what handled it before; ignored signals stay
// ignored; the tree removal for signal handlers removes a whole tree
// without following links out of it.
#include "StopSignals.h"

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;
using QuorlaTest::StopSignalGuard;
using TestSupport::ScratchDir;
using TestSupport::writeFile;

namespace {

std::string calls;

void record(char what) {
    calls.push_back(what);
}
void outerAction(int signal) {
    record(signal == SIGHUP ? 'o' : '?');
}
void innerAction(int signal) {
    record(signal == SIGHUP ? 'i' : '?');
}
void programHandler(int) {
    record('p');
}

// Sets SIGHUP's handler for the life of the object.
class HangupHandler {
  public:
    explicit HangupHandler(void (*handler)(int)) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGHUP, &action, &saved);
    }
    ~HangupHandler() { sigaction(SIGHUP, &saved, nullptr); }

  private:
    struct sigaction saved {};
};

} // namespace

TEST(StopSignals, GuardsRunInnermostFirstThenHandOn) {
    HangupHandler program(programHandler);
    calls.clear();
    {
        StopSignalGuard outer(outerAction);
        {
            StopSignalGuard inner(innerAction);
            raise(SIGHUP);
            EXPECT_EQ(calls, "iop");
        }
        raise(SIGHUP);
        EXPECT_EQ(calls, "iopop");
    }
    raise(SIGHUP);
    EXPECT_EQ(calls, "iopopp");
}

TEST(StopSignals, IgnoredSignalStaysIgnored) {
    HangupHandler ignored(SIG_IGN);
    calls.clear();
    StopSignalGuard guard(outerAction);
    raise(SIGHUP);
    EXPECT_EQ(calls, "");
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(StopSignals, TreeRemovalTakesEverythingButWhatLinksPointAt) {
    ScratchDir scratch;
    const fs::path outside = scratch.path() / "outside";
    writeFile(outside / "keep.txt", "keep");
    const fs::path tree = scratch.path() / "tree";
    writeFile(tree / "a.txt", "a");
    for (int i = 0; i < 300; ++i) // more entries than one listing call returns
        writeFile(tree / "many" / ("entry-with-a-long-name-" + std::to_string(i)), "");
    writeFile(tree / "deep/er/and/deeper/file", "x");
    fs::create_symlink(outside, tree / "link-to-outside");
    fs::create_directories(tree / "empty");

    QuorlaTest::removeTreeFromSignalHandler(tree.c_str());
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(TestSupport::readFile(outside / "keep.txt"), "keep");

    // A single file, and a path that does not exist.
    writeFile(scratch.path() / "single", "s");
    QuorlaTest::removeTreeFromSignalHandler((scratch.path() / "single").c_str());
    EXPECT_FALSE(fs::exists(scratch.path() / "single"));
    QuorlaTest::removeTreeFromSignalHandler((scratch.path() / "missing").c_str());
    QuorlaTest::removeTreeFromSignalHandler("");
    EXPECT_TRUE(fs::exists(outside));
}
