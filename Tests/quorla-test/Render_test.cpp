// End-to-end runs of the built quorla-test through the render: a private
// display (no DISPLAY), the page served from its folder, the relayed errors,
// the probe, the screenshot, and nothing left behind afterwards.
#include "CheckerScratch.h"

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

namespace fs = std::filesystem;
using TestSupport::listNames;
using TestSupport::processesWithEnvironment;
using TestSupport::readFile;
using TestSupport::RunResult;
using TestSupport::ScratchDir;
using TestSupport::writeFile;

namespace {

struct Page {
    std::string html = "";
    std::string command = "";  // command.sh, when not empty
    std::string dataJSON = ""; // data.json, when not empty
    double width = 240;
    double height = 130;
};

// Width and height from a PNG's header, or {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes) {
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

class RenderRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home());
        fs::create_directories(tmp());
        fs::create_directories(cwd());
    }

    fs::path home() const { return scratch_.path() / "home"; }
    fs::path tmp() const { return scratch_.path() / "tmp"; }
    fs::path cwd() const { return scratch_.path() / "work"; }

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
        env.insert({"HOME", home().string()});
        env.insert({"TMPDIR", tmp().string()});
        env.insert({"DISPLAY", ""});
        env.insert({"WAYLAND_DISPLAY", ""});
        RunResult result = TestSupport::runProgram(QUORLA_TEST_BIN, args, cwd(), env);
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

  private:
    ScratchDir scratch_;
};

const std::string noData = "command: none (no data.json — rendering with null)";
const std::string setter = "<script>window.__setQuorlaData = function (d) { "
                           "document.getElementById('v').textContent = d.temp + ' degrees'; };"
                           "</script>";

