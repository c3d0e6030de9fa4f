// End-to-end runs of the built quorla-test through the render: a private
// display (no DISPLAY), the page served from its folder, the relayed errors,
// the probe, the screenshot, and nothing left behind afterwards.
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace RenderTests;

namespace {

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

// The type test waits for the page's load event, so a data function that a
// module graph, a deferred script or an async script defines is there.
TEST_F(RenderRun, ScriptsThatRunLateStillDefineTheDataFunction) {
    const std::string show =
        "document.getElementById('v').textContent = format(d.temp) + ' degrees';";
    const struct {
        std::string name, tag;
        std::vector<std::pair<std::string, std::string>> files;
    } cases[] = {
        {"module",
         "<script type=\"module\" src=\"m.js\"></script>",
         {{"m.js", "import { show } from './show.js';\nwindow.__setQuorlaData = show;\n"},
          {"show.js",
           "import { format } from './format.js';\nexport function show(d) { " + show + " }\n"},
          {"format.js", "export function format(t) { return String(t); }\n"}}},
        {"deferred",
         "<script defer src=\"d.js\"></script>",
         {{"d.js", "function format(t) { return String(t); }\n"
                   "window.__setQuorlaData = function (d) { " +
                       show + " };\n"}}},
        {"async",
         "<script async src=\"a.js\"></script>",
         {{"a.js", "function format(t) { return String(t); }\n"
                   "window.__setQuorlaData = function (d) { " +
                       show + " };\n"}}},
    };
    for (const auto& c : cases) {
        Page page;
        page.html =
            "<!doctype html><html><head>" + c.tag + "</head><body><p id=\"v\">…</p></body></html>";
        page.command = "echo '{\"temp\": 21}'\n";
        const fs::path dir = widget(c.name, page);
        for (const auto& [name, text] : c.files)
            writeFile(dir / name, text);
        RunResult result = check({"./" + c.name});
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out,
                  head(c.name, "command (command.sh): exit 0 ✓, stdout 13 bytes, JSON valid ✓") +
                      "render:\n"
                      "  __setQuorlaData defined: yes ✓\n"
                      "  DOM populated: yes ✓ (1 elements, 10 chars)\n"
                      "  JS errors: none ✓\n"
                      "RESULT: PASS ✓\n")
            << c.name;
    }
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
              head("notexpr", "command: none (using existing data.json, 6 bytes)\n"
                              "  warning: data.json is not valid JSON data — line 1, column 7: "
                              "unexpected end of input; expected '[', '{', or a literal\n"
                              "  excerpt: \"{\\\"a\\\": \" ▶ \"\"") +
                  selfContainedPass);
}

