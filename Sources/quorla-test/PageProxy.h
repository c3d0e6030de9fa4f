// The page's one road to the network: a small HTTP proxy on 127.0.0.1 that
// the engine sends every request through. For each request it resolves the
// target name itself, keeps only the addresses the rule allows (public
// ones, see AddressRules.h), connects to one of those itself and relays
// the bytes. A request to any other address is refused by closing its
// connection without an answer, which the page sees as a network error;
// what the URL says (an IP literal in any spelling, "localhost", a name
// that resolves to loopback) plays no part, only the address connected to.
//
// Understands CONNECT (https and wss, tunnelled) and absolute-form requests
// (http and ws). Every connection is served in a thread of its own, so that
// nothing the page does can hold up the checker's main loop.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace QuorlaTest {

// Decides whether a connection to `address` (with its port) may be made.
using DestinationRule = std::function<bool(const sockaddr_storage& address)>;

class PageProxy {
  public:
    // Listens on 127.0.0.1 at a port the system picks. Throws
    // std::system_error when it cannot.
    explicit PageProxy(DestinationRule allowed);
    // Stops listening; connections already made run on until they end.
    ~PageProxy();
    PageProxy(const PageProxy&) = delete;
    PageProxy& operator=(const PageProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // The proxy's address as the engine takes it: "http://127.0.0.1:<port>".
    std::string uri() const;

  private:
    void acceptLoop();

    DestinationRule allowed_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::shared_ptr<std::atomic<int>> connections_;
    std::thread acceptor_;
};

// The proxy of this process for widget pages, with the public-address rule;
// made on the first call and kept until the process ends. Throws
// std::system_error when it cannot be started.
const PageProxy& pageProxy();

} // namespace QuorlaTest
