// End-to-end runs of pages whose requests fail or take their time: the
// probe waits for them, so the verdict is the same on every run; failed
// requests are named, and files of the widget folder that are not there
// fail the widget.
#include "NormalUser.h"
#include "RenderRun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace RenderTests;

namespace {

const std::string selfContained = "  __setQuorlaData: not defined (ok — self-contained widget)\n";

// A server on a loopback port that takes each connection, keeps it for
// `holdFor`, and closes it without a word: to the page, a request that
// fails after a while.
class SilentServer {
  public:
    explicit SilentServer(std::chrono::milliseconds holdFor) : holdFor(holdFor) {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~SilentServer() {
        stopping = true;
        worker.join();
        close(listener);
    }

    int port = 0;
    std::atomic<int> connections{0};

  private:
    void serve() {
        while (!stopping) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++connections;
            std::this_thread::sleep_for(holdFor);
            close(connection);
        }
    }

    std::chrono::milliseconds holdFor;
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// A loopback port where nothing listens.
int refusingPort() {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// A page that fetches `address`, when it loads or when it gets its data,
// and logs the failure.
std::string fetchingPage(const std::string& address, bool onData) {
    const std::string fetch = "fetch('" + address +
                              "').then(function () { document.body.append(' got it'); })"
                              ".catch(function (e) { console.error('feed failed:', e.message); });";
    return "<body><p>feed</p><script>" +
           (onData ? "window.__setQuorlaData = function () { " + fetch + " };" : fetch) +
           "</script></body>";
}

// The probe waits for the page's requests: a request that fails after the
// load or the data call is judged the same on every run, and named with its
// cause. (Loopback is refused to pages, so these fail at the checker's
// proxy; the server that would answer late sees nothing.)
TEST_F(RenderRun, FailingRequestIsJudgedTheSameOnEveryRun) {
    SilentServer server(std::chrono::milliseconds(500));
    const std::string slow = "http://127.0.0.1:" + std::to_string(server.port) + "/feed";
    const std::string refused = "http://127.0.0.1:" + std::to_string(refusingPort()) + "/feed";
    int widgets = 0;
    for (const std::string& address : {slow, refused}) {
        for (bool onData : {false, true}) {
            const std::string name = "ticker" + std::to_string(++widgets);
            Page page{fetchingPage(address, onData)};
            if (onData)
                page.command = "echo '[1]'\n";
            widget(name, page);
            const std::string expected =
                head(name, onData ? "command (command.sh): exit 0 ✓, stdout 4 bytes, JSON "
                                    "valid ✓"
                                  : noData) +
                "render:\n" + (onData ? "  __setQuorlaData defined: yes ✓\n" : selfContained) +
                "  DOM populated: yes ✓ (2 elements, 4 chars)\n"
                "  JS errors: 1 ✗\n"
                "    - console.error: feed failed: Load failed\n"
                "  warning: request failed: " +
                address + " — ";
            for (int run = 0; run < 3; ++run) {
                RunResult result = check({"./" + name});
                EXPECT_EQ(result.status, 1) << address;
                EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.out;
                EXPECT_TRUE(result.out.ends_with("\nRESULT: FAIL ✗\n")) << result.out;
                EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 10) << result.out;
            }
        }
    }
    // The page never reaches loopback: the checker's proxy refuses it, which
    // fails the request in the page like any network error.
    EXPECT_EQ(server.connections, 0);
}

// A data function that returns a promise is waited for before the settle:
// what it draws when the promise resolves counts, and a rejection is the
// page's own unhandled one, whenever it comes.
TEST_F(RenderRun, PromiseOfTheDataFunctionIsWaitedFor) {
    const std::string later = "<body><script>window.__setQuorlaData = function (d) {"
                              " return new Promise(function (done, fail) { setTimeout(function () {"
                              " if (d.fail) { fail(new Error('render failed')); return; }"
                              " document.body.append('drawn ' + d.n); done(document.body); },"
                              " 700); }); };</script></body>";
    const struct {
        std::string name, command, populated, errors;
        int status;
    } cases[] = {
        {"resolves", "echo '{\"n\": 7}'\n", "  DOM populated: yes ✓ (1 elements, 7 chars)\n",
         "  JS errors: none ✓\n", 0},
        {"rejects", "echo '{\"fail\": true}'\n", "  DOM populated: yes ✓ (1 elements, 0 chars)\n",
         "  JS errors: 1 ✗\n    - unhandledrejection: Error: render failed\n"
         "  warning: the final frame looks blank — 0.00 % of its pixels differ from its "
         "background\n",
         1},
    };
    for (const auto& c : cases) {
        RunResult result = checkWidget(c.name, {later, c.command});
        EXPECT_EQ(result.status, c.status) << c.name;
        const std::string bytes = std::to_string(c.command.size() - 7);
        EXPECT_EQ(result.out,
                  head(c.name,
                       "command (command.sh): exit 0 ✓, stdout " + bytes + " bytes, JSON valid ✓") +
                      "render:\n  __setQuorlaData defined: yes ✓\n" + c.populated + c.errors +
                      (c.status == 0 ? "RESULT: PASS ✓\n" : "RESULT: FAIL ✗\n"))
            << c.name;
    }
}

// Files of the widget folder that the page asks for and that are not there
// fail the widget, each named once and in order of its path: a module, a script, a style sheet, an
// image and a web font. The page itself draws and logs no error.
TEST_F(RenderRun, MissingFilesOfTheFolderFailTheWidget) {
    Page page;
    page.html = "<head><link rel=\"stylesheet\" href=\"css/gone.css\">"
                "<link rel=\"stylesheet\" href=\"fonts.css\">"
                "<script type=\"module\">import { x } from './lib/missing.js';</script>"
                "<script src=\"app%20v2.js\"></script></head>"
                "<body><p class=\"math\">E = mc²</p><img src=\"img/sun.png?v=2\">"
                "<img src=\"img/sun.png?v=2\"></body>";
    const fs::path dir = widget("katex", page);
    writeFile(dir / "fonts.css", "@font-face { font-family: KaTeX; "
                                 "src: url(fonts/KaTeX_Main.woff2) format('woff2'); }\n"
                                 ".math { font-family: KaTeX; }\n");
    RunResult result = check({"./katex"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("katex", noData) + "render:\n" + selfContained +
                              "  DOM populated: yes ✓ (3 elements, 7 chars)\n"
                              "  JS errors: none ✓\n"
                              "  missing files: 5 ✗\n"
                              "    - app v2.js: not found in the widget folder\n"
                              "    - css/gone.css: not found in the widget folder\n"
                              "    - fonts/KaTeX_Main.woff2: not found in the widget folder\n"
                              "    - img/sun.png: not found in the widget folder\n"
                              "    - lib/missing.js: not found in the widget folder\n"
                              "RESULT: FAIL ✗\n");

    // A hundred are listed, the rest counted.
    std::string images;
    for (int i = 0; i < 150; ++i)
        images += "<img src=\"img/" + std::to_string(1000 + i) + ".png\">";
    RunResult many = checkWidget("gallery", {"<body>" + images + "</body>"});
    EXPECT_EQ(many.status, 1);
    EXPECT_NE(many.out.find("  JS errors: none ✓\n"
                            "  missing files: 150 ✗\n"
                            "    - img/1000.png: not found in the widget folder\n"),
              std::string::npos)
        << many.out;
    EXPECT_NE(many.out.find("    - img/1099.png: not found in the widget folder\n"
                            "    - … and 50 more\n"
                            "RESULT: FAIL ✗\n"),
              std::string::npos)
        << many.out;
}

// As a user without privileges the folder's own rules still decide: a file
// of the folder that the user may not read is named as such.
TEST_F(RenderRun, MissingFilesAreNamedForANormalUserToo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the checker as the user nobody";
    fs::permissions(cwd().parent_path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    const fs::path dir = widget("private", {"<head><link rel=\"stylesheet\" href=\"mine.css\">"
                                            "<link rel=\"stylesheet\" href=\"gone.css\"></head>"
                                            "<body><p>x</p></body>"});
    for (const fs::path& folder : {home(), tmp(), cwd()})
        TestSupport::handToNormalUser(folder);
    // Written after the hand-over, so it stays root's, readable by root only.
    writeFile(dir / "mine.css", "p { color: red; }");
    fs::permissions(dir / "mine.css", fs::perms::owner_read | fs::perms::owner_write);
    RunResult result = TestSupport::runAsNormalUser(QUORLA_TEST_BIN, {"./private"}, cwd(),
                                                    {{"HOME", home().string()},
                                                     {"TMPDIR", tmp().string()},
                                                     {"DISPLAY", ""},
                                                     {"WAYLAND_DISPLAY", ""}});
    expectNothingLeft();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head("private", noData) + "render:\n" + selfContained +
                              "  DOM populated: yes ✓ (1 elements, 1 chars)\n"
                              "  JS errors: none ✓\n"
                              "  missing files: 2 ✗\n"
                              "    - gone.css: not found in the widget folder\n"
                              "    - mine.css: not readable\n"
                              "RESULT: FAIL ✗\n");
}

} // namespace
