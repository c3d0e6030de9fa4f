// The heads of the requests the engine sends to the page proxy, and of the
// answers relayed back: reading a request head, and rewriting both heads
// for a direct connection that serves exactly one exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace QuorlaTest {

// The longest head (request line or status line and header fields) read.
inline constexpr std::size_t proxyHeadLimit = 64 * 1024;

struct ProxyRequest {
    bool tunnel = false;  // CONNECT host:port
    bool upgrade = false; // asks to switch protocols (a WebSocket over http)
    std::string host;     // a name or an address, without brackets
    std::uint16_t port = 0;
    std::string head; // for a forwarded request: its head for the origin server
};

// Where the head ends in `bytes` (the offset just past the blank line), or
// absent while it is incomplete.
std::optional<std::size_t> headEnd(std::string_view bytes);

// Reads a complete request head: "CONNECT host:port HTTP/1.x", or a request
// in absolute form ("GET http://host[:port]/path HTTP/1.x") for the schemes
// http and ws. Absent for anything else. A forwarded request's head is
// rewritten for the origin server: origin-form target, no proxy fields,
// and "Connection: close" unless it asks for an upgrade.
std::optional<ProxyRequest> readProxyRequest(std::string_view head);

// An answer's head with "Connection: close" in place of its own connection
// fields, so that the engine sends no further request on the connection;
// unchanged for "101 Switching Protocols".
std::string closingResponseHead(std::string_view head);

} // namespace QuorlaTest
