/*
 * Reads the address the server listens on and the list of clients it admits, and matches a
 * client's socket address against that list. Addresses are numeric only, as inet_pton does the
 * reading and no name is looked up. The bytes stay in network order, so prefixes can be compared
 * from the front.
 */
#include "network_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace s120airscan {

namespace {

// Five digits at most, so strtol cannot overflow; 65535 passes and 65536 does not. Port 0 is
// accepted.
std::optional<uint16_t> Port(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Compares whole bytes first, then the leading bits of the next one: /20 means 2 bytes and a mask
// of 0xF0. A prefix that ends on a byte boundary returns before a[whole] is read, which for /128
// would lie past the 16 bytes. /0 matches everything.
bool PrefixMatches(const uint8_t* a, const uint8_t* b, int prefix) {
    const int whole = prefix / 8;
    if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0)
        return false;
    const int rest = prefix % 8;
    if (rest == 0)
        return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::string ListenAddress::Text() const {
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// The port is held twice, in the field that Text prints and in the socket address; both have to
// change together.
ListenAddress ListenAddress::WithPort(uint16_t newPort) const {
    ListenAddress other = *this;
    other.port = newPort;
    if (ipv6)
        reinterpret_cast<sockaddr_in6*>(&other.address)->sin6_port = htons(newPort);
    else
        reinterpret_cast<sockaddr_in*>(&other.address)->sin_port = htons(newPort);
    return other;
}

bool ListenAddress::Loopback() const {
    if (ipv6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
        return IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
    }
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
}

// [::1]:8080 gives the host ::1 and port 8080. Without brackets the host must be IPv4: ::1:8080 is
// split at its last colon, and inet_pton then rejects the host.
std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
    ListenAddress result;
    std::string host, port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        result.ipv6 = true;
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const std::optional<uint16_t> number = Port(port);
    if (!number)
        return std::nullopt;
    result.host = host;
    result.port = *number;
    if (result.ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&result.address);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(*number);
        if (inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1)
            return std::nullopt;
        result.length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&result.address);
        a->sin_family = AF_INET;
        a->sin_port = htons(*number);
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1)
            return std::nullopt;
        result.length = sizeof(sockaddr_in);
    }
    return result;
}

// An address without a slash stands for itself alone, as /32 or /128. Bits beyond the prefix are
// ignored in matching, so a host address with /24 covers its whole block. Nothing is added when
// false is returned.
bool AllowList::Add(const std::string& text) {
    Entry entry;
    std::string address = text;
    int maxPrefix = 32;
    const size_t slash = text.find('/');
    std::optional<int> prefix;
    if (slash != std::string::npos) {
        address = text.substr(0, slash);
        const std::string bits = text.substr(slash + 1);
        if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != bits.npos)
            return false;
        prefix = std::atoi(bits.c_str());
    }
    if (inet_pton(AF_INET, address.c_str(), entry.bytes) == 1) {
        entry.ipv6 = false;
    } else if (inet_pton(AF_INET6, address.c_str(), entry.bytes) == 1) {
        entry.ipv6 = true;
        maxPrefix = 128;
    } else {
        return false;
    }
    entry.prefix = prefix.value_or(maxPrefix);
    if (entry.prefix < 0 || entry.prefix > maxPrefix)
        return false;
    entries_.push_back(entry);
    return true;
}

// An empty list admits everyone; the first entry turns it into a restriction, and address families
// other than IPv4 and IPv6 are then refused.
bool AllowList::Admits(const sockaddr* address) const {
    if (entries_.empty())
        return true;
    uint8_t bytes[16];
    bool ipv6 = false;
    if (address->sa_family == AF_INET) {
        std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        // Reduced to its last four bytes, a mapped address is matched by IPv4 entries.
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            std::memcpy(bytes, a6.s6_addr + 12, 4);  // an IPv4 client on a dual-stack socket
        } else {
            std::memcpy(bytes, a6.s6_addr, 16);
            ipv6 = true;
        }
    } else {
        return false;
    }
    for (const Entry& entry : entries_) {
        // The families must agree first, so an IPv4 entry with /0 admits every IPv4 client but no
        // IPv6 one.
        if (entry.ipv6 == ipv6 && PrefixMatches(entry.bytes, bytes, entry.prefix))
            return true;
    }
    return false;
}

}  // namespace s120airscan
