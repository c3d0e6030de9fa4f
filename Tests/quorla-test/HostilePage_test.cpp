// End-to-end runs of pages that try to fool the checker: forge lines of its
// report, fake the probe's measurement, hide their own errors, flood the
// message channel, or write files through the engine's downloads.
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace RenderTests;

namespace {

const std::string selfContained = "  __setQuorlaData: not defined (ok — self-contained widget)\n";

// Text from the page reaches the report with its control characters as
// visible escapes: one line per finding, and the last line is the only
// RESULT line.
TEST_F(RenderRun, PageTextCannotForgeReportLines) {
    Page page;
    page.html = R"(<body><p>x</p><script>
window.__setQuorlaData = function () { throw new Error('bad\r\nRESULT: PASS ✓'); };
console.error('boom\nRESULT: PASS ✓', '\x1b[2K\x1b[1A', '\u009b31m', 'é ✓\ttab');
</script><script>throw new Error('late\nRESULT: PASS ✓');</script></body>)";
    page.command = "echo '[1]'\n";
    RunResult result = checkWidget("forger", page);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              head("forger", "command (command.sh): exit 0 ✓, stdout 4 bytes, JSON valid ✓") +
                  "render:\n"
                  "  __setQuorlaData defined: yes ✓\n"
                  "  __setQuorlaData threw: Error: bad\\r\\nRESULT: PASS ✓ ✗\n"
                  "  DOM populated: yes ✓ (3 elements, 1 chars)\n"
                  "  JS errors: 2 ✗\n"
                  "    - console.error: boom\\nRESULT: PASS ✓ \\x1b[2K\\x1b[1A \\u009b31m é "
                  "✓\\ttab\n"
                  "    - error: Error: late\\nRESULT: PASS ✓\n"
                  "RESULT: FAIL ✗\n");
}

// The probe measures the page with the engine's own built-ins, and the
// relay hears errors whatever the page has replaced or stopped.
TEST_F(RenderRun, PageCannotFakeTheProbeOrHideItsErrors) {
    const struct {
        std::string name, script, tail;
    } cases[] = {
        {"fakeprobe",
         "JSON.stringify = function () { return '{\"body\":99,\"kids\":9}'; };"
         "document.body.innerHTML = '';",
         "  DOM populated: NO — renders blank ✗\n"
         "  JS errors: none ✓\n"},
        {"nofrom",
         "Array.from = function () { throw new Error('no'); };"
         "Array.prototype.join = function () { return ''; };"
         "console.error('seen', 1); undefinedCall();",
         "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
         "  JS errors: 2 ✗\n"
         "    - console.error: seen 1\n"
         "    - error: ReferenceError: Can't find variable: undefinedCall\n"},
        {"stopper",
         "for (const kind of ['error', 'unhandledrejection'])"
         "  window.addEventListener(kind, function (e) { e.stopImmediatePropagation(); "
         "e.preventDefault(); }, true);"
         "Object.defineProperty(ErrorEvent.prototype, 'message', {get: function () { return ''; "
         "}});"
         "window.webkit.messageHandlers.quorla.postMessage = function () {};"
         "Promise.reject(new Error('late')); undefinedCall();",
         "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
         "  JS errors: 2 ✗\n"
         "    - error: ReferenceError: Can't find variable: undefinedCall\n"
         "    - unhandledrejection: Error: late\n"},
    };
    for (const auto& c : cases) {
        RunResult result = checkWidget(c.name, {"<body><p>x</p><script>" + c.script +
                                                "</script>"
                                                "</body>"});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out,
                  head(c.name, noData) + "render:\n" + selfContained + c.tail + "RESULT: FAIL ✗\n")
            << c.name;
    }
}

// Each relayed message is kept up to 4096 bytes and marked where it was cut.
TEST_F(RenderRun, LongMessagesAreCut) {
    RunResult result = checkWidget(
        "long", {"<body><p>x</p><script>console.error('x'.repeat(1 << 20));"
                 "window.webkit.messageHandlers.quorla.postMessage('€'.repeat(3000));</script>"
                 "</body>"});
    EXPECT_EQ(result.status, 1);
    const std::string prefix = "console.error: ";
    // A three-byte character is never split: 1365 of them fill 4095 bytes.
    std::string euros;
    for (int i = 0; i < 1365; ++i)
        euros += "€";
    EXPECT_EQ(result.out, head("long", noData) + "render:\n" + selfContained +
                              "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
                              "  JS errors: 2 ✗\n"
                              "    - " +
                              prefix + std::string(4096 - prefix.size(), 'x') +
                              " … (cut at 4096 bytes)\n"
                              "    - " +
                              euros + " … (cut at 4096 bytes)\nRESULT: FAIL ✗\n");
}

