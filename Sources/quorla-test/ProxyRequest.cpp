/*
 * Parses a request the engine sends to the proxy and rewrites heads for relaying. readProxyRequest
 * turns a CONNECT target into a tunnel host and port, and an absolute-form http or ws target into
 * an origin-form head stripped of proxy fields. headEnd finds where a head ends in the bytes read
 * so far, and closingResponseHead makes a server's answer close its connection. All of them work
 * on the head's CRLF-separated lines and match field names without regard to case.
 */
#include "ProxyRequest.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace QuorlaTest {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The head's lines without their CRLF, the blank line left out.
std::vector<std::string_view> linesOf(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto end = head.find("\r\n");
        if (end == std::string_view::npos)
            end = head.size();
        if (end > 0)
            lines.push_back(head.substr(0, end));
        // The min keeps remove_prefix in range when the last line has no CRLF and end equals the
        // size; empty lines are skipped, so "A\r\n\r\n" yields just "A".
        head.remove_prefix(std::min(head.size(), end + 2));
    }
    return lines;
}

std::string fieldName(std::string_view line) {
    auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string() : lower(line.substr(0, colon));
}

bool isConnectionField(const std::string& name) {
    return name == "connection" || name == "proxy-connection" || name == "keep-alive" ||
           name == "proxy-authorization";
}

std::optional<std::uint16_t> portOf(std::string_view text) {
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // At most five digits pass the check above, so stoul cannot throw; 0 and values such as 99999
    // are refused.
    unsigned long value = std::stoul(std::string(text));
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "host", "host:port", "[v6]" or "[v6]:port" into the request.
bool readAuthority(std::string_view authority, std::uint16_t defaultPort, ProxyRequest& request) {
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return false;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        // The host is what lies inside the brackets, so "[::1]:8080" gives "::1" and 8080;
        // anything after "]" other than ":port" is refused.
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty())
        return false;
    request.host = std::string(host);
    if (port.empty()) {
        // A default port of 0 means the port must be given, which is how CONNECT targets are read.
        if (defaultPort == 0)
            return false;
        request.port = defaultPort;
        return true;
    }
    auto number = portOf(port);
    if (!number)
        return false;
    request.port = *number;
    return true;
}

bool asksForUpgrade(const std::vector<std::string_view>& lines) {
    for (auto line : lines)
        if (fieldName(line) == "connection" &&
            lower(line.substr(line.find(':') + 1)).find("upgrade") != std::string::npos)
            return true;
    return false;
}

} // namespace

std::optional<std::size_t> headEnd(std::string_view bytes) {
    auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    // The offset just past the blank line: for "GET / HTTP/1.1\r\n\r\n" the find gives 14 and the
    // result is 18.
    return end + 4;
}

std::optional<ProxyRequest> readProxyRequest(std::string_view head) {
    const auto lines = linesOf(head);
    if (lines.empty())
        return std::nullopt;
    std::string_view requestLine = lines.front();
    auto firstSpace = requestLine.find(' ');
    auto lastSpace = requestLine.rfind(' ');
    // The method ends at the first space and the version begins after the last, so a line with one
    // space is refused, and the check below refuses a target holding spaces.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace)
        return std::nullopt;
    std::string_view method = requestLine.substr(0, firstSpace);
    std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    std::string_view version = requestLine.substr(lastSpace + 1);
    if (!version.starts_with("HTTP/1.") || target.empty() ||
        target.find(' ') != std::string_view::npos)
        return std::nullopt;

    ProxyRequest request;
    if (method == "CONNECT") {
        request.tunnel = true;
        if (!readAuthority(target, 0, request))
            return std::nullopt;
        return request;
    }

    const std::string scheme = lower(target.substr(0, target.find("://")));
    if (target.find("://") == std::string_view::npos || (scheme != "http" && scheme != "ws"))
        return std::nullopt;
    std::string_view rest = target.substr(scheme.size() + 3);
    auto pathStart = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, pathStart);
    std::string path =
        pathStart == std::string_view::npos ? "/" : std::string(rest.substr(pathStart));
    if (path.front() != '/')
        path.insert(0, "/");
    if (auto fragment = path.find('#'); fragment != std::string::npos)
        path.erase(fragment);
    // Port 80 is the default for ws as well as http.
    if (!readAuthority(authority, 80, request))
        return std::nullopt;

    request.upgrade = asksForUpgrade(lines);
    request.head = std::string(method) + " " + path + " " + std::string(version) + "\r\n";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string name = fieldName(lines[i]);
        // Proxy fields always go; the other connection fields stay for an upgrade, whose
        // Connection line must reach the server.
        if (name == "proxy-connection" || name == "proxy-authorization" ||
            (!request.upgrade && isConnectionField(name)))
            continue;
        request.head.append(lines[i]).append("\r\n");
    }
    if (!request.upgrade)
        request.head += "Connection: close\r\n";
    request.head += "\r\n";
    return request;
}

std::string closingResponseHead(std::string_view head) {
    const auto lines = linesOf(head);
    if (lines.empty())
        return std::string(head);
    std::string_view status = lines.front();
    auto space = status.find(' ');
    // A 101 answer passes unchanged, as the connection goes on as a tunnel; "HTTP/1.1 101
    // Switching Protocols" matches on the three characters after the first space.
    if (space != std::string_view::npos && status.substr(space + 1, 3) == "101")
        return std::string(head);
    std::string out;
    out.append(lines.front()).append("\r\n");
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (!isConnectionField(fieldName(lines[i])))
            out.append(lines[i]).append("\r\n");
    out += "Connection: close\r\n\r\n";
    return out;
}

} // namespace QuorlaTest
