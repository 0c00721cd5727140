// What another local user can do to the driver's lock, with plain system calls and nothing of
// the driver: the tests run it as a second user. One attack per run:
//   bind <name>...                hold names of the abstract socket namespace
//   cycle <name>                  hold the name with a socket that it then sends, with the
//                                 socket pair that carries it, into a message to itself, and
//                                 end at once: only the kernel's collector of such unreachable
//                                 descriptors can free it
//   cycle-file <path> <byte>      the same with the record lock of an open file
//   hold <path> <byte> <w|r>      hold a record lock on one byte of the file
//   corrupt <path>                write garbage, and forged "held" notes, over its first bytes
//   truncate <path>               cut it to nothing and to odd sizes, over and over
//   replace <path>                unlink it and create it anew, over and over
//   create <path> <octal mode>    create it first, as this user, with that mode
//   symlink <target> <path>       put a symbolic link there
//   hardlink <target> <path>      put a second name of another file there
//   fifo <path>                   put a FIFO there
// It answers "ready" once the attack is under way (or "failed <errno>") and keeps it up until
// its standard input ends (the cycles end at once); the repeated attacks then answer how often
// they succeeded.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

bool InputEnded() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0)
        return false;
    char byte;
    return read(STDIN_FILENO, &byte, 1) <= 0;
}

void WaitForEndOfInput() {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

int Fail() {
    std::printf("failed %d\n", errno);
    std::fflush(stdout);
    WaitForEndOfInput();
    return 1;
}

void Ready() {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Repeats `step` until the input ends; answers how many steps succeeded.
template <typename Step>
int Repeat(Step step) {
    Ready();
    long done = 0, tried = 0;
    while (!InputEnded()) {
        done += step() ? 1 : 0;
        ++tried;
        usleep(100);
    }
    std::printf("done %ld of %ld\n", done, tried);
    return 0;
}

// A datagram socket bound to `name` in the abstract namespace; -1 on failure.
int BoundSocket(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(),
                std::min(name.size(), sizeof address.sun_path - 1));
    const socklen_t length = static_cast<socklen_t>(
        offsetof(sockaddr_un, sun_path) + 1 + std::min(name.size(), sizeof address.sun_path - 1));
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return -1;
    return fd;
}

bool SendDescriptor(int via, int fd) {
    char byte = 'x';
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return sendmsg(via, &message, 0) == 1;
}

// Puts `fd` into a message that only an unreachable socket pair could receive, and ends.
int LoseInFlight(int fd) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0 || !SendDescriptor(pair[0], fd) ||
        !SendDescriptor(pair[0], pair[1]) || !SendDescriptor(pair[1], pair[0])) {
        return Fail();
    }
    Ready();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string attack = argv[1];
    const char* path = argv[argc - 1];
    std::mt19937 random(static_cast<unsigned>(getpid()));

    if (attack == "bind") {
        for (int i = 2; i < argc; ++i) {
            if (BoundSocket(argv[i]) < 0)
                return Fail();
        }
        Ready();
        WaitForEndOfInput();
        return 0;
    }
    if (attack == "cycle" && argc == 3) {
        const int fd = BoundSocket(argv[2]);
        if (fd < 0)
            return Fail();
        return LoseInFlight(fd);
    }
    if (attack == "cycle-file" && argc == 4) {
        const int fd = open(argv[2], O_RDWR);
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = std::atoi(argv[3]);
        range.l_len = 1;
        if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0)
            return Fail();
        return LoseInFlight(fd);
    }
    if (attack == "hold" && argc == 5) {
        const int fd = open(argv[2], O_RDWR);
        if (fd < 0)
            return Fail();
        struct flock range {};
        range.l_type = argv[4][0] == 'w' ? F_WRLCK : F_RDLCK;
        range.l_whence = SEEK_SET;
        range.l_start = std::atoi(argv[3]);
        range.l_len = 1;
        if (fcntl(fd, F_OFD_SETLK, &range) != 0)
            return Fail();
        Ready();
        WaitForEndOfInput();
        return 0;
    }
    if (attack == "corrupt") {
        const int fd = open(path, O_RDWR);
        if (fd < 0)
            return Fail();
        return Repeat([&] {
            uint8_t bytes[4096];
            const size_t length = random() % sizeof bytes;
            for (size_t i = 0; i < length; ++i)
                bytes[i] = static_cast<uint8_t>(random());
            if (random() % 2 == 0 && length >= 40) {
                // A header of the right shape with a "held" note of some process.
                std::memcpy(bytes, "S120LCK\x01", 8);
                std::memcpy(bytes + 24, "HELD", 4);
            }
            return pwrite(fd, bytes, length, 0) == static_cast<ssize_t>(length);
        });
    }
    if (attack == "truncate") {
        const int fd = open(path, O_RDWR);
        if (fd < 0)
            return Fail();
        const off_t sizes[] = {0, 1, 8, 23, 30, 41, 4096, off_t{1} << 40};
        return Repeat([&] { return ftruncate(fd, sizes[random() % 8]) == 0; });
    }
    if (attack == "replace") {
        return Repeat([&] {
            if (unlink(path) != 0)
                return false;
            const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd >= 0) {
                fchmod(fd, 0666);
                close(fd);
            }
            return true;
        });
    }
    if (attack == "create" && argc == 4) {
        const mode_t mode = static_cast<mode_t>(std::strtoul(argv[3], nullptr, 8));
        const int fd = open(argv[2], O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0 || fchmod(fd, mode) != 0)
            return Fail();
        Ready();
        WaitForEndOfInput();
        return 0;
    }
    if (attack == "symlink" && argc == 4) {
        if (symlink(argv[2], argv[3]) != 0)
            return Fail();
        Ready();
        WaitForEndOfInput();
        return 0;
    }
    if (attack == "hardlink" && argc == 4) {
        if (link(argv[2], argv[3]) != 0)
            return Fail();
        Ready();
        WaitForEndOfInput();
        return 0;
    }
    if (attack == "fifo") {
        if (mkfifo(path, 0666) != 0)
            return Fail();
        Ready();
        WaitForEndOfInput();
        return 0;
    }
    return 2;
}
