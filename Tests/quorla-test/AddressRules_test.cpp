// Which addresses a page may connect to, as a table: nothing here connects
// anywhere.
#include "AddressRules.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

using namespace QuorlaTest;

namespace {

// The address `text` (IPv4 or IPv6) as a socket address.
sockaddr_storage addressOf(const std::string& text) {
    // The storage is zeroed, so the port and every unused byte of the socket address stay zero.
    sockaddr_storage storage{};
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        std::memcpy(&storage, &v4, sizeof v4);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        std::memcpy(&storage, &v6, sizeof v6);
    } else {
        // Text that parses as neither family is reported as a test failure, and the all-zero
        // storage, whose family is 0, is still returned.
        ADD_FAILURE() << "not an address: " << text;
    }
    return storage;
}

TEST(AddressRules, OnlyPublicUnicastAddressesAreOpen) {
    const struct {
        const char* address;
        bool open;
    } cases[] = {
        // IPv4: public, and the edges of the closed ranges.
        {"8.8.8.8", true},
        {"1.1.1.1", true},
        {"93.184.216.34", true},
        {"0.0.0.0", false},
        {"0.255.255.255", false},
        {"1.0.0.0", true},
        {"9.255.255.255", true},
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"11.0.0.0", true},
        {"100.63.255.255", true},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"126.255.255.255", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"128.0.0.0", true},
        {"169.254.169.254", false},
        {"169.253.255.255", true},
        {"169.255.0.0", true},
        {"172.15.255.255", true},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.0.0.170", false},
        {"192.0.2.1", false},
        {"192.88.99.1", false},
        {"192.167.255.255", true},
        {"192.168.1.1", false},
        {"192.169.0.0", true},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"198.20.0.0", true},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"223.255.255.255", true},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        // IPv6: global unicast, and everything else.
        {"2606:4700:4700::1111", true},
        {"2a00:1450:4001:80b::200e", true},
        {"::", false},
        {"::1", false},
        {"::2", false},
        {"fc00::1", false},
        {"fd12:3456:789a::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", false},
        {"ff02::1", false},
        {"ff0e::1", false},
        {"100::1", false},
        {"2001:db8::1", false},
        {"2001::1", false},
        {"2001:1ff::1", false},
        {"2001:200::1", true},
        {"3fff::1", false},
        {"4000::1", false},
        {"1fff::1", false},
        // IPv6 forms that carry an IPv4 address are judged by it.
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.1.2.3", false},
        {"::ffff:169.254.169.254", false},
        {"::ffff:0.0.0.0", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
        {"::8.8.8.8", false},
        {"64:ff9b::7f00:1", false},
        {"64:ff9b::c0a8:101", false},
        {"64:ff9b::808:808", true},
        {"2002:7f00:1::1", false},
        {"2002:c0a8:101::1", false},
        {"2002:808:808::1", true},
    };
    // Each address is printed on mismatch, so one run shows every wrong row.
    for (const auto& c : cases)
        EXPECT_EQ(isPublicAddress(addressOf(c.address)), c.open) << c.address;
}

TEST(AddressRules, OtherFamiliesAreClosed) {
    // A Unix-domain address has no IP address to judge, and is closed.
    sockaddr_storage unix{};
    unix.ss_family = AF_UNIX;
    EXPECT_FALSE(isPublicAddress(unix));
    // A zero family is closed as well.
    sockaddr_storage none{};
    EXPECT_FALSE(isPublicAddress(none));
}

} // namespace
