// Run as a normal user without XDG_RUNTIME_DIR, a check leaves nothing in
// HOME (the engine's caches aside) and nothing in TMPDIR, on every way out;
// while it runs, the engine's runtime folder is a private one in TMPDIR.
#include "RuntimeFolder.h"

#include "CheckerScratch.h"
#include "NormalUser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace fs = std::filesystem;
using QuorlaTest::isUsableRuntimeFolder;
using TestSupport::leftRunning;
using TestSupport::RunResult;
using TestSupport::ScratchDir;
using TestSupport::treeOf;

namespace {

constexpr int nobody = 65534;

// Everything in a HOME that is not the engine's caches.
std::vector<std::string> outsideCaches(const std::vector<std::string>& tree) {
    // Entries under .cache are allowed, except those under .cache/.flatpak, which are still
    // reported. For example, {".cache", ".cache/fontconfig", ".cache/.flatpak/x", "notes"} gives
    // {".cache/.flatpak/x", "notes"}.
    std::vector<std::string> found;
    for (const auto& path : tree)
        if (path != ".cache" &&
            (!path.starts_with(".cache/") || path.starts_with(".cache/.flatpak")))
            found.push_back(path);
    return found;
}

} // namespace

// Only an existing, absolute directory with mode 0700 passes. No path, a path that is missing,
// relative or a file, and an extra permission bit each make it fail.
TEST(RuntimeFolder, OnlyAPrivateFolderOfThisUserIsUsable) {
    ScratchDir scratch;
    const fs::path mine = scratch.path() / "mine";
    fs::create_directories(mine);
    fs::permissions(mine, fs::perms::owner_all);
    const fs::path open = scratch.path() / "open";
    fs::create_directories(open);
    // Adding only group_exec to 0700 is enough to make the folder unusable.
    fs::permissions(open, fs::perms::owner_all | fs::perms::group_exec);
    EXPECT_TRUE(isUsableRuntimeFolder(mine.string()));
    EXPECT_FALSE(isUsableRuntimeFolder(std::nullopt));
    EXPECT_FALSE(isUsableRuntimeFolder(open.string()));
    EXPECT_FALSE(isUsableRuntimeFolder((scratch.path() / "missing").string()));
    EXPECT_FALSE(isUsableRuntimeFolder("relative/run"));
    TestSupport::writeFile(scratch.path() / "file", "");
    EXPECT_FALSE(isUsableRuntimeFolder((scratch.path() / "file").string()));
    // The ownership case can run only as root, since only root can give the folder to another
    // user.
    if (geteuid() == 0) {
        chown(mine.c_str(), nobody, nobody);
        EXPECT_FALSE(isUsableRuntimeFolder(mine.string()));
    }
}

TEST(RuntimeFolder, NormalUserWithoutRuntimeDirLeavesNothingBehind) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the checker as the user nobody";
    ScratchDir scratch;
    // Others get read and search permission so the user nobody can reach home, tmp and the widget
    // folders inside scratch.
    fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    const fs::path home = scratch.path() / "home";
    const fs::path tmp = scratch.path() / "tmp";
    TestSupport::writeWebWidget(scratch.path(), "pass", "<p>x</p>");
    TestSupport::writeWebWidget(scratch.path(), "fail", "<p>x</p><script>nothing();</script>");
    TestSupport::writeWebWidget(scratch.path(), "spin",
                                "<body><p>x</p><script>setTimeout(function () { for (;;) {} }, "
                                "0);</script></body>");

    // Ends normally, with PASS or FAIL, or by a signal once the engine has
    // put its records into the runtime folder.
    const struct {
        std::string widget;
        // Empty means the run goes to its end. Otherwise it is the kill name sent once the runtime
        // folder is filled.
        std::string signal;
        // The expected exit status. For a signal it is 128 plus the signal number, as the shell
        // reports it after wait.
        int status;
    } cases[] = {
        {"pass", "", 0},
        {"fail", "", 1},
        {"spin", "INT", 128 + SIGINT},
        {"spin", "TERM", 128 + SIGTERM},
        {"spin", "HUP", 128 + SIGHUP},
    };
    for (const auto& c : cases) {
        // Both folders are remade and owned by nobody for each case, so leftovers from one case
        // cannot show up in the next.
        for (const auto& dir : {home, tmp}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
            chown(dir.c_str(), nobody, nobody);
        }
        const std::string run = "setpriv --reuid=65534 --regid=65534 --clear-groups '" +
                                TestSupport::reachableByNormalUser(QUORLA_TEST_BIN) + "' ./" +
                                c.widget + " >/dev/null";
        // With a signal, the shell polls up to 150 times, 0.1 s apart, for runtime/.flatpak
        // entries in the private folder. It then prints that folder's mode, signals the checker
        // and waits, so the shell's exit status is the checker's.
        const std::string script =
            c.signal.empty()
                ? run
                : run +
                      " & "
                      "for i in $(seq 1 150); do "
                      "  ls -d \"$TMPDIR\"/quorla-test-*/runtime/.flatpak/* >/dev/null 2>&1 && "
                      "break; sleep 0.1; done; "
                      "stat -c %a \"$TMPDIR\"/quorla-test-*/runtime; kill -" +
                      c.signal + " $!; wait $!";
        // An empty XDG_RUNTIME_DIR and no display make the checker create its own runtime folder
        // under TMPDIR.
        RunResult result = TestSupport::runProgram("/bin/sh", {"-c", script}, scratch.path(),
                                                   {{"HOME", home.string()},
                                                    {"TMPDIR", tmp.string()},
                                                    {"XDG_RUNTIME_DIR", ""},
                                                    {"DISPLAY", ""},
                                                    {"WAYLAND_DISPLAY", ""}});
        const std::string label = c.widget + " " + c.signal;
        EXPECT_EQ(result.status, c.status) << label << result.err;
        // The checker's stdout goes to /dev/null, so the only output is the stat line, "700", when
        // there is a signal.
        EXPECT_EQ(result.out, c.signal.empty() ? "" : "700\n") << label;
        EXPECT_EQ(leftRunning(home), std::vector<std::string>{}) << label;
        EXPECT_EQ(outsideCaches(treeOf(home)), std::vector<std::string>{}) << label;
        // Even the private runtime folder must be gone from TMPDIR.
        EXPECT_EQ(treeOf(tmp), std::vector<std::string>{}) << label;
    }
}
