/*
 * Opens a file for private writing and returns it as a stream that owns the descriptor. The checks
 * run on the open descriptor, not on the path, so the file examined is the file written. Output
 * collects in a 4096-byte buffer, which is written out when it fills, on a flush and on
 * destruction, just before the descriptor is closed.
 */
#include "platform/posix/private_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <streambuf>

namespace s120::posix {

namespace {

// A buffered stream over a descriptor that it owns.
class DescriptorBuffer final : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd) : fd_(fd) {
        setp(buffer_.data(), buffer_.data() + buffer_.size());
    }
    ~DescriptorBuffer() override {
        Flush();
        close(fd_);
    }
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

  protected:
    int_type overflow(int_type c) override {
        if (!Flush())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }

  private:
    bool Flush() {
        // A write may take only part: with 4096 bytes pending and 1000 accepted, the next pass
        // starts at byte 1000 with 3096 left.
        const char* at = pbase();
        while (at < pptr()) {
            const ssize_t written = write(fd_, at, static_cast<size_t>(pptr() - at));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            at += written;
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return true;
    }

    int fd_;
    std::array<char, 4096> buffer_{};
};

class DescriptorStream final : public std::ostream {
  public:
    // The base is built before buffer_, so it starts with none; rdbuf then installs the buffer and
    // clears the badbit set by the null one.
    explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

  private:
    DescriptorBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> OpenPrivateOutputFile(const std::string& path) {
    // Without O_TRUNC: nothing is cut before the file has been looked at. O_NONBLOCK makes a
    // FIFO without a reader fail instead of waiting.
    const int fd = open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    // The order matters: ftruncate runs only once the checks before it have passed, so a refused
    // file keeps its contents.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_uid != geteuid() || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<DescriptorStream>(fd);
}

}  // namespace s120::posix
