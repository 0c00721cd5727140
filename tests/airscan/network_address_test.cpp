// --listen addresses and the allow-list's entries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "network_address.h"

namespace s120airscan {
namespace {

// Tries IPv4 first and falls back to IPv6; inet_pton returns 1 only for text it could read. The
// second result is not looked at, so `text` must be a valid address of one of the two families.
sockaddr_storage Address(const char* text) {
    sockaddr_storage storage{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&storage)->sin_addr) == 1) {
        storage.ss_family = AF_INET;
    } else {
        storage.ss_family = AF_INET6;
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr);
    }
    return storage;
}

bool Admits(const AllowList& list, const char* text) {
    const sockaddr_storage address = Address(text);
    return list.Admits(reinterpret_cast<const sockaddr*>(&address));
}

TEST(NetworkAddress, ListenAddresses) {
    auto v4 = ParseListenAddress("127.0.0.1:8090");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->port, 8090);
    EXPECT_FALSE(v4->ipv6);
    EXPECT_TRUE(v4->Loopback());
    // WithPort gives an address with the new port and the same host.
    EXPECT_EQ(v4->WithPort(8091).Text(), "127.0.0.1:8091");
    auto v6 = ParseListenAddress("[::]:80");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->ipv6);
    EXPECT_FALSE(v6->Loopback());
    EXPECT_EQ(v6->Text(), "[::]:80");
    EXPECT_TRUE(ParseListenAddress("[::1]:1")->Loopback());
    // 65536 is one more than a 16-bit port holds. An IPv6 address needs its brackets, since in
    // ::1:80 the port cannot be told from the address.
    for (const char* bad : {"", "8090", "localhost:8090", "1.2.3.4:", "1.2.3.4:65536", "[::1]8090",
                            "[::1:80", "1.2.3.4:80x", "::1:80"}) {
        EXPECT_FALSE(ParseListenAddress(bad)) << bad;
    }
}

TEST(NetworkAddress, AllowListAdmitsItsNetworksOnly) {
    AllowList all;
    EXPECT_TRUE(Admits(all, "203.0.113.9"));  // an empty list admits everyone

    AllowList list;
    EXPECT_TRUE(list.Add("192.168.1.0/24"));
    EXPECT_TRUE(list.Add("10.1.2.3"));
    // Eight bits compare only the first byte, so fd12::1 matches and fe80::1 does not.
    EXPECT_TRUE(list.Add("fd00::/8"));
    // Prefix lengths end at 32 for IPv4 and 128 for IPv6. The checks below run on the same list,
    // so they also show that refused entries left it working.
    for (const char* bad : {"", "192.168.1.0/33", "fd00::/129", "host", "1.2.3.4/", "1.2.3.4/x"})
        EXPECT_FALSE(list.Add(bad)) << bad;
    EXPECT_TRUE(Admits(list, "192.168.1.77"));
    EXPECT_FALSE(Admits(list, "192.168.2.1"));
    EXPECT_TRUE(Admits(list, "10.1.2.3"));
    EXPECT_FALSE(Admits(list, "10.1.2.4"));
    EXPECT_TRUE(Admits(list, "fd12::1"));
    EXPECT_FALSE(Admits(list, "fe80::1"));
    EXPECT_TRUE(Admits(list, "::ffff:192.168.1.5"));  // IPv4 on a dual-stack socket
    EXPECT_FALSE(Admits(list, "::1"));
}

}  // namespace
}  // namespace s120airscan
