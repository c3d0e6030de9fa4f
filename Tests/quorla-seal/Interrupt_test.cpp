// An interrupted seal or unseal leaves nothing temporary behind and never a
// partial share file or a half-installed widget.
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using TestSupport::listNames;

namespace {

// Starts the program with default signal dispositions (a shell may have
// set SIGINT to ignored for background jobs), waits `delay`, sends `signal`
// and returns the exit status, or 128 + the signal number.
int interruptAfter(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& home,
                   std::chrono::milliseconds delay, int signal) {
    TestSupport::Launch how{QUORLA_SEAL_BIN,
                            args,
                            cwd,
                            {{"HOME", home.string()}, {"TMPDIR", (home / "tmp").string()}},
                            /*wholeEnvironment=*/true};
    pid_t pid = TestSupport::launch(how);
    std::this_thread::sleep_for(delay);
    kill(pid, signal);
    return TestSupport::waitFor(pid);
}

class Interrupt : public ::testing::Test {
  protected:
    void SetUp() override {
        home = scratch.path() / "home";
        fs::create_directories(home / "tmp");
        widget = scratch.path() / "big";
        TestSupport::writeFile(widget / "widget.json", R"({"type":"web","title":"Big"})");
        std::mt19937_64 random(7);
        std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 24; ++i) {
            for (auto& c : chunk)
                c = static_cast<char>(random());
            TestSupport::writeFile(widget / ("blob" + std::to_string(i)), chunk);
        }
    }
    TestSupport::ScratchDir scratch;
    fs::path home, widget;
};

TEST_F(Interrupt, SealLeavesNoTemporariesAndNoPartialFile) {
    std::string previous;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (int ms : {20, 150, 400, 800}) {
            int status = interruptAfter({"seal", widget.string(), "-o", "out.qwgt"}, scratch.path(),
                                        home, std::chrono::milliseconds(ms), signal);
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(ms) +
                         " ms");
            EXPECT_TRUE(status == 0 || status == 128 + signal) << status;
            EXPECT_EQ(listNames(home / "tmp"), std::vector<std::string>{});
            auto names = listNames(scratch.path());
            // Only the share file, whole, or nothing: no side file.
            for (const auto& name : names)
                EXPECT_TRUE(name == "big" || name == "home" || name == "out.qwgt") << name;
            if (fs::exists(scratch.path() / "out.qwgt")) {
                auto run = TestSupport::runProgram(
                    QUORLA_SEAL_BIN, {"unseal", "out.qwgt", "--into", "check"}, scratch.path(),
                    {{"HOME", home.string()}, {"TMPDIR", (home / "tmp").string()}});
                EXPECT_EQ(run.status, 0) << run.err;
                fs::remove_all(scratch.path() / "check");
            }
        }
    }
}

TEST_F(Interrupt, UnsealNeverLeavesAHalfInstalledWidget) {
    auto env = std::map<std::string, std::string>{{"HOME", home.string()},
                                                  {"TMPDIR", (home / "tmp").string()}};
    auto sealed = TestSupport::runProgram(
        QUORLA_SEAL_BIN, {"seal", widget.string(), "-o", "big.qwgt"}, scratch.path(), env);
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    auto store = scratch.path() / "store";
    for (int signal : {SIGINT, SIGTERM}) {
        for (int ms : {20, 100, 250, 500}) {
            int status =
                interruptAfter({"unseal", "big.qwgt", "--into", store.string()}, scratch.path(),
                               home, std::chrono::milliseconds(ms), signal);
            SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(ms) +
                         " ms");
            EXPECT_TRUE(status == 0 || status == 128 + signal) << status;
            EXPECT_EQ(listNames(home / "tmp"), std::vector<std::string>{});
            for (const auto& name : listNames(store)) {
                EXPECT_FALSE(name.starts_with(".")) << "a temporary name was left in the store";
                EXPECT_EQ(listNames(store / name).size(), 25u) << name << " is incomplete";
            }
        }
    }
}

} // namespace