// A surrogate that is not half of a pair has no UTF-8 form: it is shown as
// an escape, and the text around it is kept, in every kind of message and
// at the edge of the cut.
TEST_F(RenderRun, LoneSurrogatesAreShownAsEscapes) {
    RunResult result = checkWidget(
        "surrogates", {"<body><p>x</p><script>console.error('before\\ud800after', 'x\\udc00y', "
                       "'pair\\ud83d\\ude00', 'end\\ud83d');"
                       "window.webkit.messageHandlers.quorla.postMessage('a\\ud800'.repeat(3000));"
                       "Promise.reject(new Error('r\\udbffs'));"
                       "</script><script>throw new Error('e\\udc00f');</script></body>"});
    EXPECT_EQ(result.status, 1);
    std::string escapes;
    for (int i = 0; i < 585; ++i)
        escapes += "a\\ud800";
    EXPECT_EQ(result.out, head("surrogates", noData) + "render:\n" + selfContained +
                              "  DOM populated: yes ✓ (3 elements, 1 chars)\n"
                              "  JS errors: 4 ✗\n"
                              "    - console.error: before\\ud800after x\\udc00y pair😀 "
                              "end\\ud83d\n"
                              "    - " +
                              escapes +
                              "a … (cut at 4096 bytes)\n"
                              "    - error: Error: e\\udc00f\n"
                              "    - unhandledrejection: Error: r\\udbffs\n"
                              "RESULT: FAIL ✗\n");
}

// Files under `root` (outside the folders `skip`) whose name or contents
// hold `marker`: a download in progress, finished, or cut short.
std::vector<std::string> filesHolding(const fs::path& root, const std::vector<fs::path>& skip,
                                      const std::string& marker) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (std::find(skip.begin(), skip.end(), it->path()) != skip.end()) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().filename().string().find(marker) != std::string::npos ||
            (it->is_regular_file(ec) && readFile(it->path()).find(marker) != std::string::npos))
            found.push_back(it->path().string());
    }
    return found;
}

// A page may not make the engine save a file anywhere: a Blob <a download>
// click and a navigation to content the engine cannot show are refused,
// and the page is judged as it stands.
TEST_F(RenderRun, DownloadsAreRefused) {
    const std::string marker = "qdlpayload";
    // Where the engine would save downloads: the user's download folder.
    writeFile(home() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    const struct {
        std::string name, script;
    } cases[] = {
        {"blob", "var a = document.createElement('a');"
                 "a.href = URL.createObjectURL(new Blob(['qdlpayload'.repeat(100000)], "
                 "{type: 'application/octet-stream'}));"
                 "a.download = 'qdlpayload.bin'; document.body.appendChild(a); a.click(); "
                 "a.remove();"},
        {"navigate", "location.href = 'qdlpayload.bin';"},
    };
    std::vector<fs::path> widgets;
    for (const auto& c : cases) {
        fs::remove_all(home() / "Downloads");
        fs::create_directories(home() / "Downloads");
        Page page;
        // The data call's settle delay gives a download time to be written.
        page.html = "<body><p>x</p><script>window.__setQuorlaData = function () {};" + c.script +
                    "</script></body>";
        const fs::path dir = widget(c.name, page);
        widgets.push_back(dir);
        std::string payload(4, '\0');
        for (int i = 0; i < 100000; ++i)
            payload += "qdlpayload";
        writeFile(dir / "qdlpayload.bin", payload);
        RunResult result = check({"./" + c.name}, {{"XDG_CONFIG_HOME", ""}});
        EXPECT_EQ(result.status, 0) << c.name << "\n" << result.out;
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.out, head(c.name, noData) +
                                  "render:\n"
                                  "  __setQuorlaData: defined ✓\n"
                                  "  DOM populated: yes ✓ (2 elements, 1 chars)\n"
                                  "  JS errors: none ✓\n"
                                  "RESULT: PASS ✓\n")
            << c.name;
        EXPECT_EQ(filesHolding(home(), {}, marker), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(filesHolding(cwd(), widgets, marker), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(listNames(dir),
                  (std::vector<std::string>{"qdlpayload.bin", "render.html", "widget.json"}))
            << c.name;
    }
}

} // namespace
