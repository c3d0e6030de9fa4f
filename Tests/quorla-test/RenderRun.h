// The fixture of the end-to-end render tests: a widget folder made from a
// page, and a run of the built quorla-test with no display and an isolated
// HOME and TMPDIR that must leave nothing behind.
#pragma once

#include "CheckerScratch.h"
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace RenderTests {

namespace fs = std::filesystem;
using TestSupport::listNames;
using TestSupport::processesWithEnvironment;
using TestSupport::readFile;
using TestSupport::RunResult;
using TestSupport::writeFile;

struct Page {
    std::string html = "";
    std::string command = "";  // command.sh, when not empty
    std::string dataJSON = ""; // data.json, when not empty
    double width = 240;
    double height = 130;
};

// Width and height from a PNG's header, or {0, 0} when it is no PNG.
inline std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto word = [&bytes](size_t at) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    return {word(16), word(20)};
}

class RenderRun : public TestSupport::CheckerRunTest {
  protected:
    fs::path widget(const std::string& name, const Page& page) const {
        const fs::path dir = cwd() / name;
        std::ostringstream manifest;
        manifest << R"({"type": "web", "frame": {"x": 0, "y": 0, "width": )" << page.width
                 << R"(, "height": )" << page.height << "}}";
        writeFile(dir / "widget.json", manifest.str());
        if (!page.html.empty())
            writeFile(dir / "render.html", page.html);
        if (!page.command.empty())
            writeFile(dir / "command.sh", page.command);
        if (!page.dataJSON.empty())
            writeFile(dir / "data.json", page.dataJSON);
        return dir;
    }

    // Runs the checker with no display, then makes sure the run left
    // nothing behind: no file in TMPDIR, no process of its own.
    RunResult check(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {}) const {
        RunResult result = runChecker(args, std::move(env));
        expectNothingLeft();
        return result;
    }

    RunResult checkWidget(const std::string& name, const Page& page) const {
        widget(name, page);
        return check({"./" + name});
    }

    void expectNothingLeft() const {
        EXPECT_EQ(listNames(tmp()), std::vector<std::string>{});
        // The engine's helper processes notice the end of the checker on
        // their own; give them a moment before calling them left over.
        std::vector<std::string> left;
        for (int i = 0; i < 50; ++i) {
            left =
                processesWithEnvironment({"TMPDIR=" + tmp().string(), "HOME=" + home().string()});
            if (left.empty())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }

    std::string head(const std::string& name, const std::string& commandLine,
                     const std::string& size = "240×130") const {
        const fs::path dir = cwd() / name;
        return "WIDGET: " + name + "  (" + dir.string() + ")\nmanifest: OK ✓  (type=web, " + size +
               ")\n" + commandLine + "\n";
    }

    // Runs a shell script as the checker is run: this test's HOME and
    // TMPDIR, no display. The script may use pagesFunction.
    RunResult runScript(const std::string& script) const {
        return TestSupport::runProgram("/bin/sh", {"-c", script}, cwd(),
                                       {{"HOME", home().string()},
                                        {"TMPDIR", tmp().string()},
                                        {"DISPLAY", ""},
                                        {"WAYLAND_DISPLAY", ""}});
    }
};

// A shell function for runScript: `pages` prints the /proc folder of each
// page process of this test's runs, told apart by the HOME they were given.
inline const std::string pagesFunction =
    "pages() { for p in /proc/[0-9]*; do "
    "  [ \"$(cat $p/comm 2>/dev/null)\" = WebKitWebProces ] || continue; "
    "  tr '\\0' '\\n' < $p/environ 2>/dev/null | grep -qx \"HOME=$HOME\" && echo $p; "
    "done; }; ";

inline const std::string noData = "command: none (no data.json — rendering with null)";
inline const std::string setter =
    "<script>window.__setQuorlaData = function (d) { "
    "document.getElementById('v').textContent = d.temp + ' degrees'; };"
    "</script>";

} // namespace RenderTests
