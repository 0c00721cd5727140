#include "platform/posix/lock_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/posix/posix_shared_section.h"

namespace s120::posix {

namespace {

// The abstract address: a leading NUL, then the name (not NUL-terminated).
socklen_t AbstractAddress(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

int DatagramSocket() {
    return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

// Connecting a datagram socket succeeds exactly when a datagram socket is bound to the name.
std::optional<bool> ConnectAnswer(int fd, const std::string& name) {
    sockaddr_un address;
    const socklen_t length = AbstractAddress(name, address);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED)
            return false;
        // EPERM: bound, by a socket that is connected elsewhere. Anything else: unknown.
        if (errno == EPERM)
            return true;
        return std::nullopt;
    }
}

}  // namespace

std::string LockSocketName(const std::string& lockName, std::string_view role) {
    // The file name's escape with its "s120." and ".lock" cut off; a name that would not fit
    // the address is hashed (a name of 64 characters or more).
    std::string escaped = LockFileName(lockName);
    escaped = escaped.substr(5, escaped.size() - 10);
    if (escaped.size() >= 64) {
        uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
        for (unsigned char c : lockName)
            hash = (hash ^ c) * 0x100000001b3ull;
        static constexpr char kHex[] = "0123456789abcdef";
        escaped = "_h";
        for (int shift = 60; shift >= 0; shift -= 4)
            escaped += kHex[(hash >> shift) & 0xF];
    }
    std::string name = "s120/" + escaped + "/";
    name += role;
    return name;
}

NameHold::NameHold(NameHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NameHold& NameHold::operator=(NameHold&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ByteLock NameHold::TryHold(const std::string& name) {
    if (fd_ >= 0)
        return ByteLock::Taken;
    const int fd = DatagramSocket();
    if (fd < 0)
        return ByteLock::Failed;
    sockaddr_un address;
    const socklen_t length = AbstractAddress(name, address);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        fd_ = fd;
        return ByteLock::Taken;
    }
    const int error = errno;
    close(fd);
    return error == EADDRINUSE ? ByteLock::Busy : ByteLock::Failed;
}

void NameHold::Release() {
    if (fd_ >= 0)
        close(std::exchange(fd_, -1));
}

std::optional<bool> NameHeld(const std::string& name) {
    NameProbe probe;
    return probe.Held(name);
}

NameProbe::NameProbe() : fd_(DatagramSocket()) {}

NameProbe::~NameProbe() {
    if (fd_ >= 0)
        close(fd_);
}

std::optional<bool> NameProbe::Held(const std::string& name) {
    if (fd_ < 0)
        return std::nullopt;
    return ConnectAnswer(fd_, name);
}

}  // namespace s120::posix
