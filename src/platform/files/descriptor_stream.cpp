/*
 * Collects stream output in a fixed buffer and hands it to write() when the buffer fills, on a
 * flush and on destruction, which then closes the descriptor.
 */
#include "platform/files/descriptor_stream.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <streambuf>

namespace s120::files {

namespace {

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
        // Flush has just emptied the buffer, so there is room for c; with eof as c the call only
        // flushes.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }

  private:
    bool Flush() {
        const char* at = pbase();
        // write may take fewer bytes than asked: of 4096 pending with 1000 taken, the loop goes on
        // with the other 3096.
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

class Stream final : public std::ostream {
  public:
    // The base is built before buffer_, so it starts without one; rdbuf then attaches it and
    // clears the error state the null pointer set.
    explicit Stream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

  private:
    DescriptorBuffer buffer_;
};

}  // namespace

std::unique_ptr<std::ostream> DescriptorStream(int fd) {
    return std::make_unique<Stream>(fd);
}

}  // namespace s120::files
