// Addresses the server listens on and admits: "ADDR:PORT" for --listen ("127.0.0.1:8090",
// "[::1]:8090", "0.0.0.0:8090", "[::]:8090"), and the allow-list's entries, an address or a
// network in CIDR form ("192.168.1.0/24", "fd00::/8", "::1").
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace s120airscan {

struct ListenAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool ipv6 = false;
    std::string host;  // as written, without brackets
    uint16_t port = 0;

    // "127.0.0.1:8090", "[::1]:8090"
    std::string Text() const;
    // The same address on another port.
    ListenAddress WithPort(uint16_t port) const;
    bool Loopback() const;
};

// Nullopt when the text is not an address with a port.
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

class AllowList {
  public:
    // False (nothing added) when the entry is not an address or network.
    bool Add(const std::string& entry);
    bool Empty() const { return entries_.empty(); }
    // An empty list admits everyone.
    bool Admits(const sockaddr* address) const;

  private:
    struct Entry {
        bool ipv6 = false;
        uint8_t bytes[16]{};
        int prefix = 0;
    };
    std::vector<Entry> entries_;
};

}  // namespace s120airscan
