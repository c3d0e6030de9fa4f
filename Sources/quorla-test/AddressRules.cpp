#include "AddressRules.h"

#include <netinet/in.h>

#include <cstring>

namespace QuorlaTest {

namespace {

// A prefix of `length` bits, given by its first bytes.
template <std::size_t N> struct Range {
    std::array<std::uint8_t, N> prefix;
    unsigned length;
};

template <std::size_t N>
bool inRange(std::span<const std::uint8_t, N> address, const Range<N>& range) {
    unsigned bits = range.length;
    for (std::size_t i = 0; bits > 0; ++i) {
        unsigned take = bits >= 8 ? 8 : bits;
        auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
        if ((address[i] & mask) != (range.prefix[i] & mask))
            return false;
        bits -= take;
    }
    return true;
}

// IPv4 ranges that are not public (the special-purpose registry's ranges
// that are not globally reachable, and multicast and the reserved block).
const Range<4> closedIPv4[] = {
    {{0, 0, 0, 0}, 8},       // "this network", the unspecified address
    {{10, 0, 0, 0}, 8},      // private
    {{100, 64, 0, 0}, 10},   // shared address space (carrier-grade NAT)
    {{127, 0, 0, 0}, 8},     // loopback
    {{169, 254, 0, 0}, 16},  // link-local, cloud metadata services
    {{172, 16, 0, 0}, 12},   // private
    {{192, 0, 0, 0}, 24},    // protocol assignments
    {{192, 0, 2, 0}, 24},    // documentation
    {{192, 88, 99, 0}, 24},  // 6to4 relay anycast
    {{192, 168, 0, 0}, 16},  // private
    {{198, 18, 0, 0}, 15},   // benchmarking
    {{198, 51, 100, 0}, 24}, // documentation
    {{203, 0, 113, 0}, 24},  // documentation
    {{224, 0, 0, 0}, 4},     // multicast
    {{240, 0, 0, 0}, 4},     // reserved, and the broadcast address
};

using V6 = std::array<std::uint8_t, 16>;

// IPv6 ranges inside 2000::/3 that are not public.
const Range<16> closedIPv6[] = {
    {V6{0x20, 0x01, 0x00, 0x00}, 23}, // protocol assignments (Teredo among them)
    {V6{0x20, 0x01, 0x0d, 0xb8}, 32}, // documentation
    {V6{0x3f, 0xff}, 20},             // documentation
};

const Range<16> globalUnicast{V6{0x20}, 3};
const Range<16> mappedIPv4{V6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96};
const Range<16> compatibleIPv4{V6{}, 96}; // also :: and ::1
const Range<16> nat64{V6{0x00, 0x64, 0xff, 0x9b}, 96};
const Range<16> sixToFour{V6{0x20, 0x02}, 16};

std::span<const std::uint8_t, 4> lastFour(std::span<const std::uint8_t, 16> address) {
    return address.subspan<12, 4>();
}

} // namespace

bool isPublicIPv4(std::span<const std::uint8_t, 4> address) {
    for (const auto& range : closedIPv4)
        if (inRange(address, range))
            return false;
    return true;
}

bool isPublicIPv6(std::span<const std::uint8_t, 16> address) {
    // Forms that carry an IPv4 address: the connection may end up there.
    // (IPv4-compatible addresses are deprecated; :: and ::1 are among them
    // and are refused with the rest of them.)
    if (inRange(address, mappedIPv4) || inRange(address, nat64))
        return isPublicIPv4(lastFour(address));
    if (inRange(address, compatibleIPv4))
        return false;
    if (inRange(address, sixToFour))
        return isPublicIPv4(address.subspan<2, 4>());
    if (!inRange(address, globalUnicast))
        return false; // unique local, link-local, site-local, multicast, unassigned
    for (const auto& range : closedIPv6)
        if (inRange(address, range))
            return false;
    return true;
}

bool isPublicAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &address, sizeof v4);
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &v4.sin_addr, 4);
        return isPublicIPv4(bytes);
    }
    if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &address, sizeof v6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        return isPublicIPv6(bytes);
    }
    return false;
}

} // namespace QuorlaTest
