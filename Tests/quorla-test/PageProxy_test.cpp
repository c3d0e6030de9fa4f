// The page proxy on its own: what it makes of the engine's requests, and
// how it relays them. The rule is widened here to let one loopback port
// through, so that forwarding can be seen without leaving the machine.
#include "LoopbackServer.h"
#include "PageProxy.h"
#include "ProxyRequest.h"

#include <AddressRules.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace QuorlaTest;
using NetworkTests::LoopbackServer;

namespace {

TEST(ProxyRequest, TargetsAndForwardedHeads) {
    auto connect = readProxyRequest("CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n"
                                    "Proxy-Connection: keep-alive\r\n\r\n");
    ASSERT_TRUE(connect);
    EXPECT_TRUE(connect->tunnel);
    EXPECT_EQ(connect->host, "example.com");
    EXPECT_EQ(connect->port, 443);

    auto get = readProxyRequest("GET http://Example.com/a/b?c=d#frag HTTP/1.1\r\n"
                                "Host: Example.com\r\nProxy-Connection: keep-alive\r\n"
                                "Connection: keep-alive\r\nKeep-Alive: 300\r\n"
                                "Proxy-Authorization: Basic eA==\r\nAccept: */*\r\n\r\n");
    ASSERT_TRUE(get);
    EXPECT_FALSE(get->tunnel);
    EXPECT_FALSE(get->upgrade);
    EXPECT_EQ(get->host, "Example.com");
    EXPECT_EQ(get->port, 80);
    EXPECT_EQ(get->head, "GET /a/b?c=d HTTP/1.1\r\nHost: Example.com\r\nAccept: */*\r\n"
                         "Connection: close\r\n\r\n");

    auto socket = readProxyRequest("GET ws://[2001:db8::1]:8080 HTTP/1.1\r\nHost: x\r\n"
                                   "Connection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    ASSERT_TRUE(socket);
    EXPECT_TRUE(socket->upgrade);
    EXPECT_EQ(socket->host, "2001:db8::1");
    EXPECT_EQ(socket->port, 8080);
    EXPECT_EQ(socket->head,
              "GET / HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");

    for (const char* refused : {
             "CONNECT example.com HTTP/1.1\r\n\r\n",          // no port
             "CONNECT example.com:0 HTTP/1.1\r\n\r\n",        // no such port
             "CONNECT example.com:65536 HTTP/1.1\r\n\r\n",    // no such port
             "CONNECT [::1 HTTP/1.1\r\n\r\n",                 // broken literal
             "GET /local HTTP/1.1\r\nHost: x\r\n\r\n",        // not in absolute form
             "GET ftp://example.com/ HTTP/1.1\r\n\r\n",       // another scheme
             "GET http://user@example.com/ HTTP/1.1\r\n\r\n", // user information
             "GET http:///path HTTP/1.1\r\n\r\n",             // no host
             "GET http://example.com/ SPDY/3\r\n\r\n",        // another protocol
             "\r\n\r\n",
         })
        EXPECT_FALSE(readProxyRequest(refused)) << refused;
}

TEST(ProxyRequest, AnswersCloseTheirConnection) {
    EXPECT_EQ(closingResponseHead("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\n"
                                  "Content-Length: 2\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
    const std::string switching =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n";
    EXPECT_EQ(closingResponseHead(switching), switching);
}

// A connection to the proxy, and what it answers until it closes.
class ProxyClient {
  public:
    explicit ProxyClient(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot reach the proxy";
        timeval limit{20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~ProxyClient() { close(fd_); }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until the proxy closes, or until `bytes` have arrived.
    std::string receive(std::size_t bytes = SIZE_MAX) {
        std::string out;
        char chunk[4096];
        while (out.size() < bytes) {
            ssize_t got = recv(fd_, chunk, std::min(sizeof chunk, bytes - out.size()), 0);
            if (got <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(got));
        }
        return out;
    }

  private:
    int fd_ = -1;
};

// Public addresses, and the test server's own port on 127.0.0.1.
DestinationRule publicOr(std::uint16_t port) {
    return [port](const sockaddr_storage& address) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        bool server = address.ss_family == AF_INET && ntohs(v4.sin_port) == port &&
                      ntohl(v4.sin_addr.s_addr) == INADDR_LOOPBACK;
        return server || isPublicAddress(address);
    };
}

const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                           "Access-Control-Allow-Origin: *\r\nContent-Length: 12\r\n";

TEST(PageProxy, ForwardsToAllowedAddressesOnly) {
    LoopbackServer server;
    PageProxy proxy(publicOr(server.port()));
    EXPECT_EQ(proxy.uri(), "http://127.0.0.1:" + std::to_string(proxy.port()));
    const std::string port = std::to_string(server.port());

    // An absolute-form request: sent on in origin form, one exchange only.
    {
        ProxyClient client(proxy.port());
        client.send("POST http://127.0.0.1:" + port +
                    "/in?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Connection: keep-alive\r\n"
                    "Content-Length: 4\r\n\r\nbody");
        EXPECT_EQ(client.receive(), answer + "Connection: close\r\n\r\n<p>local</p>");
    }
    // A tunnel: the bytes go through untouched.
    {
        ProxyClient client(proxy.port());
        client.send("CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(client.receive(39), "HTTP/1.1 200 Connection established\r\n\r\n");
        client.send("GET /tunnelled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(client.receive(), answer + "\r\n<p>local</p>");
    }
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"POST /in?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Length: 4\r\nConnection: close\r\n\r\nbody",
                                        "GET /tunnelled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));

    // The rule judges the address connected to, whatever the request
    // says: spellings and names that lead to the allowed address reach it;
    // other addresses, the other loopback family and other ports do not,
    // and are closed without an answer.
    const struct {
        std::string target;
        bool reached;
    } cases[] = {
        {"127.1:" + port, true},
        {"2130706433:" + port, true},
        {"localhost:" + port, true},
        {"127.0.0.2:" + port, false},
        {"0.0.0.0:" + port, false},
        {"[::1]:" + port, false},
        {"[::ffff:127.0.0.1]:" + port, false},
        {"127.0.0.1:" + std::to_string(proxy.port()), false},
    };
    int reached = 2;
    for (const auto& c : cases) {
        {
            ProxyClient client(proxy.port());
            client.send("GET http://" + c.target + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(client.receive(),
                      c.reached ? answer + "Connection: close\r\n\r\n<p>local</p>" : "")
                << c.target;
        }
        {
            ProxyClient client(proxy.port());
            client.send("CONNECT " + c.target + " HTTP/1.1\r\n\r\n");
            EXPECT_EQ(client.receive(39),
                      c.reached ? "HTTP/1.1 200 Connection established\r\n\r\n" : "")
                << c.target;
        }
        reached += c.reached ? 2 : 0;
    }
    // The tunnels that were made end with their client.
    for (int i = 0; i < 50 && server.connections() < reached; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.connections(), reached);
}

TEST(PageProxy, BrokenRequestsAreClosedWithoutAnAnswer) {
    LoopbackServer server;
    PageProxy proxy(publicOr(server.port()));
    const std::string port = std::to_string(server.port());
    for (const std::string& request : {
             std::string("GET /relative HTTP/1.1\r\nHost: 127.0.0.1:") + port + "\r\n\r\n",
             std::string("NONSENSE\r\n\r\n"),
             std::string(proxyHeadLimit + 10, 'x'),
         }) {
        ProxyClient client(proxy.port());
        client.send(request);
        EXPECT_EQ(client.receive(), "") << request.substr(0, 40);
    }
    // A head that never ends is not waited for beyond the connection's end.
    {
        ProxyClient client(proxy.port());
        client.send("GET http://127.0.0.1:" + port + "/ HTTP/1.1\r\n");
    }
    EXPECT_EQ(server.connections(), 0);
}

} // namespace
