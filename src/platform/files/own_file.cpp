/*
 * Opens the path once, then checks and reads the file through its descriptor, so a path exchanged
 * after the open changes nothing.
 */
#include "platform/files/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace s120::files {

std::optional<std::vector<uint8_t>> ReadOwnFile(const std::string& path, size_t maxBytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::optional<std::vector<uint8_t>> bytes;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
        static_cast<uint64_t>(status.st_size) <= maxBytes) {
        std::vector<uint8_t> content(static_cast<size_t>(status.st_size));
        size_t got = 0;
        // Reads on past the size fstat gave: for a file of 10 bytes the buffer grows to 11, and a
        // read of 0 bytes ends the loop.
        for (;;) {
            if (got == content.size())
                content.resize(got + 1);  // to see a file that grew meanwhile
            const ssize_t n = read(fd, content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
            if (got > maxBytes)
                break;
        }
        // A file that grew past maxBytes gives nullopt; an empty file gives an empty vector.
        if (got <= maxBytes) {
            content.resize(got);
            bytes = std::move(content);
        }
    }
    close(fd);
    return bytes;
}

}  // namespace s120::files
