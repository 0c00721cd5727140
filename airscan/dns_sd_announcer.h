// The scanner announced on the local network as an eSCL scanner (_uscan._tcp, or _uscans._tcp
// with TLS) through avahi-daemon, with the TXT keys clients read: txtvers, ty, note, adminurl,
// representation, rs, vers, pdl, cs, is, duplex, uuid. Without a running daemon the server
// serves all the same: the announcer says that it is not announced, and announces once the
// daemon comes. A name taken by another service on the network is replaced by the next free
// one ("… #2").
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace s120airscan {

struct Announcement {
    std::string name;  // the service's name: "ZN0700 on myhost"
    bool tls = false;
    uint16_t port = 0;
    // The interface to announce on (its index); 0 for all. A server that listens on loopback
    // only is announced on the loopback interface only.
    int interfaceIndex = 0;
    std::vector<std::string> txt;  // "key=value"
};

class DnsSdAnnouncer {
  public:
    // Starts announcing in a thread of avahi's; reports on stderr what becomes of it.
    static std::unique_ptr<DnsSdAnnouncer> Start(Announcement announcement);
    ~DnsSdAnnouncer();
    DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
    DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

    struct State;

  private:
    DnsSdAnnouncer() = default;
    std::unique_ptr<State> state_;
};

}  // namespace s120airscan
