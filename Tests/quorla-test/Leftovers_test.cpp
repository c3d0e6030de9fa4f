// Leftovers of runs that were killed outright: the next run removes this
// user's ended runs' folders and authority files, and nothing else.
#include "Leftovers.h"
#include "NormalUser.h"
#include "RenderRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace RenderTests;
namespace Leftovers = QuorlaTest::Leftovers;

namespace {

const std::string uuid1 = "0f8a3c52-1d2e-4b6f-9a01-23456789abcd";
const std::string uuid2 = "1e9b4d63-2e3f-4c70-8b12-3456789abcde";
const std::string uuid3 = "2fac5e74-3f40-4d81-9c23-456789abcdef";
const std::string uuid4 = "3abd6f85-4051-4e92-8d34-56789abcdef0";

void makeFolder(const fs::path& path) {
    fs::create_directories(path / "runtime");
    writeFile(path / "runtime" / "file", "x");
}

void age(const fs::path& path, std::chrono::seconds by) {
    struct stat info {};
    lstat(path.c_str(), &info);
    timespec times[2] = {{info.st_atime - by.count(), 0}, {info.st_mtime - by.count(), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(Leftovers, EndedRunsOfThisUserAreRemovedAndNothingElse) {
    TestSupport::ScratchDir scratch;
    const fs::path tmp = scratch.path();
    // Ended runs: a run folder with what the engine put in it, an
    // authority file, and staged ones that never got their names.
    makeFolder(tmp / ("quorla-test-" + uuid1));
    writeFile(tmp / ("quorla-xauth-" + uuid1), "cookie");
    makeFolder(tmp / ("quorla-test-" + uuid2 + ".new"));
    age(tmp / ("quorla-test-" + uuid2 + ".new"), std::chrono::seconds(120));
    writeFile(tmp / ("quorla-xauth-" + uuid2 + ".new"), "cookie");
    age(tmp / ("quorla-xauth-" + uuid2 + ".new"), std::chrono::seconds(120));

    // A live run: its entries are locked (by another open file here).
    makeFolder(tmp / ("quorla-test-" + uuid3));
    writeFile(tmp / ("quorla-xauth-" + uuid3), "cookie");
    int folderLock = open((tmp / ("quorla-test-" + uuid3)).c_str(), O_RDONLY | O_DIRECTORY);
    int fileLock = open((tmp / ("quorla-xauth-" + uuid3)).c_str(), O_RDONLY);
    ASSERT_EQ(flock(folderLock, LOCK_EX), 0);
    ASSERT_EQ(flock(fileLock, LOCK_EX), 0);
    // A run being made right now: staged a moment ago, not locked yet.
    makeFolder(tmp / ("quorla-test-" + uuid4 + ".new"));
    // Not ours by name, by type or as a link.
    std::vector<std::string> others = {
        "quorla-test-" + uuid1.substr(1),
        "quorla-test-" + uuid1 + "x",
        "quorla-tests-" + uuid1,
        "quorla-xauth-" + uuid4 + ".old",
        "quorla-xauth-" + uuid4, // a folder by that name
        "quorla-test-" + uuid4,  // a file by that name
        "quorla-test-0F8A3C52-1D2E-4B6F-9A01-23456789ABCDEF",
        "quorla-test-" + std::string(36, '-'),
    };
    makeFolder(tmp / others[0]);
    makeFolder(tmp / others[1]);
    makeFolder(tmp / others[2]);
    writeFile(tmp / others[3], "x");
    makeFolder(tmp / others[4]);
    writeFile(tmp / others[5], "x");
    makeFolder(tmp / others[6]);
    makeFolder(tmp / others[7]);
    makeFolder(tmp / "target");
    const std::string link = "quorla-test-4bce7096-5162-4fa3-9e45-6789abcdef01";
    fs::create_directory_symlink(tmp / "target", tmp / link);
    others.push_back(link);
    others.push_back("target");

    std::vector<std::string> kept = others;
    kept.insert(kept.end(),
                {"quorla-test-" + uuid3, "quorla-xauth-" + uuid3, "quorla-test-" + uuid4 + ".new"});
    // Another user's ended run (as root only).
    if (geteuid() == 0) {
        const std::string foreign = "quorla-test-5cdf81a7-6273-4ab4-8f56-789abcdef012";
        makeFolder(tmp / foreign);
        TestSupport::handToNormalUser(tmp / foreign);
        kept.push_back(foreign);
    }
    std::sort(kept.begin(), kept.end());

    Leftovers::removeStale(tmp);
    EXPECT_EQ(listNames(tmp), kept);
    EXPECT_TRUE(fs::exists(tmp / ("quorla-test-" + uuid3) / "runtime" / "file"));
    EXPECT_TRUE(fs::exists(tmp / "target" / "runtime" / "file"));

    // Once the live run has ended, its entries go too.
    close(folderLock);
    close(fileLock);
    Leftovers::removeStale(tmp);
    EXPECT_FALSE(fs::exists(tmp / ("quorla-test-" + uuid3)));
    EXPECT_FALSE(fs::exists(tmp / ("quorla-xauth-" + uuid3)));
}

// What this process makes is locked for as long as it lives, and made
// under its final name only once locked.
TEST(Leftovers, MadeEntriesAreLockedAndComplete) {
    TestSupport::ScratchDir scratch;
    const fs::path folder = scratch.path() / ("quorla-test-" + uuid1);
    const fs::path file = scratch.path() / ("quorla-xauth-" + uuid1);
    const mode_t old = umask(0);
    Leftovers::makeLockedFolder(folder);
    int fd = Leftovers::makeLockedFile(file, "cookie");
    umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readFile(file), "cookie");
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    Leftovers::removeStale(scratch.path());
    EXPECT_EQ(listNames(scratch.path()),
              (std::vector<std::string>{folder.filename().string(), file.filename().string()}));
    EXPECT_THROW(Leftovers::makeLockedFolder(folder), fs::filesystem_error);
    close(fd);
    Leftovers::removeStale(scratch.path());
    EXPECT_EQ(listNames(scratch.path()), std::vector<std::string>{folder.filename().string()});
}

// A run killed outright leaves its folder and authority file; the next run
// removes them, and leaves a live run's alone.
TEST_F(RenderRun, NextRunRemovesWhatAKilledRunLeft) {
    widget("spin", {"<body><p>x</p><script>setTimeout(function () { for (;;) {} }, 0);"
                    "</script></body>"});
    widget("plain", {"<p>x</p>"});
    // Starts a spinning run and waits until it has made its run folder.
    auto startSpinning = [this](const std::string& signal) {
        const std::string script =
            std::string("'") + QUORLA_TEST_BIN +
            "' ./spin >/dev/null & "
            "for i in $(seq 1 150); do "
            "  ls -d \"$TMPDIR\"/quorla-test-*/runtime >/dev/null 2>&1 && break; sleep 0.1; "
            "done; " +
            (signal.empty() ? std::string("echo $!") : "kill -" + signal + " $!; wait $!; echo $?");
        return runScript(script);
    };
    RunResult killed = startSpinning("KILL");
    EXPECT_EQ(killed.out, std::to_string(128 + SIGKILL) + "\n");
    std::vector<std::string> left = listNames(tmp());
    ASSERT_EQ(left.size(), 2u) << killed.out;
    EXPECT_TRUE(left[0].starts_with("quorla-test-")) << left[0];
    EXPECT_TRUE(left[1].starts_with("quorla-xauth-")) << left[1];

    // The next run removes them, and keeps its own while it lives.
    RunResult live = startSpinning("");
    const std::string livePid = live.out.substr(0, live.out.find('\n'));
    std::vector<std::string> own;
    for (int i = 0; i < 150 && own.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        own.clear();
        for (const auto& name : listNames(tmp()))
            if (std::find(left.begin(), left.end(), name) == left.end() && !name.ends_with(".new"))
                own.push_back(name);
    }
    ASSERT_EQ(own.size(), 2u);
    for (int i = 0; i < 50 && listNames(tmp()) != own; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listNames(tmp()), own);

    // Yet another run leaves the live run's alone.
    RunResult next = runChecker({"./plain"});
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(listNames(tmp()), own);

    kill(std::stoi(livePid), SIGTERM);
    for (int i = 0; i < 100 && kill(std::stoi(livePid), 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectNothingLeft();
}

} // namespace
