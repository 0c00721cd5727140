#include "platform/files/private_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/descriptor_stream.h"

namespace s120::files {

std::unique_ptr<std::ostream> OpenPrivateOutputFile(const std::string& path) {
    // Without O_TRUNC: nothing is cut before the file has been looked at. O_NONBLOCK makes a
    // FIFO without a reader fail instead of waiting.
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_uid != geteuid() || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return DescriptorStream(fd);
}

}  // namespace s120::files
