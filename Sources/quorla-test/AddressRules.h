// Which network addresses a widget page may connect to: public unicast
// addresses only. Loopback, private, shared (carrier-grade NAT),
// link-local, unspecified, multicast, broadcast, documentation and other
// special-purpose ranges are off limits, also when written in an IPv6 form
// that embeds such an IPv4 address.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <span>

namespace QuorlaTest {

// An IPv4 address in network order.
bool isPublicIPv4(std::span<const std::uint8_t, 4> address);

// An IPv6 address in network order. Only global unicast (2000::/3) outside
// the special-purpose ranges counts; IPv4-mapped, IPv4-compatible, NAT64
// and 6to4 forms are judged by the IPv4 address they carry.
bool isPublicIPv6(std::span<const std::uint8_t, 16> address);

// The same for a socket address of family AF_INET or AF_INET6; any other
// family is not public.
bool isPublicAddress(const sockaddr_storage& address);

} // namespace QuorlaTest
