#include "ByteRelay.h"

#include "ProxyRequest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace QuorlaTest {

namespace {

constexpr std::size_t bufferLimit = 64 * 1024;

// One direction: bytes read from `from` wait in `pending` until `to` takes
// them. Once `from` has ended and everything is sent, `to` is told so.
struct Direction {
    int from;
    int to;
    std::string pending;
    bool ended = false;    // `from` sent its last byte
    bool finished = false; // and `to` has been told
};

void setNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what `direction.from` has. False on a failure.
bool readSome(Direction& direction) {
    char chunk[16 * 1024];
    ssize_t got = recv(direction.from, chunk, sizeof chunk, 0);
    if (got > 0) {
        direction.pending.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    if (got == 0) {
        direction.ended = true;
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Sends what waits. False on a failure.
bool writeSome(Direction& direction) {
    ssize_t sent =
        send(direction.to, direction.pending.data(), direction.pending.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
        direction.pending.erase(0, static_cast<std::size_t>(sent));
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

} // namespace

void relayBytes(int client, int upstream, std::string toUpstream, bool closingAnswer) {
    setNonBlocking(client);
    setNonBlocking(upstream);
    Direction up{client, upstream, std::move(toUpstream)};
    Direction down{upstream, client, {}};
    bool answerHeadPending = closingAnswer;

    while (!(up.finished && down.finished)) {
        // Until the answer's head is complete, nothing of it goes out.
        if (answerHeadPending) {
            if (auto end = headEnd(down.pending)) {
                std::string head =
                    closingResponseHead(std::string_view(down.pending).substr(0, *end));
                down.pending.replace(0, *end, head);
                answerHeadPending = false;
            } else if (down.ended || down.pending.size() > proxyHeadLimit) {
                answerHeadPending = false; // not a head after all: passed on as it is
            }
        }
        for (Direction* d : {&up, &down}) {
            if (d->ended && d->pending.empty() && !d->finished) {
                shutdown(d->to, SHUT_WR);
                d->finished = true;
            }
        }
        if (up.finished && down.finished)
            break;

        pollfd fds[2] = {{client, 0, 0}, {upstream, 0, 0}};
        auto want = [&](Direction& d, bool headHeld) {
            pollfd& in = d.from == client ? fds[0] : fds[1];
            pollfd& out = d.to == client ? fds[0] : fds[1];
            if (!d.ended && d.pending.size() < bufferLimit + (headHeld ? proxyHeadLimit : 0))
                in.events |= POLLIN;
            if (!d.pending.empty() && !headHeld)
                out.events |= POLLOUT;
        };
        want(up, false);
        want(down, answerHeadPending);
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (const pollfd& fd : fds)
            if (fd.revents & POLLNVAL)
                return;
        auto ready = [&](int fd, short event) {
            const pollfd& entry = fd == client ? fds[0] : fds[1];
            return (entry.revents & (event | POLLHUP | POLLERR)) != 0 && (entry.events & event);
        };
        bool progress = false;
        for (Direction* d : {&up, &down}) {
            if (ready(d->from, POLLIN)) {
                progress = true;
                if (!readSome(*d))
                    return;
            }
            bool held = d == &down && answerHeadPending;
            if (!held && ready(d->to, POLLOUT)) {
                progress = true;
                if (!writeSome(*d))
                    return;
            }
        }
        // Woken only by a hang-up or an error nobody waits for: a side is
        // gone, and the relay with it.
        if (!progress)
            return;
    }
}

} // namespace QuorlaTest