TEST_F(RenderRun, DataDrivenPagePassesAndTheScreenshotHasTheFrameSize) {
    Page page;
    page.html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body>"
                "<h1>Weather</h1><p id=\"v\">…</p>" +
                setter + "</body></html>";
    page.command = "echo '{\"temp\": 21}'\n";
    widget("weather", page);
    RunResult result = check({"./weather", "--screenshot", "shot.png"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, head("weather", "command (command.sh): exit 0 ✓, stdout 13 bytes, JSON "
                                          "valid ✓") +
                              "render:\n"
                              "  __setQuorlaData defined: yes ✓\n"
                              "  DOM populated: yes ✓ (3 elements, 19 chars)\n"
                              "  JS errors: none ✓\n"
                              "screenshot: shot.png ✓\n"
                              "RESULT: PASS ✓\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(pngSize(readFile(cwd() / "shot.png")), std::make_pair(240u, 130u));
}

TEST_F(RenderRun, DataDrivenPageWithoutTheFunctionFails) {
    RunResult result = checkWidget("nofn", {"<body><p>hello</p></body>", "echo '[1]'\n", ""});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              head("nofn", "command (command.sh): exit 0 ✓, stdout 4 bytes, JSON valid ✓") +
                  "render:\n"
                  "  __setQuorlaData defined: NO — data-driven widget won't receive its data ✗\n"
                  "  DOM populated: yes ✓ (1 elements, 5 chars)\n"
                  "  JS errors: none ✓\n"
                  "RESULT: FAIL ✗\n");
}

// The data call's failure reaches only the harness: it never shows up among
// the page's own errors, whether the function throws or the data text is no
// expression at all.
TEST_F(RenderRun, FailingDataCallIsNeverAPageError) {
    const std::string throwing =
        "<body><p>x</p><script>window.__setQuorlaData = function (d) "
        "{ throw new TypeError('bad data ' + d.length); };</script></body>";

    RunResult driven = checkWidget("driven", {throwing, "echo '[1,2]'\n", ""});
    EXPECT_EQ(driven.status, 1);
    EXPECT_EQ(driven.out,
              head("driven", "command (command.sh): exit 0 ✓, stdout 6 bytes, JSON valid ✓") +
                  "render:\n"
                  "  __setQuorlaData defined: yes ✓\n"
                  "  __setQuorlaData threw: TypeError: bad data 2 ✗\n"
                  "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
                  "  JS errors: none ✓\n"
                  "RESULT: FAIL ✗\n");

    const std::string selfContainedPass = "render:\n"
                                          "  __setQuorlaData: defined ✓\n"
                                          "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
                                          "  JS errors: none ✓\n"
                                          "RESULT: PASS ✓\n";
    RunResult selfThrow = checkWidget("selfthrow", {throwing, "", "[1,2,3]"});
    EXPECT_EQ(selfThrow.status, 0);
    EXPECT_EQ(selfThrow.out,
              head("selfthrow", "command: none (using existing data.json, 7 bytes)") +
                  selfContainedPass);

    const std::string keeps = "<body><p>x</p><script>window.__setQuorlaData = function () "
                              "{};</script></body>";
    RunResult notExpression = checkWidget("notexpr", {keeps, "", "{\"a\": "});
    EXPECT_EQ(notExpression.status, 0);
    EXPECT_EQ(notExpression.out,
              head("notexpr", "command: none (using existing data.json, 6 bytes)") +
                  selfContainedPass);
}

// What counts as drawn: any element under the body, or any text in it.
TEST_F(RenderRun, BlankAndPopulatedBodies) {
    const std::string blank = "  DOM populated: NO — renders blank ✗\n";
    const struct {
        std::string name, html, populated;
    } cases[] = {
        {"blank", "<html><body>  \n  </body></html>", blank},
        {"textonly", "<html><body>hello</body></html>",
         "  DOM populated: yes ✓ (0 elements, 5 chars)\n"},
        {"scriptonly", "<html><body><script>var quiet = 1;</script></body></html>",
         "  DOM populated: yes ✓ (1 elements, 0 chars)\n"},
        // The probe itself fails on a page without a body: counted as blank,
        // and its failure is no error of the page.
        {"nobody", "<html><body><p>x</p><script>document.body.remove();</script></body></html>",
         blank},
    };
    for (const auto& c : cases) {
        RunResult result = checkWidget(c.name, {c.html});
        const bool pass = c.populated != blank;
        EXPECT_EQ(result.status, pass ? 0 : 1) << c.name;
        EXPECT_EQ(result.out, head(c.name, noData) +
                                  "render:\n"
                                  "  __setQuorlaData: not defined (ok — self-contained widget)\n" +
                                  c.populated + "  JS errors: none ✓\n" +
                                  (pass ? "RESULT: PASS ✓\n" : "RESULT: FAIL ✗\n"));
    }
}

// console.error with several arguments, an uncaught error in a head script
// and an unhandled rejection arrive in order with the page's real words;
// non-text posts and errors inside a sub-frame are not relayed.
TEST_F(RenderRun, PageErrorsAreRelayedInOrder) {
    Page page;
    page.html = "<html><head><script>undefinedThing();</script></head><body><p>x</p>"
                "<iframe srcdoc=\"<script>insideFrame();</script>\"></iframe>"
                "<script>console.error('no data', 42, {a: 1});"
                "window.webkit.messageHandlers.quorla.postMessage(7);"
                "window.webkit.messageHandlers.quorla.postMessage({kind: 'object'});"
                "Promise.reject(new Error('late'));</script></body></html>";
    RunResult result = checkWidget("errors", page);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("errors", noData) +
                              "render:\n"
                              "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                              "  DOM populated: yes ✓ (3 elements, 1 chars)\n"
                              "  JS errors: 3 ✗\n"
                              "    - error: ReferenceError: Can't find variable: undefinedThing\n"
                              "    - console.error: no data 42 [object Object]\n"
                              "    - unhandledrejection: Error: late\n"
                              "RESULT: FAIL ✗\n");
}

