// End-to-end runs of the built quorla-test over several widgets at once,
// and of the options that change what a page is rendered with.
#include "RenderRun.h"
#include "TestDisplays.h"

namespace RenderTests {

namespace {

const std::string plain = "<p>hello</p>";
const std::string broken = "<p>hello</p><script>undefinedThing();</script>";

std::string terminalManifest() {
    return R"({"type": "terminal", "frame": {"x": 0, "y": 0, "width": 240, "height": 130}})";
}

} // namespace

TEST_F(RenderRun, SeveralWidgetsAreReportedWholeInOrderThenSummed) {
    widget("good", {plain});
    widget("bad", {broken});
    writeFile(cwd() / "term/widget.json", terminalManifest());
    const std::string good = head("good", noData) +
                             "render:\n"
                             "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                             "  DOM populated: yes ✓ (1 elements, 5 chars)\n"
                             "  JS errors: none ✓\n"
                             "RESULT: PASS ✓\n";
    const std::string bad = head("bad", noData) +
                            "render:\n"
                            "  __setQuorlaData: not defined (ok — self-contained widget)\n"
                            "  DOM populated: yes ✓ (2 elements, 5 chars)\n"
                            "  JS errors: 1 ✗\n"
                            "    - error: ReferenceError: Can't find variable: undefinedThing\n"
                            "RESULT: FAIL ✗\n";
    const std::string term = "WIDGET: term  (" + (cwd() / "term").string() +
                             ")\nmanifest: OK ✓  (type=terminal, 240×130)\n"
                             "render: n/a (terminal widget)\nRESULT: PASS ✓\n";
    // The order of the arguments, whatever order the renders end in.
    for (const std::string jobs : {"1", "3"}) {
        RunResult result = check({"./good", "./bad", "./term", "./good", "-j", jobs});
        EXPECT_EQ(result.status, 1) << jobs;
        EXPECT_EQ(result.out, good + bad + term + good + "4 widgets: 3 passed, 1 failed\n") << jobs;
        EXPECT_EQ(result.err, "") << jobs;
    }
    RunResult passing = check({"./term", "./good"});
    EXPECT_EQ(passing.status, 0);
    EXPECT_EQ(passing.out, term + good + "2 widgets: 2 passed, 0 failed\n");
}

TEST_F(RenderRun, NothingAPageStoresReachesTheNextWidget) {
    // Every kind of storage a page has, written by one widget and looked
    // for by the next, in the same origin and the same engine.
    widget("writer", {R"(<p>writer</p><script>
localStorage.setItem('k', 'A'); sessionStorage.setItem('k', 'A');
document.cookie = 'k=A; path=/; max-age=3600';
window.__setQuorlaData = async function () {
  await new Promise(function (done) {
    var open = indexedDB.open('db', 1);
    open.onupgradeneeded = function () { open.result.createObjectStore('s').put('A', 'k'); };
    open.onsuccess = function () { open.result.close(); done(); };
    open.onerror = function () { done(); };
  });
  await caches.open('c');
};
</script>)"});
    widget("reader", {R"(<p>reader</p><script>
window.__setQuorlaData = async function () {
  var seen = [];
  if (localStorage.getItem('k') !== null) seen.push('localStorage');
  if (sessionStorage.getItem('k') !== null) seen.push('sessionStorage');
  if (document.cookie.indexOf('k=A') >= 0) seen.push('cookie');
  if ((await indexedDB.databases()).length > 0) seen.push('indexedDB');
  if ((await caches.keys()).length > 0) seen.push('caches');
  console.error(seen.length ? 'shared: ' + seen.join(', ') : 'nothing shared');
};
</script>)"});
    // In turn and side by side.
    for (const std::string jobs : {"1", "2"}) {
        RunResult result = check({"./writer", "./reader", "./writer", "./reader", "-j", jobs});
        EXPECT_EQ(result.status, 1) << jobs;
        const std::string line = "    - console.error: nothing shared\n";
        EXPECT_EQ(result.out.find("shared: "), std::string::npos) << result.out;
        const auto first = result.out.find(line);
        ASSERT_NE(first, std::string::npos) << result.out;
        EXPECT_NE(result.out.find(line, first + 1), std::string::npos) << result.out;
        // The writer passes: what it did worked.
        EXPECT_NE(result.out.find("2 passed, 2 failed"), std::string::npos) << result.out;
    }
}

TEST_F(RenderRun, ScreenshotsOfSeveralWidgetsGoToOneFolderByID) {
    widget("a/clock", {plain});
    widget("b/clock", {plain});
    widget("c/note", {plain});
    RunResult named = check({"./a/clock", "./b/clock", "./c/note", "--screenshot", "shots"});
    EXPECT_EQ(named.status, 0) << named.out;
    for (const char* name : {"clock.png", "clock-2.png", "note.png"})
        EXPECT_EQ(pngSize(readFile(cwd() / "shots" / name)),
                  (std::pair<uint32_t, uint32_t>{240, 130}))
            << name;
    EXPECT_NE(named.out.find("screenshot: shots/clock-2.png ✓"), std::string::npos) << named.out;

    // Without a path, each widget's folder gets its own preview.
    RunResult own = check({"./a/clock", "./c/note", "--screenshot"});
    EXPECT_EQ(own.status, 0);
    for (const char* dir : {"a/clock", "c/note"})
        EXPECT_TRUE(fs::exists(cwd() / dir / "preview.png")) << dir;
}

TEST_F(RenderRun, KnobsReachThePage) {
    // The page says what it was given, on its console; verbose lists it.
    widget("knobs", {R"(<style>@media (prefers-color-scheme: dark) { body { background: #000; } }
</style><p>knobs</p><script>
console.log('ratio', devicePixelRatio, 'dark', matchMedia('(prefers-color-scheme: dark)').matches,
            'size', innerWidth + 'x' + innerHeight);
window.__setQuorlaData = function (d) { console.info('data', JSON.stringify(d)); };
</script>)",
                     "touch ran; echo '{\"from\": \"command\"}'"});
    writeFile(cwd() / "fixture.json", R"({"from": "fixture"})");
    RunResult light = check({"./knobs", "-v", "--screenshot", "light.png"});
    EXPECT_EQ(light.status, 0) << light.out;
    EXPECT_NE(light.out.find("  console: 2 lines\n"
                             "    - console.log: ratio 1 dark false size 240x130\n"
                             "    - console.info: data {\"from\":\"command\"}\n"),
              std::string::npos)
        << light.out;
    fs::remove(cwd() / "knobs/ran");

    RunResult dark =
        check({"./knobs", "--verbose", "--color-scheme", "dark", "--scale", "2", "--size",
               "300x100", "--data", "fixture.json", "--screenshot", "dark.png"});
    EXPECT_EQ(dark.status, 0) << dark.out;
    EXPECT_NE(dark.out.find("command (command.sh): not run (data from fixture.json, 19 bytes)\n"),
              std::string::npos)
        << dark.out;
    EXPECT_NE(dark.out.find("    - console.log: ratio 2 dark true size 300x100\n"
                            "    - console.info: data {\"from\":\"fixture\"}\n"),
              std::string::npos)
        << dark.out;
    EXPECT_FALSE(fs::exists(cwd() / "knobs/ran"));
    EXPECT_EQ(pngSize(readFile(cwd() / "light.png")), (std::pair<uint32_t, uint32_t>{240, 130}));
    EXPECT_EQ(pngSize(readFile(cwd() / "dark.png")), (std::pair<uint32_t, uint32_t>{600, 200}));

    // Without -v the console is neither listed nor counted.
    RunResult quiet = check({"./knobs"});
    EXPECT_EQ(quiet.out.find("console"), std::string::npos);
    fs::remove(cwd() / "knobs/ran");

    // Data that is no JSON document is refused before anything runs.
    writeFile(cwd() / "bad.json", "{nope");
    RunResult refused = runChecker({"./knobs", "--data", "bad.json"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_TRUE(refused.err.starts_with("quorla-test: bad.json is not a JSON document — "))
        << refused.err;
    RunResult missing = runChecker({"./knobs", "--data", "none.json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "quorla-test: cannot read none.json: No such file or directory\n");
    EXPECT_FALSE(fs::exists(cwd() / "knobs/ran"));
}

TEST_F(RenderRun, AScaleAskedForOnAWaylandSessionIsDrawnOnAnXDisplay) {
    // A compositor draws at its outputs' scale, 2 here: asked for 3, the
    // page gets a private X display that can draw at 3.
    if (!TestDisplays::installed("weston"))
        GTEST_SKIP() << "weston is not installed";
    const fs::path runtime = tmp().parent_path() / "wayland-runtime";
    TestDisplays::WaylandCompositor compositor(runtime, "wayland-scaled", false, {"--scale=2"});
    ASSERT_TRUE(compositor.ready());
    widget("scaled", {"<p>scaled</p><script>console.log('ratio', devicePixelRatio);</script>"});
    const std::map<std::string, std::string> session = {{"WAYLAND_DISPLAY", "wayland-scaled"},
                                                        {"XDG_RUNTIME_DIR", runtime.string()}};
    RunResult asked =
        check({"./scaled", "-v", "--scale", "3", "--screenshot", "three.png"}, session);
    EXPECT_EQ(asked.status, 0) << asked.out << asked.err;
    EXPECT_NE(asked.out.find("    - console.log: ratio 3\n"), std::string::npos) << asked.out;
    EXPECT_EQ(pngSize(readFile(cwd() / "three.png")), (std::pair<uint32_t, uint32_t>{720, 390}));
    // Not asked for, the session's display draws, and the picture has the
    // frame's size.
    RunResult plain = check({"./scaled", "--screenshot", "plain.png"}, session);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(pngSize(readFile(cwd() / "plain.png")), (std::pair<uint32_t, uint32_t>{240, 130}));
}

TEST_F(RenderRun, ASignalInARunOfSeveralEndsEveryPage) {
    widget("spin", {"<body><p>x</p><script>setTimeout(function () { for (;;) {} }, 0);"
                    "</script></body>"});
    // Interrupted once two pages render side by side.
    const std::string script =
        std::string("'") + QUORLA_TEST_BIN + "' ./spin ./spin ./spin -j 2 >/dev/null & " +
        pagesFunction +
        "for i in $(seq 1 150); do [ $(pages | wc -l) -ge 2 ] && break; sleep 0.1; done; "
        "pages | wc -l; kill -INT $!; wait $!";
    RunResult result = runScript(script);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out, "2\n");
    expectNothingLeft();
}

TEST_F(RenderRun, FinishedPagesLeaveNoZombiesWhileTheRunGoesOn) {
    // The engine's sandbox leaves an orphan when a page ends; a long run
    // must not collect them (each holds a process slot until the run ends).
    widget("quick", {plain});
    widget("spin", {"<body><p>x</p><script>setTimeout(function () { for (;;) {} }, 0);"
                    "</script></body>"});
    const std::string script =
        std::string("'") + QUORLA_TEST_BIN +
        "' ./quick ./quick ./quick ./spin -j 1 >/dev/null & checker=$!; " + pagesFunction +
        // The spinning page is the last, and the one page that stays: once
        // it runs, the others are done.
        "for i in $(seq 1 100); do p=$(pages); "
        "  if [ -n \"$p\" ]; then sleep 1.5; [ \"$(pages)\" = \"$p\" ] && break; fi; "
        "  sleep 0.1; done; "
        "zombies=0; for child in $(cat /proc/$checker/task/*/children); do "
        "  [ \"$(awk '{ print $3 }' /proc/$child/stat 2>/dev/null)\" = Z ] && "
        "zombies=$((zombies + 1)); done; "
        "echo \"$zombies zombies\"; kill -TERM $checker; wait $checker";
    RunResult result = runScript(script);
    EXPECT_EQ(result.out, "0 zombies\n");
    EXPECT_EQ(result.status, 128 + SIGTERM);
    expectNothingLeft();
}

} // namespace RenderTests
