#include "PageProxy.h"

#include "AddressRules.h"
#include "ByteRelay.h"
#include "ProxyRequest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

namespace QuorlaTest {

namespace {

// At most this many connections are served at once; more are closed.
constexpr int connectionLimit = 256;
// How long a request head or a connection to the target may take.
constexpr int waitSeconds = 30;

// Closes its descriptor on every way out.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A limit of 0 seconds removes the timeout; serve relies on this once relaying starts.
void setReceiveTimeout(int fd, int seconds) {
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// The request head and what came after it, or absent when the client sent
// no complete head in time.
std::optional<std::pair<std::string, std::string>> readHead(int client) {
    std::string bytes;
    char chunk[4096];
    // Gives up once more than proxyHeadLimit bytes have arrived without a complete head. Bytes
    // past the head are returned so they can be forwarded.
    while (bytes.size() <= proxyHeadLimit) {
        if (auto end = headEnd(bytes))
            return std::make_pair(bytes.substr(0, *end), bytes.substr(*end));
        ssize_t got = recv(client, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A result of 0 means the client closed. A receive timeout also ends up here, as an error
        // return.
        if (got <= 0)
            return std::nullopt;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return std::nullopt;
}

// A connection to exactly `address`, or -1.
int connectTo(const sockaddr* address, socklen_t length) {
    // The socket is non-blocking so the poll below can bound the connect to waitSeconds. The
    // descriptor returned stays non-blocking.
    int fd = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, address, length) == 0)
        return fd;
    if (errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // Being writable alone does not mean the socket is connected; SO_ERROR tells whether the
        // connect succeeded.
        if (poll(&wait, 1, waitSeconds * 1000) == 1 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
            return fd;
    }
    close(fd);
    return -1;
}

// Resolves `host` and connects to the first address the rule allows that
// answers; never to one it does not allow. -1 when there is none.
int connectAllowed(const std::string& host, std::uint16_t port, const DestinationRule& allowed) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
        // Entries too long for sockaddr_storage are skipped so that the copy below fits.
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage address{};
        std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
        // The rule judges each resolved address, not the host name, so a name that resolves to a
        // refused address is never connected. The loop ends at the first connection made.
        if (allowed(address))
            fd = connectTo(reinterpret_cast<const sockaddr*>(&address), entry->ai_addrlen);
    }
    freeaddrinfo(found);
    return fd;
}

// Serves one connection from the engine. A refused or broken request is
// closed without an answer.
void serve(int clientFd, const DestinationRule& allowed) {
    Descriptor client(clientFd);
    setReceiveTimeout(client.fd, waitSeconds);
    auto head = readHead(client.fd);
    if (!head)
        return;
    auto request = readProxyRequest(head->first);
    if (!request)
        return;
    Descriptor upstream(connectAllowed(request->host, request->port, allowed));
    if (upstream.fd < 0)
        return;
    // Once the head is in, the timeout is lifted, because a relayed connection may idle longer
    // than waitSeconds.
    setReceiveTimeout(client.fd, 0);
    if (request->tunnel) {
        const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
        // MSG_NOSIGNAL turns a closed client into an error return instead of a SIGPIPE.
        if (send(client.fd, established.data(), established.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(established.size()))
            return;
        // For a tunnel, only the bytes after the head are forwarded; the head itself was meant for
        // the proxy.
        relayBytes(client.fd, upstream.fd, std::move(head->second), false);
    } else {
        relayBytes(client.fd, upstream.fd, request->head + head->second, !request->upgrade);
    }
}

} // namespace

PageProxy::PageProxy(DestinationRule allowed)
    : allowed_(std::move(allowed)), connections_(std::make_shared<std::atomic<int>>(0)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::system_error(errno, std::generic_category(), "cannot make the page proxy");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The proxy listens on loopback only. The zero port lets the kernel choose, and getsockname
    // reads the chosen port back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 128) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        close(listener_);
        throw std::system_error(error, std::generic_category(), "cannot make the page proxy");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

PageProxy::~PageProxy() {
    // shutdown makes the blocked accept4 fail, so acceptLoop returns and the join can finish. The
    // descriptor is closed only after that.
    shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable())
        acceptor_.join();
    close(listener_);
}

std::string PageProxy::uri() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void PageProxy::acceptLoop() {
    for (;;) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Running out of descriptors or memory is treated as passing: the loop waits 10 ms and
            // tries again instead of stopping.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            return; // the listener was shut down
        }
        // fetch_add returns the count before the increment. With 256 connections being served, the
        // next one sees 256, is closed, and the count is put back.
        if (connections_->fetch_add(1) >= connectionLimit) {
            connections_->fetch_sub(1);
            close(client);
            continue;
        }
        try {
            // The thread captures its own copies of the rule and the shared counter and never uses
            // this.
            std::thread([client, allowed = allowed_, count = connections_] {
                serve(client, allowed);
                count->fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            connections_->fetch_sub(1);
            close(client);
        }
    }
}

const PageProxy& pageProxy() {
    // Kept until the process ends: its connections may outlive any caller.
    static const PageProxy* proxy = new PageProxy(isPublicAddress);
    return *proxy;
}

} // namespace QuorlaTest
