// A small HTTP server on loopback for the network tests: it listens on
// 127.0.0.1 and, where the machine has it, on ::1 at the same port, answers
// every request with a short page that any origin may read, and counts the
// connections it was sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace NetworkTests {

// Each accepted connection is read once and answered on the server's single thread. The test
// thread reads the counts and requests while it runs.
class LoopbackServer {
  public:
    // Binding IPv4 to port 0 lets the kernel pick a free port, which getsockname then reads. IPv6
    // is tried on that same port, and a failure there only leaves v6_ at -1. The stop pipe must
    // exist before the thread starts to poll it.
    LoopbackServer() {
        v4_ = listenOn(AF_INET, 0);
        if (v4_ < 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(v4_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        v6_ = listenOn(AF_INET6, port_);
        if (pipe(stop_) != 0)
            throw std::runtime_error("pipe failed");
        thread_ = std::thread([this] { serve(); });
    }
    // The byte on the pipe wakes poll in serve(), which returns. Joining before the descriptors
    // are closed keeps the thread from polling closed descriptors.
    ~LoopbackServer() {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {v4_, v6_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }
    bool hasIPv6() const { return v6_ >= 0; }
    int connections() const { return connections_; }
    // The first bytes of each request, in arrival order.
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    // Returns -1 after closing the socket if any step fails. IPV6_V6ONLY limits the ::1 socket to
    // IPv6, so it does not overlap the IPv4 socket on the same port.
    static int listenOn(int family, std::uint16_t port) {
        int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        bool bound = false;
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        } else {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            address.sin6_port = htons(port);
            bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
        if (!bound || listen(fd, 64) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // poll has no timeout; a failed poll, such as one interrupted by a signal, is retried. The
    // stop pipe is checked first, so shutdown wins over pending connections. Only two entries are
    // polled when there is no IPv6 socket.
    void serve() {
        for (;;) {
            pollfd fds[3] = {{stop_[0], POLLIN, 0}, {v4_, POLLIN, 0}, {v6_, POLLIN, 0}};
            if (poll(fds, v6_ >= 0 ? 3 : 2, -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            for (int i = 1; i < 3; ++i)
                if (fds[i].revents & POLLIN)
                    answer(accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC));
        }
    }

    // Each connection counts even if nothing arrives. A single recv of up to 4096 bytes is kept,
    // with a 2-second limit so a silent client cannot hold the thread longer than that. A timeout
    // or an early close records an empty request. The body "<p>local</p>" is exactly the 12 bytes
    // that Content-Length states. MSG_NOSIGNAL keeps a client that has already gone from raising
    // SIGPIPE.
    void answer(int fd) {
        if (fd < 0)
            return;
        ++connections_;
        timeval limit{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char chunk[4096];
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.emplace_back(chunk, got > 0 ? static_cast<std::size_t>(got) : 0);
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                  "Access-Control-Allow-Origin: *\r\nContent-Length: 12\r\n\r\n"
                                  "<p>local</p>";
        (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(fd);
    }

    // -1 marks a descriptor that is not open; the destructor closes only the others.
    int v4_ = -1;
    int v6_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    // The count is atomic because the server thread increments it while the test thread reads it.
    std::atomic<int> connections_{0};
    // The mutex is mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace NetworkTests
