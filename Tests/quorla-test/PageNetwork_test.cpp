// A page reaches no address of the machine or its networks: every request
// goes through the checker's proxy, which connects only to public
// addresses. These tests send real traffic to loopback only.
#include "CheckerAsNormalUser.h"
#include "LoopbackServer.h"
#include "RenderRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace RenderTests;
using NetworkTests::LoopbackServer;

namespace {

// Every way a page makes a request, to `origins` (scheme-less, such as
// "127.0.0.1:8080"): fetch, XHR, beacons, WebSockets, frames, images,
// media, style sheets, scripts, event streams and preconnections, over
// http and https. Synchronous requests at the end hold the page until
// the others have had their answers.
std::string pageReaching(const std::vector<std::string>& origins) {
    std::string list;
    for (const auto& origin : origins)
        list += (list.empty() ? "'" : ", '") + origin + "'";
    return "<body><p>x</p><script>\n"
           "var origins = [" +
           list +
           "];\n"
           "origins.forEach(function (o) {\n"
           "  ['http://', 'https://'].forEach(function (s) {\n"
           "    fetch(s + o + '/fetch').catch(function () {});\n"
           "    fetch(s + o + '/blind', {method: 'POST', mode: 'no-cors', body: 'x'})"
           ".catch(function () {});\n"
           "    var r = new XMLHttpRequest(); r.open('GET', s + o + '/xhr'); r.send();\n"
           "    navigator.sendBeacon(s + o + '/beacon', 'x');\n"
           "    var f = document.createElement('iframe'); f.src = s + o + '/frame';\n"
           "    document.body.appendChild(f);\n"
           "    var i = document.createElement('img'); i.src = s + o + '/image';\n"
           "    document.body.appendChild(i);\n"
           "    var v = document.createElement('video'); v.src = s + o + '/video';\n"
           "    document.body.appendChild(v);\n"
           "    var l = document.createElement('link'); l.rel = 'stylesheet';"
           " l.href = s + o + '/style'; document.head.appendChild(l);\n"
           "    var p = document.createElement('link'); p.rel = 'preconnect';"
           " p.href = s + o; document.head.appendChild(p);\n"
           "    var c = document.createElement('script'); c.src = s + o + '/script';\n"
           "    document.body.appendChild(c);\n"
           "    try { new EventSource(s + o + '/events'); } catch (e) {}\n"
           "  });\n"
           "  ['ws://', 'wss://'].forEach(function (s) {\n"
           "    try { new WebSocket(s + o + '/socket'); } catch (e) {}\n"
           "  });\n"
           "});\n"
           "origins.forEach(function (o) {\n"
           "  try { var r = new XMLHttpRequest(); r.open('GET', 'http://' + o + '/sync', false);"
           " r.send(); } catch (e) {}\n"
           "});\n"
           "</script></body>";
}

TEST_F(RenderRun, PageReachesNoLoopbackAddress) {
    LoopbackServer server;
    const std::string port = std::to_string(server.port());
    std::vector<std::string> origins = {"127.0.0.1:" + port, "127.1:" + port, "0.0.0.0:" + port,
                                        "localhost:" + port, "2130706433:" + port};
    if (server.hasIPv6())
        origins.push_back("[::1]:" + port);
    widget("reacher", {pageReaching(origins)});
    RunResult result = check({"./reacher", "--screenshot", "shot.png"});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    // The same as a normal user.
    if (geteuid() == 0) {
        RunResult normal = runCheckerAsNormalUser(home(), tmp(), cwd(), {"./reacher"});
        EXPECT_EQ(normal.status, 0) << normal.out;
        EXPECT_EQ(normal.err, "");
        expectNothingLeft();
    }
    EXPECT_EQ(server.connections(), 0);
    for (const auto& request : server.requests())
        ADD_FAILURE() << "the server was reached: " << request.substr(0, request.find('\r'));
}

} // namespace
