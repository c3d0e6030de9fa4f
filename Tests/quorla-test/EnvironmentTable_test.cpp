// The bundled examples get the same report, byte for byte apart from their
// folder's path, in every environment the checker meets: with LANG unset,
// C.UTF-8 or a language of its own; as root and as a normal user; on its
// private display, on an X display that is already there, and under a
// Wayland compositor (socket named relative to the runtime folder or by its
// absolute path). Reports are compared within one page language: a clock
// shows its time in the user's language.
#include "CheckerScratch.h"
#include "NormalUser.h"
#include "TestDisplays.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using TestSupport::RunResult;

namespace {

const std::vector<std::string> examples = {"clock", "hotspots", "terminal", "weather"};

struct Environment {
    std::string label;
    std::map<std::string, std::string> env; // on top of a clean locale and no display
    bool normalUser = false;
};

class EnvironmentTable : public ::testing::Test {
  protected:
    void SetUp() override {
        // Others may enter the scratch folder: the normal user's runs do.
        fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
        fs::copy(fs::path(QUORLA_SOURCE_DIR) / "examples", work(), fs::copy_options::recursive);
        for (const auto& name : examples)
            fs::remove(work() / name / "preview.png");
        TestSupport::handToNormalUser(work());
    }

    fs::path work() const { return scratch_.path() / "examples"; }
    fs::path runtime(const std::string& name) const { return scratch_.path() / name; }

    // Every example's exit status and report, with the scratch path left out.
    std::string reports(const Environment& environment) {
        std::string all;
        for (const auto& name : examples) {
            const fs::path home = scratch_.path() / "home";
            const fs::path tmp = scratch_.path() / "tmp";
            for (const auto& dir : {home, tmp}) {
                fs::remove_all(dir);
                fs::create_directories(dir);
                if (environment.normalUser)
                    TestSupport::handToNormalUser(dir);
            }
            std::map<std::string, std::string> env = {
                {"HOME", home.string()}, {"TMPDIR", tmp.string()},   {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}, {"XDG_RUNTIME_DIR", ""},    {"LANG", ""},
                {"LC_ALL", ""},          {"LC_MESSAGES", ""},        {"LANGUAGE", ""},
                {"TZ", timeZone_},       {"QUORLA_TEST_TIMINGS", ""}};
            for (const auto& [key, value] : environment.env)
                env[key] = value;
            RunResult result =
                environment.normalUser
                    ? TestSupport::runAsNormalUser(QUORLA_TEST_BIN, {"./" + name}, work(), env)
                    : TestSupport::runProgram(QUORLA_TEST_BIN, {"./" + name}, work(), env);
            std::string out = result.out;
            for (auto at = out.find(work().string()); at != std::string::npos;
                 at = out.find(work().string()))
                out.replace(at, work().string().size(), "<examples>");
            all += "status " + std::to_string(result.status) + "\n" + out;
            EXPECT_EQ(TestSupport::treeOf(tmp), std::vector<std::string>{})
                << environment.label << ": " << name << " left files in TMPDIR";
        }
        return all;
    }

    // Runs the baseline (root, private display, LANG unset), in which every
    // example passes, then each environment, whose reports must equal it.
    void expectSameReports(const std::vector<Environment>& environments) {
        const std::string baseline = reports({"root, private display, LANG unset", {}, false});
        for (const auto& name : examples)
            EXPECT_NE(baseline.find("<examples>/" + name + ")\n"), std::string::npos) << baseline;
        EXPECT_EQ(baseline.find("status 1"), std::string::npos) << baseline;
        for (const auto& environment : environments)
            EXPECT_EQ(reports(environment), baseline) << environment.label;
    }

  private:
    TestSupport::ScratchDir scratch_;
    // A zone where it is about noon now, so no run of the table crosses
    // midnight and the clock's date keeps its length.
    std::string timeZone_ = [] {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        int offset = 12 - utc.tm_hour; // hours ahead of UTC, -11 … 12
        // POSIX-style zone names count the other way round.
        return offset == 0 ? std::string("Etc/GMT")
                           : "Etc/GMT" + std::string(offset > 0 ? "-" : "+") +
                                 std::to_string(std::abs(offset));
    }();
};

TEST_F(EnvironmentTable, PrivateDisplayAnyLocaleAnyUser) {
    expectSameReports({
        {"root, LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, false},
        {"normal user, LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, true},
    });
}

// A language of its own: the same for root and the normal user.
TEST_F(EnvironmentTable, PrivateDisplayOwnLanguage) {
    const std::map<std::string, std::string> german = {{"LANG", "de_DE.UTF-8"}};
    const std::string asRoot = reports({"root, LANG=de_DE.UTF-8", german, false});
    EXPECT_EQ(asRoot.find("status 1"), std::string::npos) << asRoot;
    EXPECT_EQ(reports({"normal user, LANG=de_DE.UTF-8", german, true}), asRoot);
}

TEST_F(EnvironmentTable, ExistingXDisplay) {
    if (!TestDisplays::installed("Xvfb"))
        GTEST_SKIP() << "needs Xvfb (package xvfb) for a display of the test's own";
    TestDisplays::XServer server;
    ASSERT_NE(server.display(), "");
    expectSameReports({
        {"root, existing display, LANG=C.UTF-8",
         {{"DISPLAY", server.display()}, {"LANG", "C.UTF-8"}},
         false},
        {"normal user, existing display, LANG unset", {{"DISPLAY", server.display()}}, true},
    });
}

TEST_F(EnvironmentTable, WaylandCompositorAsRoot) {
    if (!TestDisplays::installed("weston"))
        GTEST_SKIP() << "needs weston (package weston) for a headless Wayland compositor";
    const fs::path socketFolder = runtime("run-root");
    TestDisplays::WaylandCompositor compositor(socketFolder, "wayland-q", false);
    ASSERT_TRUE(compositor.ready()) << "weston did not start";
    expectSameReports({
        {"root, Wayland, relative socket name",
         {{"WAYLAND_DISPLAY", "wayland-q"}, {"XDG_RUNTIME_DIR", socketFolder.string()}},
         false},
        {"root, Wayland, absolute socket path, no runtime folder",
         {{"WAYLAND_DISPLAY", (socketFolder / "wayland-q").string()}, {"LANG", "C.UTF-8"}},
         false},
    });
}

TEST_F(EnvironmentTable, WaylandCompositorAsNormalUser) {
    if (!TestDisplays::installed("weston"))
        GTEST_SKIP() << "needs weston (package weston) for a headless Wayland compositor";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the compositor and the checker as the user nobody";
    const fs::path socketFolder = runtime("run-user");
    TestDisplays::WaylandCompositor compositor(socketFolder, "wayland-q", true);
    ASSERT_TRUE(compositor.ready()) << "weston did not start as the normal user";
    expectSameReports({
        {"normal user, Wayland, relative socket name",
         {{"WAYLAND_DISPLAY", "wayland-q"}, {"XDG_RUNTIME_DIR", socketFolder.string()}},
         true},
        {"normal user, Wayland, absolute socket path",
         {{"WAYLAND_DISPLAY", (socketFolder / "wayland-q").string()},
          {"XDG_RUNTIME_DIR", socketFolder.string()}},
         true},
    });
}

} // namespace
