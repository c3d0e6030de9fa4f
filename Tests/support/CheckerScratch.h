// Test support for runs of the built quorla-test: a scratch HOME, TMPDIR and
// working folder, widgets written into it, and a look for processes a run
// left behind.
#pragma once

#include "RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// Processes other than zombies whose environment holds one of `entries`;
// everything a run starts inherits its HOME, so this finds what it left.
inline std::vector<std::string> processesWithEnvironment(const std::vector<std::string>& entries) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = readFile(proc.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        std::istringstream items(readFile(proc.path() / "environ"));
        std::string item;
        while (std::getline(items, item, '\0')) {
            if (std::find(entries.begin(), entries.end(), item) != entries.end()) {
                found.push_back(pid + " " + readFile(proc.path() / "comm"));
                break;
            }
        }
    }
    return found;
}

// What is still running with `home` as its HOME after up to five seconds.
inline std::vector<std::string> leftRunning(const std::filesystem::path& home) {
    std::vector<std::string> left;
    for (int i = 0; i < 50; ++i) {
        left = processesWithEnvironment({"HOME=" + home.string()});
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return left;
}

// Every path under `root`, relative to it, sorted.
inline std::vector<std::string> treeOf(const std::filesystem::path& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        paths.push_back(std::filesystem::relative(it->path(), root).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A web widget of 240×130 named `name` in `parent`, with its page and,
// when not empty, its command.sh.
inline std::filesystem::path writeWebWidget(const std::filesystem::path& parent,
                                            const std::string& name, const std::string& html,
                                            const std::string& command = "") {
    const auto dir = parent / name;
    writeFile(dir / "widget.json",
              R"({"type": "web", "frame": {"x": 0, "y": 0, "width": 240, "height": 130}})");
    writeFile(dir / "render.html", html);
    if (!command.empty())
        writeFile(dir / "command.sh", command);
    return dir;
}

// A fixture with a scratch HOME, TMPDIR and working folder, in which it runs
// the built quorla-test with no display.
class CheckerRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(tmp());
        std::filesystem::create_directories(cwd());
    }

    std::filesystem::path home() const { return scratch_.path() / "home"; }
    std::filesystem::path tmp() const { return scratch_.path() / "tmp"; }
    std::filesystem::path cwd() const { return scratch_.path() / "work"; }

    // `env` adds to or overrides the scratch HOME and TMPDIR and the empty
    // DISPLAY and WAYLAND_DISPLAY.
    RunResult runChecker(const std::vector<std::string>& args,
                         std::map<std::string, std::string> env = {}) const {
        env.insert({"HOME", home().string()});
        env.insert({"TMPDIR", tmp().string()});
        env.insert({"DISPLAY", ""});
        env.insert({"WAYLAND_DISPLAY", ""});
        return runProgram(QUORLA_TEST_BIN, args, cwd(), env);
    }

  private:
    ScratchDir scratch_;
};

} // namespace TestSupport