// The data reaches the page only as the argument of its function: a page
// that replaces eval, call or apply sees nothing of it through them.
TEST_F(RenderRun, DataReachesThePageOnlyAsTheArgumentOfItsFunction) {
    const std::string page =
        "<body><p id=o>x</p><script>"
        "var o = document.getElementById('o');"
        "window.eval = function (s) { o.textContent = 'eval saw ' + s; };"
        "Function.prototype.call = function () { o.textContent = 'call'; };"
        "Function.prototype.apply = function () { o.textContent = 'apply'; };"
        "window.__setQuorlaData = function (d) { o.textContent = typeof d + ':' + "
        "JSON.stringify(d); };</script></body>";
    RunResult result = checkWidget("evil", {page, "", "{\"a\":1}"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, head("evil", "command: none (using existing data.json, 7 bytes)") +
                              "render:\n"
                              "  __setQuorlaData: defined ✓\n"
                              "  DOM populated: yes ✓ (2 elements, 14 chars)\n"
                              "  JS errors: none ✓\n"
                              "RESULT: PASS ✓\n");
}

// What counts as drawn: any element under the body, or any text in it.
TEST_F(RenderRun, BlankAndPopulatedBodies) {
    const std::string blank = "  DOM populated: NO — renders blank ✗\n";
    const std::string nothingDrawn =
        "  warning: the final frame looks blank — 0.00 % of its pixels differ from its "
        "background\n";
    const struct {
        std::string name, html, populated, warning;
    } cases[] = {
        {"blank", "<html><body>  \n  </body></html>", blank, ""},
        {"textonly", "<html><body>hello</body></html>",
         "  DOM populated: yes ✓ (0 elements, 5 chars)\n", ""},
        // Drawn as far as the verdict goes, but the frame shows (next to)
        // nothing: said in a warning that changes no verdict.
        {"scriptonly", "<html><body><script>var quiet = 1;</script></body></html>",
         "  DOM populated: yes ✓ (1 elements, 0 chars)\n", nothingDrawn},
        {"emptycanvas",
         "<body style=\"margin: 0; background: #1d2330\"><canvas width=\"240\" "
         "height=\"130\"></canvas></body>",
         "  DOM populated: yes ✓ (1 elements, 0 chars)\n", nothingDrawn},
        {"onedot", "<body><div style=\"width: 1px; height: 1px; background: red\"></div></body>",
         "  DOM populated: yes ✓ (1 elements, 0 chars)\n",
         "  warning: the final frame looks blank — under 0.01 % of its pixels differ from its "
         "background\n"},
        // 200 of 31200 pixels, 0.6 %: not blank.
        {"smallmark",
         "<body><div style=\"width: 20px; height: 10px; background: red\"></div></body>",
         "  DOM populated: yes ✓ (1 elements, 0 chars)\n", ""},
        // The probe itself fails on a page without a body: counted as blank,
        // and its failure is no error of the page.
        {"nobody", "<html><body><p>x</p><script>document.body.remove();</script></body></html>",
         blank, ""},
    };
    for (const auto& c : cases) {
        RunResult result = checkWidget(c.name, {c.html});
        const bool pass = c.populated != blank;
        EXPECT_EQ(result.status, pass ? 0 : 1) << c.name;
        EXPECT_EQ(result.out, head(c.name, noData) +
                                  "render:\n"
                                  "  __setQuorlaData: not defined (ok — self-contained widget)\n" +
                                  c.populated + "  JS errors: none ✓\n" + c.warning +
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
                              "  missing files: 2 ✗\n"
                              "    - link.txt: leads outside the widget folder\n"
                              "    - secret.txt: not found in the widget folder\n"
                              "RESULT: FAIL ✗\n");
}

// A render.html that the folder cannot serve is named at once, with the
// reason, instead of ending in the time-out; the requested screenshot is
// still taken.
TEST_F(RenderRun, MissingPageIsNamedAtOnce) {
    widget("nopage", {});
    RunResult result = check({"./nopage", "--screenshot", "late.png"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("nopage", noData) +
                              "render:\n"
                              "  render.html: not found in the widget folder ✗\n"
                              "screenshot: late.png ✓\n"
                              "RESULT: FAIL ✗\n");
    EXPECT_EQ(pngSize(readFile(cwd() / "late.png")), std::make_pair(240u, 130u));

    const fs::path linked = widget("linked", {});
    writeFile(cwd() / "elsewhere.html", "<p>not the widget's</p>");
    fs::create_symlink(cwd() / "elsewhere.html", linked / "render.html");
    EXPECT_EQ(check({"./linked"}).out, head("linked", noData) +
                                           "render:\n"
                                           "  render.html: leads outside the widget folder ✗\n"
                                           "RESULT: FAIL ✗\n");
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

// Frames the checker cannot render, or cannot render and capture within its
// memory budget, are refused before anything is started.
TEST_F(RenderRun, FrameThatCannotBeRenderedFailsCleanly) {
    const std::string sides = " — width and height must be above 0 and at most 16384 ✗\n";
    const std::string area = " — a frame may have at most 16777216 pixels (4096×4096) ✗\n";
    const struct {
        double width, height;
        std::string shown, render, reason;
    } cases[] = {
        {0, 130, "0×130", "0×130", sides},
        {-5, 130, "-5×130", "-5×130", sides},
        {240, 1e300, "240×?", "240×1e+300", sides},
        {20000, 130, "20000×130", "20000×130", sides},
        {16384, 16384, "16384×16384", "16384×16384", area},
        {8192, 2049, "8192×2049", "8192×2049", area},
        {4096.5, 4096, "4097×4096", "4096.5×4096", area},
    };
    for (const auto& c : cases) {
        Page page{"<p>x</p>"};
        page.width = c.width;
        page.height = c.height;
        widget("frame", page);
        RunResult result = check({"./frame", "--screenshot", "shot.png"});
        EXPECT_EQ(result.status, 1) << c.render;
        EXPECT_EQ(result.out, head("frame", noData, c.shown) + "render:\n  cannot render at " +
                                  c.render + c.reason + "RESULT: FAIL ✗\n");
        EXPECT_FALSE(fs::exists(cwd() / "shot.png")) << c.render;
    }
}

// The manifest line shows the size the page is rendered at: fractions of
// a pixel round up.
TEST_F(RenderRun, FractionalFrameShowsTheSizeItIsRenderedAt) {
    Page page{"<p>x</p>"};
    page.width = 0.5;
    page.height = 2.25;
    widget("tiny", page);
    RunResult result = check({"./tiny", "--screenshot", "tiny.png"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, head("tiny", noData, "1×3") +
                              "render:\n"
                              "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                              "  DOM populated: yes ✓ (1 elements, 1 chars)\n"
                              "  JS errors: none ✓\n"
                              "screenshot: tiny.png ✓\n"
                              "RESULT: PASS ✓\n");
    EXPECT_EQ(pngSize(readFile(cwd() / "tiny.png")), std::make_pair(1u, 3u));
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
        std::string("'") + QUORLA_TEST_BIN + "' ./spin >/dev/null & " + pagesFunction +
        "namespaces() { for p in $(pages); do "
        "  [ \"$(readlink $p/ns/pid)\" = \"$(readlink /proc/self/ns/pid)\" ] && echo shared || "
        "echo own; done; }; "
        // The engine may replace its first page process; look until one
        // answers and judge the first that does.
        "for i in $(seq 1 150); do seen=$(namespaces | head -n 1); [ -n \"$seen\" ] && break; "
        "sleep 0.1; done; echo \"$seen\"; kill -TERM $!; wait $!";
    RunResult result = runScript(script);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.out, sandboxPossibleHere() ? "own\n" : "shared\n");
    expectNothingLeft();
}

} // namespace