TEST_F(RenderRun, FaultInAScriptFileOfTheFolderKeepsItsMessage) {
    const fs::path dir = widget(
        "scriptfile", {"<head><script src=\"js/app.js\"></script></head><body><p>x</p></body>"});
    writeFile(dir / "js/app.js", "var x = foo;\n");
    RunResult result = check({"./scriptfile"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("scriptfile", noData) +
                              "render:\n"
                              "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                              "  DOM populated: yes ✓ (1 elements, 1 chars)\n"
                              "  JS errors: 1 ✗\n"
                              "    - error: ReferenceError: Can't find variable: foo\n"
                              "RESULT: FAIL ✗\n");
}

// The page reads its own files and nothing outside its folder, by any road.
TEST_F(RenderRun, PageCannotReadOutsideItsFolder) {
    writeFile(cwd() / "secret.txt", "secret");
    Page page;
    // Synchronous requests, so that every answer is in before the load
    // finishes: a page without __setQuorlaData is probed at once, and
    // answers still on their way would race the probe.
    page.html = "<body><p>x</p><script>"
                "function get(u) { try { const r = new XMLHttpRequest(); r.open('GET', u, false);"
                " r.send(); return u + '=' + (r.status === 200 ? r.responseText.trim()"
                " : 'status ' + r.status); } catch (e) { return u + '=refused'; } }"
                "console.error(['own.txt', '../secret.txt', '%2e%2e/secret.txt', 'link.txt', "
                "'file://" +
                (cwd() / "secret.txt").string() +
                "'].map(get).join(' '));"
                "</script></body>";
    const fs::path dir = widget("fetcher", page);
    writeFile(dir / "own.txt", "mine\n");
    fs::create_symlink(cwd() / "secret.txt", dir / "link.txt");
    RunResult result = check({"./fetcher"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("fetcher", noData) +
                              "render:\n"
                              "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                              "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
                              "  JS errors: 1 ✗\n"
                              "    - console.error: own.txt=mine ../secret.txt=refused "
                              "%2e%2e/secret.txt=refused link.txt=refused file://" +
                              (cwd() / "secret.txt").string() +
                              "=refused\n"
                              "RESULT: FAIL ✗\n");
}

// A missing render.html fails before the page commits; only the time-out
// ends the run, and the requested screenshot is still taken.
TEST_F(RenderRun, MissingPageTimesOut) {
    widget("nopage", {});
    RunResult result = check({"./nopage", "--screenshot", "late.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("nopage", noData) + "render:\n"
                                                   "  timed out after 10s ✗\n"
                                                   "screenshot: late.png ✓\n"
                                                   "RESULT: FAIL ✗\n");
    EXPECT_EQ(pngSize(readFile(cwd() / "late.png")), std::make_pair(240u, 130u));
}

// A load that fails after it committed ends the run with the engine's
// reason alone; its late "finished" starts no probe.
TEST_F(RenderRun, CommittedLoadFailureIsReported) {
    RunResult result = checkWidget(
        "stopped",
        {"<body><p>x</p><img src=\"missing.png\"><script>window.stop();</script></body>"});
    EXPECT_EQ(result.status, 1);
    const std::string prefix = head("stopped", noData) + "render:\n  navigation failed — ";
    EXPECT_EQ(result.out.substr(0, prefix.size()), prefix) << result.out;
    EXPECT_TRUE(result.out.ends_with(" ✗\nRESULT: FAIL ✗\n")) << result.out;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 6) << result.out;
}

TEST_F(RenderRun, ScreenshotThatCannotBeWrittenSaysSo) {
    widget("unwritable", {"<p>x</p>"});
    RunResult result = check({"./unwritable", "--screenshot", "no/such/dir/shot.png"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, head("unwritable", noData) +
                              "render:\n"
                              "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                              "  DOM populated: yes ✓ (1 elements, 1 chars)\n"
                              "  JS errors: none ✓\n"
                              "screenshot: cannot write no/such/dir/shot.png — No such file or "
                              "directory ✗\n"
                              "RESULT: PASS ✓\n");
}

TEST_F(RenderRun, FrameThatCannotBeRenderedFailsCleanly) {
    const struct {
        double width, height;
        std::string shown, render;
    } cases[] = {
        {0, 130, "0×130", "0×130"},
        {-5, 130, "-5×130", "-5×130"},
        {240, 1e300, "240×?", "240×1e+300"},
        {20000, 130, "20000×130", "20000×130"},
    };
    for (const auto& c : cases) {
        Page page{"<p>x</p>"};
        page.width = c.width;
        page.height = c.height;
        RunResult result = checkWidget("frame", page);
        EXPECT_EQ(result.status, 1) << c.render;
        EXPECT_EQ(result.out, head("frame", noData, c.shown) + "render:\n  cannot render at " +
                                  c.render +
                                  " — width and height must be above 0 and at most 16384 ✗\n"
                                  "RESULT: FAIL ✗\n");
    }
}

TEST_F(RenderRun, NoDisplayAvailable) {
    widget("nodisplay", {"<p>x</p>"});
    // No Xvfb to be found.
    RunResult noServer = check({"./nodisplay"}, {{"PATH", "/nonexistent"}});
    EXPECT_EQ(noServer.status, 1);
    const std::string prefix =
        head("nodisplay", noData) + "render:\n  no display available — cannot start Xvfb: ";
    EXPECT_EQ(noServer.out.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(noServer.out.ends_with(" ✗\nRESULT: FAIL ✗\n")) << noServer.out;
    EXPECT_EQ(std::count(noServer.out.begin(), noServer.out.end(), '\n'), 6);

    // A display that is named but cannot be opened.
    RunResult unreachable = check({"./nodisplay"}, {{"DISPLAY", ":4093"}});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.out, head("nodisplay", noData) +
                                   "render:\n  no display available — cannot open display :4093 ✗\n"
                                   "RESULT: FAIL ✗\n");
}

// Run as root with a session bus in reach, the engine must not be led to
// leave a file in the root directory (it would switch its sandbox off for
// every later run on the machine).
TEST_F(RenderRun, RootRunLeavesTheRootDirectoryAlone) {
    if (geteuid() != 0 || fs::exists("/.flatpak-info"))
        GTEST_SKIP() << "needs root and a clean root directory";
    widget("bus", {"<p>x</p>"});
    RunResult result = check({"./bus"}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"},
                                         {"AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists("/.flatpak-info"));
}

bool sandboxPossibleHere() {
    RunResult probe = TestSupport::runProgram(
        "/bin/sh", {"-c", "bwrap --ro-bind / / --unshare-all /bin/true"}, "/", {});
    return probe.status == 0;
}

// A signal during the render ends the run at once, and the engine and the
// private display go with it. While the page spins, its process runs in a
// namespace of its own wherever the machine allows the engine's sandbox.
TEST_F(RenderRun, SignalStopsEverythingAndThePageRunsSandboxed) {
    widget("spin", {"<body><p>x</p><script>setTimeout(function () { for (;;) {} }, 0);"
                    "</script></body>"});
    // The page's process of this run, looked for until it is there: on a
    // busy machine (or under the sanitizers) it may take seconds to start.
    const std::string script =
        std::string("'") + QUORLA_TEST_BIN +
        "' ./spin >/dev/null & "
        "pages() { for p in /proc/[0-9]*; do "
        "  [ \"$(cat $p/comm 2>/dev/null)\" = WebKitWebProces ] || continue; "
        "  tr '\\0' '\\n' < $p/environ 2>/dev/null | grep -qx \"HOME=$HOME\" && echo $p; "
        "done; }; "
        "namespaces() { for p in $(pages); do "
        "  [ \"$(readlink $p/ns/pid)\" = \"$(readlink /proc/self/ns/pid)\" ] && echo shared || "
        "echo own; done; }; "
        // The engine may replace its first page process; look until one
        // answers and judge the first that does.
        "for i in $(seq 1 150); do seen=$(namespaces | head -n 1); [ -n \"$seen\" ] && break; "
        "sleep 0.1; done; echo \"$seen\"; kill -TERM $!; wait $!";
    RunResult result = TestSupport::runProgram("/bin/sh", {"-c", script}, cwd(),
                                               {{"HOME", home().string()},
                                                {"TMPDIR", tmp().string()},
                                                {"DISPLAY", ""},
                                                {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, sandboxPossibleHere() ? "own\n" : "shared\n");
    expectNothingLeft();
}

} // namespace
